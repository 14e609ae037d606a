#pragma once

#include "core/clock.h"
#include "core/instant.h"
#include "core/observable.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "models/meeting/meeting.h"
#include "models/meeting/meeting_join_request.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace mavunt::cloud {
class FirebaseSettings;
class ListenerRegistration;
class QuerySnapshot;
} // namespace mavunt::cloud
namespace mavunt::db {
class RealmUtils;
}

namespace mavunt::state {

// One known e-mail address of the suggestion book. Never changed in place: each change stores a
// new record under the same key.
class EmailSuggestion {
public:
    EmailSuggestion() = default;
    EmailSuggestion(QString email, QString display, core::Instant lastSeen, int count,
                    std::optional<core::Instant> lastUsed = std::nullopt);

    // The canonical address (trimmed, lower case), also the book's key.
    const QString& email() const { return m_email; }
    const QString& display() const { return m_display; }
    const core::Instant& lastSeen() const { return m_lastSeen; }
    int count() const { return m_count; }
    const std::optional<core::Instant>& lastUsed() const { return m_lastUsed; }
    // What recency is judged by: the last use, else the last time seen.
    const core::Instant& recency() const { return m_lastUsed ? *m_lastUsed : m_lastSeen; }

    EmailSuggestion withDisplay(QString display) const;
    EmailSuggestion withLastSeen(core::Instant lastSeen) const;
    EmailSuggestion withCount(int count) const;
    EmailSuggestion withLastUsed(core::Instant lastUsed) const;

    bool operator==(const EmailSuggestion&) const = default;

private:
    QString m_email;
    QString m_display;
    core::Instant m_lastSeen;
    int m_count = 0;
    std::optional<core::Instant> m_lastUsed;
};

namespace EmailSuggestionUtils {
// Trimmed and in lower case.
QString canonEmail(const QString& address);
// The e-mail address a participant id stands for in a meeting, or the empty text: the text after
// "em:"; else the address of the matching user profile; else that of the matching guest profile.
QString resolveEmailFromId(const QList<models::JGuestProfile>& guestProfiles,
                           const QString& participantId,
                           const QList<models::JProfile>& userProfiles);
} // namespace EmailSuggestionUtils

// The signed-in user's meetings: listens to the cloud collection "meeting" for every meeting the
// user takes part in (by user id and by "em:" + the sign-in address), mirrors them into
// `meetings` and the database, holds the open meeting, and keeps the book of e-mail addresses met
// among the participants for the e-mail input's suggestions.
//
// The book, the list, the open meeting and the listener belong to whoever is signed in: when the
// signed-in user id becomes empty or changes they are all dropped, so the next account on the
// machine is never offered the previous one's contacts or meetings.
//
// Everything runs on the UI thread.
class MeetingTabService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kArea = "[MeetingTabService]";
    static constexpr int kMaxSuggestions = 8;

    // It follows the signed-in user id `uid`, listens through the cloud handles' document store
    // and mirrors into the database through `writes`.
    // The e-mail suggestions are stamped with `clock`'s time; the clock outlives the service.
    MeetingTabService(core::Observable<QString>& uid, cloud::FirebaseSettings& cloud,
                      db::RealmUtils& writes, const core::Clock& clock = core::Clock::system(),
                      QObject* parent = nullptr);
    ~MeetingTabService() override;

    // Logs that it is ready and returns the service.
    MeetingTabService* init();

    core::Observable<QList<models::JMeeting>> meetings;
    core::Observable<bool> isLoading{false};
    core::Observable<QString> errorMessage;
    core::Observable<std::optional<models::JMeeting>> currentMeeting;
    core::Observable<bool> autoStartRecording{false};
    // The pending join requests of the meeting whose host listens to them, oldest first (see
    // startJoinRequestListener); empty otherwise.
    core::Observable<QList<models::JMeetingJoinRequest>> joinRequests;
    core::Observable<QSet<QString>> knownParticipantIds;
    // Meetings the listener saw marked deleted since the listener started: a room whose meeting
    // leaves the list tells its deletion from its viewer's removal by it.
    core::Observable<QSet<QString>> deletedMeetingIds;
    core::Observable<QMap<QString, EmailSuggestion>> emailSuggestions;

    // Starts the listener for the user, or keeps the one already running for that user.
    void startListeningToMeetings(const QString& userId);
    void stopListening();
    // Follows the join requests of one meeting into `joinRequests`, replacing the listener of
    // another meeting. Only the meeting's host may read them: for anyone else the backend refuses
    // the listener, which is logged and leaves the list empty.
    core::Status startJoinRequestListener(const QString& meetingId);
    void stopJoinRequestListener();
    // The meeting whose join requests are followed; empty when none is.
    const QString& joinRequestMeetingId() const { return m_joinRequestMeetingId; }
    void onClose();

    bool isListening() const;
    const std::optional<QString>& listeningUserId() const { return m_listeningUserId; }

    // Takes effect at the end of the caller's event-loop turn.
    void setCurrentMeeting(const models::JMeeting& meeting, bool autoStartRecording = false);
    // Takes effect at once.
    void clearCurrentMeeting();

    std::optional<models::JMeeting> getMeetingById(const QString& id) const;
    bool isInSpecificMeeting(const QString& id) const;

    // At most 8 records that match the query (or the most recent ones for an empty query), most
    // recent first, never the signed-in address.
    QList<EmailSuggestion> suggestEmails(const QString& query) const;
    QList<EmailSuggestion> recentUsedFirst() const;
    void recordEmailUsed(const QString& address);

    // Everything of the signed-in account: the listener, the list, the open meeting, the join
    // requests, the participant ids and the suggestion book.
    void clearUserData();

    // The snapshot handling, for the listener and tests. The returned task ends once the
    // database holds the snapshot's rows.
    QCoro::Task<void> handleSnapshot(cloud::QuerySnapshot snapshot);

private:
    core::Status subscribeToMeetings();
    void handleError(const QString& error);
    void handleJoinRequests(const QString& meetingId, const cloud::QuerySnapshot& snapshot);
    void gatherAddresses(const models::JMeeting& meeting);
    void publish(QList<models::JMeeting> list, QSet<QString> participantIds);
    // Leaves the deferred work of an earlier account undone.
    void dropDeferred();
    void onUidChanged(const QString& uid);
    // The address of the user signed in to the cloud authentication, as it gives it.
    QString signInEmail() const;

    core::Observable<QString>& m_uid;
    cloud::FirebaseSettings& m_cloud;
    const core::Clock& m_clock;
    db::RealmUtils& m_realmUtils;
    std::unique_ptr<cloud::ListenerRegistration> m_meetingSubscription;
    std::unique_ptr<cloud::ListenerRegistration> m_joinRequestSubscription;
    QString m_joinRequestMeetingId;
    std::optional<QString> m_listeningUserId;
    QString m_signedInUid;
    // Deferred publications belong to this object; a new account replaces it.
    QObject* m_deferred = nullptr;
    core::TaskScope m_writes;
};

} // namespace mavunt::state
