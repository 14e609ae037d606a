#pragma once

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace mavunt::ui {

// The rule for every picture the program fetches by address: https from anywhere, plain http
// only from a loopback host (where the local backend serves its downloads). Anything else
// (file:, qrc:, data:, other hosts over http, relative names) is never requested.
bool isAllowedPictureSource(const QUrl& url);

// Pictures by address: downloaded once per address and kept for the run. Addresses carry signed
// queries, so they are never logged. The composition root owns the program's one (the avatars',
// covers' and bubbles' pictures) and hands it to the screens in their contexts.
class NetworkImageCache : public QObject {
    Q_OBJECT
public:
    // network: where pictures come from (none: a network of its own).
    explicit NetworkImageCache(QNetworkAccessManager* network = nullptr, QObject* parent = nullptr);

    // The picture when it is already here.
    QPixmap cached(const QString& url) const { return m_pixmaps.value(url); }
    // Keeps a picture the program already has under its address (one it just uploaded).
    void insert(const QString& url, const QPixmap& picture) { m_pixmaps.insert(url, picture); }
    // Calls done with the picture (null when it cannot be loaded, or its address breaks the rule
    // above: then without a request) once it is here, unless context is gone by then.
    void load(const QString& url, QObject* context, std::function<void(QPixmap)> done);

private:
    QNetworkAccessManager* m_network;
    QHash<QString, QPixmap> m_pixmaps;
};

// Loads a picture source: an asset path ("assets/...") from the resources, else an address through
// the image cache (without one: a null picture at once). Calls done on the UI thread, unless
// context is gone by then.
void loadPicture(const QString& source, NetworkImageCache* images, QObject* context,
                 std::function<void(QPixmap)> done);

} // namespace mavunt::ui
