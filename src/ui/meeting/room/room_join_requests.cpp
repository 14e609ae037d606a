/*
 * Follows the join requests of a meeting for its host and, with auto-invite on, approves them.
 * Turning it on first works through the requests already pending and then subscribes a worker to
 * later changes of the list. Both paths end in approveOneInto, where a delay precedes the decision
 * and a set of ids in flight keeps a request from being decided twice at once. The coroutines that
 * belong to the object test a QPointer after a wait, since it may be gone by then.
 */
#include "ui/meeting/room/room_join_requests.h"

#include "core/logger.h"
#include "recording/timed_wait.h"
#include "state/participant_names.h"

#include <QPointer>

namespace mavunt::ui {

using core::logger;

namespace {

const QString kUnknown = QStringLiteral("(Unknown)");

} // namespace

QCoro::Task<QString> joinRequesterName(
    QString participantId,
    std::function<QCoro::Task<core::Result<QList<models::JUser>>>(QStringList)> searchUsers) {
    // An id with a colon, such as a "nm:" one, or with fewer than six characters is not searched
    // as a user; ParticipantNames makes a name from it instead.
    if (participantId.contains(QLatin1Char(':')) || participantId.size() < 6)
        co_return state::ParticipantNames::getParticipantDisplayName(participantId, {}, true);
    if (!searchUsers)
        co_return kUnknown;
    auto searching = searchUsers(QStringList{participantId});
    const core::Result<QList<models::JUser>> found = co_await searching;
    if (!found) {
        logger.error(QStringLiteral("[JoinRequestOverlay] Error checking name: ") +
                     found.error().toString());
        co_return kUnknown;
    }
    if (found->isEmpty())
        co_return kUnknown;
    const models::JProfile& profile = found->front().defaultProfile();
    if (!profile.givenName().isEmpty())
        co_return profile.givenName();
    if (!profile.name().isEmpty())
        co_return profile.name();
    co_return kUnknown;
}

RoomJoinRequests::RoomJoinRequests(JoinRequestSource& source,
                                   std::shared_ptr<core::TimerSource> timers,
                                   std::function<bool()> isHost, std::function<QString()> meetingId,
                                   QObject* parent)
    : QObject(parent), m_source(source), m_timers(std::move(timers)), m_isHost(std::move(isHost)),
      m_meetingId(std::move(meetingId)) {
    if (!m_timers)
        m_timers = core::TimerSource::system();
    connect(&m_source.requests(), &core::ObservableBase::changed, this,
            &RoomJoinRequests::requestsChanged);
}

RoomJoinRequests::~RoomJoinRequests() {
    // The worker goes first, so that a change of the list cannot start another task while the
    // running ones are cancelled.
    disposeWorker();
    m_tasks.cancel();
    if (!m_listeningTo.isEmpty())
        m_source.stopListening(m_listeningTo);
}

void RoomJoinRequests::open() {
    if (!m_isHost() || !m_listeningTo.isEmpty())
        return;
    const QString id = m_meetingId();
    if (const core::Status started = m_source.startListening(id); !started) {
        logger.error(QStringLiteral("[MeetingRoom] Cannot listen to join requests: ") +
                     started.error().toString());
        return;
    }
    // Kept only after a successful start: a failed one can be tried again by another open(), and
    // the destructor stops just what was started, under the same id.
    m_listeningTo = id;
}

// Returns a copy in the source's order, so callers can wait between items while the source's list
// changes.
QList<models::JMeetingJoinRequest>
RoomJoinRequests::undecided(const QList<models::JMeetingJoinRequest>& list) const {
    QList<models::JMeetingJoinRequest> out;
    for (const models::JMeetingJoinRequest& request : list) {
        if (!request.isDecided())
            out.append(request);
    }
    return out;
}

std::optional<models::JMeetingJoinRequest> RoomJoinRequests::shownRequest() const {
    if (!m_isHost())
        return std::nullopt;
    // A decided request never holds the card: the next undecided one is shown.
    for (const models::JMeetingJoinRequest& request : m_source.requests().get()) {
        if (!request.isDecided())
            return request;
    }
    return std::nullopt;
}

QCoro::Task<void> RoomJoinRequests::onToggleAutoInvite() {
    if (!m_isHost())
        co_return;
    QPointer<RoomJoinRequests> self(this);
    // Flipped before the wait, so a second tap during the pass turns auto-invite off instead of
    // starting it again.
    autoInvite.set(!autoInvite());
    if (autoInvite()) {
        co_await approveAllPendingForHostIntoCurrentRoom();
        if (!self)
            co_return;
        // Turned off while the pass ran: the later toggle has said so.
        if (!autoInvite())
            co_return;
        subscribeAutoApproveIncomingIntoCurrentRoom();
        emit toastRequested(QStringLiteral("Auto-Invite ON"));
    } else {
        disposeWorker();
        emit toastRequested(QStringLiteral("Auto-Invite OFF"));
    }
}

QCoro::Task<void> RoomJoinRequests::approveAllPendingForHostIntoCurrentRoom() {
    QPointer<RoomJoinRequests> self(this);
    // Read once, so that the whole pass lets people into the same meeting.
    const QString meetingId = m_meetingId();
    const QList<models::JMeetingJoinRequest> pending = undecided(m_source.requests().get());
    if (pending.isEmpty())
        co_return;
    int approved = 0;
    for (const models::JMeetingJoinRequest& request : pending) {
        const bool done = co_await approveOneInto(request, meetingId);
        if (!self)
            co_return;
        // A request already in flight elsewhere counts as not approved here. Example: of three
        // pending with one failed decision, the toast says 2; with none approved there is no
        // toast.
        approved += done ? 1 : 0;
    }
    if (approved > 0)
        emit toastRequested(QStringLiteral("Auto-Invited: %1").arg(approved));
}

void RoomJoinRequests::subscribeAutoApproveIncomingIntoCurrentRoom() {
    // Switching off and on again during a pass can bring two calls here; replacing the worker
    // leaves one subscription.
    disposeWorker();
    m_worker = new QObject(this);
    // Later changes only: the pass has just handled the list as it is.
    m_source.requests().subscribe(m_worker, [this](const QList<models::JMeetingJoinRequest>& list) {
        m_tasks.start(runWorker(list));
    });
}

void RoomJoinRequests::disposeWorker() {
    // Deleting a null worker does nothing, so repeated calls are fine. Tasks the worker has
    // started stay in m_tasks and end at the autoInvite check in runWorker.
    delete m_worker;
    m_worker = nullptr;
}

QCoro::Task<void> RoomJoinRequests::runWorker(QList<models::JMeetingJoinRequest> list) {
    if (!autoInvite() || !m_isHost() || list.isEmpty())
        co_return;
    QPointer<RoomJoinRequests> self(this);
    const QString meetingId = m_meetingId();
    // Each change brings the entire list, so runs can overlap on the same request; approveOneInto
    // turns the second away while the first is in flight.
    for (const models::JMeetingJoinRequest& request : undecided(list)) {
        // Turning the switch off stops the approvals still to come.
        if (!autoInvite())
            co_return;
        co_await approveOneInto(request, meetingId);
        if (!self)
            co_return;
    }
}

QCoro::Task<bool> RoomJoinRequests::approveOneInto(models::JMeetingJoinRequest request,
                                                   QString meetingId) {
    const QString id = request.id();
    if (m_inFlight.contains(id))
        co_return false;
    QPointer<RoomJoinRequests> self(this);
    m_inFlight.insert(id);
    recording::TimedWait delay(m_timers, kApproveDelay, this);
    co_await delay;
    if (!self)
        co_return false;
    auto deciding = m_source.decide(true, id, request.participantId(), meetingId);
    const core::Status decided = co_await deciding;
    if (!self)
        co_return false;
    // Removed on failure too, so a later change of the list can try the request again.
    m_inFlight.remove(id);
    if (!decided) {
        logger.error(QStringLiteral("[Auto-Invite] approveOneInto failed: ") +
                     decided.error().toString());
        co_return false;
    }
    co_return true;
}

} // namespace mavunt::ui
