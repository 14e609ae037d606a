#pragma once

#include "l10n/localization.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_toast.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QLocale>

namespace mavunt::ui::test {

// The frame in a known state: English texts and the light theme installed. Qt's own
// translations of another language stay only while a Localization that chose it lives.
inline void setUpFrame(const QString& language = QStringLiteral("en"),
                       Brightness brightness = Brightness::light) {
    l10n::Localization texts;
    texts.setAppLocale(QLocale(language));
    Theme theme;
    theme.apply(brightness);
}

// The picture as PNG bytes, as a file picker or the camera would give it.
inline QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The text of the toast the window shows now; empty when none shows.
inline QString toastText(QWidget* window) {
    ToastOverlay* overlay = toastOverlay(window);
    return overlay && overlay->current() ? overlay->current()->text : QString();
}

} // namespace mavunt::ui::test
