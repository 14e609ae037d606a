/*
 * Turns a gallery of screens into PNG files, once for each pairing of English or Korean with light
 * or dark. Each data row builds its own texts and theme, pictures the loading frame in a window of
 * its own, then walks the shot list on one shell fixture that is reset between shots. A picture
 * that is blank or cannot be written fails the row, and so does a Qt warning raised while a shot
 * is on display. Those warnings reach the test through a shared list, filled by a message handler
 * that is installed before the first row and removed after the last.
 */
#include "ui_gallery.h"
#include "ui_test_support.h"

#include <QDir>
#include <QImage>
#include <QMutex>
#include <QTest>

#include <algorithm>

using namespace mavunt;
using namespace mavunt::ui;

namespace {

QMutex warningsMutex;
QStringList warnings;
// The handler found at install time. Messages are passed on to it, and cleanupTestCase puts it
// back.
QtMessageHandler previousHandler = nullptr;

// The offscreen platform cannot pass size limits on to a window; it says so whenever a widget
// with a fixed size is laid out, which says nothing about the screen drawn.
const QString kOffscreenSizeHints =
    QStringLiteral("This plugin does not support propagateSizeHints()");

void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Returning here keeps the message out of the list and away from the previous handler too.
    if (message == kOffscreenSizeHints)
        return;
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        // Qt calls the handler on whichever thread logs, so two appends could otherwise meet.
        QMutexLocker lock(&warningsMutex);
        warnings.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// Whether the picture holds more than one colour.
bool hasSeveralColours(const QImage& image) {
    // The top left pixel is the reference, so the image must hold at least one pixel; save()
    // rejects a null image first.
    const QRgb first = image.pixel(0, 0);
    // Every second row is read, at full width: of rows 0 to 3 it reads 0 and 2, so a difference
    // confined to odd rows goes unnoticed.
    for (int y = 0; y < image.height(); y += 2) {
        // The cast needs 32-bit pixels, which is why save() converts to ARGB32 before asking.
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] != first)
                return true;
        }
    }
    return false;
}

QString outputDir() {
    const QString base = qEnvironmentVariable("MAVUNT_SCREENSHOT_DIR");
    if (!base.isEmpty())
        return base;
    return qEnvironmentVariable("MAVUNT_BINARY_DIR", QDir::currentPath()) +
           QStringLiteral("/screenshots");
}

} // namespace

class TestUiScreenshots : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(QDir().mkpath(outputDir()));
        previousHandler = qInstallMessageHandler(collectWarnings);
    }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void everyScreen_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Brightness>("brightness");
        for (const char* lang : {"en", "ko"}) {
            QTest::addRow("%s-light", lang) << QString::fromLatin1(lang) << Brightness::light;
            QTest::addRow("%s-dark", lang) << QString::fromLatin1(lang) << Brightness::dark;
        }
    }
    void everyScreen() {
        QFETCH(QString, language);
        QFETCH(Brightness, brightness);
        // Kept for the whole case: Qt's own texts follow the language while it lives.
        l10n::Localization texts;
        texts.setAppLocale(QLocale(language));
        Theme theme;
        theme.apply(brightness);
        // Ends each file name, so the rows do not overwrite one another: main-loading-ko-dark.png.
        const QString suffix =
            language + QLatin1Char('-') +
            (brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"));
        // The loading frame shows before the window is sized.
        {
            warnings.clear();
            DesktopShellState state;
            QWidget window;
            window.resize(DesktopMainScreen::kWindowSize);
            DesktopShellContext context = state.context();
            context.localization = &texts;
            // The window owns the screen. Being declared after the state, it takes the screen down
            // before the state goes.
            auto* screen = new DesktopMainScreen(std::move(context), &window);
            screen->resize(window.size());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            save(QStringLiteral("main-loading"), suffix, window.grab().toImage());
            QTRY_VERIFY(screen->isReady());
        }

        test::ShellFixture fixture(&texts);
        QVERIFY(fixture.waitReady());
        QCOMPARE(fixture.window().size(), DesktopMainScreen::kWindowSize);
        // MAVUNT_SHOTS: only the shots whose names hold one of its comma-separated parts.
        const QStringList only =
            qEnvironmentVariable("MAVUNT_SHOTS").split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const test::Shot& shot : test::allShots()) {
            // With MAVUNT_SHOTS set to "toast,main", a shot is drawn if its name contains either
            // part. Unset or empty, it leaves the list empty and all shots are drawn.
            if (!only.isEmpty() && std::none_of(only.begin(), only.end(), [&](const QString& part) {
                    return shot.name.contains(part);
                }))
                continue;
            // Emptied per shot, so that warnings from start-up or from the last reset are not
            // blamed on this one.
            warnings.clear();
            QWidget* target = shot.show(fixture);
            // Let layouts settle and fades finish before the picture.
            QTest::qWait(shot.name.startsWith(QLatin1String("toast")) ||
                                 shot.name.startsWith(QLatin1String("snackbar"))
                             ? 450
                             : 30);
            save(shot.name, suffix, target->grab().toImage());
            QVERIFY2(warnings.isEmpty(), qPrintable(shot.name + QStringLiteral(": ") +
                                                    warnings.join(QLatin1Char('\n'))));
            test::resetShell(fixture);
        }
    }

private:
    // A failed check here returns from this helper alone: the row is marked failed, yet the loop
    // goes on to the next shot. The warnings check in everyScreen ends the row instead.
    void save(const QString& name, const QString& suffix, const QImage& image) {
        QVERIFY2(!image.isNull(), qPrintable(name));
        QVERIFY2(hasSeveralColours(image.convertToFormat(QImage::Format_ARGB32)),
                 qPrintable(name + QStringLiteral(" is a single colour")));
        const QString path = outputDir() + QLatin1Char('/') + name + QLatin1Char('-') + suffix +
                             QStringLiteral(".png");
        QVERIFY2(image.save(path), qPrintable(path));
        QVERIFY2(QFileInfo(path).size() > 0, qPrintable(path));
    }
};

QTEST_MAIN(TestUiScreenshots)
#include "test_ui_screenshots.moc"
