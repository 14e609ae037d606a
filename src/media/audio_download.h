#pragma once

#include "core/result.h"
#include "media/http_download.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class QNetworkAccessManager;

namespace mavunt::media {

// The player's own download of a recording into its meeting's audio folder, where the player
// finds it again on the next open. The extension comes from the Content-Type, else the link's
// extension, else "ogg"; when the first bytes show another format the file is renamed to it, so
// the name always says what the bytes are. It downloads only from the hosts it is given and at
// most an audio file's cap.
class AudioDownloader {
public:
    AudioDownloader(QNetworkAccessManager& network, const DownloadHosts& hosts,
                    std::chrono::milliseconds stall = kDownloadStall);

    // Downloads the link into "<audioDir>/<messageId>.<ext>"; the path, or the failure:
    // invalid-argument (a message id that cannot name a file), io-error (the folder or the file
    // cannot be written), downloadToFile's own (a refused host or redirect, a body past the cap,
    // the network's), or for a status other than 200 not-found (404, 410), permission-denied
    // (401, 403), unavailable (429, 5xx), failed-precondition.
    QCoro::Task<core::Result<QString>> downloadAndSaveAudio(QString url, QString audioDir,
                                                            QString messageId);

private:
    QNetworkAccessManager& m_network;
    const DownloadHosts& m_hosts;
    std::chrono::milliseconds m_stall;
};

} // namespace mavunt::media
