#pragma once

#include "core/observable.h"
#include "core/task_scope.h"
#include "core/timer_source.h"
#include "models/meeting/meeting_join_request.h"
#include "ui/meeting/room/room_services.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mavunt::ui {

// A room's join requests, for its host: the listener of the meeting's requests while the room is
// open, the request the overlay shows, and Quick-Join ("Auto-Invite"): while it is on, every
// undecided request is approved, those waiting when it is turned on and each one that arrives
// later. Everything of it is the host's: for anyone else it shows nothing and the switch does
// nothing. The flag starts off with every room and is never stored.
class RoomJoinRequests : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kApproveDelay{60};

    // `isHost` and `meetingId` are asked at each use: the room's live meeting may change.
    RoomJoinRequests(JoinRequestSource& source, std::shared_ptr<core::TimerSource> timers,
                     std::function<bool()> isHost, std::function<QString()> meetingId,
                     QObject* parent = nullptr);
    // Disposes the worker and stops the listener of this meeting.
    ~RoomJoinRequests() override;

    // Starts listening to the meeting's requests when the viewer is the host.
    void open();

    core::Observable<bool> autoInvite{false};

    // The first undecided request, for the host only; none otherwise.
    std::optional<models::JMeetingJoinRequest> shownRequest() const;
    bool hasWorker() const { return m_worker != nullptr; }
    bool isInFlight(const QString& requestId) const { return m_inFlight.contains(requestId); }
    JoinRequestSource& source() const { return m_source; }
    const std::shared_ptr<core::TimerSource>& timers() const { return m_timers; }
    QString meetingId() const { return m_meetingId(); }
    bool isHost() const { return m_isHost(); }
    core::TaskScope& tasks() { return m_tasks; }

    // The drawer's switch: on runs the approve-all pass, then starts the worker, then "Auto-Invite
    // ON"; off disposes the worker, then "Auto-Invite OFF".
    QCoro::Task<void> onToggleAutoInvite();
    // Approves the undecided requests of the list one after the other; "Auto-Invited: n" when
    // n > 0 of them were approved.
    QCoro::Task<void> approveAllPendingForHostIntoCurrentRoom();
    // Replaces the worker: one that approves the undecided requests of every later list.
    void subscribeAutoApproveIncomingIntoCurrentRoom();
    void disposeWorker();
    // Waits kApproveDelay, then approves; false at once while the same request is in flight.
    QCoro::Task<bool> approveOneInto(models::JMeetingJoinRequest request, QString meetingId);

signals:
    void toastRequested(const QString& text);
    // The list changed: the shown request may have.
    void requestsChanged();

private:
    QCoro::Task<void> runWorker(QList<models::JMeetingJoinRequest> list);
    QList<models::JMeetingJoinRequest>
    undecided(const QList<models::JMeetingJoinRequest>& list) const;

    JoinRequestSource& m_source;
    std::shared_ptr<core::TimerSource> m_timers;
    std::function<bool()> m_isHost;
    std::function<QString()> m_meetingId;
    QString m_listeningTo;
    // The worker's subscription lives as long as this object.
    QObject* m_worker = nullptr;
    QSet<QString> m_inFlight;
    core::TaskScope m_tasks;
};

// The requester's name on the card: for a guest id (with ":") or an id under 6 characters its
// display name without a lookup (a whole e-mail address); otherwise the user found by that id:
// its given name, else its name, else "(Unknown)"; "(Unknown)" when none is found or the lookup
// fails.
QCoro::Task<QString> joinRequesterName(
    QString participantId,
    std::function<QCoro::Task<core::Result<QList<models::JUser>>>(QStringList)> searchUsers);

} // namespace mavunt::ui
