// The module itself: the libraries a meeting uses, behind the interface of meeting_extras.h.
#include "ui/extras/meeting_extras.h"

#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWidget>

#include <qrencode.h>

// The decoded text as UTF-8 (std::string) rather than the older wide string.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <memory>

namespace mavunt::ui {

namespace {

// A camera's picture: the last frame of its sink, drawn to fill the view with the edges cut.
// Qt's own video widget would draw the same frames, but it keeps a window of its own whose
// backing store is never freed: every scanner opened and closed left its picture's memory behind.
class CameraView final : public QWidget {
public:
    explicit CameraView(QWidget* parent) : QWidget(parent), m_sink(new QVideoSink(this)) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        QObject::connect(m_sink, &QVideoSink::videoFrameChanged, this,
                         [this](const QVideoFrame& frame) {
                             m_frame = frame;
                             update();
                         });
    }

    QVideoSink* sink() const { return m_sink; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (!m_frame.isValid()) {
            painter.fillRect(rect(), Qt::black);
            return;
        }
        QVideoFrame::PaintOptions options;
        options.backgroundColor = Qt::black;
        options.aspectRatioMode = Qt::KeepAspectRatioByExpanding;
        m_frame.paint(&painter, QRectF(rect()), options);
    }

private:
    QVideoSink* m_sink;
    QVideoFrame m_frame;
};

struct QrCodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

class Extras final : public MeetingExtras {
public:
    int parseMarkdown(const MD_CHAR* text, MD_SIZE size, const MD_PARSER& parser,
                      void* userdata) const override {
        return md_parse(text, size, &parser, userdata);
    }

    bool encodeQr(const QByteArray& bytes, int& side, std::vector<bool>& dark) const override {
        // Version 0 asks the library for the smallest version that holds the data.
        std::unique_ptr<QRcode, QrCodeDeleter> code(QRcode_encodeData(
            int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
            QR_ECLEVEL_M));
        if (!code)
            return false;
        side = code->width;
        dark.resize(size_t(code->width) * size_t(code->width));
        for (size_t i = 0; i < dark.size(); ++i)
            dark[i] = (code->data[i] & 1) != 0;
        return true;
    }

    QString decodeQrLuminance(const uint8_t* data, int width, int height,
                              int bytesPerLine) const override {
        const ZXing::ImageView view(data, width, height, ZXing::ImageFormat::Lum, bytesPerLine);
        const auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode);
        const ZXing::Result result = ZXing::ReadBarcode(view, hints);
        if (!result.isValid())
            return {};
        return QString::fromStdString(result.text());
    }

    QWidget* createVideoView(QWidget* parent) const override { return new CameraView(parent); }

    QVideoSink* videoSinkOf(QWidget* view) const override {
        auto* camera = dynamic_cast<CameraView*>(view);
        return camera ? camera->sink() : nullptr;
    }
};

} // namespace

} // namespace mavunt::ui

extern "C" Q_DECL_EXPORT const mavunt::ui::MeetingExtras* mavunt_meeting_extras(int version) {
    // Immutable and without state: one for every caller.
    static const mavunt::ui::Extras extras;
    return version == mavunt::ui::MeetingExtras::kVersion ? &extras : nullptr;
}
