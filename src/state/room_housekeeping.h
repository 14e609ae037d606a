#pragma once

#include "core/clock.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "core/timer_source.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mavunt::db {
class RealmUtils;
struct RMeetingMessage;
} // namespace mavunt::db
namespace mavunt::sync {
class MeetingMessageSyncService;
}

namespace mavunt::state {

// A file found directly in a meeting's audio folder.
struct AudioFolderFile {
    QString name;
    qint64 size = 0;
};

// What the clean-up of a meeting's audio folder does, decided from the listing alone: report
// lines to log and files to delete, in order. Running it adds the outcome of each deletion.
struct OrphanCleanupPlan {
    struct Step {
        enum class Kind { Line, Delete };
        Kind kind = Kind::Line;
        // The line to log, or the name of the file to delete.
        QString text;
        qint64 size = 0;
        // Deletions: logged with the error when the file cannot be deleted.
        QString failurePrefix;
        // Deletions: logged when the file is gone; none when empty.
        QString doneLine;
    };

    std::vector<Step> steps;
    // Partial recordings, segments and final audio files looked at.
    int scanned = 0;

    QStringList deletions() const;
};

// The decision of the clean-up. Only files of uploaded messages, and a ".pcm" beside its
// compressed file, are deleted; the files of `protectedIds` (the recording engine's current
// message, a stop in progress), parts and segments not uploaded yet, and files without a row
// (the recording engine's own sweep decides about those) are kept.
OrphanCleanupPlan planOrphanCleanup(const QList<AudioFolderFile>& files,
                                    const std::vector<db::RMeetingMessage>& rows,
                                    const QSet<QString>& protectedIds);

// The closing lines of the report.
QStringList orphanCleanupSummary(int deleted, qint64 bytesSaved, int scanned);

// The stuck-message rule: the minutes after which a row in `state` counts as stuck; none for
// states that are never stuck ("sent", "failed").
std::optional<int> stuckThresholdMinutes(const QString& state);

// The housekeeping of one meeting room: the periodic check that fails messages stuck in flight,
// and the clean-up of recording files no message needs any more. It reads the meeting's rows,
// hands state changes to the message layer and runs file work on a worker thread. Its timer and
// tasks end with it.
class RoomHousekeeping : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCheckInterval{10000};

    struct Dependencies {
        // The meeting's rows are read from its database.
        db::RealmUtils& realmUtils;
        core::TimerSource& timers;
        // The message layer's updateMessageState(id, failed).
        std::function<QCoro::Task<core::Status>(QString messageId)> markFailed;
        // Whether the message's upload is running (an entry in the message layer's progress map).
        std::function<bool(const QString& messageId)> hasUploadProgress;
        // The ids of the recording engine's current message and of a stop in progress; their
        // files are never touched. Unset: none.
        std::function<QStringList()> protectedMessageIds;
        // The application documents folder; the meeting's audio is in "audio/<meeting id>".
        QString documentsDir;
        // The time the stuck check measures ages with; it outlives the housekeeping. Unset: the
        // computer's clock.
        const core::Clock* clock = nullptr;
    };

    RoomHousekeeping(QString meetingId, Dependencies dependencies, QObject* parent = nullptr);
    ~RoomHousekeeping() override;

    // One check now, then one every 10 seconds until this goes.
    void startStuckMessageCheckTimer();
    void checkAndUpdateStuckMessages();
    // Lists and cleans the meeting's audio folder on a worker thread; the report goes to the log
    // under "[MeetingRoom] ".
    QCoro::Task<void> cleanupOrphanedFilesForCurrentMeeting();

    // Starts the clean-up as a task of this object.
    void startCleanup();

    // Wrappers of the message layer for Dependencies.
    static std::function<QCoro::Task<core::Status>(QString)>
    markFailedThrough(sync::MeetingMessageSyncService& messages);
    static std::function<bool(const QString&)>
    uploadProgressOf(sync::MeetingMessageSyncService& messages);

private:
    QString m_meetingId;
    Dependencies m_deps;
    std::unique_ptr<core::TimerSource::Handle> m_stuckCheckTimer;
    core::TaskScope m_tasks;
};

} // namespace mavunt::state
