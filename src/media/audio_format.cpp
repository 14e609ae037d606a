#include "media/audio_format.h"

#include <QFile>
#include <QUrl>

#include <array>

namespace mavunt::media {

bool AudioFormat::isKnownExtension(const QString& extension) {
    static constexpr std::array<QLatin1StringView, 5> kKnown{
        QLatin1StringView("ogg"), QLatin1StringView("m4a"), QLatin1StringView("mp3"),
        QLatin1StringView("mp4"), QLatin1StringView("wav")};
    for (const auto known : kKnown) {
        if (extension == known)
            return true;
    }
    return false;
}

QString AudioFormat::detect(const QByteArray& head) {
    if (head.size() < 4)
        return {};
    if (head.startsWith("OggS"))
        return QStringLiteral("ogg");
    if (head.size() >= 8 && head.mid(4, 4) == "ftyp")
        return QStringLiteral("m4a");
    if (head.startsWith("ID3"))
        return QStringLiteral("mp3");
    if (quint8(head[0]) == 0xFF && (quint8(head[1]) & 0xE0) == 0xE0)
        return QStringLiteral("mp3");
    if (head.startsWith("RIFF"))
        return QStringLiteral("wav");
    return {};
}

std::optional<QByteArray> AudioFormat::readHead(const QString& path, int bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(bytes);
}

QString AudioFormat::urlExtension(const QString& url) {
    QString path = url.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    // The object path of a storage link is one escaped segment ("prod%2Fmeeting%2F...").
    path = QUrl::fromPercentEncoding(path.toUtf8());
    const QString last = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.mid(dot + 1).toLower();
}

AudioFormat::Choice AudioFormat::forDownload(const QString& contentType, const QString& url) {
    const QString type = contentType.toLower();
    const auto byType = [](const char* extension) {
        return Choice{QString::fromLatin1(extension), QStringLiteral("content-type")};
    };
    if (type.contains(QLatin1String("ogg")))
        return byType("ogg");
    if (type.contains(QLatin1String("mp4")) || type.contains(QLatin1String("m4a")))
        return byType("m4a");
    if (type.contains(QLatin1String("mpeg")) || type.contains(QLatin1String("mp3")))
        return byType("mp3");
    if (const QString extension = urlExtension(url); isKnownExtension(extension))
        return Choice{extension, QStringLiteral("url-extension")};
    return Choice{QStringLiteral("ogg"), QStringLiteral("default")};
}

QString AudioFormat::recoveredContentType(const QString& format) {
    if (format == QLatin1String("ogg"))
        return QStringLiteral("audio/ogg");
    if (format == QLatin1String("m4a"))
        return QStringLiteral("audio/mp4");
    return QStringLiteral("audio/mpeg");
}

} // namespace mavunt::media
