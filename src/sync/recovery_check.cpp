// The wait before an audio upload while an interrupted recording of the message is rescued.
#include "sync/meeting_message_sync_service.h"

#include "media/completion.h"
#include "media/meeting_utils.h"
#include "sync/sync_support.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <cmath>

namespace mavunt::sync {

using namespace detail;

namespace {

// Raw recording bytes counted as one second: 3,840,000 bytes make 60 seconds.
constexpr qint64 kEstimateBytesPerSecond = 64000;
// Encoded bytes counted per second, so those 60 seconds come to 491,520 bytes.
constexpr qint64 kOggBytesPerSecond = 8192;
// How far the partial file may run ahead of the stored duration before the upload waits.
constexpr qint64 kPartAheadSeconds = 300;
// A tighter margin than for the part file: a minute of unmerged audio is enough to wait.
constexpr qint64 kSegmentsAheadSeconds = 60;

constexpr QLatin1StringView kGuard{"[UPLOAD GUARD]"};

} // namespace

// Rounds to the nearest second, halves upwards: 32,000 bytes give 1 second and 31,999 give 0.
qint64 MeetingMessageSyncService::estimateDurationFromPcmSize(qint64 bytes) {
    return qint64(std::llround(double(bytes) / double(kEstimateBytesPerSecond)));
}

qint64 MeetingMessageSyncService::estimateOggSizeFromPcm(qint64 bytes) {
    return estimateDurationFromPcmSize(bytes) * kOggBytesPerSecond;
}

// Compares what lies on disk with the duration in the row and changes nothing. The part file is
// tested first, then the listed segments; the first hit decides and returns its estimate. Missing
// rows and read errors do not hold the upload back.
RecoveryCheckResult
MeetingMessageSyncService::shouldWaitForRecovery(const QString& messageId) const {
    const std::optional<db::RMeetingMessage> row = findRow(m_realmUtils, messageId);
    if (!row)
        return {false, QStringLiteral("Message not found"), std::nullopt};
    const qint64 current = row->durationSeconds;

    const core::Result<QString> dir = m_files.getAudioDir(row->meetingId);
    if (!dir) {
        logError(kGuard + QStringLiteral(" Error checking .pcm.part: ") + dir.error().toString());
    } else {
        const QFileInfo part(dir.value() + QLatin1Char('/') + messageId +
                             QStringLiteral(".pcm.part"));
        // The part is weighed only against a finished file that exists. Without one this test is
        // skipped.
        if (part.isFile() && !row->filePath.isEmpty() && QFileInfo(row->filePath).isFile()) {
            const qint64 partBytes = part.size();
            const qint64 estimate = estimateDurationFromPcmSize(partBytes);
            const qint64 fileBytes = QFileInfo(row->filePath).size();
            // Either sign is enough. With a stored duration of 100 seconds, an estimate of 400
            // does not wait but 401 does; a part of more than twice the file's bytes waits
            // whatever the durations say.
            if (partBytes > 2 * fileBytes || estimate > current + kPartAheadSeconds)
                return {true,
                        QStringLiteral(".pcm.part file is significantly larger: %1s vs current %2s")
                            .arg(estimate)
                            .arg(current),
                        estimate};
        }
    }

    // Only a JSON list is examined; a single plain path is passed over.
    if (row->pcmTempPath.startsWith(QLatin1Char('['))) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(row->pcmTempPath.toUtf8(), &error);
        if (!document.isArray()) {
            logError(kGuard + QStringLiteral(" Error parsing segments: ") +
                     (error.error != QJsonParseError::NoError ? error.errorString()
                                                              : QStringLiteral("not a list")));
        } else if (!document.array().isEmpty()) {
            qint64 total = 0;
            for (const QJsonValue& entry : document.array()) {
                const QFileInfo segment(entry.toString());
                // Listed files that no longer exist add nothing, so a list left over after a merge
                // does not cause a wait.
                if (entry.isString() && segment.isFile())
                    total += segment.size();
            }
            const qint64 estimate = estimateDurationFromPcmSize(total);
            // For a row of 120 seconds the segments must come to at least 181 seconds, which is
            // 11,584,000 bytes.
            if (current + kSegmentsAheadSeconds < estimate)
                return {true,
                        QStringLiteral("Unmerged segments detected: %1s vs current %2s")
                            .arg(estimate)
                            .arg(current),
                        estimate};
        }
    }
    return {false, QStringLiteral("No recovery needed"), std::nullopt};
}

// Suspends the coroutine without blocking the thread. The timer callback shares ownership of the
// completion, so setting it stays valid even if this frame is gone, and the handle is held here
// until the wait is over.
QCoro::Task<void> MeetingMessageSyncService::sleepMs(qint64 ms) {
    auto done = std::make_shared<media::Completion<bool>>();
    const std::unique_ptr<core::TimerSource::Handle> timer =
        timers()->after(std::chrono::milliseconds(ms), [done] { done->set(true); });
    auto waiting = media::Completion<bool>::wait(done);
    co_await waiting;
}

// Polls the row until the rescue shows in it or the limit passes. It does no rescue work itself
// and relies on another task to change the row.
QCoro::Task<core::Status> MeetingMessageSyncService::waitForRecovery(QString messageId) {
    QPointer<MeetingMessageSyncService> self(this);
    const std::shared_ptr<core::TimerSource> clock = timers();
    const qint64 startedMs = clock->nowMs();
    logInfo(kGuard + QStringLiteral(" Waiting up to 5 minutes for the recovery of ") + messageId);
    while (clock->nowMs() - startedMs < kRecoveryWaitLimitMs) {
        const auto row = findRow(m_realmUtils, messageId);
        // All three signs are needed: no temporary recording listed, a finished file present and
        // no upload yet. A missing row meets neither this test nor the next, so polling goes on
        // until the limit.
        if (row && row->pcmTempPath.isEmpty() && !row->filePath.isEmpty() &&
            row->storagePath.isEmpty()) {
            logInfo(kGuard + QStringLiteral(" Recovery completed for ") + messageId);
            co_return core::Status();
        }
        // Another road finished the rescue and uploaded it: there is nothing left to wait for,
        // and holding this road for the rest of the five minutes only delays its message.
        if (row && !row->storagePath.isEmpty()) {
            logInfo(kGuard + QStringLiteral(" Recovery completed and uploaded for ") + messageId);
            co_return core::Status();
        }
        // The service can be destroyed during this sleep, so it is checked before the next round
        // reads the database.
        co_await sleepMs(kRecoveryPollMs);
        if (!self)
            co_return core::Status::failure(core::errc::kCancelled,
                                            QStringLiteral("the message service went away"));
    }
    logWarning(kGuard + QStringLiteral(" Recovery timeout for ") + messageId +
               QStringLiteral(" after 5 minutes"));
    // Running out of time has its own error code, so a caller can tell it from the service going
    // away.
    co_return core::Status::failure(core::errc::kDeadlineExceeded,
                                    QStringLiteral("the recovery of ") + messageId +
                                        QStringLiteral(" did not finish in five minutes"));
}

} // namespace mavunt::sync
