#pragma once

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <functional>

class QNetworkAccessManager;

namespace mavunt::ui {

// Pictures by address for the avatars and covers: downloaded once per address and kept for the
// run. Addresses carry signed queries, so they are never logged.
class NetworkImageCache : public QObject {
    Q_OBJECT
public:
    static NetworkImageCache& instance();

    // The picture when it is already here.
    QPixmap cached(const QString& url) const { return m_pixmaps.value(url); }
    // Calls done with the picture (null when it cannot be loaded) once it is here, unless context
    // is gone by then.
    void load(const QString& url, QObject* context, std::function<void(QPixmap)> done);

private:
    explicit NetworkImageCache(QObject* parent = nullptr);

    QNetworkAccessManager* m_network;
    QHash<QString, QPixmap> m_pixmaps;
};

} // namespace mavunt::ui
