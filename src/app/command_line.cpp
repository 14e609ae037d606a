/*
 * Decides from the raw arguments and the environment whether the program goes on, before an
 * application object exists. The parser only reports what it found; the function turns that into
 * an exit code, or into an empty result that lets the start continue. Option errors come first,
 * then help, version and the display, so --help and --version also work where no window could
 * open.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace mavunt::app {

namespace {

const char* const kDescription =
    "Mavunt, a desktop meeting assistant.\n"
    "\n"
    "Environment:\n"
    "  MAVUNT_DATA_DIR       folder of the database, the settings and the crash log\n"
    "                        (default: the platform's application data folder)\n"
    "  MAVUNT_QUIT_AFTER_MS  quit after this many milliseconds (default: run until closed)\n"
    "  QT_QPA_PLATFORM       Qt's window system; \"offscreen\" runs without a display\n"
    "                        (default: the desktop session's, from DISPLAY or WAYLAND_DISPLAY)\n"
    "\n"
    "The servers are the ones in assets/release.env beside the program (the local backend on\n"
    "loopback for a development build).";

// A variable that is set but empty counts as missing. QT_QPA_PLATFORM passes with any other value,
// because a window system chosen there, such as offscreen, may need no display.
bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

std::optional<int> handleCommandLine(int argc, char* argv[]) {
    QStringList arguments;
    // The program's name at index 0 stays in the list, because the parser skips the first entry.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    // Qt's own options (-platform, -style, ...) pass through to the application.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // parse() leaves the reaction to a failure to this code, where process() would end the program
    // itself.
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        // With "-platform offscreen" the parser reports "platform" as unknown and takes
        // "offscreen" as a positional argument, so the start goes on; adding "--bogus" puts a
        // second name in the list and ends with 2.
        const bool onlyQtOptions =
            std::all_of(unknown.begin(), unknown.end(), [](const QString& name) {
                return QStringList{QStringLiteral("platform"), QStringLiteral("style"),
                                   QStringLiteral("qwindowgeometry"), QStringLiteral("reverse")}
                    .contains(name);
            });
        if (!onlyQtOptions) {
            std::fprintf(stderr, "mavunt: %s\nTry 'mavunt --help'.\n",
                         qPrintable(parser.errorText()));
            return 2;
        }
    }
    if (parser.isSet(help)) {
        // Without an application object the parser cannot know the program's name.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("mavunt"));
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("mavunt %s\n", MAVUNT_VERSION);
        return 0;
    }
    if (!hasDisplay() && !arguments.contains(QStringLiteral("-platform"))) {
        std::fputs("mavunt: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                   "is set).\nRun it in a desktop session, over 'ssh -X', under 'xvfb-run -a', or "
                   "without a window with QT_QPA_PLATFORM=offscreen.\n",
                   stderr);
        return 1;
    }
    // Empty rather than 0, since 0 already means stopping with success.
    return std::nullopt;
}

} // namespace mavunt::app
