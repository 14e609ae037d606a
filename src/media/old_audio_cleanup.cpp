// Frees disk space: audio files older than a day whose message is sent with a download URL, so the
// recording is safe in cloud storage.
#include "media/meeting_utils.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "db/engine/database.h"
#include "db/schema/meeting_objects.h"
#include "media/audio_paths.h"
#include "models/meeting/message_state.h"

#include <QCoroFuture>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <vector>

namespace mavunt::media {

using core::logger;

namespace {

constexpr QLatin1StringView kArea{"[CLEANUP]"};
constexpr qint64 kMicrosPerMinute = 60LL * 1000 * 1000;
constexpr qint64 kMicrosPerHour = 60 * kMicrosPerMinute;
constexpr qint64 kMinimumIntervalHours = 6;
constexpr qint64 kAgeLimitMicros = 24 * kMicrosPerHour;

QString line(const QString& text) {
    return kArea + QLatin1Char(' ') + text;
}

} // namespace

std::vector<AudioFile> listAudioFiles(const QString& root) {
    std::vector<AudioFile> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        AudioFile file{info.filePath(), info.fileName(), std::nullopt};
        const QDateTime modified = info.lastModified();
        if (modified.isValid())
            file.modified = modified.toMSecsSinceEpoch() * 1000;
        files.push_back(std::move(file));
    }
    return files;
}

QString MeetingUtils::messageIdOfAudioFile(const QString& fileName) {
    // Segment numbers run past 9: every "_seg<N>" goes, whatever N.
    static const QRegularExpression segment(QStringLiteral("_seg\\d+"));
    QString id = fileName.section(QLatin1Char('.'), 0, 0);
    id.remove(QStringLiteral("_temp"));
    id.remove(segment);
    id.remove(QStringLiteral("_recovered"));
    return id;
}

QCoro::Task<void> MeetingUtils::cleanupOldAudioFiles(std::function<bool(const QString&)> inUse) {
    QPointer<MeetingUtils> self(this);
    const qint64 now = m_clock.nowMicros();
    if (m_lastOldAudioCleanup &&
        (now - *m_lastOldAudioCleanup) / kMicrosPerHour < kMinimumIntervalHours) {
        logger.debug(line(QStringLiteral("Skipping cleanup (last run %1 minutes ago)")
                              .arg((now - *m_lastOldAudioCleanup) / kMicrosPerMinute)));
        co_return;
    }
    logger.info(line(QStringLiteral("Cleaning up audio files older than 24 hours")));
    const qint64 cutoff = now - kAgeLimitMicros;
    const QString root = AudioPaths::audioRoot(documentsDir());
    if (!QFileInfo(root).isDir()) {
        logger.debug(line(QStringLiteral("No audio folder: ") + root));
        co_return;
    }
    auto listing = QtConcurrent::run([root] { return listAudioFiles(root); });
    const std::vector<AudioFile> files = co_await listing;
    if (!self)
        co_return;
    const db::Database* database = m_rows ? m_rows->realm() : nullptr;
    if (!database) {
        logger.error(line(QStringLiteral("Error during cleanup: no database")));
        core::sentryUtils.report(kArea, QStringLiteral("Old audio clean-up without a database"));
        co_return;
    }

    int deleted = 0;
    int kept = 0;
    for (const AudioFile& file : files) {
        if (!file.modified) {
            logger.warning(line(QStringLiteral("Error processing ") + file.path +
                                QStringLiteral(": no modification time")));
            continue;
        }
        if (*file.modified >= cutoff)
            continue;
        const QString id = messageIdOfAudioFile(file.name);
        const auto read = database->read<db::RMeetingMessage>(db::PrimaryKey(id));
        if (!read) {
            logger.warning(line(QStringLiteral("Error processing ") + file.path +
                                QStringLiteral(": ") + read.error().toString()));
            continue;
        }
        const std::optional<db::RMeetingMessage>& row = read.value();
        QString reason;
        // What a cut-off conversion left, which nothing will finish. A whole recording without
        // a row (its row refused, or the database moved aside) is kept: it is audio nobody has.
        const bool orphanOgg =
            !row && file.name.endsWith(QStringLiteral(".ogg.part")) && !(inUse && inUse(id));
        if (!row) {
            if (!orphanOgg)
                reason = QStringLiteral("message not found");
        } else if (models::messageStateOf(row->state) != models::EMessageState::sent) {
            reason = QStringLiteral("state: ") + row->state;
        } else if (row->downloadUrl.isEmpty()) {
            reason = QStringLiteral("no downloadUrl");
        }
        if (!reason.isEmpty()) {
            logger.debug(line(QStringLiteral("Kept: ") + file.name + QStringLiteral(" (") + reason +
                              QStringLiteral(")")));
            ++kept;
            continue;
        }
        if (!QFile::remove(file.path)) {
            logger.warning(line(QStringLiteral("Error processing ") + file.path +
                                QStringLiteral(": cannot delete the file")));
            continue;
        }
        logger.debug(line(QStringLiteral("Deleted: ") + file.path +
                          (orphanOgg ? QStringLiteral(" (message not found)") : QString())));
        ++deleted;
    }
    m_lastOldAudioCleanup = m_clock.nowMicros();
    logger.info(
        line(QStringLiteral("Completed. Deleted: %1, Skipped: %2 files.").arg(deleted).arg(kept)));
}

} // namespace mavunt::media
