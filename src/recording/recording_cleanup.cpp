// Clean-up of recording files that are of no more use: recordings whose converted file is broken,
// part and segment files whose message is safe or long given up, and the local copies of uploaded
// messages. Audio that is not safe in the cloud is never deleted without its row saying so.
#include "recording/recording_cleanup.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "db/queries/meeting_message_queries.h"
#include "media/audio_paths.h"
#include "media/meeting_utils.h"
#include "models/meeting/message_state.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <vector>

namespace mavunt::recording {

using core::logger;
using models::EMessageState;

namespace {

// Both the prefix that line() puts on log text and the area named in the error reports.
constexpr QLatin1StringView kArea{"[CLEANUP]"};
// Rows and files carry microseconds, so ages are divided by this into whole hours. The LL suffix
// makes the product 64-bit: 3,600,000,000 does not fit a 32-bit int.
constexpr qint64 kMicrosPerHour = 3600LL * 1000 * 1000;
// A failed recording's files stay this many whole hours after its row's last change, for a
// later recovery.
constexpr qint64 kFailedKeepHours = 24;

QString line(const QString& text) {
    return kArea + QLatin1Char(' ') + text;
}

// A row with no path has an empty string, which counts as no file here. A path that names a
// directory gives false too, so it never reaches QFile::remove.
bool isFile(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Whether the row is a recording's (not an audio attachment's): it names recording files, or its
// folder holds the part, segments or merged PCM file of it.
bool isRecordingRow(const db::RMeetingMessage& row, const QString& dir) {
    // Paths in the row settle it without a look at the disk; the folder is searched just for rows
    // that name neither a PCM file nor segments.
    if (!row.pcmPath.isEmpty() || !row.pcmTempPath.isEmpty())
        return true;
    // The caller passes an empty folder when the meeting's folder could not be worked out. The id
    // is checked before it becomes part of a path and of a wildcard pattern below.
    if (dir.isEmpty() || !media::AudioPaths::isValidId(row.id))
        return false;
    const QString base = dir + QLatin1Char('/') + row.id;
    if (QFileInfo::exists(base + QStringLiteral(".pcm")) ||
        QFileInfo::exists(base + QStringLiteral(".pcm.part")))
        return true;
    // A recording cut off after a checkpoint may have left nothing but segments; for the id "m1"
    // the pattern finds "m1_seg0.pcm" and its like.
    return !QDir(dir).entryList({row.id + QStringLiteral("_seg*")}, QDir::Files).isEmpty();
}

// The message a part, segment or transcript copy belongs to: the name up to its first ".", and
// of that the text before "_seg".
QString messageIdOf(const QString& name) {
    // "m1_seg2.pcm" gives "m1_seg2" here and "m1" after the cut; "m1.pcm.part" and "m1.ogg.part"
    // give "m1" at once.
    QString id = name.section(QLatin1Char('.'), 0, 0);
    if (const qsizetype at = id.indexOf(QStringLiteral("_seg")); at >= 0)
        id.truncate(at);
    return id;
}

// Why an orphaned part, segment, Ogg file or cut-off conversion may go; none when it stays (a
// reason to keep it that is worth a line is logged). Audio without a row is never deleted here.
std::optional<QString> orphanReason(const QString& name, bool isOgg, qint64 hours,
                                    const std::optional<db::RMeetingMessage>& row, qint64 now) {
    if (!row && name.endsWith(QStringLiteral(".ogg.part"))) {
        // What a cut-off conversion left: no recording, and nothing will finish it.
        return QStringLiteral("message not found (file age: %1h)").arg(hours);
    }
    if (!row) {
        // A database moved aside at start-up, or a row the database refused, leaves a
        // recording without its row: its audio is kept for the storage screen to offer.
        logger.warning(line(QStringLiteral("Keeping ") + name +
                            QStringLiteral(" - message not found (file age: %1h)").arg(hours)));
        return std::nullopt;
    }
    if (isOgg) {
        // The row's own file: the upload road and the uploaded-files clean-up decide.
        return std::nullopt;
    }
    // A stored object proves the upload, so this comes before the state is looked at: the leftover
    // goes whatever state the row is in.
    if (!row->storagePath.isEmpty())
        return QStringLiteral("already uploaded");
    const EMessageState state = models::messageStateOf(row->state);
    // Work on the message is under way in these states and may still need the file, so it stays
    // until a later sweep finds another state.
    if (state == EMessageState::processing || state == EMessageState::uploading ||
        state == EMessageState::sending) {
        logger.debug(line(QStringLiteral("Skipping ") + name + QStringLiteral(" - currently ") +
                          row->state));
        return std::nullopt;
    }
    // States other than "failed" give no proof that the audio is out of use. A "sent" row without
    // a storage path ends here too, and its file stays.
    if (state != EMessageState::failed)
        return std::nullopt;
    const qint64 age = (now - row->createdAt.micros()) / kMicrosPerHour;
    // The division drops the rest of the hour: 24 h 59 min counts as 24 and the file stays, 25 h
    // counts as 25 and it may go.
    if (age <= kFailedKeepHours) {
        logger.debug(line(QStringLiteral("Skipping ") + name +
                          QStringLiteral(" - failed but still recoverable (%1h old)").arg(age)));
        return std::nullopt;
    }
    return QStringLiteral("failed for >24h");
}

} // namespace

// The state, the files and the row writes are held by reference and must outlive this object. The
// recovery function is owned, so whatever it captures must stay valid as long.
RecordingCleanup::RecordingCleanup(RecoverOne recoverOne, const RecordingState& state,
                                   media::MeetingUtils& files, RowWrites& rows, QObject* parent)
    : QObject(parent), m_recoverOne(std::move(recoverOne)), m_state(state), m_files(files),
      m_rows(rows) {}

QCoro::Task<void> RecordingCleanup::cleanupCorruptedFiles() {
    // The object can be destroyed while the coroutine waits. This pointer turns null then, and it
    // is looked at after an await before a member is used again.
    QPointer<RecordingCleanup> self(this);
    logger.info(line(QStringLiteral("Checking for corrupted recordings")));
    if (!m_rows.database() || !m_rows.database()->isOpen()) {
        logger.error(line(QStringLiteral("Error during cleanup: no database")));
        core::sentryUtils.report(kArea, QStringLiteral("Clean-up without a database"));
        co_return;
    }
    int recovered = 0;
    int deleted = 0;
    // The rows are read once, before the first repair. What can change during the awaits below,
    // such as which message is busy, is asked again for each row.
    const std::vector<db::RMeetingMessage> rows =
        m_rows.database()->objects(db::queries::recordingsToRepair());
    for (const db::RMeetingMessage& row : rows) {
        // A message that is being recorded or worked on has files that are still changing;
        // repairing it now could delete audio in use.
        if (m_state.isBusyMessage(row.id))
            continue;
        const auto dir = m_files.getAudioDir(row.meetingId);
        // An attachment whose length could not be read is not a broken recording.
        if (!isRecordingRow(row, dir ? dir.value() : QString())) {
            logger.debug(line(QStringLiteral("Skipping ") + row.id +
                              QStringLiteral(" - no recording files")));
            continue;
        }
        auto repairing = repairOrDelete(row);
        const Repair repair = co_await repairing;
        // Either sign means the object went during the repair. The loop must stop here, since its
        // next round would use m_state and m_files.
        if (repair.gone || !self)
            co_return;
        recovered += repair.recovered ? 1 : 0;
        deleted += repair.deletedOgg ? 1 : 0;
    }
    if (recovered > 0)
        logger.info(
            line(QStringLiteral("Recovered %1 corrupted files from segments").arg(recovered)));
    if (deleted > 0)
        logger.info(line(QStringLiteral("Deleted %1 unrecoverable corrupted files").arg(deleted)));
    if (recovered == 0 && deleted == 0)
        logger.info(line(QStringLiteral("No corrupted recordings found")));
    // The sweep follows the repairs, also when there was nothing to repair, and awaits in turn:
    // two clean-ups of one run never handle the same file at once.
    auto sweeping = cleanupOrphanedTempFiles();
    co_await sweeping;
}

// Tries recovery first when the row lists segments, and returns with the files untouched if that
// works. Otherwise it deletes the Ogg file, the PCM file and the segments, then marks the row
// failed. The row is taken by value because it is needed after several awaits.
QCoro::Task<RecordingCleanup::Repair> RecordingCleanup::repairOrDelete(db::RMeetingMessage row) {
    QPointer<RecordingCleanup> self(this);
    const QString id = row.id;
    Repair repair;
    logger.warning(
        line(QStringLiteral("Found corrupted audio: %1 (%2s)").arg(id).arg(row.durationSeconds)));
    if (!row.pcmTempPath.isEmpty()) {
        logger.info(line(QStringLiteral("Recovering ") + id + QStringLiteral(" from segments")));
        auto recovering = m_recoverOne(row);
        const core::Status status = co_await recovering;
        // Recorded in the result as well, so that the caller learns of it without touching this
        // object.
        repair.gone = !self;
        if (repair.gone)
            co_return repair;
        if (status) {
            repair.recovered = true;
            logger.info(line(QStringLiteral("Recovered ") + id + QStringLiteral(" from segments")));
            co_return repair;
        }
        // No return here: a recording whose recovery failed goes on to the deletion below, like
        // one that had no segments listed.
        logger.warning(
            line(QStringLiteral("Recovery from segments failed: ") + status.error().toString()));
    }
    logger.warning(line(QStringLiteral("Deleting the corrupted recording ") + id));
    if (isFile(row.filePath)) {
        if (QFile::remove(row.filePath)) {
            logger.info(line(QStringLiteral("Deleted corrupted ogg: ") + row.filePath));
            // Set just when a file was really removed, so a recording without an Ogg file on disk
            // does not add to the caller's count of deleted files.
            repair.deletedOgg = true;
        } else {
            logger.error(line(QStringLiteral("Failed to cleanup ") + id +
                              QStringLiteral(": cannot delete ") + row.filePath));
        }
    }
    if (isFile(row.pcmPath) && QFile::remove(row.pcmPath))
        logger.info(line(QStringLiteral("Deleted corrupted PCM: ") + row.pcmPath));
    if (!row.pcmTempPath.isEmpty()) {
        QJsonParseError error;
        // The column holds the segment list as JSON text: ["a_seg0.pcm","a_seg1.pcm"] gives two
        // paths to delete.
        const QJsonDocument document = QJsonDocument::fromJson(row.pcmTempPath.toUtf8(), &error);
        // False both for text that is not JSON and for JSON of another shape, such as an object.
        // The parse error tells the two apart in the log line below.
        if (document.isArray()) {
            QStringList segments;
            for (const QJsonValue& entry : document.array())
                segments.append(entry.toString());
            auto deleting = m_files.deletePcmSegments(segments);
            co_await deleting;
            repair.gone = !self;
            if (repair.gone)
                co_return repair;
        } else {
            logger.error(
                line(QStringLiteral("Failed to parse segments: ") +
                     (error.error != QJsonParseError::NoError ? error.errorString()
                                                              : QStringLiteral("not a list"))));
        }
    }
    // The state and the three paths change in one modification, so no reader finds a failed row
    // that still names deleted files. The function captures nothing and so does not depend on this
    // object being alive.
    auto marking = m_rows.modifyMessage(id, [](db::RMeetingMessage& r) {
        r.state = models::messageStateName(EMessageState::failed);
        r.filePath.clear();
        r.pcmPath.clear();
        r.pcmTempPath.clear();
    });
    const core::Status marked = co_await marking;
    repair.gone = !self;
    if (repair.gone)
        co_return repair;
    // The files are gone by now, so a failed write is logged and reported but does not change the
    // result handed back.
    if (!marked) {
        logger.error(line(QStringLiteral("Failed to cleanup ") + id + QStringLiteral(": ") +
                          marked.error().toString()));
        core::sentryUtils.report(kArea, QStringLiteral("Failed to cleanup ") + id,
                                 marked.error().toString());
    }
    co_return repair;
}

QCoro::Task<void> RecordingCleanup::cleanupOrphanedTempFiles() {
    QPointer<RecordingCleanup> self(this);
    // The folder is worked out here and copied into the worker's function, so the worker thread
    // never touches this object.
    const QString root = media::AudioPaths::audioRoot(m_files.documentsDir());
    // Every meeting's folder is walked: off the UI thread.
    auto listing = QtConcurrent::run([root] { return media::listAudioFiles(root); });
    const std::vector<media::AudioFile> files = co_await listing;
    // This is the one check the sweep needs: nothing below is awaited, so the object cannot go
    // between two files.
    if (!self)
        co_return;
    const QDir rootDir(root);
    // Taken once, so that the ages in this sweep are measured from the same moment.
    const qint64 now = m_files.clock().nowMicros();
    int count = 0;
    for (const media::AudioFile& file : files) {
        // Recordings lie in their meeting's folder, one level down; nothing else is looked at.
        if (rootDir.relativeFilePath(file.path).count(QLatin1Char('/')) != 1)
            continue;
        const QString& name = file.name;
        // A finished "m1.pcm" matches neither this test nor the Ogg one, so the sweep leaves it
        // alone.
        const bool isTemp =
            name.endsWith(QStringLiteral(".pcm.part")) || name.contains(QStringLiteral("_seg"));
        // A converted recording, or what a conversion cut off left.
        const bool isOgg = !isTemp && (name.endsWith(QStringLiteral(".ogg")) ||
                                       name.endsWith(QStringLiteral(".ogg.part")));
        if (!isTemp && !isOgg)
            continue;
        // A file whose time could not be read counts as changed just now: its age is 0 and it
        // stays.
        const qint64 hours = (now - file.modified.value_or(now)) / kMicrosPerHour;
        // A file changed within the last hour may belong to work that is still going on. 59
        // minutes count as 0 hours and the file stays; a time in the future gives no more than 0
        // and keeps it too.
        if (hours < 1)
            continue;
        const QString id = messageIdOf(name);
        if (m_state.isBusyMessage(id))
            continue;
        db::Database* realm = m_rows.database();
        // A missing database is turned into the same kind of error as a failed read, so one branch
        // below handles both.
        const auto read = realm
                              ? realm->read<db::RMeetingMessage>(db::PrimaryKey(id))
                              : core::Result<std::optional<db::RMeetingMessage>>(core::Error::make(
                                    core::errc::kDatabaseClosed, QStringLiteral("no database")));
        // A failed read is not the same as a missing row: it says nothing about whether the audio
        // was uploaded. The sweep ends rather than judge files without that knowledge.
        if (!read) {
            logger.error(
                line(QStringLiteral("Error cleaning orphaned files: ") + read.error().toString()));
            co_return;
        }
        const std::optional<db::RMeetingMessage>& row = read.value();
        const std::optional<QString> reason = orphanReason(name, isOgg, hours, row, now);
        if (!reason)
            continue;
        if (QFile::remove(file.path)) {
            logger.info(line(QStringLiteral("Deleted orphaned temp file: ") + name +
                             QStringLiteral(" (") + *reason + QStringLiteral(")")));
            ++count;
        } else {
            logger.error(line(QStringLiteral("Failed to delete ") + name +
                              QStringLiteral(": cannot remove the file")));
        }
    }
    if (count > 0)
        logger.info(line(QStringLiteral("Deleted %1 orphaned temp files").arg(count)));
}

// Deletes local audio in three steps for each uploaded message: the file the row names, then that
// path in the row, then the PCM file. A step that fails ends the work on that message, and the
// loop goes on with the next one.
QCoro::Task<void> RecordingCleanup::cleanupUploadedFilesForMeeting(QString meetingId) {
    QPointer<RecordingCleanup> self(this);
    logger.info(line(QStringLiteral("Cleaning uploaded files for meeting: ") + meetingId));
    if (!m_rows.database() || !m_rows.database()->isOpen()) {
        logger.error(line(QStringLiteral("Error cleaning up files for meeting ") + meetingId +
                          QStringLiteral(": no database")));
        core::sentryUtils.report(kArea, QStringLiteral("Clean-up without a database"));
        co_return;
    }
    int deleted = 0;
    qint64 freed = 0;
    const std::vector<db::RMeetingMessage> rows =
        m_rows.database()->objects(db::queries::audioMessagesOfMeeting(meetingId));
    for (const db::RMeetingMessage& row : rows) {
        const QString id = row.id;
        // Both must be there: with the local file gone, the cloud copy is what is left to play.
        if (row.storagePath.isEmpty() || row.downloadUrl.isEmpty()) {
            logger.debug(
                line(QStringLiteral("Skipping ") + id + QStringLiteral(" - not uploaded yet")));
            continue;
        }
        const EMessageState state = models::messageStateOf(row.state);
        if (state != EMessageState::sent && state != EMessageState::unauthorized) {
            logger.debug(line(QStringLiteral("Skipping ") + id + QStringLiteral(" - state is ") +
                              row.state));
            continue;
        }
        // Listed segments mean that a recovery may still rebuild this message's audio, so its
        // files stay even though an upload exists.
        if (!row.pcmTempPath.isEmpty()) {
            logger.debug(
                line(QStringLiteral("Skipping ") + id + QStringLiteral(" - has pending recovery")));
            continue;
        }
        // A row without a path skips to the PCM file, which can be left over from an earlier run
        // that cleared the path but did not get further.
        if (!row.filePath.isEmpty()) {
            const QFileInfo file(row.filePath);
            if (file.isFile()) {
                // Read before the removal, while there is still a file to measure; it is added to
                // the total once the file is really gone.
                const qint64 length = file.size();
                if (QFile::remove(row.filePath)) {
                    ++deleted;
                    freed += length;
                    logger.debug(line(QStringLiteral("Deleted audio file: ") + row.filePath +
                                      QStringLiteral(" (") +
                                      QString::number(double(length) / 1024.0, 'f', 1) +
                                      QStringLiteral("KB)")));
                } else {
                    logger.error(line(QStringLiteral("Error deleting files for message ") + id +
                                      QStringLiteral(": cannot delete ") + row.filePath));
                    // The row keeps its path, since the file is still there, and the PCM file is
                    // left alone as well.
                    continue;
                }
            }
            // Runs also when the named file was already missing, so the row stops pointing at
            // nothing.
            auto clearing =
                m_rows.modifyMessage(id, [](db::RMeetingMessage& r) { r.filePath.clear(); });
            const core::Status cleared = co_await clearing;
            if (!self)
                co_return;
            if (!cleared) {
                logger.error(line(QStringLiteral("Error deleting files for message ") + id +
                                  QStringLiteral(": ") + cleared.error().toString()));
                continue;
            }
        }
        // A failure is logged by the deletion; the row keeps naming the file for the next run.
        auto deleting = m_files.deletePcmFile(id);
        (void)co_await deleting;
        if (!self)
            co_return;
    }
    // The count and the size cover the files named by the rows; PCM files deleted along the way
    // are not in them. 3,145,728 bytes are shown as 3.00MB.
    logger.info(line(QStringLiteral("Completed for meeting ") + meetingId +
                     QStringLiteral(": deleted %1 files, freed ").arg(deleted) +
                     QString::number(double(freed) / 1024.0 / 1024.0, 'f', 2) +
                     QStringLiteral("MB")));
}

} // namespace mavunt::recording
