#pragma once

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace mavunt::ui {

// Whether an address is on the storage's origin: the same scheme, host and port. The composition
// root gives the one the configuration names; no picture comes from anywhere else, since a
// picture's address is written by other users (an avatar, a message, a page's preview) and a
// request to it would tell an outside host who is online, or poke a service on this computer.
using PictureOrigin = std::function<bool(const QUrl&)>;

// The rule for every picture the program fetches by address: an absolute http or https address
// the origin allows. Anything else (another host or port, file:, qrc:, data:, relative names, no
// origin at all) is never requested.
bool isAllowedPictureSource(const QUrl& url, const PictureOrigin& origin);

// A GET of a picture the rule allows: it follows a redirect only onto the origin (at most 3) and
// ends at a redirect anywhere else, which it logs.
QNetworkReply* getPicture(QNetworkAccessManager& network, const QUrl& url, PictureOrigin origin,
                          int timeoutMs);

// Pictures by address: downloaded once per address and kept for the run. Addresses carry signed
// queries, so they are never logged. The composition root owns the program's one (the avatars',
// covers' and bubbles' pictures) and hands it to the screens in their contexts.
class NetworkImageCache : public QObject {
    Q_OBJECT
public:
    // origin: where pictures may come from (none: nowhere); network: where they come from (none:
    // a network of its own).
    explicit NetworkImageCache(PictureOrigin origin, QNetworkAccessManager* network = nullptr,
                               QObject* parent = nullptr);

    // The picture when it is already here.
    QPixmap cached(const QString& url) const { return m_pixmaps.value(url); }
    // Keeps a picture the program already has under its address (one it just uploaded).
    void insert(const QString& url, const QPixmap& picture) { m_pixmaps.insert(url, picture); }
    // Calls done with the picture (null when it cannot be loaded, or its address breaks the rule
    // above: then without a request, and logged once per address) once it is here, unless
    // context is gone by then.
    void load(const QString& url, QObject* context, std::function<void(QPixmap)> done);

private:
    PictureOrigin m_origin;
    QNetworkAccessManager* m_network;
    QHash<QString, QPixmap> m_pixmaps;
    QSet<QString> m_refused;
};

// Loads a picture source: an asset path ("assets/...") from the resources, else an address through
// the image cache (without one: a null picture at once). Calls done on the UI thread, unless
// context is gone by then.
void loadPicture(const QString& source, NetworkImageCache* images, QObject* context,
                 std::function<void(QPixmap)> done);

} // namespace mavunt::ui
