/*
 * Keeps the observable state behind the meeting list: the meetings, the current one, its join
 * requests and an address book for suggestions. A cloud listener passes each snapshot to
 * handleSnapshot(), which parses it, gathers addresses, queues publish() for the observables and
 * then writes the rows to the database. Its list, loading and error changes run from zero-length
 * timers bound to m_deferred, so deleting that object discards those still waiting. A second
 * listener follows the join requests of one meeting at a time. When a signed-in user leaves or is
 * replaced, both listeners stop and the state is emptied.
 */
#include "state/meeting_tab_service.h"

#include "cloud/cloud_auth.h"
#include "cloud/doc_path.h"
#include "cloud/document_store.h"
#include "cloud/firebase_settings.h"
#include "core/log_masking.h"
#include "core/logger.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "db/schema/transcript_objects.h"
#include "db/schema/user_objects.h"
#include "meeting.pb.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <string_view>

namespace mavunt::state {

using core::logger;

namespace {

// The area and the space before the message, spelled out so the compiler builds it.
constexpr QLatin1StringView kTag{"[MeetingTabService] "};
// Compares without the trailing space, so the tag and kArea cannot drift apart unnoticed.
static_assert(std::string_view(kTag.data(), kTag.size() - 1) == MeetingTabService::kArea);
// The prefixes are three characters long, which the mid(3) calls below rely on.
constexpr QLatin1StringView kEm{"em:"};
constexpr QLatin1StringView kLi{"li:"};

// The row a snapshot leaves: the meeting's own columns from the snapshot; the profile links and
// "deletedAt" as stored (a new row starts with no links).
db::RMeeting rowFrom(const models::JMeeting& meeting, const std::optional<db::RMeeting>& stored,
                     const db::RealmUtils& rows) {
    db::RMeeting row = meeting.toRealm(rows);
    // The links come from the stored row rather than the snapshot, so an update from the cloud
    // does not replace links already kept in the database.
    row.userProfiles = stored ? stored->userProfiles : QList<db::RProfile>();
    row.guestProfiles = stored ? stored->guestProfiles : QList<db::RGuestProfile>();
    if (stored)
        row.deletedAt = stored->deletedAt;
    return row;
}

// Puts the latest first. The sort is stable, so records of equal recency keep the order they came
// in, which for the address book is the order of its keys.
void sortByRecency(QList<EmailSuggestion>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const EmailSuggestion& a, const EmailSuggestion& b) {
                         return b.recency() < a.recency();
                     });
}

} // namespace

EmailSuggestion::EmailSuggestion(QString email, QString display, core::Instant lastSeen, int count,
                                 std::optional<core::Instant> lastUsed)
    : m_email(std::move(email)), m_display(std::move(display)), m_lastSeen(lastSeen),
      m_count(count), m_lastUsed(lastUsed) {}

// The with... methods leave this record as it is and return a copy with one value changed.
EmailSuggestion EmailSuggestion::withDisplay(QString display) const {
    EmailSuggestion copy = *this;
    copy.m_display = std::move(display);
    return copy;
}
EmailSuggestion EmailSuggestion::withLastSeen(core::Instant lastSeen) const {
    EmailSuggestion copy = *this;
    copy.m_lastSeen = lastSeen;
    return copy;
}
EmailSuggestion EmailSuggestion::withCount(int count) const {
    EmailSuggestion copy = *this;
    copy.m_count = count;
    return copy;
}
EmailSuggestion EmailSuggestion::withLastUsed(core::Instant lastUsed) const {
    EmailSuggestion copy = *this;
    copy.m_lastUsed = lastUsed;
    return copy;
}

namespace EmailSuggestionUtils {

QString canonEmail(const QString& address) {
    return address.trimmed().toLower();
}

QString resolveEmailFromId(const QList<models::JGuestProfile>& guestProfiles,
                           const QString& participantId,
                           const QList<models::JProfile>& userProfiles) {
    if (participantId.startsWith(kEm))
        return participantId.mid(3);
    const bool linkedIn = participantId.startsWith(kLi);
    const bool noUser = participantId.startsWith(QStringLiteral("pn:")) ||
                        participantId.startsWith(QStringLiteral("nm:"));
    const QString value = participantId.mid(3);
    if (!noUser) {
        for (const models::JProfile& profile : userProfiles) {
            const bool match =
                linkedIn ? profile.linkedinId() == value : profile.id() == participantId;
            if (match) {
                // A matching user without an address ends this loop but not the search: the guests
                // are still tried.
                if (!profile.email().isEmpty())
                    return profile.email();
                break;
            }
        }
    }
    for (const models::JGuestProfile& guest : guestProfiles) {
        if (guest.id() == participantId || (linkedIn && guest.linkedinId() == value)) {
            if (!guest.email().isEmpty())
                return guest.email();
            // The first matching guest decides, so one without an address gives an empty result.
            break;
        }
    }
    return {};
}

} // namespace EmailSuggestionUtils

MeetingTabService::MeetingTabService(core::Observable<QString>& uid, cloud::FirebaseSettings& cloud,
                                     db::RealmUtils& writes, const core::Clock& clock,
                                     QObject* parent)
    : QObject(parent), m_uid(uid), m_cloud(cloud), m_clock(clock), m_realmUtils(writes),
      m_deferred(new QObject(this)) {
    // Taken before subscribing, so that onUidChanged() has the previous id to compare with at the
    // first change.
    m_signedInUid = m_uid.get();
    m_uid.subscribe(this, [this](const QString& signedIn) { onUidChanged(signedIn); });
}

MeetingTabService::~MeetingTabService() = default;

// A missing auth handle and a missing user both give an empty string, which the callers treat as
// having no address of one's own.
QString MeetingTabService::signInEmail() const {
    const cloud::CloudAuth* auth = m_cloud.auth;
    if (!auth)
        return {};
    const std::optional<cloud::CloudUser> user = auth->currentUser();
    return user ? user->email : QString();
}

MeetingTabService* MeetingTabService::init() {
    logger.info(QStringLiteral("MeetingTabService ready!"));
    return this;
}

bool MeetingTabService::isListening() const {
    return m_meetingSubscription && m_meetingSubscription->isActive();
}

void MeetingTabService::startListeningToMeetings(const QString& userId) {
    // A repeated call for the same user keeps the running listener. Another user, or a listener
    // that was not set up, leads to a full restart, which also ends the join request listener.
    if (m_meetingSubscription && m_listeningUserId == userId) {
        logger.debug(kTag + QStringLiteral("Already listening to meetings for user: ") + userId);
        return;
    }
    stopListening();
    m_listeningUserId = userId;
    // Set from the event loop rather than inside the caller's own call, so observers are not run
    // in the middle of it. With m_deferred as the context, the call is dropped if that object is
    // deleted first.
    QTimer::singleShot(0, m_deferred, [this] {
        isLoading.set(true);
        errorMessage.set(QString());
    });

    const core::Status listening = subscribeToMeetings();
    if (!listening) {
        const QString error = listening.error().message;
        logger.error(kTag + QStringLiteral("Error setting up meetings listener: ") + error);
        QTimer::singleShot(0, m_deferred, [this, error] {
            errorMessage.set(error);
            isLoading.set(false);
        });
    }
}

// Nobody signed in is no failure: there is nothing to listen to yet.
core::Status MeetingTabService::subscribeToMeetings() {
    const QString uid = m_uid.get();
    if (uid.isEmpty()) {
        logger.error(kTag + QStringLiteral("Cannot listen to meetings: nobody is signed in"));
        return {};
    }
    core::DocArray ids{core::DocValue(uid)};
    QStringList shown{uid};
    if (const QString email = signInEmail(); !email.isEmpty()) {
        ids.append(core::DocValue(kEm + email));
        shown.append(core::maskParticipantId(kEm + email));
    }
    logger.debug(kTag + QStringLiteral("Listening to meetings for participant IDs: [") +
                 shown.join(QStringLiteral(", ")) + QLatin1Char(']'));

    cloud::DocumentStore* store = m_cloud.baseFSRef;
    if (!store) {
        return core::Status::failure(core::errc::kUninitialized,
                                     QStringLiteral("the document store is not set up"));
    }
    // One shared id is enough for a meeting to be in the result.
    const cloud::Query query = store->collection(QStringLiteral("meeting"))
                                   .whereArrayContainsAny(QStringLiteral("participantIds"), ids)
                                   .orderBy(QStringLiteral("updatedAt"), true);
    // Checked before the registration, so an invalid query is returned to
    // startListeningToMeetings(), which shows its message, and no subscription is kept.
    if (const auto invalid = query.invalidReason())
        return *invalid;
    m_meetingSubscription = std::make_unique<cloud::ListenerRegistration>(
        query.addSnapshotListener(this, [this](const core::Result<cloud::QuerySnapshot>& r) {
            if (!r) {
                handleError(r.error().message);
                return;
            }
            // The handling is a coroutine that waits for the database, so m_writes holds it after
            // this callback has returned.
            m_writes.start(handleSnapshot(r.value()));
        }));
    return {};
}

// Reports a failure from the running listener. The meetings already shown stay, and loading ends
// with the message set.
void MeetingTabService::handleError(const QString& error) {
    logger.error(kTag + QStringLiteral("Error listening to meetings: ") + error);
    QTimer::singleShot(0, m_deferred, [this, error] {
        errorMessage.set(error);
        isLoading.set(false);
    });
}

// Sorts the documents into meetings to show and store and ids to delete. The observables are
// queued before the database write is awaited, so the list does not depend on that write's speed
// or success. The snapshot is taken by value because the coroutine outlives the callback.
QCoro::Task<void> MeetingTabService::handleSnapshot(cloud::QuerySnapshot snapshot) {
    logger.debug(kTag + QStringLiteral("Received %1 meetings from Firestore").arg(snapshot.size()));
    QList<models::JMeeting> list;
    QSet<QString> participantIds;
    QStringList toDelete;
    QList<models::JMeeting> toWrite;
    for (const cloud::DocumentSnapshot& document : snapshot.docs()) {
        core::Result<models::JMeeting> read =
            models::JMeeting::fromFirestore(document.id(), document.data(), m_realmUtils);
        if (!read) {
            logger.error(kTag + QStringLiteral("Error parsing meeting ") + document.id() +
                         QStringLiteral(": ") + read.error().message);
            // One unreadable document costs only itself; its stored row is neither updated nor
            // removed.
            continue;
        }
        const models::JMeeting& meeting = read.value();
        // A meeting marked as deleted stays out of the published list and the address book; its id
        // goes to deletedMeetingIds and its row is removed.
        if (meeting.deletedAt()) {
            toDelete.append(meeting.id());
            continue;
        }
        list.append(meeting);
        toWrite.append(meeting);
        for (const QString& id : meeting.participantIds())
            participantIds.insert(id);
        gatherAddresses(meeting);
    }
    // The closure holds its own copies, since the locals may be gone when it runs. The deleted ids
    // are set before the list, so observers of the list already find them there.
    QTimer::singleShot(0, m_deferred, [this, list, participantIds, toDelete] {
        if (!toDelete.isEmpty()) {
            QSet<QString> deleted = deletedMeetingIds.get();
            // Ids are added to those known before, so the set grows from snapshot to snapshot
            // until clearUserData().
            for (const QString& id : toDelete)
                deleted.insert(id);
            deletedMeetingIds.set(std::move(deleted));
        }
        publish(list, participantIds);
    });

    // A snapshot with nothing to store or remove opens no write transaction.
    if (toDelete.isEmpty() && toWrite.isEmpty())
        co_return;
    const db::RealmUtils::Body body = [toDelete, toWrite, &rows = m_realmUtils](db::WriteTxn& txn) {
        for (const QString& id : toDelete) {
            // The meeting may have been deleted before it was ever stored here, so the row is
            // looked up first.
            if (txn.find<db::RMeeting>(id))
                txn.removeByKey<db::RMeeting>(id);
        }
        for (const models::JMeeting& meeting : toWrite) {
            // The stored row is read in the same transaction that replaces it, so the links and
            // "deletedAt" carried over are the current ones.
            txn.addOrUpdate(rowFrom(meeting, txn.find<db::RMeeting>(meeting.id()), rows));
        }
    };
    const core::Status written = co_await m_realmUtils.write(body);
    if (!written)
        logger.error(kTag + QStringLiteral("Failed to store the meetings: ") +
                     written.error().message);
}

// Adds the addresses of one meeting's participants to the book, or refreshes the entries they
// already have. Participants without a known address are passed over.
void MeetingTabService::gatherAddresses(const models::JMeeting& meeting) {
    // The changes are made on a copy and set once at the end, so observers hear of a meeting's
    // addresses together, and not at all when there were none.
    QMap<QString, EmailSuggestion> book = emailSuggestions.get();
    bool changed = false;
    for (const QString& id : meeting.participantIds()) {
        const QString email = EmailSuggestionUtils::resolveEmailFromId(meeting.guestProfiles(), id,
                                                                       meeting.userProfiles());
        if (email.isEmpty())
            continue;
        const QString key = EmailSuggestionUtils::canonEmail(email);
        const bool isLinkedIn = id.startsWith(kLi);
        const QString linkedIn = id.mid(3);
        const models::JProfile* user = nullptr;
        // The profile may be known by id, by address or, for a "li:" participant, by LinkedIn id;
        // the first that fits supplies the name.
        for (const models::JProfile& profile : meeting.userProfiles()) {
            if (profile.id() == id || profile.email() == email ||
                (isLinkedIn && profile.linkedinId() == linkedIn)) {
                user = &profile;
                break;
            }
        }
        const models::JGuestProfile* guest = nullptr;
        for (const models::JGuestProfile& profile : meeting.guestProfiles()) {
            if (profile.email() == email || profile.id() == id) {
                guest = &profile;
                break;
            }
        }
        // The name is chosen in the order user, guest, address, so it is never empty.
        QString name = email;
        if (user && !user->name().isEmpty())
            name = user->name();
        else if (guest && !guest->name().isEmpty())
            name = guest->name();

        const auto found = book.constFind(key);
        if (found == book.cend()) {
            book.insert(key, EmailSuggestion(key, name, meeting.updatedAt(), 1));
        } else {
            const EmailSuggestion& old = found.value();
            // A display that is still the address (in whatever case it was met) gives way to
            // a name found later.
            const bool showsAddress = EmailSuggestionUtils::canonEmail(old.display()) == key;
            const QString display = (showsAddress && EmailSuggestionUtils::canonEmail(name) != key)
                                        ? name
                                        : old.display();
            // The later time wins, so the order in which meetings arrive does not matter.
            const core::Instant lastSeen =
                old.lastSeen() < meeting.updatedAt() ? meeting.updatedAt() : old.lastSeen();
            // The record is built anew from the old one, so lastUsed has to be passed on or the
            // use noted by recordEmailUsed() would be lost.
            book.insert(key,
                        EmailSuggestion(key, display, lastSeen, old.count() + 1, old.lastUsed()));
        }
        changed = true;
    }
    if (changed)
        emailSuggestions.set(std::move(book));
}

void MeetingTabService::publish(QList<models::JMeeting> list, QSet<QString> participantIds) {
    std::optional<models::JMeeting> refreshed;
    // The current meeting's new version is looked up before the list is moved away below. A
    // current meeting that is not in the list is left as it was.
    if (const auto& current = currentMeeting.get()) {
        for (const models::JMeeting& meeting : list) {
            if (meeting.id() == current->id()) {
                refreshed = meeting;
                break;
            }
        }
    }
    meetings.set(std::move(list));
    if (refreshed) {
        const QString id = refreshed->id();
        currentMeeting.set(std::move(refreshed));
        logger.debug(kTag + QStringLiteral("Updated currentMeeting to latest version: ") + id);
    }
    isLoading.set(false);
    // The new ids are joined to the known ones, so participants of meetings no longer listed stay
    // known until clearUserData().
    if (!participantIds.isEmpty())
        knownParticipantIds.set(knownParticipantIds.get() | participantIds);
}

// Ends both listeners and forgets whom the first was for, so the next start subscribes again. The
// meetings already published stay; only the join requests are emptied.
void MeetingTabService::stopListening() {
    if (m_meetingSubscription)
        m_meetingSubscription->remove();
    m_meetingSubscription.reset();
    m_listeningUserId.reset();
    stopJoinRequestListener();
    logger.debug(kTag + QStringLiteral("Stopped listening to meetings"));
}

// Follows the requests of one meeting. A repeated call for the same meeting changes nothing, while
// another id ends the earlier listener first, even if the new id is then refused.
core::Status MeetingTabService::startJoinRequestListener(const QString& meetingId) {
    if (m_joinRequestSubscription && m_joinRequestMeetingId == meetingId)
        return {};
    stopJoinRequestListener();
    // The id becomes one segment of the collection path below, so it is checked before the path is
    // built.
    if (!cloud::DocPath::isValidSegment(meetingId)) {
        return core::Status::failure(core::errc::kInvalidArgument,
                                     QStringLiteral("not a meeting id"));
    }
    cloud::DocumentStore* store = m_cloud.baseFSRef;
    if (!store) {
        return core::Status::failure(core::errc::kUninitialized,
                                     QStringLiteral("the document store is not set up"));
    }
    const cloud::CollectionReference requests =
        store->collection(QStringLiteral("meeting/%1/join_request").arg(meetingId));
    if (const auto invalid = requests.invalidReason())
        return *invalid;
    // Noted only once the checks have passed, so after a refused start the id stays empty, as
    // stopJoinRequestListener() left it.
    m_joinRequestMeetingId = meetingId;
    m_joinRequestSubscription =
        std::make_unique<cloud::ListenerRegistration>(requests.addSnapshotListener(
            this, [this, meetingId](const core::Result<cloud::QuerySnapshot>& r) {
                if (!r) {
                    logger.error(kTag + QStringLiteral("Error listening to join requests: ") +
                                 r.error().message);
                    // After an error the requests shown may be out of date, so they are removed.
                    joinRequests.set({});
                    return;
                }
                handleJoinRequests(meetingId, r.value());
            }));
    logger.info(kTag + QStringLiteral("Listening to join requests of meeting ") + meetingId);
    return {};
}

// Builds the pending list anew from the whole snapshot, so a request that has been decided or
// withdrawn drops out by not being added.
void MeetingTabService::handleJoinRequests(const QString& meetingId,
                                           const cloud::QuerySnapshot& snapshot) {
    QList<models::JMeetingJoinRequest> pending;
    for (const cloud::DocumentSnapshot& document : snapshot.docs()) {
        auto request =
            models::JMeetingJoinRequest::fromFirestore(document.id(), meetingId, document.data());
        if (!request) {
            logger.error(kTag + QStringLiteral("Error parsing join request ") + document.id() +
                         QStringLiteral(": ") + request.error().message);
            continue;
        }
        if (!request->isDecided())
            pending.append(std::move(request.value()));
    }
    // Oldest first; a request without a time after the dated ones, then by id.
    std::stable_sort(
        pending.begin(), pending.end(),
        [](const models::JMeetingJoinRequest& a, const models::JMeetingJoinRequest& b) {
            // With A at 10:00, B at 09:00 and C without a time, the order is B, A, C. The id
            // settles equal or missing times, so the same requests come out in the same order each
            // time.
            if (a.createdAt().has_value() != b.createdAt().has_value())
                return a.createdAt().has_value();
            if (a.createdAt() && *a.createdAt() != *b.createdAt())
                return *a.createdAt() < *b.createdAt();
            return a.id() < b.id();
        });
    // An equal list is not set again, which spares observers a change that is none.
    if (pending != joinRequests.get())
        joinRequests.set(std::move(pending));
}

void MeetingTabService::stopJoinRequestListener() {
    // Returns before the list is touched when no listener is running, so repeated stops are quiet.
    if (!m_joinRequestSubscription)
        return;
    m_joinRequestSubscription->remove();
    m_joinRequestSubscription.reset();
    m_joinRequestMeetingId.clear();
    joinRequests.set({});
    logger.info(kTag + QStringLiteral("Stopped listening to join requests"));
}

void MeetingTabService::onClose() {
    stopListening();
}

void MeetingTabService::setCurrentMeeting(const models::JMeeting& meeting,
                                          bool autoStartRecording) {
    // Both values are set in one deferred step, with the meeting first, so its observers still see
    // the previous autoStartRecording. The `this->` is needed because the parameter hides the
    // member of the same name.
    QTimer::singleShot(0, m_deferred, [this, meeting, autoStartRecording] {
        currentMeeting.set(meeting);
        this->autoStartRecording.set(autoStartRecording);
        logger.debug(kTag + QStringLiteral("Set current meeting: ") + meeting.id() +
                     QStringLiteral(" (autoStart: ") +
                     (autoStartRecording ? QStringLiteral("true") : QStringLiteral("false")) +
                     QLatin1Char(')'));
    });
}

// Takes effect at once, unlike setCurrentMeeting().
void MeetingTabService::clearCurrentMeeting() {
    currentMeeting.set(std::nullopt);
    logger.debug(kTag + QStringLiteral("Cleared the current meeting"));
}

// Searches the last published list only; a meeting that is just in the database is not found.
std::optional<models::JMeeting> MeetingTabService::getMeetingById(const QString& id) const {
    for (const models::JMeeting& meeting : meetings.get()) {
        if (meeting.id() == id)
            return meeting;
    }
    return std::nullopt;
}

bool MeetingTabService::isInSpecificMeeting(const QString& id) const {
    const auto& current = currentMeeting.get();
    return current && current->id() == id;
}

QList<EmailSuggestion> MeetingTabService::recentUsedFirst() const {
    QList<EmailSuggestion> all = emailSuggestions.get().values();
    sortByRecency(all);
    return all;
}

QList<EmailSuggestion> MeetingTabService::suggestEmails(const QString& query) const {
    const QString q = query.trimmed().toLower();
    const QString own = signInEmail().toLower();
    QList<EmailSuggestion> found;
    if (q.isEmpty()) {
        found = recentUsedFirst();
    } else {
        for (const EmailSuggestion& record : emailSuggestions.get()) {
            if (record.display().toLower().contains(q) || record.email().toLower().contains(q))
                found.append(record);
        }
        sortByRecency(found);
    }
    // The user's own address is removed before the cut, so it does not take up one of the places.
    // Lowering it is enough to compare, as the records hold canonical addresses.
    if (!own.isEmpty())
        found.removeIf([&own](const EmailSuggestion& record) { return record.email() == own; });
    return found.mid(0, kMaxSuggestions);
}

// Notes that an address was used. A known one keeps its display, count and last sighting; a new
// one starts with a count of 1 and shows the address as given, until gatherAddresses() finds a
// name for it.
void MeetingTabService::recordEmailUsed(const QString& address) {
    const QString key = EmailSuggestionUtils::canonEmail(address);
    const core::Instant now = m_clock.nowUtc();
    QMap<QString, EmailSuggestion> book = emailSuggestions.get();
    const auto found = book.constFind(key);
    if (found == book.cend())
        book.insert(key, EmailSuggestion(key, address, now, 1, now));
    else
        book.insert(key, found.value().withLastUsed(now));
    emailSuggestions.set(std::move(book));
}

// Deleting the context object discards the timers bound to it that have not fired. A new one must
// take its place at once, since later deferred steps need a context.
void MeetingTabService::dropDeferred() {
    delete m_deferred;
    m_deferred = new QObject(this);
}

void MeetingTabService::clearUserData() {
    // The listeners stop first so that no new snapshot arrives, then the waiting steps are
    // dropped, and only then are the values emptied. Otherwise a queued publish() could bring the
    // former user's meetings back.
    stopListening();
    dropDeferred();
    meetings.set({});
    currentMeeting.set(std::nullopt);
    autoStartRecording.set(false);
    joinRequests.set({});
    knownParticipantIds.set({});
    deletedMeetingIds.set({});
    emailSuggestions.set({});
    isLoading.set(false);
    errorMessage.set(QString());
    logger.info(kTag + QStringLiteral("Cleared the meetings of the signed-out account"));
}

// Clears the state when a user leaves or is replaced: "a" to "" and "a" to "b" clear it, while ""
// to "a" and "a" to "a" do not. The previous id is kept in m_signedInUid because the notification
// brings only the new one.
void MeetingTabService::onUidChanged(const QString& uid) {
    const QString previous = std::exchange(m_signedInUid, uid);
    if (!previous.isEmpty() && previous != uid)
        clearUserData();
}

} // namespace mavunt::state
