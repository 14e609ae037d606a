/*
 * Turns images and camera frames into 8-bit grey rows and passes them to the QR reader of the
 * meeting extras module. The frame and image functions both end in decodeQrLuminance(), where the
 * module is looked up.
 */
#include "ui/meeting/qr/qr_decoder.h"

#include "core/logger.h"
#include "ui/extras/meeting_extras.h"

namespace mavunt::ui {

namespace {

// Formats whose first plane is 8-bit luminance, one byte a pixel.
bool hasLumaPlane(QVideoFrameFormat::PixelFormat format) {
    switch (format) {
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4:
    case QVideoFrameFormat::Format_Y8:
        return true;
    default:
        return false;
    }
}

} // namespace

QString decodeQrLuminance(const uint8_t* data, int width, int height, int bytesPerLine) {
    if (!data || width <= 0 || height <= 0)
        return {};
    const MeetingExtrasModule extras;
    // Without the module the result is empty, just as for a picture without a code; the log tells
    // the two apart.
    if (!extras.get()) {
        core::logger.warning(QStringLiteral("[QRScanner] No QR code reader: ") + extras.error());
        return {};
    }
    return extras.get()->decodeQrLuminance(data, width, height, bytesPerLine);
}

QString decodeQrImage(const QImage& image) {
    if (image.isNull())
        return {};
    const QImage grey = image.format() == QImage::Format_Grayscale8
                            ? image
                            : image.convertToFormat(QImage::Format_Grayscale8);
    // Rows may be padded, so the stride goes along with the width: a grey QImage 101 pixels wide
    // has 104 bytes per line.
    return decodeQrLuminance(grey.constBits(), grey.width(), grey.height(),
                             int(grey.bytesPerLine()));
}

QString decodeQrFrame(QVideoFrame frame) {
    if (!frame.isValid())
        return {};
    // A frame that cannot be mapped falls through to the image conversion below.
    if (hasLumaPlane(frame.pixelFormat()) && frame.map(QVideoFrame::ReadOnly)) {
        const QString text =
            decodeQrLuminance(frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0));
        // The plane's pointer is valid just while mapped, so decoding comes first.
        frame.unmap();
        return text;
    }
    return decodeQrImage(frame.toImage());
}

} // namespace mavunt::ui
