#pragma once

#include "core/result.h"
#include "db/schema/meeting_objects.h"
#include "media/meeting_utils.h"
#include "recording/recording_state.h"
#include "recording/row_writes.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

namespace mavunt::recording {

// Clean-up of recording files that are of no more use: recordings whose converted file is broken,
// part and segment files whose message is safe or long given up, and the local copies of uploaded
// messages. Audio that is not safe in the cloud is never deleted without its row saying so.
class RecordingCleanup : public QObject {
    Q_OBJECT
public:
    // Rebuilds one interrupted recording from its segments (recovery's).
    using RecoverOne = std::function<QCoro::Task<core::Status>(db::RMeetingMessage row)>;

    RecordingCleanup(RecoverOne recoverOne, const RecordingState& state, media::MeetingUtils& files,
                     RowWrites& rows, QObject* parent = nullptr);

    // Corrupted recordings (recovered from their segments when they can be, else deleted and
    // marked "failed"), then the orphaned part, segment and Ogg files.
    QCoro::Task<void> cleanupCorruptedFiles();
    // See MeetingRecordingService::cleanupUploadedFilesForMeeting.
    QCoro::Task<void> cleanupUploadedFilesForMeeting(QString meetingId);

private:
    // What became of one corrupted recording.
    struct Repair {
        bool recovered = false;
        bool deletedOgg = false;
        // The service went meanwhile.
        bool gone = false;
    };
    // One corrupted recording: recovered from its segments, or its files deleted.
    QCoro::Task<Repair> repairOrDelete(db::RMeetingMessage row);
    QCoro::Task<void> cleanupOrphanedTempFiles();

    RecoverOne m_recoverOne;
    const RecordingState& m_state;
    media::MeetingUtils& m_files;
    RowWrites& m_rows;
};

} // namespace mavunt::recording
