// Recovery of recordings that a crash, a forced quit or a power cut interrupted: the segments and
// the part file left on disk become one PCM file, which is converted and handed to the upload road
// as a stop would have done.
#include "recording/recording_recovery.h"

#include "core/logger.h"
#include "core/sentry_utils.h"
#include "db/queries/meeting_message_queries.h"
#include "media/audio_paths.h"
#include "media/pcm_merge.h"
#include "models/meeting/message_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace mavunt::recording {

using core::logger;
using models::EMessageState;

namespace {

constexpr QLatin1StringView kArea{"[RECOVERY]"};
// The first run waits this long after the service's start, so start-up is not slowed.
constexpr std::chrono::milliseconds kRecoveryDelay{5000};
// A recording without segments is kept from this size on: the 5 seconds below which a stop
// discards a recording.
constexpr qint64 kShortestRecordingBytes = kMinimumRecordingSeconds * kBytesPerSecond;
// The diagnostic pass tests at most this many listed files per row.
constexpr int kSampledSegments = 5;

QString line(const QString& text) {
    return kArea + QLatin1Char(' ') + text;
}

QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 2);
}

QString fileName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isNonEmptyFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

// The number N when name is exactly "<messageId>_seg<N>.pcm": a segment of that message (not a
// transcript copy, not another message's).
std::optional<qint64> segmentNumber(const QString& name, const QString& messageId) {
    static const QRegularExpression pattern(QStringLiteral("^(.+)_seg(\\d{1,9})\\.pcm$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch() || match.captured(1) != messageId)
        return std::nullopt;
    return match.captured(2).toLongLong();
}

// The message's segment files in its folder, in segment order. The row's list can lag behind the
// disk by one cut (a crash between a checkpoint's rename and its row write) or a rescued part
// (renamed into a segment before a merge that failed), so the folder is what counts.
QStringList segmentsOnDisk(const QString& dir, const QString& messageId) {
    QStringList found;
    const QStringList names =
        QDir(dir).entryList({messageId + QStringLiteral("_seg*.pcm")}, QDir::Files);
    for (const QString& name : names) {
        if (segmentNumber(name, messageId))
            found.append(dir + QLatin1Char('/') + name);
    }
    return media::PcmMerge::sortedBySegment(found);
}

// Renames in one step, replacing the target; the error text, empty on success.
QString moveReplacing(const QString& from, const QString& to) {
    std::error_code code;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(from).toStdString()),
                            std::filesystem::path(QFile::encodeName(to).toStdString()), code);
    return code ? QString::fromLocal8Bit(code.message().c_str()) : QString();
}

// Seconds of audio in a PCM file, to the nearest second.
qint64 pcmSeconds(const QString& path) {
    return qint64(std::llround(double(QFileInfo(path).size()) / double(kBytesPerSecond)));
}

// The diagnostic lines of one row; changes nothing.
void logRowDetails(const db::RMeetingMessage& row) {
    logger.info(line(QStringLiteral("Message ") + row.id + QStringLiteral(":")));
    logger.info(line(QStringLiteral("  - pcmTempPath: ") +
                     (row.pcmTempPath.isEmpty()
                          ? QStringLiteral("EMPTY")
                          : QStringLiteral("HAS DATA (%1 chars)").arg(row.pcmTempPath.size()))));
    logger.info(line(QStringLiteral("  - storagePath: ") +
                     (row.storagePath.isEmpty() ? QStringLiteral("EMPTY") : row.storagePath)));
    logger.info(line(QStringLiteral("  - state: ") + row.state));
    if (!row.pcmTempPath.startsWith(QLatin1Char('[')))
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(row.pcmTempPath.toUtf8(), &error);
    if (!document.isArray()) {
        const QString text = error.error != QJsonParseError::NoError ? error.errorString()
                                                                     : QStringLiteral("not a list");
        logger.warning(line(QStringLiteral("  - Could not parse segments: ") + text.left(50) +
                            QStringLiteral("...")));
        return;
    }
    const QJsonArray entries = document.array();
    logger.info(line(QStringLiteral("  - Segments count: ") + QString::number(entries.size())));
    int tested = 0;
    int existing = 0;
    for (const QJsonValue& entry : entries) {
        if (tested >= kSampledSegments)
            break;
        const QString path = entry.toString();
        if (path.isEmpty())
            continue;
        ++tested;
        if (QFileInfo(path).isFile())
            ++existing;
    }
    logger.info(
        line(QStringLiteral("  - Existing files (sampled): %1/%2").arg(existing).arg(tested)));
}

// The listed segments missing on disk (a gap) and those on disk but not listed, logged.
void logListedAgainstDisk(const QString& id, const QStringList& listed, const QStringList& kept,
                          bool hasPartAudio) {
    QStringList keptNames;
    for (const QString& path : kept)
        keptNames.append(fileName(path));
    QStringList missing;
    for (const QString& path : listed) {
        if (!keptNames.contains(fileName(path))) {
            logger.warning(line(QStringLiteral("Segment not found: ") + path));
            missing.append(fileName(path));
        }
    }
    if (!missing.isEmpty() && (!kept.isEmpty() || hasPartAudio))
        logger.warning(line(QStringLiteral("Recovering ") + id +
                            QStringLiteral(" with a gap: %1 of %2 listed segments are missing (")
                                .arg(missing.size())
                                .arg(listed.size()) +
                            missing.join(QStringLiteral(", ")) +
                            QStringLiteral("); the rest is joined in segment order")));
    for (const QString& path : kept) {
        const bool isListed = std::any_of(listed.cbegin(), listed.cend(), [&](const QString& p) {
            return fileName(p) == fileName(path);
        });
        if (!isListed)
            logger.info(line(QStringLiteral("Segment on disk but not listed, included: ") + path));
    }
}

core::Status recoveryGone() {
    return core::Status::failure(core::errc::kCancelled, QStringLiteral("the recovery is gone"));
}

} // namespace

RecordingRecovery::RecordingRecovery(Dependencies dependencies, RecordingState& state,
                                     RecordingHandOff& handOff, RecordingCleanup& cleanup,
                                     media::MeetingUtils& files, RowWrites& rows, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_state(state), m_handOff(handOff),
      m_cleanup(cleanup), m_files(files), m_rows(rows) {}

// ---- scheduling

void RecordingRecovery::schedule() {
    m_recoveryTimer = m_deps.timers->after(kRecoveryDelay, [this] {
        m_recoveryTimer.reset();
        m_background.start(recoverIncompleteRecordings());
    });
}

QCoro::Task<core::Status> RecordingRecovery::recoverIncompleteRecordings() {
    QPointer<RecordingRecovery> self(this);
    if (m_recovering) {
        // One run at a time: two would merge and send the same recording twice.
        logger.info(line(QStringLiteral("A recovery is running; waiting for it")));
        auto done = std::make_shared<media::Completion<core::Status>>();
        m_recoveryWaiters.append(done);
        // The recovery that runs sets it; when the recovery goes first, the wait ends with it.
        auto waiting = media::Completion<core::Status>::wait(done, this);
        const std::optional<core::Status> status = co_await waiting;
        co_return status ? *status : recoveryGone();
    }
    m_recovering = true;
    m_failedRows.clear();
    auto running = runRecovery();
    core::Status status = co_await running;
    if (!self)
        co_return recoveryGone();
    if (status && !m_failedRows.isEmpty())
        status = core::Status::failure(core::errc::kFailed,
                                       QStringLiteral("%1 recording(s) could not be recovered: %2")
                                           .arg(m_failedRows.size())
                                           .arg(m_failedRows.join(QStringLiteral(", "))));
    m_recovering = false;
    for (const auto& waiter : std::exchange(m_recoveryWaiters, {}))
        waiter->set(status);
    co_return status;
}

QCoro::Task<core::Status> RecordingRecovery::runRecovery() {
    QPointer<RecordingRecovery> self(this);
    logger.info(line(QStringLiteral("Checking for incomplete recordings...")));
    auto cleaning = m_cleanup.cleanupCorruptedFiles();
    co_await cleaning;
    if (!self)
        co_return recoveryGone();
    if (!m_rows.database() || !m_rows.database()->isOpen()) {
        logger.error(line(QStringLiteral("Error during recovery process: no database")));
        core::sentryUtils.report(kArea, QStringLiteral("Recovery without a database"));
        co_return core::Status::failure(core::errc::kDatabaseClosed, QStringLiteral("no database"));
    }
    const std::vector<db::RMeetingMessage> rows =
        m_rows.database()->objects(db::queries::recordingsToRecover());
    if (rows.empty()) {
        logger.info(line(QStringLiteral("No incomplete recordings found")));
        auto resuming = resumeCutOffHandOffs();
        co_await resuming;
        co_return self ? core::Status() : recoveryGone();
    }
    logger.info(line(QStringLiteral("Found %1 incomplete recordings").arg(rows.size())));
    for (const db::RMeetingMessage& row : rows)
        logRowDetails(row);

    for (const db::RMeetingMessage& found : rows) {
        auto recovering = recoverRow(found.id);
        if (const core::Status recovered = co_await recovering; !recovered)
            co_return recovered;
    }
    auto resuming = resumeCutOffHandOffs();
    co_await resuming;
    if (!self)
        co_return recoveryGone();
    logger.info(line(QStringLiteral("Recovery process completed")));
    co_return core::Status();
}

QCoro::Task<core::Status> RecordingRecovery::recoverRow(QString id) {
    QPointer<RecordingRecovery> self(this);
    if (m_state.isBusyMessage(id) || m_handOff.isHeld(id)) {
        logger.info(line(QStringLiteral("Skipping ") + id +
                         QStringLiteral(": it is being recorded or stopped")));
        co_return core::Status();
    }
    // Read again: an earlier row's conversion and upload gave other work time to run.
    const auto row = m_rows.database()->find<db::RMeetingMessage>(db::PrimaryKey(id));
    if (!row || row->pcmTempPath.isEmpty() || !row->storagePath.isEmpty())
        co_return core::Status();
    auto recovering = recoverSingleRecording(*row);
    const core::Status status = co_await recovering;
    if (!self)
        co_return recoveryGone();
    if (status)
        co_return status;
    const QString error = status.error().toString();
    m_failedRows.append(id);
    logger.error(line(QStringLiteral("Failed to recover ") + id + QStringLiteral(": ") + error));
    core::sentryUtils.report(kArea, QStringLiteral("Failed to recover ") + id, error);
    logger.warning(
        line(QStringLiteral("Keeping ") +
             (row->pcmTempPath.isEmpty() ? QStringLiteral("files") : QStringLiteral("segments")) +
             QStringLiteral(" for next recovery attempt")));
    auto marking = m_rows.modifyMessage(id, [](db::RMeetingMessage& r) {
        r.state = models::messageStateName(EMessageState::failed);
    });
    const core::Status marked = co_await marking;
    if (!self)
        co_return recoveryGone();
    // The row's files stay either way and the next recovery tries it again; unmarked, it only
    // does not show as failed until then.
    if (!marked)
        logger.error(line(QStringLiteral("Cannot mark ") + id + QStringLiteral(" failed: ") +
                          marked.error().toString()));
    co_return core::Status();
}

QCoro::Task<void> RecordingRecovery::resumeCutOffHandOffs() {
    // Only this user's own recordings: rows mirrored from others never hold local files, and a
    // message is sent in its sender's name.
    const QString me = m_deps.currentUserId ? m_deps.currentUserId() : QString();
    if (me.isEmpty())
        co_return;
    const std::vector<db::RMeetingMessage> rows =
        m_rows.database()->objects(db::queries::handOffsToResume());
    for (const db::RMeetingMessage& found : rows) {
        const QString id = found.id;
        if (found.senderId != me || m_state.isBusyMessage(id) || m_handOff.isUploaded(id) ||
            m_handOff.isHeld(id))
            continue;
        const auto row = m_rows.database()->find<db::RMeetingMessage>(db::PrimaryKey(id));
        if (!row || !row->pcmTempPath.isEmpty() || !row->storagePath.isEmpty())
            continue;
        auto resuming = resumeCutOffHandOff(*row);
        if (const core::Status resumed = co_await resuming; !resumed)
            co_return;
    }
}

QCoro::Task<core::Status> RecordingRecovery::resumeCutOffHandOff(db::RMeetingMessage row) {
    QPointer<RecordingRecovery> self(this);
    const QString id = row.id;
    const auto dir = m_files.getAudioDir(row.meetingId);
    if (!dir || !media::AudioPaths::isValidId(id))
        co_return core::Status();
    const QString merged = dir.value() + QLatin1Char('/') + id + QStringLiteral(".pcm");
    if (row.pcmPath == merged && isNonEmptyFile(merged)) {
        // Cut off between the merge and the upload: convert and hand over as the stop would.
        logger.info(line(QStringLiteral("Resuming the cut-off stop of ") + id));
        auto finishing = finishRebuilt(row, merged, {}, /*segmentRoad=*/false);
        const core::Status status = co_await finishing;
        if (!self)
            co_return recoveryGone();
        if (!status)
            logger.error(line(QStringLiteral("Failed to resume ") + id + QStringLiteral(": ") +
                              status.error().toString()));
        co_return core::Status();
    }
    if (!isNonEmptyFile(row.filePath))
        co_return core::Status();
    // Converted, and cut off before or during its upload.
    const UploadAndSend& road = m_handOff.recoveredRoad();
    if (!road)
        co_return core::Status::failure(core::errc::kUninitialized,
                                        QStringLiteral("no upload road"));
    logger.info(line(QStringLiteral("Resuming the cut-off upload of ") + id));
    auto sending = road(row.meetingId, models::JMeetingMessage::fromRealm(row), id, row.filePath);
    const core::Status sent = co_await sending;
    if (!self)
        co_return recoveryGone();
    if (sent)
        m_handOff.markUploaded(id);
    co_return core::Status();
}

// ---- one recording

QCoro::Task<core::Status> RecordingRecovery::recoverSingleRecording(db::RMeetingMessage row) {
    const QString id = row.id;
    logger.info(line(QStringLiteral("Processing message ") + id + QStringLiteral("...")));
    if (auto valid = media::AudioPaths::checkId(id, QStringLiteral("message id")); !valid)
        co_return valid;
    const auto dir = m_files.getAudioDir(row.meetingId);
    if (!dir)
        co_return dir.error();
    const QString merged = dir.value() + QLatin1Char('/') + id + QStringLiteral(".pcm");
    const bool isList = row.pcmTempPath.startsWith(QLatin1Char('['));

    // The stop writes pcmPath only once the merge (or the rename of the part) is complete, and
    // deletes the segments only after that: a stop cut off later than that left a whole
    // recording, and whatever segments are still around are already in it.
    if (row.pcmPath == merged && isNonEmptyFile(merged)) {
        logger.info(line(QStringLiteral("The recording was already rebuilt: ") + merged));
        auto finishing =
            finishRebuilt(row, merged, segmentsOnDisk(dir.value(), id), /*segmentRoad=*/isList);
        co_return co_await finishing;
    }

    QStringList listed;
    if (isList) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(row.pcmTempPath.toUtf8(), &error);
        bool strings = document.isArray();
        for (const QJsonValue& entry : document.array()) {
            strings = strings && entry.isString();
            listed.append(entry.toString());
        }
        if (!strings) {
            logger.info(line(QStringLiteral("pcmTempPath is not JSON array (probably single "
                                            "file): ") +
                             row.pcmTempPath));
            logger.info(line(QStringLiteral("Leaving ") + id + QStringLiteral(" unchanged")));
            co_return core::Status();
        }
    }
    if (isList || !segmentsOnDisk(dir.value(), id).isEmpty()) {
        auto recovering = recoverSegments(row, dir.value(), listed);
        co_return co_await recovering;
    }
    auto recovering = recoverPartOrPath(row, dir.value());
    co_return co_await recovering;
}

QCoro::Task<core::Status> RecordingRecovery::recoverSegments(db::RMeetingMessage row, QString dir,
                                                             QStringList listed) {
    QPointer<RecordingRecovery> self(this);
    const QString id = row.id;
    QStringList kept = segmentsOnDisk(dir, id);
    // The part holds the audio after the last cut. With segments lost it may be all that is
    // left, and it is still worth sending: only when nothing at all is left does recovery fail.
    const QString part = dir + QLatin1Char('/') + id + QStringLiteral(".pcm.part");
    const QFileInfo partInfo(part);
    const bool hasPartAudio = partInfo.isFile() && partInfo.size() > 0;
    if (listed.isEmpty() && kept.isEmpty() && !hasPartAudio) {
        logger.warning(line(QStringLiteral("No segments listed for ") + id));
        co_return core::Status::failure(core::errc::kNoSegmentsToRecover);
    }
    logger.info(line(QStringLiteral("Found %1 segments").arg(listed.size())));
    logListedAgainstDisk(id, listed, kept, hasPartAudio);
    if (kept.isEmpty() && !hasPartAudio) {
        logger.warning(
            line(QStringLiteral("None of the segments of ") + id + QStringLiteral(" exists")));
        co_return core::Status::failure(core::errc::kAllSegmentsMissing);
    }
    logger.info(line(QStringLiteral("%1/%2 segments exist").arg(kept.size()).arg(listed.size())));

    // Whatever its size, the part ends the recording.
    if (partInfo.isFile() && partInfo.size() == 0) {
        logger.info(line(QStringLiteral(".pcm.part is empty, deleting it")));
        QFile::remove(part);
    } else if (partInfo.isFile()) {
        logger.info(line(QStringLiteral("Found .pcm.part file (") + megabytes(partInfo.size()) +
                         QStringLiteral("MB), including in merge")));
        qint64 next = listed.size();
        for (const QString& path : kept)
            next = std::max(next, media::PcmMerge::segmentIndex(path).value_or(0) + 1);
        const QString extra = dir + QLatin1Char('/') + id + QStringLiteral("_seg%1.pcm").arg(next);
        if (const QString error = moveReplacing(part, extra); !error.isEmpty()) {
            logger.error(line(QStringLiteral("Cannot rename the .pcm.part file: ") + error));
            co_return core::Status::failure(core::errc::kSegmentMergeFailed);
        }
        kept.append(extra);
        logger.info(line(QStringLiteral("Added .pcm.part as extra segment, total segments: ") +
                         QString::number(kept.size())));
    }

    const QString output = dir + QLatin1Char('/') + id + QStringLiteral(".pcm");
    auto merging = m_files.mergePcmSegments(output, kept);
    const core::Result<QString> merged = co_await merging;
    if (!self)
        co_return core::Status::failure(core::errc::kCancelled);
    if (!merged)
        co_return merged.error();
    logger.info(line(QStringLiteral("Merged %1 segments into ").arg(kept.size()) + *merged));
    auto finishing = finishRebuilt(row, *merged, kept, /*segmentRoad=*/true);
    co_return co_await finishing;
}

QCoro::Task<core::Status> RecordingRecovery::recoverPartOrPath(db::RMeetingMessage row,
                                                               QString dir) {
    QPointer<RecordingRecovery> self(this);
    const QString id = row.id;
    const QString merged = dir + QLatin1Char('/') + id + QStringLiteral(".pcm");
    const QString part = dir + QLatin1Char('/') + id + QStringLiteral(".pcm.part");
    const QFileInfo partInfo(part);
    bool discardedPart = false;
    if (partInfo.isFile()) {
        const qint64 size = partInfo.size();
        logger.info(line(QStringLiteral("Found .pcm.part file: ") + fileName(part) +
                         QStringLiteral(", size: ") + megabytes(size) + QStringLiteral("MB")));
        if (size >= kShortestRecordingBytes) {
            if (const QString error = moveReplacing(part, merged); error.isEmpty()) {
                logger.info(line(QStringLiteral("✅ Recovered .pcm.part to: ") + merged));
                auto finishing = finishRebuilt(row, merged, {}, /*segmentRoad=*/false);
                co_return co_await finishing;
            } else {
                logger.error(line(QStringLiteral("Error checking .pcm.part file: ") + error));
            }
        } else {
            // As at a stop: under 5 seconds is no recording worth keeping.
            logger.warning(
                line(QStringLiteral(".pcm.part too short to keep (%1 bytes), deleting").arg(size)));
            discardedPart = QFile::remove(part);
            if (!discardedPart)
                logger.error(
                    line(QStringLiteral("Error checking .pcm.part file: cannot delete ") + part));
        }
    }

    // A single path: a file the row names, or the merged file a stop had finished renaming.
    const QString single = row.pcmTempPath.trimmed();
    QString source;
    if (!single.isEmpty() && QFileInfo(single).isFile())
        source = single;
    else if (isNonEmptyFile(merged))
        source = merged;
    if (!source.isEmpty()) {
        logger.info(line(QStringLiteral("Recovering from the single file ") + source));
        auto finishing = finishRebuilt(row, source, {}, /*segmentRoad=*/false);
        co_return co_await finishing;
    }
    if (discardedPart) {
        // Its only audio was the too-short part: the recording is discarded like a short stop.
        auto removing = m_rows.add(
            [id](db::WriteTxn& txn) { txn.removeByKey<db::RMeetingMessage>(db::PrimaryKey(id)); });
        auto waiting = media::Completion<core::Status>::wait(removing);
        const core::Status removed = co_await waiting;
        if (!removed)
            co_return removed;
        logger.info(line(QStringLiteral("Discarded the too short recording ") + id));
        co_return core::Status();
    }
    logger.info(line(QStringLiteral("Nothing to recover for ") + id));
    co_return core::Status();
}

QCoro::Task<core::Status> RecordingRecovery::finishRebuilt(db::RMeetingMessage row, QString pcm,
                                                           QStringList segmentsToDelete,
                                                           bool segmentRoad) {
    QPointer<RecordingRecovery> self(this);
    const QString id = row.id;
    const QString meetingId = row.meetingId;
    const qint64 seconds = pcmSeconds(pcm);
    // The length goes in with the file: the upload checks the Ogg against it, and a recording
    // left at 0 s would later pass for a corrupted one.
    auto rebuilt = m_rows.modifyMessage(id, [pcm, seconds](db::RMeetingMessage& r) {
        r.pcmPath = pcm;
        r.pcmTempPath.clear();
        r.state = models::messageStateName(EMessageState::processing);
        r.durationSeconds = std::max(r.durationSeconds, seconds);
    });
    const core::Status written = co_await rebuilt;
    if (!self)
        co_return core::Status::failure(core::errc::kCancelled);
    if (!written)
        co_return written;
    if (!segmentsToDelete.isEmpty()) {
        auto deleting = m_files.deletePcmSegments(segmentsToDelete);
        co_await deleting;
        if (!self)
            co_return core::Status::failure(core::errc::kCancelled);
    }

    auto converting = m_handOff.convertPcmWithMessageId(meetingId, id);
    const core::Result<QString> ogg = co_await converting;
    if (!self)
        co_return core::Status::failure(core::errc::kCancelled);
    if (!ogg) {
        logger.warning(line(QStringLiteral("Conversion failed for ") + id +
                            QStringLiteral("; the PCM file stays for a retry")));
        auto marking = m_rows.modifyMessage(id, [](db::RMeetingMessage& r) {
            r.state = models::messageStateName(EMessageState::failed);
        });
        const core::Status marked = co_await marking;
        if (!self)
            co_return core::Status::failure(core::errc::kCancelled);
        // A row left unmarked is a failed recovery: the caller marks it, or the next one does.
        co_return marked;
    }
    logger.info(line(QStringLiteral("Converted ") + id + QStringLiteral(" to ") + *ogg));
    if (segmentRoad) {
        auto marking = m_rows.modifyMessage(id, [](db::RMeetingMessage& r) {
            r.state = models::messageStateName(EMessageState::uploading);
        });
        const core::Status marked = co_await marking;
        if (!self)
            co_return core::Status::failure(core::errc::kCancelled);
        // Sent over a failing store, the row could not follow its upload: it waits for the next
        // recovery with its files.
        if (!marked)
            co_return marked;
    }
    const UploadAndSend& road = m_handOff.recoveredRoad();
    const auto current = m_rows.database()->find<db::RMeetingMessage>(db::PrimaryKey(id));
    if (!road || !current) {
        logger.warning(line(QStringLiteral("No upload road or no row; ") + id +
                            QStringLiteral(" waits for the retry")));
        co_return core::Status();
    }
    auto sending = road(meetingId, models::JMeetingMessage::fromRealm(*current), id, *ogg);
    const core::Status sent = co_await sending;
    if (!self)
        co_return core::Status();
    if (sent)
        m_handOff.markUploaded(id);
    logger.info(line(QStringLiteral("Recovery completed for ") + id));
    co_return core::Status();
}

} // namespace mavunt::recording
