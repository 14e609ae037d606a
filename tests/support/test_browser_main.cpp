// The test browser as a desktop's opener: a program that tests put on the real program's PATH as
// "xdg-open". It writes every link it is asked to open to a log, loads loopback pages (following
// redirects and answering consent pages), and hands a "mavunt:" link to a second start of the
// program, which passes it to the running one, as a real browser and desktop do.
//
//   mavunt-test-browser <url>
//   MAVUNT_TEST_BROWSER_LOG      file the opened links are appended to, one a line
//   MAVUNT_TEST_BROWSER_ANSWER   "allow" (default) or "deny" on consent pages
//   MAVUNT_TEST_BROWSER_PROGRAM  the program started with a "mavunt:" link; none: only logged
//
// It ends once every page is loaded and every hand-over is done: 0 when all went well.
#include "test_browser.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cstdio>

using mavunt::testing::TestBrowser;

namespace {

constexpr int kProgramTimeoutMs = 30000;
constexpr int kBrowseTimeoutMs = 60000;

void appendToLog(const QString& line) {
    const QString path = qEnvironmentVariable("MAVUNT_TEST_BROWSER_LOG");
    if (path.isEmpty())
        return;
    QFile log(path);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(line.toUtf8() + '\n');
}

// A second start of the program with the link; true when it took it and ended well.
bool startProgram(const QUrl& link) {
    const QString program = qEnvironmentVariable("MAVUNT_TEST_BROWSER_PROGRAM");
    if (program.isEmpty())
        return true;
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(program, {link.toString(QUrl::FullyEncoded)});
    if (!second.waitForFinished(kProgramTimeoutMs)) {
        second.kill();
        second.waitForFinished();
        std::fprintf(stderr, "mavunt-test-browser: the program did not take the link\n");
        return false;
    }
    return second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: mavunt-test-browser <url>\n");
        return 2;
    }
    const QUrl url(arguments[1], QUrl::StrictMode);
    appendToLog(arguments[1]);

    bool handedOver = true;
    TestBrowser browser([&handedOver](const QUrl& link) { handedOver &= startProgram(link); });
    browser.setAnswer(qEnvironmentVariable("MAVUNT_TEST_BROWSER_ANSWER") == QLatin1String("deny")
                          ? TestBrowser::Answer::Deny
                          : TestBrowser::Answer::Allow);
    // Other links (mail, pages elsewhere) are only written down: nothing leaves the machine.
    if (!url.isValid() || !browser.open(url))
        return 0;
    if (browser.isBusy()) {
        QObject::connect(&browser, &TestBrowser::idle, &application, &QCoreApplication::quit);
        QTimer::singleShot(kBrowseTimeoutMs, &application, [] { QCoreApplication::exit(3); });
        if (const int code = application.exec(); code != 0)
            return code;
    }
    const bool pageOk =
        browser.lastStatus() == 0 || (browser.lastStatus() >= 200 && browser.lastStatus() < 400);
    return handedOver && pageOk ? 0 : 1;
}
