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
#include <QWidget>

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

} // namespace

class TestMeetingExtras : public QObject {
    Q_OBJECT
private slots:
    // Runs first, before anything has used the module.
    void mapsTheMeetingsLibrariesOnlyOnFirstUse() {
        for (const QByteArray& library :
             {QByteArray("libmavunt_meeting_extras"), QByteArray("libZXing"),
              QByteArray("libqrencode"), QByteArray("libQt6MultimediaWidgets")})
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

    void makesTheCameraViewWithItsSink() {
        const ui::MeetingExtrasModule extras;
        QVERIFY2(extras.get(), qPrintable(extras.error()));
        QWidget parent;
        QWidget* view = extras.get()->createVideoView(&parent);
        QVERIFY(view);
        QCOMPARE(view->parent(), &parent);
        QVERIFY(extras.get()->videoSinkOf(view));
        QVERIFY(!extras.get()->videoSinkOf(&parent));
        QVERIFY(isMapped("libQt6MultimediaWidgets"));
    }
};

QTEST_MAIN(TestMeetingExtras)
#include "test_meeting_extras.moc"
