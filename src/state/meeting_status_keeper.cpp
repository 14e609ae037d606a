/*
 * Sends status changes to the backend with one entry per meeting, and repeats a failed end until
 * it is settled. change() replaces the wanted status, raises the entry's generation, updates the
 * stored list and calls send(). After the answer, send() looks the entry up again and erases it,
 * schedules a retry or gives way to a newer generation. retry() goes on only while its generation
 * is current, so outdated timers and tasks end without a call. resumePending() feeds the stored
 * ends into the same path.
 */
#include "state/meeting_status_keeper.h"

#include "api/meeting_grpc_interface.h"
#include "core/awaiting.h"
#include "core/logger.h"
#include "db/app_settings.h"
#include "db/key_value_store.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace mavunt::state {

using core::logger;

namespace {

const QString kArea = QStringLiteral("[MeetingStatus] ");

// A failure that another attempt may get past; the rest (not the host, no such meeting, a
// refused request) stay as they are however often the end is sent.
bool worthRetrying(const core::Error& error) {
    return core::isRetryable(error) || error.code == core::errc::kInternal ||
           error.code == core::errc::kUnknown || error.code == core::errc::kUnauthenticated;
}

} // namespace

MeetingStatusKeeper::MeetingStatusKeeper(api::MeetingGrpcInterface& meetings,
                                         std::shared_ptr<core::TimerSource> timers,
                                         db::AppSettings& settings, QObject* parent)
    : QObject(parent), m_meetings(meetings), m_timers(std::move(timers)), m_settings(settings) {}

MeetingStatusKeeper::~MeetingStatusKeeper() {
    // The owed ends stay stored for the next start.
    m_entries.clear();
    m_tasks.cancel();
}

QCoro::Task<bool> MeetingStatusKeeper::change(QString meetingId, EMeetingStatus status) {
    Entry& entry = m_entries[meetingId];
    entry.wanted = status;
    entry.failures = 0;
    entry.retry.reset();
    // The new number disowns the attempts of the earlier status. If an end had generation 1,
    // setting the meeting live makes it 2, and a retry still holding 1 returns without sending.
    const quint64 generation = ++entry.generation;
    // An end is stored before the call, so it is still owed if the program stops before the
    // answer; another status strikes it from the list.
    if (status == EMS_ENDED)
        remember(meetingId);
    else
        forget(meetingId);
    auto sending = send(std::move(meetingId), generation);
    co_return co_await std::move(sending);
}

void MeetingStatusKeeper::resumePending() {
    for (const QString& meetingId : pendingEnds()) {
        // A status asked for in this run takes precedence over the stored end.
        if (m_entries.contains(meetingId))
            continue;
        Entry& entry = m_entries[meetingId];
        entry.wanted = EMS_ENDED;
        entry.generation = 1;
        logger.info(kArea +
                    QStringLiteral("Ending meeting %1, left live by the last run").arg(meetingId));
        m_tasks.start(retry(meetingId, entry.generation));
    }
}

QCoro::Task<bool> MeetingStatusKeeper::send(QString meetingId, quint64 generation) {
    const EMeetingStatus status = m_entries[meetingId].wanted;
    auto call = m_meetings.changeMeetingStatus(meetingId, status);
    auto answer = core::guarded(this, std::move(call));
    const core::Result<models::JMeeting> done = co_await std::move(answer);
    // Looked up again because the entry may have been changed or erased during the wait.
    const auto it = m_entries.find(meetingId);
    if (it == m_entries.end())
        co_return done.ok();
    Entry& entry = it->second;
    if (entry.generation != generation) {
        // A later status was asked for while this one was under way, and this one may have
        // reached the backend after it: the later one goes once more.
        if (done && entry.wanted != status)
            m_tasks.start(retry(meetingId, entry.generation));
        co_return done.ok();
    }
    if (done) {
        if (status == EMS_ENDED)
            forget(meetingId);
        m_entries.erase(it);
        co_return true;
    }
    // Only an end is repeated; another status that failed is reported to the caller and its entry
    // dropped.
    if (status != EMS_ENDED) {
        logger.error(QStringLiteral("Failed to change meeting status to MS_LIVE: ") + meetingId,
                     done.error().toString());
        m_entries.erase(it);
        co_return false;
    }
    // An end that no repeat can bring through is struck from the stored list too, or the next
    // start would send it again.
    if (!worthRetrying(done.error())) {
        logger.warning(
            kArea +
                QStringLiteral("The backend refuses to end meeting %1; given up").arg(meetingId),
            done.error().toString());
        forget(meetingId);
        m_entries.erase(it);
        co_return false;
    }
    scheduleRetry(meetingId, entry);
    logger.warning(kArea +
                       QStringLiteral("Failed to end meeting %1; tried again later").arg(meetingId),
                   done.error().toString());
    co_return false;
}

QCoro::Task<void> MeetingStatusKeeper::retry(QString meetingId, quint64 generation) {
    const auto it = m_entries.find(meetingId);
    if (it == m_entries.end() || it->second.generation != generation)
        co_return;
    it->second.retry.reset();
    auto sending = send(std::move(meetingId), generation);
    // Its outcome is kept in the entry (done, given up, or the next retry).
    [[maybe_unused]] const bool sent = co_await std::move(sending);
}

void MeetingStatusKeeper::scheduleRetry(const QString& meetingId, Entry& entry) {
    // The first failure waits 2 s, the next ones 4, 8, 16 and 32 s; the sixth would wait 64 s and
    // is cut to 60. The limit of 10 doublings keeps the shift in range however often the end
    // fails.
    const int doublings = std::min(entry.failures, 10);
    const std::chrono::milliseconds delay = std::min(kLongestRetry, kFirstRetry * (1 << doublings));
    ++entry.failures;
    const quint64 generation = entry.generation;
    entry.retry = m_timers->after(
        delay, [this, meetingId, generation] { m_tasks.start(retry(meetingId, generation)); });
}

QStringList MeetingStatusKeeper::pendingEnds() const {
    const db::KeyValueStore* settings = m_settings.store();
    if (!settings)
        return {};
    const core::Result<std::optional<QString>> stored = settings->getString(kPendingKey);
    if (!stored || !stored->has_value())
        return {};
    QStringList ids;
    // Text that is not a JSON array gives no ids, and an element that is not a string becomes an
    // empty id, which the loop skips.
    const QJsonArray list = QJsonDocument::fromJson(stored->value().toUtf8()).array();
    for (const QJsonValue& value : list) {
        const QString id = value.toString();
        // Only what this keeper writes is taken: a hand-edited file names no odd meeting.
        if (!id.isEmpty() && id.size() <= kMaxIdLength && !ids.contains(id))
            ids.append(id);
        if (ids.size() == kMaxPending)
            break;
    }
    return ids;
}

void MeetingStatusKeeper::remember(const QString& meetingId) {
    QStringList ids = pendingEnds();
    // An id already listed keeps its place in the order, and one that pendingEnds() would not read
    // back is not written.
    if (ids.contains(meetingId) || meetingId.isEmpty() || meetingId.size() > kMaxIdLength)
        return;
    ids.append(meetingId);
    // With 100 ids stored, a new one makes 101 and the first, which is the oldest, is dropped.
    while (ids.size() > kMaxPending)
        ids.removeFirst();
    store(ids);
}

void MeetingStatusKeeper::forget(const QString& meetingId) {
    QStringList ids = pendingEnds();
    // Nothing is written when the id was not listed, as when a meeting goes live with no end owed.
    if (ids.removeAll(meetingId) > 0)
        store(ids);
}

void MeetingStatusKeeper::store(const QStringList& ids) {
    db::KeyValueStore* settings = m_settings.store();
    if (!settings)
        return;
    const QString text = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
    // An empty list removes the key instead of storing "[]"; pendingEnds() reads both as nothing
    // owed.
    const core::Status saved =
        ids.isEmpty() ? settings->remove(kPendingKey) : settings->setString(kPendingKey, text);
    if (!saved)
        logger.warning(kArea + QStringLiteral("The meetings still to end were not stored"),
                       saved.error().toString());
}

} // namespace mavunt::state
