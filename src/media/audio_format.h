#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace mavunt::media {

// What a recording's bytes and labels say about its format. Downloads, the player's repair and
// the share preparation all decide a file's extension here, so they never disagree.
class AudioFormat {
public:
    // The extensions the player looks for and writes: "ogg", "m4a", "mp3", "mp4", "wav".
    static bool isKnownExtension(const QString& extension);

    // The format the first bytes show: "ogg" (OggS), "m4a" (ftyp at bytes 4 to 7), "mp3" (ID3,
    // or an MPEG frame sync), "wav" (RIFF); empty when none holds, or with fewer than 4 bytes.
    static QString detect(const QByteArray& head);
    // Up to `bytes` first bytes of a file; none when it cannot be read.
    static std::optional<QByteArray> readHead(const QString& path, int bytes = 8);

    // The extension of a link's last path piece (before any "?" or "#"), lower-cased; empty when
    // the piece has no ".".
    static QString urlExtension(const QString& url);

    // A download's extension, from its Content-Type, else its link's extension, else "ogg".
    struct Choice {
        QString extension;
        // "content-type", "url-extension" or "default".
        QString method;
    };
    static Choice forDownload(const QString& contentType, const QString& url);

    // "audio/ogg" for "ogg", "audio/mp4" for "m4a", "audio/mpeg" otherwise.
    static QString recoveredContentType(const QString& format);
};

} // namespace mavunt::media
