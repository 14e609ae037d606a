#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace mavunt::api {

// Images attached to inquiries and reports: each is re-encoded as JPEG and uploaded under the
// signed-in user's folder, one after the other.
class ImageUploads {
public:
    // The longer side of an uploaded image is at most this many pixels.
    static constexpr int kMaxSide = 2048;
    static constexpr int kJpegQuality = 85;

    // The download URLs in the order of the images; empty when nobody is signed in or any image
    // fails (images uploaded before the failure stay in storage).
    static QCoro::Task<QStringList> upload(QList<QByteArray> images, QString folder, QString area);
    // The image as JPEG, or an empty array when the bytes are no image.
    static QByteArray toJpeg(const QByteArray& image);
};

} // namespace mavunt::api
