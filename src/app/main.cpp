#include "app/app_root.h"
#include "app/command_line.h"
#include "app/deep_link_source.h"
#include "app/program.h"
#include "app/quit_signals.h"
#include "app/widget_map.h"
#include "core/app_paths.h"
#include "core/logger.h"
#include "core/private_files.h"
#include "core/task_scope.h"
#include "wire/channel_maker.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <memory>

#include <unistd.h>

using namespace mavunt;

namespace {

// How long the end waits for gRPC to hand back the calls cancelled at the quit.
constexpr int kCallsBackMs = 3000;

// How long ago the kernel started this process, in milliseconds (at its clock tick's precision):
// the time of the dynamic loading before main, for the start-up's debug lines. -1 when unknown.
qint64 processAgeMs() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    // The command name may hold spaces: the fields are counted after its closing parenthesis.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr int kStartTimeField = 22 - 3;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    bool ok = false;
    const double started =
        fields.size() > kStartTimeField ? fields[kStartTimeField].toDouble(&ok) : 0;
    const double now = uptime.readAll().split(' ').front().toDouble();
    if (!ok || ticks <= 0 || now <= 0)
        return -1;
    return qint64((now - started / double(ticks)) * 1000);
}

} // namespace

int main(int argc, char* argv[]) {
    // The system's request to end is taken from the first line of main, before anything is
    // opened, and kept until main returns: one that comes before the program can act waits in
    // the pipe for the event loop, and one during the teardown no longer kills the process half
    // way. Only one that comes while the libraries load, before main, ends the process as it is.
    app::QuitSignals quitSignals;
    if (const std::optional<int> exitCode = app::handleCommandLine(argc, argv))
        return *exitCode;
    const qint64 ageAtMain = processAgeMs();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mavunt"));
    QApplication::setOrganizationName(QStringLiteral("Mavunt"));

    // One program per user and data folder: a second start hands its link to the running one
    // and ends; it never opens the folder.
    const QString link =
        app::SingleInstance::linkFromArguments(QApplication::arguments()).value_or(QString());
    app::StartClaim claim = app::claimDataFolder(link);
    if (claim.exitCode)
        return *claim.exitCode;
    app::SingleInstance links(link);
    if (const core::Status listening = links.listen(); !listening)
        core::logger.warning(QStringLiteral("[DeepLink] Later links cannot reach this program"),
                             listening.error().toString());

    // Qt's own files (the file dialogs' state) are the user's alone like the program's.
    if (const QString config = core::AppPaths::configDir(); !core::keepQtSettingsPrivate(config))
        core::logger.warning(
            QStringLiteral("[STARTUP] Qt's settings cannot be kept owner-only in ") + config);

    // Only the process that starts says so: a second start that hands its link on says nothing.
    core::logger.debug(
        QStringLiteral("[STARTUP] main reached %1 ms after the process started").arg(ageAtMain));
    int exitCode = 0;
    std::shared_ptr<wire::ChannelMaker> channels;
    {
        // Every service of the program lives in the root, for as long as the window does.
        app::AppRoot root;
        channels = root.channels();
        core::logger.debug(QStringLiteral("[STARTUP] Services built"));
        app::Program program(root, &links);
        QObject::connect(&quitSignals, &app::QuitSignals::received, &program,
                         [&program](const QString& name) { program.requestQuit(name); });
        // Watched only now, with the program there to take it: a request that came earlier, even
        // during a turn of the event loop the start spun itself, waited in the pipe until here.
        quitSignals.watch();
        core::TaskScope startup;
        QTimer::singleShot(0, &program, [&] { startup.start(program.start()); });

        // Tests that drive the program from outside find its controls through this map.
        std::unique_ptr<app::WidgetMap> widgetMap;
        if (const QString path = app::WidgetMap::requestedPath(); !path.isEmpty())
            widgetMap = std::make_unique<app::WidgetMap>(path);

        // A headless smoke run (CI, scripts) quits by itself after the first frames.
        if (const int ms = qEnvironmentVariableIntValue("MAVUNT_QUIT_AFTER_MS"); ms > 0)
            QTimer::singleShot(ms, &application, &QApplication::quit);
        exitCode = application.exec();
    }
    // The services are gone and have cancelled what waited on them: those waits resume on
    // posted turns, see the cancellation and end, so no coroutine is left suspended at exit.
    // A wait woken by one that ends resumes on the pass after.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::sendPostedEvents();
    // A call cancelled with its owner still holds its channel until gRPC hands the call back to
    // this thread. The maker's own channels go after those, here: a channel that goes last on one
    // of gRPC's threads, or after the maker's, shuts gRPC's callback queue down twice and aborts.
    const QDeadlineTimer callsBack(kCallsBackMs);
    while (channels->channelsInUse() && !callsBack.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    channels.reset();
    QCoreApplication::sendPostedEvents();
    return exitCode;
}
