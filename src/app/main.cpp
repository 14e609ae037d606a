#include "app/app_root.h"
#include "app/command_line.h"
#include "core/dot_env.h"
#include "core/logger.h"
#include "core/sentry_utils.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

using namespace mavunt;

int main(int argc, char* argv[]) {
    if (const std::optional<int> exitCode = app::handleCommandLine(argc, argv))
        return *exitCode;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mavunt"));
    QApplication::setOrganizationName(QStringLiteral("Mavunt"));

    core::logger.info(QStringLiteral("[Platform] Desktop platform detected: %1")
                          .arg(QSysInfo::prettyProductName()));
    if (const auto loaded = core::dotenv.loadDefault(); !loaded)
        core::sentryUtils.report(QStringLiteral("[STARTUP]"), QStringLiteral("release.env"),
                                 loaded.error().toString());

    // Every service of the program lives in the root, for as long as the window does.
    app::AppRoot root;

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Mavunt"));
    auto* label = new QLabel(QStringLiteral("Mavunt"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1280, 800);
    window.show();
    window.activateWindow();

    // A headless smoke run (CI, scripts) quits by itself after the first frames.
    if (const int ms = qEnvironmentVariableIntValue("MAVUNT_QUIT_AFTER_MS"); ms > 0)
        QTimer::singleShot(ms, &application, &QApplication::quit);
    return application.exec();
}
