#pragma once

// QR codes as a camera or a screenshot would show them: black modules on white, one grey byte a
// pixel, made by ZXing (link ZXing::ZXing).

#include <QImage>
#include <QString>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <cstring>

namespace mavunt::testing {

inline QImage greyPicture(const ZXing::BitMatrix& bits) {
    const auto matrix = ZXing::ToMatrix<uint8_t>(bits);
    QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < matrix.height(); ++y)
        std::memcpy(image.scanLine(y), matrix.data() + size_t(y) * matrix.width(), matrix.width());
    return image;
}

// The text as a QR code of side × side pixels with a quiet zone of four modules.
inline QImage qrPicture(const QString& text, int side = 300) {
    return greyPicture(ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                           .setMargin(4)
                           .encode(text.toStdString(), side, side));
}

} // namespace mavunt::testing
