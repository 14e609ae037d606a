#include "access_rules.h"

#include "document_service.h"
#include "input_limits.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace mavunt::backend {

namespace {

constexpr QLatin1StringView kUser{"user"};
constexpr QLatin1StringView kMeeting{"meeting"};
constexpr QLatin1StringView kTitle{"title"};
constexpr QLatin1StringView kUserSetTitle{"userSetTitle"};
constexpr QLatin1StringView kUpdatedAt{"updatedAt"};
constexpr QLatin1StringView kJoinRequest{"join_request"};
constexpr QLatin1StringView kMessage{"message"};

bool isLanguageList(const core::DocValue& value) {
    const auto codes = value.toStringList();
    return codes && std::all_of(codes->cbegin(), codes->cend(), isLanguageCode);
}

// A client's change to a meeting document: only what a rename writes, each in its own type,
// and, for the host alone, the meeting's languages: lists of codes, one code and a flag.
bool isRename(const core::DocMap& before, const core::DocMap& after, const core::DocMap& requested,
              bool host) {
    QSet<QString> keys(before.keyBegin(), before.keyEnd());
    for (auto it = after.keyBegin(); it != after.keyEnd(); ++it)
        keys.insert(*it);
    for (const QString& key : std::as_const(keys)) {
        if (before.contains(key) == after.contains(key) && before.value(key) == after.value(key))
            continue;
        if (key == kTitle || key == kUserSetTitle) {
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
            return false;
        }
    }
    return true;
}

} // namespace

bool isLanguageCode(const QString& code) {
    static const QRegularExpression kRule(QStringLiteral("^[A-Za-z]{2,3}([-_][A-Za-z0-9]{2,8})*$"));
    return kRule.match(code).hasMatch();
}

bool AccessRules::isParticipant(const Principal& caller, const core::DocMap& meeting) {
    const QString byEmail =
        caller.email.isEmpty() ? QString() : QStringLiteral("em:") + caller.email;
    for (const core::DocValue& id : meeting.value(QStringLiteral("participantIds")).array()) {
        const auto text = id.toString();
        if (text && (*text == caller.uid || (!byEmail.isEmpty() && *text == byEmail)))
            return true;
    }
    return false;
}

bool AccessRules::canReadMessage(const Principal& caller, const core::DocMap& message) {
    // Stored by name; a number is read as the wire would read it.
    const core::DocValue visibility = message.value(QStringLiteral("visibilityType"));
    const bool isPrivate =
        visibility.toString() == QStringLiteral("EVT_PRIVATE") || visibility.toInt() == qint64(1);
    if (!isPrivate)
        return true;
    return !caller.uid.isEmpty() &&
           message.value(QStringLiteral("senderId")).toString() == caller.uid;
}

std::optional<core::DocMap> AccessRules::meeting(const QString& database,
                                                 const QString& meetingId) {
    const QString key = database + QLatin1Char('\n') + meetingId;
    if (auto it = m_meetingCache.constFind(key); it != m_meetingCache.constEnd())
        return *it;
    std::optional<core::DocMap> fields;
    if (auto doc = m_store->document(database, kMeeting + QLatin1Char('/') + meetingId))
        fields = doc->fields;
    m_meetingCache.insert(key, fields);
    return fields;
}

bool AccessRules::isMeetingParticipant(const Principal& caller, const QString& database,
                                       const QString& meetingId) {
    if (!cloud::DocPath::isValidSegment(meetingId))
        return false;
    const auto fields = meeting(database, meetingId);
    return fields && isParticipant(caller, *fields);
}

bool AccessRules::isMeetingHost(const Principal& caller, const QString& database,
                                const QString& meetingId) {
    if (!cloud::DocPath::isValidSegment(meetingId))
        return false;
    const auto fields = meeting(database, meetingId);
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
    if (segments[0] == kMeeting && segments.size() > 2 && segments[2] == kJoinRequest)
        return isMeetingHost(*caller, database, segments[1]);
    if (segments[0] == kMeeting && !isMeetingParticipant(*caller, database, segments[1]))
        return false;
    if (segments[0] == kMeeting && segments.size() > 3 && segments[2] == kMessage) {
        // A message, or anything under it, goes with the message.
        if (segments.size() == 4 && fields)
            return canReadMessage(*caller, *fields);
        const auto message = m_store->document(database, segments.mid(0, 4).join(QLatin1Char('/')));
        return !message || canReadMessage(*caller, message->fields);
    }
    return segments[0] == kMeeting;
}

bool AccessRules::canWrite(const std::optional<Principal>& caller, const QString& /*database*/,
                           const QString& path, const std::optional<core::DocMap>& before,
                           const std::optional<core::DocMap>& after,
                           const core::DocMap& requested) {
    if (!caller)
        return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.size() < 2)
        return false;
    if (segments[0] == kUser)
        return segments[1] == caller->uid;
    // Meetings are made, ended and deleted through the program's methods, and their messages
    // are the server's; a client may only rename a meeting it takes part in.
    if (segments[0] == kMeeting && segments.size() == 2 && before && after)
        return isParticipant(*caller, *before) &&
               isRename(*before, *after, requested,
                        before->value(QStringLiteral("hostUserId")).toString() == caller->uid);
    return false;
}

bool AccessRules::canUseObject(const std::optional<Principal>& caller, const QString& objectPath) {
    return objectAccess(caller, objectPath, false);
}

bool AccessRules::canStoreObject(const std::optional<Principal>& caller,
                                 const QString& objectPath) {
    return objectAccess(caller, objectPath, true);
}

bool AccessRules::canRemoveObject(const std::optional<Principal>& caller, const QString& objectPath,
                                  const QString& uploader) {
    if (!caller || !objectAccess(caller, objectPath, false))
        return false;
    if (uploader.isEmpty() || uploader == caller->uid)
        return true;
    const QStringList segments = objectPath.split(QLatin1Char('/'));
    const QString database = QString::fromLatin1(DocumentService::kDefaultDatabase);
    for (qsizetype i = 0; i < 2 && i + 1 < segments.size(); ++i) {
        if (segments[i] == kMeeting)
            return isMeetingHost(*caller, database, segments[i + 1]);
    }
    return false;
}

bool AccessRules::objectAccess(const std::optional<Principal>& caller, const QString& objectPath,
                               bool storing) {
    if (!caller)
        return false;
    forgetCache();
    const QStringList segments = objectPath.split(QLatin1Char('/'));
    // "user/{uid}/..." or, under an environment folder, "prod/user/{uid}/..."; meetings alike.
    for (qsizetype i = 0; i < 2 && i + 1 < segments.size(); ++i) {
        if (segments[i] == kUser)
            return segments[i + 1] == caller->uid;
        if (segments[i] == kMeeting) {
            const QString database = QString::fromLatin1(DocumentService::kDefaultDatabase);
            if (!isMeetingParticipant(*caller, database, segments[i + 1]))
                return false;
            // The meeting's document stays, marked deleted, after its files were erased: nothing
            // new goes into its folder.
            return !storing ||
                   meeting(database, segments[i + 1])->value(QStringLiteral("deletedAt")).isNull();
        }
    }
    return true;
}

} // namespace mavunt::backend
