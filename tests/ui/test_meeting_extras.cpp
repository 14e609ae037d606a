// The libraries only a meeting uses are mapped on their first use, not with the program: QR codes
// written and read, Markdown built and the camera's view made through the module, each working
// as before.
#include "ui/extras/meeting_extras.h"
#include "ui/meeting/qr/qr_decoder.h"
#include "ui/widgets/markdown_document.h"
#include "ui/widgets/qr_link_widget.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <QTextDocument>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWidget>

#include <cstring>

using namespace mavunt;

namespace {

// Whether a shared library whose file name starts so is mapped into this process.
bool isMapped(const QByteArray& fileNameStart) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.lastIndexOf('/');
        if (slash >= 0 && line.mid(slash + 1).startsWith(fileNameStart))
            return true;
    }
    return false;
}

// A camera frame holding `picture` (ARGB32).
QVideoFrame frameOf(const QImage& picture) {
    QVideoFrame frame(QVideoFrameFormat(
        picture.size(), QVideoFrameFormat::pixelFormatFromImageFormat(picture.format())));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), picture.constScanLine(y),
                    size_t(picture.bytesPerLine()));
    frame.unmap();
    return frame;
}

} // namespace

class TestMeetingExtras : public QObject {
    Q_OBJECT
private slots:
    // Runs first, before anything has used the module.
    void mapsTheMeetingsLibrariesOnlyOnFirstUse() {
        for (const QByteArray& library : {QByteArray("libmavunt_meeting_extras"),
                                          QByteArray("libZXing"), QByteArray("libqrencode")})
            QVERIFY2(!isMapped(library), library.constData());

        const ui::QrModules modules =
            ui::QrModules::encode(QStringLiteral("https://example.com/join/42"));
        QVERIFY(!modules.isEmpty());
        QVERIFY(isMapped("libmavunt_meeting_extras"));
        QVERIFY(isMapped("libqrencode"));
        QVERIFY(isMapped("libZXing"));
    }

    void readsBackTheCodeItWrote() {
        const QString link = QStringLiteral("https://example.com/join/42?k=한국어");
        const ui::QrModules modules = ui::QrModules::encode(link);
        QVERIFY(!modules.isEmpty());
        QCOMPARE(ui::decodeQrImage(ui::QRLinkWidget::renderCode(modules, 4)), link);
        // Nothing to read in a blank picture; an empty link has no code.
        QImage blank(200, 200, QImage::Format_Grayscale8);
        blank.fill(Qt::white);
        QCOMPARE(ui::decodeQrImage(blank), QString());
        QVERIFY(ui::QrModules::encode(QString()).isEmpty());
    }

    void buildsMarkdownThroughTheModulesParser() {
        QTextDocument document;
        QVERIFY(ui::buildMarkdownDocument(document, QStringLiteral("# Title\n\n- **one**\n- two"),
                                          ui::MarkdownLook{}));
        QCOMPARE(document.toPlainText(), QStringLiteral("Title\none\ntwo"));
        QVERIFY(document.blockCount() >= 3);
    }

    // The view draws its sink's last frame over the whole view, black before the first.
    void makesTheCameraViewWithItsSink() {
        const ui::MeetingExtrasModule extras;
        QVERIFY2(extras.get(), qPrintable(extras.error()));
        QWidget parent;
        QWidget* view = extras.get()->createVideoView(&parent);
        QVERIFY(view);
        QCOMPARE(view->parent(), &parent);
        QVideoSink* sink = extras.get()->videoSinkOf(view);
        QVERIFY(sink);
        QVERIFY(!extras.get()->videoSinkOf(&parent));
        view->resize(160, 60);
        QCOMPARE(view->grab().toImage().pixelColor(80, 30), QColor(Qt::black));

        // A frame of another shape fills the view: its edges are cut, no bars are left.
        QImage picture(64, 48, QImage::Format_ARGB32);
        picture.fill(QColor(200, 30, 40));
        sink->setVideoFrame(frameOf(picture));
        const QImage shown = view->grab().toImage();
        for (const QPoint at : {QPoint(1, 1), QPoint(80, 30), QPoint(158, 58)})
            QCOMPARE(shown.pixelColor(at), QColor(200, 30, 40));
    }
};

QTEST_MAIN(TestMeetingExtras)
#include "test_meeting_extras.moc"
