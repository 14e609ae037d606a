// The note of the tab a stopped recording goes to, kept beside its audio while the message's row
// cannot hold it: the tab survives a restart, and no road sends the recording anywhere else.
#include "media/meeting_utils.h"

#include "core/error_code.h"
#include "core/logger.h"
#include "core/private_files.h"
#include "media/audio_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace mavunt::media {

using core::logger;

namespace {

// A tab's name is far shorter: anything longer is no note of this program's.
constexpr qint64 kMaxNoteBytes = 64;

} // namespace

// Both ids become parts of the path, so one that fails the check gives none here, before it can
// reach the file system. keepRecordingTab dereferences the result without a test: the checks it
// makes first must refuse every id that this one refuses.
std::optional<QString> MeetingUtils::recordingTabNotePath(const QString& meetingId,
                                                          const QString& messageId) const {
    if (!AudioPaths::isValidId(meetingId) || !AudioPaths::isValidId(messageId))
        return std::nullopt;
    return AudioPaths::audioRoot(documentsDir()) + QLatin1Char('/') + meetingId + QLatin1Char('/') +
           messageId + QStringLiteral(".tab");
}

core::Status MeetingUtils::keepRecordingTab(const QString& meetingId, const QString& messageId,
                                            const QString& tab) const {
    if (auto valid = AudioPaths::checkId(messageId, QStringLiteral("message id")); !valid)
        return valid;
    // Only a failure matters here; the path itself is built by recordingTabNotePath.
    const core::Result<QString> dir = getAudioDir(meetingId);
    if (!dir)
        return dir.error();
    // QSaveFile writes to a temporary file and replaces the target at commit(), so a failed write
    // leaves an earlier note as it was.
    QSaveFile note(*recordingTabNotePath(meetingId, messageId));
    if (auto opened = core::openOwnerOnly(note); !opened)
        return opened;
    const QByteArray bytes = tab.toUtf8();
    if (note.write(bytes) != bytes.size() || !note.commit())
        return core::Status::failure(core::errc::kIoError,
                                     QStringLiteral("cannot write ") + note.fileName() +
                                         QStringLiteral(": ") + note.errorString());
    return core::Status();
}

// There are three answers to tell apart: none when no note exists, an empty text when one exists
// but cannot be read, and otherwise the tab.
std::optional<QString> MeetingUtils::keptRecordingTab(const QString& meetingId,
                                                      const QString& messageId) const {
    const std::optional<QString> path = recordingTabNotePath(meetingId, messageId);
    if (!path || !QFileInfo::exists(*path))
        return std::nullopt;
    QFile note(*path);
    // The limit counts bytes, not characters: 64 are still read, 65 are refused before the file is
    // opened.
    if (QFileInfo(*path).size() > kMaxNoteBytes || !note.open(QIODevice::ReadOnly)) {
        logger.error(QStringLiteral("[Audio Dir] Unreadable tab note: ") + *path);
        return QString();
    }
    return QString::fromUtf8(note.read(kMaxNoteBytes)).trimmed();
}

// True means that no note is left to find, so a repeated call or an invalid id succeeds too. Only
// a failed removal gives false.
bool MeetingUtils::forgetRecordingTab(const QString& meetingId, const QString& messageId) const {
    const std::optional<QString> path = recordingTabNotePath(meetingId, messageId);
    if (!path || !QFileInfo::exists(*path))
        return true;
    if (QFile::remove(*path))
        return true;
    logger.error(QStringLiteral("[Audio Dir] Cannot remove the tab note ") + *path);
    return false;
}

} // namespace mavunt::media
