#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

namespace mavunt::core {
class DotEnv;
}

namespace mavunt::media {

// True when the text, trimmed, parses as a link whose scheme is http or https (any case).
bool isHttpUrl(const QString& text);

// What a download brings; each kind has its own size cap.
enum class DownloadKind { transcript, audio };
// The most bytes a download of the kind may bring: a transcript 20 MiB, an audio file 2 GiB.
constexpr qint64 maxDownloadBytes(DownloadKind kind) {
    return kind == DownloadKind::transcript ? 20LL * 1024 * 1024 : 2LL * 1024 * 1024 * 1024;
}

// The hosts the program downloads files from: the storage's download hosts that the
// configuration names ("release.env": STORAGE_DOWNLOAD_HOSTS, comma-separated host names without
// scheme or port). Links in messages are written by other users and the network, so a download
// from any other host is refused, and so is a configuration that names none. The configuration
// is read at each check: the root loads it after building its parts.
class DownloadHosts {
public:
    static constexpr const char* kKey = "STORAGE_DOWNLOAD_HOSTS";

    explicit DownloadHosts(const core::DotEnv& env);

    // The storage's own origin (scheme, host and port, "http://127.0.0.1:50052"): where the
    // backend's download links point.
    static constexpr const char* kOriginKey = "STORAGE_ORIGIN";

    QStringList hosts() const;
    // Whether the link's host is one of them (case-insensitive, the whole name).
    bool allows(const QUrl& url) const;
    // Whether the link is on the storage's origin: the same scheme, host and port (a port left
    // out is its scheme's). Pictures in other people's text load from there alone: a host
    // matched by name only would let a link reach any service on that machine.
    bool isStorageOrigin(const QUrl& url) const;

private:
    const core::DotEnv& m_env;
};

// How long a download may receive nothing before it is given up.
inline constexpr std::chrono::milliseconds kDownloadStall{30000};

// What one GET left on disk.
struct HttpDownload {
    int status = 0;
    // The response's Content-Type; empty when it had none.
    QString contentType;
    // The response's Content-Length; -1 when it had none.
    qint64 contentLength = -1;
    // The bytes written to path (status 200 only).
    qint64 bytes = 0;
    QString path;
};

// Streams a GET of an http or https link into `path`, written as `path` + a ".part" name and
// renamed over `path` only once the whole body arrived with status 200, so a cut-off download
// never passes for a file. Any other status is a result with that status and nothing on disk.
// Fails, leaving nothing on disk, for: a link of another scheme (invalid-argument); a host the
// hosts do not allow, or a redirect to another host or from https to http (permission-denied);
// a body announced or grown past maxBytes (out-of-range); a network failure or a stall
// (unavailable); a file that cannot be written (internal).
QCoro::Task<core::Result<HttpDownload>>
downloadToFile(QNetworkAccessManager& network, const DownloadHosts& hosts, QUrl url, QString path,
               qint64 maxBytes, std::chrono::milliseconds stall = kDownloadStall);

} // namespace mavunt::media
