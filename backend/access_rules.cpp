/*
 * Decides who may read and write documents, who may list, store and remove files, and which user
 * holds a message id. The checks split a path into segments and let the first ones choose the
 * rule; meeting paths then need the meeting's fields, and often a message's, which come through
 * two caches that remember missing documents too. The checks on stored files reuse the same
 * participant and message tests. Those file checks empty the caches when they start, but canRead
 * does not, so its caller must use forgetCache between requests or answers may rest on old fields.
 */
#include "access_rules.h"

#include "document_service.h"
#include "input_limits.h"

#include <QRegularExpression>
#include <QSet>

#include "core/logger.h"

#include <algorithm>
#include <limits>

namespace mavunt::backend {

namespace {

constexpr QLatin1StringView kUser{"user"};
constexpr QLatin1StringView kMeeting{"meeting"};
constexpr QLatin1StringView kTitle{"title"};
constexpr QLatin1StringView kUserSetTitle{"userSetTitle"};
constexpr QLatin1StringView kUpdatedAt{"updatedAt"};
constexpr QLatin1StringView kJoinRequest{"join_request"};
constexpr QLatin1StringView kMessage{"message"};
constexpr QLatin1StringView kLiveChunk{"live_transcription_chunk"};
constexpr QLatin1StringView kDeletedAt{"deletedAt"};

// Stored files and id claims carry no database name, so their meetings and messages are looked up
// in this one.
QString defaultDatabase() {
    return QString::fromLatin1(DocumentService::kDefaultDatabase);
}

// The ids of the messages whose files an object's name follows: the recording "<id>.<ext>", its
// segments "<id>_temp_seg<n>.<ext>" and the backend's transcripts of it.
QStringList messageIdsByName(const QString& name) {
    // The alternatives are tried in order and at most one group captures.
    // "m1_processed_transcript.json" gives "m1" by the second; if the third came first it would
    // give "m1_processed".
    static const QRegularExpression kNames(QStringLiteral(
        "^(?:(.+)_temp_seg\\d+\\.[^.]+|(.+)_processed_transcript\\.json|(.+)_transcript\\.json|"
        "([^.]+)\\.[^.]+)$"));
    QStringList ids;
    const auto match = kNames.match(name);
    for (int group = 1; match.hasMatch() && group <= 4; ++group) {
        if (!match.captured(group).isEmpty())
            ids.append(match.captured(group));
    }
    // "<id>_transcript.json" is also the file "<id>_transcript" could have uploaded.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    // "m1_temp_seg3.webm" gives "m1" from the pattern and "m1_temp_seg3" here; "a.b.webm" fits no
    // alternative and gives just "a". A name without a dot gives nothing. These are candidates
    // only: attachedMessages keeps the ones that have a stored message.
    if (dot > 0 && !ids.contains(name.left(dot)))
        ids.append(name.left(dot));
    return ids;
}

// One bad code refuses the whole list; a list with no codes passes, since all_of holds when there
// is nothing to test.
bool isLanguageList(const core::DocValue& value) {
    const auto codes = value.toStringList();
    return codes && std::all_of(codes->cbegin(), codes->cend(), isLanguageCode);
}

// A client's change to a meeting document: only what a rename writes, each in its own type,
// and, for the host alone, the meeting's languages: lists of codes, one code and a flag.
bool isRename(const core::DocMap& before, const core::DocMap& after, const core::DocMap& requested,
              bool host) {
    // Keys of both versions are gathered, so that a field the write removes is checked like one it
    // adds or changes.
    QSet<QString> keys(before.keyBegin(), before.keyEnd());
    for (auto it = after.keyBegin(); it != after.keyEnd(); ++it)
        keys.insert(*it);
    for (const QString& key : std::as_const(keys)) {
        // value() gives a default DocValue for an absent key, so presence is compared too: adding
        // a field whose value equals that default still counts as a change.
        if (before.contains(key) == after.contains(key) && before.value(key) == after.value(key))
            continue;
        if (key == kTitle || key == kUserSetTitle) {
            // The length is in UTF-16 units, so an emoji outside the basic plane counts as two.
            const auto title = after.value(key).toString();
            if (!title || title->size() > limits::kTitleLength)
                return false;
        } else if (host && (key == QLatin1String("languages") ||
                            key == QLatin1String("translationLanguages"))) {
            if (!isLanguageList(after.value(key)))
                return false;
        } else if (host && key == QLatin1String("language")) {
            const auto code = after.value(key).toString();
            if (!code || !isLanguageCode(*code))
                return false;
        } else if (host && key == QLatin1String("translationEnabled")) {
            if (!after.value(key).toBool())
                return false;
        } else if (key == kUpdatedAt) {
            // The store's clock, never one the client chose.
            if (!requested.value(kUpdatedAt).isServerTimestamp())
                return false;
        } else {
            // Unlisted fields end here, and so do the language fields when the caller is not the
            // host, because each of those branches tests host first. One such change refuses the
            // whole write.
            return false;
        }
    }
    return true;
}

} // namespace

bool isLanguageCode(const QString& code) {
    // Subtags have two to eight letters or digits and may repeat: "zh-Hant-TW" passes, while "e",
    // "english" and "en-x" do not.
    static const QRegularExpression kRule(QStringLiteral("^[A-Za-z]{2,3}([-_][A-Za-z0-9]{2,8})*$"));
    return kRule.match(code).hasMatch();
}

bool AccessRules::isParticipant(const Principal& caller, const core::DocMap& meeting) {
    // Stays empty for an account without an e-mail. The loop then skips this comparison, as a null
    // QString equals an empty one and would match an empty entry in the list.
    const QString byEmail =
        caller.email.isEmpty() ? QString() : QStringLiteral("em:") + caller.email;
    for (const core::DocValue& id : meeting.value(QStringLiteral("participantIds")).array()) {
        const auto text = id.toString();
        if (text && (*text == caller.uid || (!byEmail.isEmpty() && *text == byEmail)))
            return true;
    }
    return false;
}

// Looks only at the message, not at the meeting: canRead and readsObject establish that the caller
// takes part before they rely on it.
bool AccessRules::canReadMessage(const Principal& caller, const core::DocMap& message) {
    // Stored by name; a number is read as the wire would read it.
    const core::DocValue visibility = message.value(QStringLiteral("visibilityType"));
    const bool isPrivate =
        visibility.toString() == QStringLiteral("EVT_PRIVATE") || visibility.toInt() == qint64(1);
    // A message with no visibility, or with a value other than the two above, is open to the
    // meeting's participants.
    if (!isPrivate)
        return true;
    return !caller.uid.isEmpty() &&
           message.value(QStringLiteral("senderId")).toString() == caller.uid;
}

std::optional<core::DocMap> AccessRules::meeting(const QString& database,
                                                 const QString& meetingId) {
    // The line break keeps the two parts apart: without it, database "a" with meeting "bc" and
    // database "ab" with meeting "c" would share the key "abc".
    const QString key = database + QLatin1Char('\n') + meetingId;
    if (auto it = m_meetingCache.constFind(key); it != m_meetingCache.constEnd())
        return *it;
    std::optional<core::DocMap> fields;
    ++m_documentsRead;
    if (auto doc = m_store->document(database, kMeeting + QLatin1Char('/') + meetingId))
        fields = doc->fields;
    // A missing meeting is stored as an empty optional, so asking for it again costs no second
    // read.
    m_meetingCache.insert(key, fields);
    return fields;
}

bool AccessRules::isMeetingParticipant(const Principal& caller, const QString& database,
                                       const QString& meetingId) {
    // The id comes straight from a caller's path and is about to become part of a store path, so
    // it must be a valid single segment first.
    if (!cloud::DocPath::isValidSegment(meetingId))
        return false;
    const auto fields = meeting(database, meetingId);
    return fields && fields->value(kDeletedAt).isNull() && isParticipant(caller, *fields);
}

bool AccessRules::isMeetingHost(const Principal& caller, const QString& database,
                                const QString& meetingId) {
    if (!cloud::DocPath::isValidSegment(meetingId))
        return false;
    const auto fields = meeting(database, meetingId);
    // An empty uid is refused before the comparison, so it cannot match a meeting whose host is
    // stored as an empty string.
    return fields && !caller.uid.isEmpty() &&
           fields->value(QStringLiteral("hostUserId")).toString() == caller.uid;
}

bool AccessRules::canRead(const std::optional<Principal>& caller, const QString& database,
                          const QString& path, const core::DocMap* fields) {
    if (!caller)
        return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.size() < 2)
        return false;
    if (segments[0] == kUser)
        return segments[1] == caller->uid;
    // Must come before the participant test: it settles both answers, so a participant who is not
    // the host is refused here and does not reach the general grant at the end.
    if (segments[0] == kMeeting && segments.size() > 2 && segments[2] == kJoinRequest)
        return isMeetingHost(*caller, database, segments[1]);
    // Past this line a meeting path has a participant as its caller. Paths under other names also
    // get through, and are refused by the last line.
    if (segments[0] == kMeeting && !isMeetingParticipant(*caller, database, segments[1]))
        return false;
    if (segments[0] == kMeeting && segments.size() > 3 && segments[2] == kMessage) {
        // A message, or anything under it, goes with the message.
        if (segments.size() == 4 && fields)
            return canReadMessage(*caller, *fields);
        // For a deeper path the given fields belong to the document under the message, not to the
        // message, so the message itself is looked up.
        return messageAllows(*caller, database, segments[1], segments[3]);
    }
    if (segments[0] == kMeeting && segments.size() == 4 && segments[2] == kLiveChunk) {
        // A chunk goes with its recording's message once that is sent; until then the live
        // captions are the meeting's.
        std::optional<cloud::StoredDocument> stored;
        // fields may end up pointing into stored, which is declared outside this block so that it
        // is still alive when the message id is read from it.
        if (!fields) {
            ++m_documentsRead;
            stored = m_store->document(database, path);
            fields = stored ? &stored->fields : nullptr;
        }
        const QString messageId =
            fields
                ? fields->value(QStringLiteral("meetingMessageId")).toString().value_or(QString())
                : QString();
        // messageAllows is true for a message that does not exist. A chunk naming "m1" is
        // therefore open to the participants until "m1" is stored, and from then on follows the
        // visibility of "m1".
        return messageId.isEmpty() || !cloud::DocPath::isValidSegment(messageId) ||
               messageAllows(*caller, database, segments[1], messageId);
    }
    // Reached by the meeting document itself and by what lies under it outside the cases above;
    // any other collection is refused.
    return segments[0] == kMeeting;
}

// Membership and host are judged on the stored fields, not on those the write would leave, so a
// write cannot make its own caller a participant or host.
bool AccessRules::canWrite(const std::optional<Principal>& caller, const QString& /*database*/,
                           const QString& path, const std::optional<core::DocMap>& before,
                           const std::optional<core::DocMap>& after,
                           const core::DocMap& requested) {
    if (!caller)
        return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.size() < 2)
        return false;
    // A user's own documents may be created, changed and deleted without a look at their fields.
    if (segments[0] == kUser)
        return segments[1] == caller->uid;
    // Meetings are made, ended and deleted through the program's methods, and their messages
    // are the server's; a client may only rename a meeting it takes part in.
    if (segments[0] == kMeeting && segments.size() == 2 && before && after)
        return before->value(kDeletedAt).isNull() && isParticipant(*caller, *before) &&
               isRename(*before, *after, requested,
                        before->value(QStringLiteral("hostUserId")).toString() == caller->uid);
    // Creating or deleting a meeting document ends here, since one of before and after is then
    // empty, as does each write below a meeting or in another collection.
    return false;
}

// The reference points into the cache. Use it before the next call that may insert a message, and
// before forgetCache: a growing QHash moves its entries.
const std::optional<core::DocMap>&
AccessRules::message(const QString& database, const QString& meetingId, const QString& messageId) {
    // A query's chunks mostly name a few messages: each is read once per evaluation.
    const QString path = kMeeting + QLatin1Char('/') + meetingId + QLatin1Char('/') + kMessage +
                         QLatin1Char('/') + messageId;
    const QString key = database + QLatin1Char('\n') + path;
    auto it = m_messageCache.constFind(key);
    if (it == m_messageCache.constEnd()) {
        std::optional<core::DocMap> fields;
        ++m_documentsRead;
        if (auto doc = m_store->document(database, path))
            fields = std::move(doc->fields);
        it = m_messageCache.insert(key, std::move(fields));
    }
    return *it;
}

bool AccessRules::messageAllows(const Principal& caller, const QString& database,
                                const QString& meetingId, const QString& messageId) {
    const auto& fields = message(database, meetingId, messageId);
    return !fields || canReadMessage(caller, *fields);
}

std::optional<QString> meetingOfObject(const QString& objectPath) {
    const QStringList segments = objectPath.split(QLatin1Char('/'));
    // Only the first two segments can name the folder, and something must follow the id:
    // "prod/meeting/m1/a.webm" gives "m1" at i = 1, while "meeting/m1" gives none. A "user" found
    // first ends the search, so "user/meeting/x/y" is no meeting's.
    for (qsizetype i = 0; i < 2 && i + 2 < segments.size(); ++i) {
        if (segments[i] == kUser)
            return std::nullopt;
        if (segments[i] == kMeeting)
            return segments[i + 1];
    }
    return std::nullopt;
}

QString AccessRules::idOfObjectName(const QString& name) {
    // The search finds the leftmost ending that reaches the end of the name, so
    // "m1_processed_transcript" loses both words and becomes "m1", not "m1_processed".
    static const QRegularExpression kEndings(
        QStringLiteral("(?:_processed_transcript|_transcript|_recovered|_temp_seg\\d+)$"));
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    QString base = dot < 0 ? name : name.left(dot);
    const auto ending = kEndings.match(base);
    // An ending that is the whole name is kept: "_transcript.json" gives "_transcript", not an
    // empty id. One ending at most is removed.
    if (ending.hasMatch() && ending.capturedStart() > 0)
        base.truncate(ending.capturedStart());
    return base;
}

bool AccessRules::isReservedId(QStringView id) {
    // Digits are optional here, unlike in idOfObjectName, so "m1_temp_seg" is reserved as well as
    // "m1_temp_seg3".
    static const QRegularExpression kReserved(
        QStringLiteral("_(?:processed|transcript|recovered|temp_seg\\d*)$"));
    return kReserved.match(id.toString()).hasMatch();
}

BackendStore::Claim AccessRules::claimId(const QString& meetingId, const QString& id,
                                         const QString& uid) {
    // The older message's sender has to be entered before the caller's own claim below; otherwise
    // the first user to ask would get the id.
    if (!m_store->idOwner(meetingId, id)) {
        // A message from before claims were kept stays its sender's.
        const auto stored = m_store->document(
            defaultDatabase(), kMeeting + QLatin1Char('/') + meetingId + QLatin1Char('/') +
                                   kMessage + QLatin1Char('/') + id);
        const QString sender =
            stored ? stored->fields.value(QStringLiteral("senderId")).toString().value_or(QString())
                   : QString();
        // Entered with the largest possible limit, so the sender's number of other ids does not
        // stand in the way. When the sender is the caller, the ordinary claim below does the work.
        if (!sender.isEmpty() && sender != uid)
            (void)m_store->claimId(meetingId, id, sender, std::numeric_limits<qint64>::max());
    }
    const auto claim = m_store->claimId(meetingId, id, uid, limits::kIdClaimsPerUser);
    // An empty result means the store failed, which is kept apart from Taken so that the caller is
    // told to try again and not that the id is another's.
    if (!claim) {
        core::logger.error(QStringLiteral("[rules] id claim not stored"), claim.error().toString());
        return BackendStore::Claim::Unavailable;
    }
    return *claim;
}

grpc::Status AccessRules::claimStatus(BackendStore::Claim claim) {
    switch (claim) {
    case BackendStore::Claim::Held:
        return grpc::Status::OK;
    case BackendStore::Claim::Taken:
        return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "the message id is another's");
    case BackendStore::Claim::Deleted:
        return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "the message id was deleted");
    case BackendStore::Claim::Full:
        return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                            QStringLiteral("at most %1 message ids per user")
                                .arg(limits::kIdClaimsPerUser)
                                .toStdString());
    // Leaves the switch for the return below, which also answers a value outside the enumeration.
    case BackendStore::Claim::Unavailable:
        break;
    }
    return grpc::Status(grpc::StatusCode::UNAVAILABLE,
                        "the message id could not be checked; try again");
}

BackendStore::Claim AccessRules::claimObjectPath(const QString& objectPath, const QString& uid) {
    const auto meetingId = meetingOfObject(objectPath);
    if (!meetingId)
        return BackendStore::Claim::Held;
    const QStringList segments = objectPath.split(QLatin1Char('/'));
    // Names count directly in the meeting's folder, where the program puts its files.
    const qsizetype meetingAt = segments.value(0) == kMeeting ? 1 : 2;
    // meetingAt is the index of the meeting id, so exactly one segment must follow it:
    // "prod/meeting/m1/a.webm" has 2 + 2 = 4 segments and claims "a", while
    // "meeting/m1/sub/a.webm" claims nothing.
    if (meetingAt + 2 != segments.size())
        return BackendStore::Claim::Held;
    const QString id = idOfObjectName(segments.last());
    // A name that starts with a dot has no id to claim.
    if (id.isEmpty())
        return BackendStore::Claim::Held;
    return claimId(*meetingId, id, uid);
}

std::optional<ForId> AccessRules::objectWrittenFor(const QString& objectPath) {
    const auto meetingId = meetingOfObject(objectPath);
    if (!meetingId)
        return std::nullopt;
    const QStringList segments = objectPath.split(QLatin1Char('/'));
    const qsizetype meetingAt = segments.value(0) == kMeeting ? 1 : 2;
    // A file deeper in the meeting's folder still names its meeting, but with an empty message id.
    return ForId{*meetingId,
                 meetingAt + 2 == segments.size() ? idOfObjectName(segments.last()) : QString()};
}

// The ending covers processed transcripts too, and counts at any depth of the meeting's folder.
bool AccessRules::isServerObjectPath(const QString& objectPath) {
    return meetingOfObject(objectPath).has_value() &&
           objectPath.endsWith(QLatin1String("_transcript.json"));
}

QStringList AccessRules::attachedMessages(const QString& meetingId, const QString& objectPath) {
    QStringList ids = m_store->messagesNaming(meetingId, objectPath);
    // Names count for the files directly in the meeting's folder, where the program puts them.
    const QStringList segments = objectPath.split(QLatin1Char('/'));
    const qsizetype at = segments.indexOf(meetingId);
    if (at > 0 && at + 2 == segments.size()) {
        // The index has already given the messages whose locations name the file; these are added
        // by name, without duplicates and only when the message exists. The lookup also fills the
        // cache that readsObject reads next.
        for (const QString& id : messageIdsByName(segments.last())) {
            if (!ids.contains(id) && cloud::DocPath::isValidSegment(id) &&
                message(defaultDatabase(), meetingId, id))
                ids.append(id);
        }
    }
    return ids;
}

bool AccessRules::canUseFolder(const std::optional<Principal>& caller, const QString& objectPath) {
    // The public file checks clear the caches and then call the private helpers. The helpers must
    // not clear them, as readsObject depends on entries made earlier in the same check.
    forgetCache();
    return folderAccess(caller, objectPath);
}

bool AccessRules::canReadObject(const std::optional<Principal>& caller,
                                const StoredObject& object) {
    forgetCache();
    return readsObject(caller, object);
}

QList<StoredObject> AccessRules::readableObjects(const std::optional<Principal>& caller,
                                                 QList<StoredObject> objects) {
    // Cleared once for the whole listing, so files of the same meeting or message share one read.
    forgetCache();
    objects.removeIf([&](const StoredObject& object) { return !readsObject(caller, object); });
    return objects;
}

bool AccessRules::readsObject(const std::optional<Principal>& caller, const StoredObject& object) {
    // Also refuses an absent caller, so *caller may be used from here on.
    if (!folderAccess(caller, object.path))
        return false;
    const auto meetingId = meetingOfObject(object.path);
    if (!meetingId)
        return true;
    // Each attached message must be readable: a file named by an open message and by another
    // user's private one is refused.
    const QStringList attached = attachedMessages(*meetingId, object.path);
    for (const QString& id : attached) {
        const auto& fields = message(defaultDatabase(), *meetingId, id);
        if (fields && !canReadMessage(*caller, *fields))
            return false;
    }
    if (!attached.isEmpty())
        return true;
    // Not sent with any message (yet): the uploader's alone. A transcript of a message that is
    // gone is nobody's; other files of unknown uploader (older ones) keep the folder's rule.
    if (!object.uploader.isEmpty())
        return object.uploader == caller->uid;
    return !isServerObjectPath(object.path);
}

bool AccessRules::canStoreObject(const std::optional<Principal>& caller, const QString& objectPath,
                                 const std::optional<StoredObject>& existing) {
    forgetCache();
    // folderAccess comes first because it refuses an absent caller, whose uid is read below.
    if (!folderAccess(caller, objectPath) || isServerObjectPath(objectPath))
        return false;
    // Another user's file stays theirs, whatever messages name it; the backend's own (and older
    // files of unknown uploader) are no client's to replace.
    return !existing || existing->uploader == caller->uid;
}

bool AccessRules::canRemoveObject(const std::optional<Principal>& caller,
                                  const StoredObject& object) {
    forgetCache();
    // The host must be able to read the file as well: a recording not yet attached to a message is
    // its uploader's alone, so the host cannot remove it until it is sent in a message the host
    // may read.
    if (!readsObject(caller, object) || object.uploader.isEmpty() ||
        isServerObjectPath(object.path))
        return false;
    if (object.uploader == caller->uid)
        return true;
    const auto meetingId = meetingOfObject(object.path);
    return meetingId && isMeetingHost(*caller, defaultDatabase(), *meetingId);
}

// The first "user" or "meeting" among the first two segments decides alone, so in
// "user/u1/meeting/m1" the later "meeting" has no say.
bool AccessRules::folderAccess(const std::optional<Principal>& caller, const QString& objectPath) {
    if (!caller)
        return false;
    const QStringList segments = objectPath.split(QLatin1Char('/'));
    // "user/{uid}/..." or, under an environment folder, "prod/user/{uid}/..."; meetings alike.
    for (qsizetype i = 0; i < 2 && i + 1 < segments.size(); ++i) {
        if (segments[i] == kUser)
            return segments[i + 1] == caller->uid;
        if (segments[i] == kMeeting) {
            // A deleted meeting's folder is nobody's, for reading as for storing.
            return isMeetingParticipant(*caller, defaultDatabase(), segments[i + 1]);
        }
    }
    return true;
}

} // namespace mavunt::backend
