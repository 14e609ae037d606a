#pragma once

#include "l10n/localization.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_toast.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <optional>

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

// A picture file for markup a hostile user writes ("<img src=...>"): 120 by 120 of pure red,
// a colour no theme paints text in.
inline QString redPictureFile(const QString& dir) {
    QImage picture(120, 120, QImage::Format_RGB32);
    picture.fill(QColor(255, 0, 0));
    const QString path = dir + QStringLiteral("/red.png");
    picture.save(path);
    return path;
}

// Whether the label shows markup as the words it is: plain text, the text unchanged, and no
// pure red pixel once drawn (a picture the markup names is not loaded).
inline bool showsLiterally(QLabel* label, const QString& text) {
    if (!label || label->textFormat() != Qt::PlainText || label->text() != text)
        return false;
    label->resize(label->sizeHint().expandedTo(QSize(200, 40)));
    const QImage drawn = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (drawn.pixel(x, y) == qRgb(255, 0, 0))
                return false;
        }
    }
    return true;
}

// A network that notes every address asked of it. Given an answer address, every request goes
// there instead (a closed port: nothing leaves the machine); without one, requests go where they
// were meant to.
class RecordingNetwork : public QNetworkAccessManager {
public:
    explicit RecordingNetwork(std::optional<QUrl> answeredBy = std::nullopt)
        : m_answeredBy(std::move(answeredBy)) {}

    QList<QUrl> requested;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* data) override {
        requested.append(request.url());
        if (m_answeredBy)
            return QNetworkAccessManager::createRequest(op, QNetworkRequest(*m_answeredBy), data);
        return QNetworkAccessManager::createRequest(op, request, data);
    }

private:
    std::optional<QUrl> m_answeredBy;
};

// The closed port a RecordingNetwork sends requests to when nothing may leave the machine.
inline QUrl closedPort() {
    return QUrl(QStringLiteral("http://127.0.0.1:9/"));
}

} // namespace mavunt::ui::test
