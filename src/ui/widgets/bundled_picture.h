#pragma once

#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>
#include <QPixmapCache>
#include <QString>

namespace mavunt::ui {

// A packaged picture ("assets/….png"), read by the reader its file name names. A picture loaded
// without a format makes Qt ask every image plugin whether it reads the file, which loads them
// all and the libraries behind them (a dozen, for a PNG the built-in reader reads). Kept in the
// pixmap cache, as a QPixmap loaded from a file is: painters ask for it often. An unreadable
// asset gives an empty pixmap.
inline QPixmap bundledPicture(const QString& assetPath) {
    const QString path = QStringLiteral(":/") + assetPath;
    QPixmap picture;
    if (QPixmapCache::find(path, &picture))
        return picture;
    QImageReader reader(path, QFileInfo(assetPath).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    picture = QPixmap::fromImage(reader.read());
    if (!picture.isNull())
        QPixmapCache::insert(path, picture);
    return picture;
}

} // namespace mavunt::ui
