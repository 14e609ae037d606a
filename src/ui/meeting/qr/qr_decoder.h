#pragma once

#include <QImage>
#include <QString>
#include <QVideoFrame>

#include <cstdint>

namespace mavunt::ui {

// Reading QR codes (and only those) out of pictures. Pure functions, safe on any thread: the
// scanner runs them on a worker, never on the UI thread.

// The text of the first QR code in a grey buffer; empty when there is none.
QString decodeQrLuminance(const uint8_t* data, int width, int height, int bytesPerLine);
// Any picture: converted to grey first.
QString decodeQrImage(const QImage& image);
// A camera frame: the luminance plane of a YUV frame is read in place; other formats are
// converted through an image.
QString decodeQrFrame(QVideoFrame frame);

} // namespace mavunt::ui
