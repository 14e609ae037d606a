#pragma once

#include "core/task_scope.h"
#include "core/timer_source.h"

#include "meeting.pb.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>

namespace mavunt::api {
class MeetingGrpcInterface;
}
namespace mavunt::db {
class AppSettings;
}

namespace mavunt::state {

// Sets a meeting's status on the backend for the rooms. A meeting set live stays live on the
// backend until something ends it, so the end of a recording is not left to one call: an end the
// backend did not take (too slow, out of reach) is tried again, further apart each time, until it
// has it, refuses it for good, or the meeting is set live again. The ends still owed are kept in
// the settings store, so the next start goes on with them.
class MeetingStatusKeeper : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFirstRetry{2000};
    static constexpr std::chrono::milliseconds kLongestRetry{60000};
    // The settings key of the meetings whose end is still owed (a JSON list of ids).
    static constexpr const char* kPendingKey = "pendingMeetingEnds";
    // The most ends kept owed; the oldest go first. A meeting id is at most this long.
    static constexpr int kMaxPending = 100;
    static constexpr int kMaxIdLength = 128;

    // `settings` keeps the owed ends; without its store (not opened) they last only this run.
    MeetingStatusKeeper(api::MeetingGrpcInterface& meetings,
                        std::shared_ptr<core::TimerSource> timers, db::AppSettings& settings,
                        QObject* parent = nullptr);
    ~MeetingStatusKeeper() override;

    // Sets the status; gives whether this first attempt did. A later status of the same meeting
    // replaces one still owed (a new recording's live ends the retries of the last one's end).
    QCoro::Task<bool> change(QString meetingId, EMeetingStatus status);
    // Takes up the ends an earlier run still owed.
    void resumePending();
    // The meetings whose end is still owed.
    QStringList pendingEnds() const;

private:
    struct Entry {
        EMeetingStatus wanted = EMS_ENDED;
        quint64 generation = 0;
        int failures = 0;
        std::unique_ptr<core::TimerSource::Handle> retry;
    };

    QCoro::Task<bool> send(QString meetingId, quint64 generation);
    QCoro::Task<void> retry(QString meetingId, quint64 generation);
    void scheduleRetry(const QString& meetingId, Entry& entry);
    void remember(const QString& meetingId);
    void forget(const QString& meetingId);
    void store(const QStringList& ids);

    api::MeetingGrpcInterface& m_meetings;
    std::shared_ptr<core::TimerSource> m_timers;
    db::AppSettings& m_settings;
    std::map<QString, Entry> m_entries;
    core::TaskScope m_tasks;
};

} // namespace mavunt::state
