#pragma once

#include "core/result.h"
#include "core/task_scope.h"
#include "core/timer_source.h"
#include "db/schema/meeting_objects.h"
#include "media/completion.h"
#include "media/meeting_utils.h"
#include "recording/recording_cleanup.h"
#include "recording/recording_hand_off.h"
#include "recording/recording_state.h"
#include "recording/row_writes.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace mavunt::recording {

// Recovery of recordings that a crash, a forced quit or a power cut interrupted: the segments and
// the part file left on disk become one PCM file, which is converted and handed to the upload road
// as a stop would have done.
class RecordingRecovery : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<core::TimerSource> timers;
        // The signed-in user: only their own cut-off hand-offs are resumed.
        std::function<QString()> currentUserId;
    };

    RecordingRecovery(Dependencies dependencies, RecordingState& state, RecordingHandOff& handOff,
                      RecordingCleanup& cleanup, media::MeetingUtils& files, RowWrites& rows,
                      QObject* parent = nullptr);

    // The first run, 5 s from now.
    void schedule();
    // See MeetingRecordingService::recoverIncompleteRecordings.
    QCoro::Task<core::Status> recoverIncompleteRecordings();
    QCoro::Task<core::Status> recoverSingleRecording(db::RMeetingMessage row);
    bool isRecovering() const { return m_recovering; }
    // The scheduled runs nobody awaits.
    bool backgroundIdle() const { return m_background.isIdle(); }

private:
    // Fails when the recovery could not run (no database) or went (cancelled); a row that
    // failed is counted in m_failedRows and the others go on.
    QCoro::Task<core::Status> runRecovery();
    // One row's recovery; a failure marks it "failed" and keeps its files (and is no failure of
    // this step, which fails only when the recovery went meanwhile: cancelled).
    QCoro::Task<core::Status> recoverRow(QString id);
    QCoro::Task<core::Status> recoverSegments(db::RMeetingMessage row, QString dir,
                                              QStringList listed);
    QCoro::Task<core::Status> recoverPartOrPath(db::RMeetingMessage row, QString dir);
    QCoro::Task<core::Status> finishRebuilt(db::RMeetingMessage row, QString pcm,
                                            QStringList segmentsToDelete, bool segmentRoad);
    // Audio whose stop or upload was cut off after its file was finished (a quit past its time
    // limit, a crash during the conversion or upload): converted if need be and handed over.
    QCoro::Task<void> resumeCutOffHandOffs();
    // Fails when the rest of the rows cannot be resumed either: cancelled (the recovery went),
    // uninitialized (no upload road).
    QCoro::Task<core::Status> resumeCutOffHandOff(db::RMeetingMessage row);

    Dependencies m_deps;
    RecordingState& m_state;
    RecordingHandOff& m_handOff;
    RecordingCleanup& m_cleanup;
    media::MeetingUtils& m_files;
    RowWrites& m_rows;
    bool m_recovering = false;
    // The rows of the current run that could not be recovered.
    QStringList m_failedRows;
    QList<std::shared_ptr<media::Completion<core::Status>>> m_recoveryWaiters;
    std::unique_ptr<core::TimerSource::Handle> m_recoveryTimer;
    core::TaskScope m_background;
};

} // namespace mavunt::recording
