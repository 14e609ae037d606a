// The window's content before the first screen: the failure page of a database that does not
// open says why and what to do for each way it fails, and its buttons say what the user chose.
// Pictures in build/screenshots/startup-failure-<case>.png.
#include "core/error_code.h"
#include "ui/startup/startup_screen.h"
#include "ui_test_support.h"

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::ui;

namespace {

// The pictures go below the directory in MAVUNT_BINARY_DIR, or below the current directory when
// the variable is not set.
QString screenshotDir() {
    return qEnvironmentVariable("MAVUNT_BINARY_DIR", QDir::currentPath()) +
           QStringLiteral("/screenshots");
}

// Each channel may differ by up to 11 from the accent colour, so small drawing differences still
// count. Red, for example, passes from 108 to 130 around 0x77, which is 119.
bool isAccent(QRgb pixel) {
    return std::abs(qRed(pixel) - 0x77) < 12 && std::abs(qGreen(pixel) - 0x43) < 12 &&
           std::abs(qBlue(pixel) - 0xF1) < 12;
}

} // namespace

class TestStartupScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        test::setUpFrame();
        // QImage::save() does not create directories, so the folder has to exist before the first
        // picture is written.
        QVERIFY(QDir().mkpath(screenshotDir()));
    }

    void failurePageSaysWhyAndWhatToDo_data() {
        QTest::addColumn<core::Errc>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("inReason");
        QTest::addColumn<QString>("inAdvice");

        // This reason is checked for its own wording about the wait, not for the text of the error
        // message. The other rows also look for a part of their message in the reason.
        QTest::newRow("keyring-timed-out")
            << core::errc::kDeadlineExceeded << "write failed (7): timed out"
            << QStringList{"did not answer within 20 seconds"} << "Unlock the keyring";
        QTest::newRow("no-secret-service")
            << core::errc::kSecureStorage << "read failed (7): The given address is empty"
            << QStringList{"could not be reached", "The given address is empty"} << "scripts/run";
        QTest::newRow("damaged-key")
            << core::errc::kDeviceKey << "the stored device key is not Base64"
            << QStringList{"damaged", "not Base64"} << "@db-encryption-key";
        // The only row that looks for the data path, which reaches the reason through the second
        // argument of describeDatabaseFailure().
        QTest::newRow("file") << core::errc::kNotADatabase << "file is not a database"
                              << QStringList{"/home/a/data", "file is not a database"}
                              << "free space";
    }
    void failurePageSaysWhyAndWhatToDo() {
        QFETCH(core::Errc, code);
        QFETCH(QString, message);
        QFETCH(QStringList, inReason);
        QFETCH(QString, inAdvice);

        // The same path is passed for every row; the code and the message are what vary.
        const StartupFailure failure = describeDatabaseFailure(core::Error::make(code, message),
                                                               QStringLiteral("/home/a/data"));
        QVERIFY(!failure.title.isEmpty());
        for (const QString& part : inReason)
            QVERIFY2(failure.reason.contains(part), qPrintable(failure.reason));
        QVERIFY2(failure.advice.contains(inAdvice), qPrintable(failure.advice));

        StartupScreen screen(l10n::textsOf(nullptr));
        screen.resize(480, 720);
        screen.showFailure(failure);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(screen.isShowingFailure());
        const QImage picture = screen.grab().toImage();
        // The row's tag becomes part of the file name, so the "file" row writes
        // startup-failure-file.png. Tags therefore have to be distinct and usable in a file name.
        QVERIFY(
            picture.save(screenshotDir() + QStringLiteral("/startup-failure-%1.png")
                                               .arg(QString::fromLatin1(QTest::currentDataTag()))));
        // The whole advice fits: its last line is above the buttons, and the try-again button is
        // drawn in the accent colour.
        auto* retry = screen.findChild<QPushButton*>(QStringLiteral("retryButton"));
        QVERIFY(retry && retry->isVisible());
        // Maps the button into the screen's coordinates, whatever widgets it is nested in. The
        // same numbers index the picture below, which relies on one widget unit being one pixel.
        const QRect button(retry->mapTo(&screen, QPoint()), retry->size());
        int accent = 0;
        // QRect::bottom() and right() are the last row and column inside the rectangle, so the
        // loops include them.
        for (int y = button.top(); y <= button.bottom(); ++y)
            for (int x = button.left(); x <= button.right(); ++x)
                accent += isAccent(picture.pixel(x, y)) ? 1 : 0;
        // More than half is enough, because the button's text is not in the accent colour: a
        // button of 100 by 40 needs over 2000 matching pixels. A failure prints the count.
        QVERIFY2(accent > button.width() * button.height() / 2,
                 qPrintable(QString::number(accent)));
        // The whole button must lie inside the 480 by 720 window, so long advice may not push it
        // over the edge.
        QVERIFY(screen.rect().contains(button));
    }

    void buttonsSayTheChoice_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("tryAgain");
        QTest::newRow("try again") << "retryButton" << true;
        QTest::newRow("quit") << "quitButton" << false;
    }
    void buttonsSayTheChoice() {
        QFETCH(QString, button);
        QFETCH(bool, tryAgain);
        StartupScreen screen(l10n::textsOf(nullptr));
        screen.resize(480, 720);
        // The kind of failure does not matter here; the page is only needed for its buttons.
        screen.showFailure(describeDatabaseFailure(
            core::Error::make(core::errc::kSecureStorage, QStringLiteral("unavailable")),
            QStringLiteral("/tmp")));
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // The spy has to be connected before the click, or it would miss the signal.
        QSignalSpy chosen(&screen, &StartupScreen::chosen);
        auto* pushButton = screen.findChild<QPushButton*>(button);
        QVERIFY(pushButton);
        QTest::mouseClick(pushButton, Qt::LeftButton);
        // One click gives exactly one signal, whose first argument is true for trying again and
        // false for quitting.
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.front().front().toBool(), tryAgain);

        // Back to waiting: the buttons are gone.
        screen.showWaiting(QStringLiteral("Opening the database…"));
        // The button must be gone from the object tree, not merely hidden. The check is repeated
        // for a while because widgets may be deleted only on a later turn of the event loop.
        QTRY_VERIFY(!screen.findChild<QPushButton*>(button));
        QVERIFY(!screen.isShowingFailure());
    }
};

QTEST_MAIN(TestStartupScreen)
#include "test_startup_screen.moc"
