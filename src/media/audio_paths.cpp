#include "media/audio_paths.h"

#include "cloud/doc_path.h"

#include <QDir>

namespace mavunt::media {

bool AudioPaths::isValidId(const QString& id) {
    if (id.isEmpty() || id.size() > kMaxIdLength)
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                             (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

core::Status AudioPaths::checkId(const QString& id, const QString& what) {
    if (isValidId(id))
        return {};
    return core::Error::make(cloud::errc::kInvalidArgument,
                             QStringLiteral("invalid %1: only letters, digits, \"-\" and \"_\" "
                                            "(1 to %2 characters) are accepted")
                                 .arg(what)
                                 .arg(kMaxIdLength));
}

QString AudioPaths::audioRoot(const QString& documentsDir) {
    return QDir::cleanPath(QDir(documentsDir).absolutePath() + QStringLiteral("/audio"));
}

bool AudioPaths::isRecordingPath(const QString& path, const QString& documentsDir) {
    if (path.isEmpty() || QDir::isRelativePath(path))
        return false;
    const QString root = audioRoot(documentsDir) + QLatin1Char('/');
    const QString resolved = QDir::cleanPath(path);
    if (!resolved.startsWith(root))
        return false;
    const QStringList parts = resolved.mid(root.size()).split(QLatin1Char('/'));
    return parts.size() == 2 && isValidId(parts[0]) && isValidId(parts[1]);
}

QString AudioPaths::storageFolder(const QString& meetingId) {
    return QStringLiteral("prod") + QStringLiteral("/meeting/") + meetingId;
}

} // namespace mavunt::media
