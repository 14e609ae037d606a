#pragma once

#include "core/task_scope.h"
#include "core/timer_source.h"
#include "media/completion.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace mavunt::recording {
class MeetingRecordingService;
}
namespace mavunt::sync {
class MeetingMessageSyncService;
}

namespace mavunt::app {

// The end of the program when the window is closed, Quit is chosen or the system asks it to end
// (SIGTERM, SIGINT). A recording, running or paused, is stopped in order (its last audio written,
// merged, converted and handed to the upload road), a stop already under way and the uploads
// running get their chance to finish, and the services are closed; then readyToQuit. All of it
// within the time limit: what still runs then is left as it is on disk, where the next start's
// recovery takes it up. A second request during the wait ends it at once.
class OrderlyQuit : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultLimit{10000};
    static constexpr std::chrono::milliseconds kPollInterval{100};

    OrderlyQuit(recording::MeetingRecordingService& recording,
                sync::MeetingMessageSyncService& messages,
                std::shared_ptr<core::TimerSource> timers,
                std::chrono::milliseconds limit = kDefaultLimit, QObject* parent = nullptr);

    // `reason` names the request in the log ("window closed", "SIGTERM", ...).
    void requestQuit(const QString& reason);
    bool isClosing() const { return m_closing; }

signals:
    // Once per process: the program may end now. False when the limit or a second request cut
    // the wait short.
    void readyToQuit(bool orderly);

private:
    QCoro::Task<void> close(QString reason);
    QCoro::Task<void> stopRecording();
    // What the quit waits for, for the log; empty when nothing runs.
    QString runningWork() const;

    recording::MeetingRecordingService& m_recording;
    sync::MeetingMessageSyncService& m_messages;
    std::shared_ptr<core::TimerSource> m_timers;
    std::chrono::milliseconds m_limit;
    bool m_closing = false;
    std::shared_ptr<media::Completion<bool>> m_done;
    core::TaskScope m_tasks;
};

} // namespace mavunt::app
