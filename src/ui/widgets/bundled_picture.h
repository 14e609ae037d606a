#pragma once

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>
#include <QPixmapCache>
#include <QString>

namespace mavunt::ui {

// A packaged picture ("assets/….png"), read by the reader its file name names. A picture loaded
// without a format makes Qt ask every image plugin whether it reads the file, which loads them
// all and the libraries behind them (a dozen, for a PNG the built-in reader reads). Kept in the
// pixmap cache, as a QPixmap loaded from a file is: painters ask for it often. With a
// `maxWidth` (device pixels) a wider picture is scaled down as it is read and not cached: a
// screen that never shows it larger need not hold it at full size; when the package holds a copy
// already at that width ("name-480w.png" beside "name.png", scaled as the reader scales), the copy
// is read instead, which spares decoding and scaling the large one. An unreadable asset gives an
// empty pixmap.
inline QPixmap bundledPicture(const QString& assetPath, int maxWidth = 0) {
    const QString path = QStringLiteral(":/") + assetPath;
    QPixmap picture;
    if (maxWidth <= 0 && QPixmapCache::find(path, &picture))
        return picture;
    QImageReader reader(path, QFileInfo(assetPath).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (maxWidth > 0 && size.width() > maxWidth) {
        const QSize wanted = size.scaled(maxWidth, size.height(), Qt::KeepAspectRatio);
        const QFileInfo file(path);
        const QString copyPath = QStringLiteral("%1/%2-%3w.%4")
                                     .arg(file.path(), file.completeBaseName())
                                     .arg(maxWidth)
                                     .arg(file.suffix());
        if (QFile::exists(copyPath)) {
            QImageReader copy(copyPath, reader.format());
            copy.setAutoDetectImageFormat(false);
            if (copy.size() == wanted)
                return QPixmap::fromImage(copy.read());
        }
        reader.setScaledSize(wanted);
        return QPixmap::fromImage(reader.read());
    }
    picture = QPixmap::fromImage(reader.read());
    if (!picture.isNull() && maxWidth <= 0)
        QPixmapCache::insert(path, picture);
    return picture;
}

} // namespace mavunt::ui
