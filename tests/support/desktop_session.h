#pragma once

// The real program on a virtual display of a test's own, driven as a person drives it: the
// display server, the program's process with its own data and assets folders, and a person who
// finds its windows, looks at them (pictures kept in build/screenshots), types and clicks through
// xdotool.
#include "local_backend.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <optional>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace mavunt::testing {

// Asks an X window to close, as its title bar's close button does (WM_DELETE_WINDOW).
bool closeX11Window(const QString& display, const QString& window);

// Generous: a loaded two-core machine runs the program, the backend and the display server.
constexpr int kStepTimeoutMs = 60000;
constexpr int kToolTimeoutMs = 30000;

inline QString screenshotDir() {
    return qEnvironmentVariable("MAVUNT_BINARY_DIR", QDir::currentPath()) +
           QStringLiteral("/screenshots");
}

// Children end with the test program, also when it crashes.
inline void endWithTest(QProcess& process) {
#ifdef Q_OS_LINUX
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#else
    Q_UNUSED(process);
#endif
}

inline void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// How many pixels differ between two pictures of a window; all of them when the sizes differ.
inline qsizetype differingPixels(const QImage& before, const QImage& after) {
    const qsizetype all = qsizetype(after.width()) * after.height();
    if (before.size() != after.size() || before.format() != after.format())
        return all;
    qsizetype differing = 0;
    for (int y = 0; y < after.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < after.width(); ++x)
            differing += a[x] != b[x] ? 1 : 0;
    }
    return differing;
}

// Whether two pictures of a window differ in at most a few hundredths of its pixels.
inline bool settled(const QImage& before, const QImage& after) {
    return !after.isNull() &&
           differingPixels(before, after) * 200 <= qsizetype(after.width()) * after.height();
}

// A display server of the test's own (Xvfb picks a free display number). It never resets: by
// default an X server resets when its last client goes, and a program that connects during the
// reset (the next step's start, right after the last one ended) is refused.
class VirtualDisplay {
public:
    ~VirtualDisplay() { stopProcess(m_server); }

    QString start() {
        endWithTest(m_server);
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!m_server.waitForStarted(kToolTimeoutMs))
            return QStringLiteral("Xvfb did not start: ") + m_server.errorString();
        // The server writes its display number once it accepts clients.
        QByteArray number;
        const bool ready = QTest::qWaitFor(
            [&] {
                number += m_server.readAllStandardOutput();
                return number.contains('\n') || m_server.state() == QProcess::NotRunning;
            },
            kStepTimeoutMs);
        if (!ready || !number.contains('\n'))
            return QStringLiteral("Xvfb gave no display number: ") +
                   QString::fromUtf8(m_server.readAllStandardError());
        m_name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        return {};
    }
    const QString& name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};

// A control of one of the program's windows as the program's widget map lists it (it writes the
// map when MAVUNT_WIDGET_MAP names a file, see app/widget_map.h): its object name, class, place
// in the window, text, and for a list with painted rows the rows in view (each with "x", "y",
// "w", "h" and what the list tells of it, such as "text").
struct Control {
    QString name;
    QString kind;
    QRect rect;
    QString text;
    QJsonArray items;
};

inline QRect rectOf(const QJsonObject& entry) {
    return QRect(entry.value(QStringLiteral("x")).toInt(), entry.value(QStringLiteral("y")).toInt(),
                 entry.value(QStringLiteral("w")).toInt(),
                 entry.value(QStringLiteral("h")).toInt());
}

// The real program: its own data and assets folders, release.env naming the test's backend.
class Program {
public:
    ~Program() { stopProcess(m_process); }

    // `arguments` go to the program (a link for a second start); `extra` joins its environment.
    QString start(const LocalBackend& backend, const QString& folder, const QString& display,
                  const QStringList& arguments = {},
                  const QProcessEnvironment& extra = QProcessEnvironment()) {
        const QString data = folder + QStringLiteral("/data");
        const QString assets = folder + QStringLiteral("/assets");
        if (!QDir().mkpath(data) || !QDir().mkpath(assets + QStringLiteral("/intl")))
            return QStringLiteral("cannot make the program's folders in ") + folder;
        const QString source =
            qEnvironmentVariable("MAVUNT_SOURCE_DIR") + QStringLiteral("/assets");
        for (const QString& file :
             {QStringLiteral("intl/intl_en.arb"), QStringLiteral("intl/intl_ko.arb")}) {
            // A restart finds them from the first start.
            if (!QFile::exists(assets + QLatin1Char('/') + file) &&
                !QFile::copy(source + QLatin1Char('/') + file, assets + QLatin1Char('/') + file))
                return QStringLiteral("cannot copy ") + file;
        }
        QFile env(assets + QStringLiteral("/release.env"));
        if (!env.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write release.env");
        env.write(backend.releaseEnv().toUtf8());
        env.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A window on the virtual display, not the tests' offscreen one.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("LC_ALL"));
        environment.remove(QStringLiteral("LANGUAGE"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("MAVUNT_DATA_DIR"), data);
        environment.insert(QStringLiteral("MAVUNT_ASSETS_DIR"), assets);
        m_widgetMap = folder + QStringLiteral("/widgets.json");
        environment.insert(QStringLiteral("MAVUNT_WIDGET_MAP"), m_widgetMap);
        for (const QString& name : extra.keys())
            environment.insert(name, extra.value(name));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Where the file dialog opens: the folder that holds the photo.
        m_process.setWorkingDirectory(folder);
        endWithTest(m_process);
        m_process.start(qEnvironmentVariable("MAVUNT_BINARY_DIR") + QStringLiteral("/bin/mavunt"),
                        arguments);
        if (!m_process.waitForStarted(kToolTimeoutMs))
            return QStringLiteral("the program did not start: ") + m_process.errorString();
        return {};
    }

    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Ends the program with SIGTERM, as a session's end or `kill` does.
    void terminate() { stopProcess(m_process); }
    bool waitForEnd() { return m_process.waitForFinished(kStepTimeoutMs); }
    int exitCode() const { return m_process.exitCode(); }
    // It ended by a signal (a crash, a kill), not by returning from main.
    bool crashed() const { return m_process.exitStatus() == QProcess::CrashExit; }

    // What the program has logged so far.
    const QString& log() {
        m_log += QString::fromUtf8(m_process.readAll());
        return m_log;
    }
    bool waitForLog(const QString& fragment) {
        return QTest::qWaitFor([&] { return log().contains(fragment) || !isRunning(); },
                               kStepTimeoutMs) &&
               log().contains(fragment);
    }
    // The toasts the program showed so far, oldest first, as its log keeps them: a toast is gone
    // in seconds and the next one takes its place, so a step reads them here, not on the screen.
    QStringList shownToasts() {
        const QString toast = QStringLiteral("[Toast] ");
        QStringList shown;
        for (const QString& line : log().split(QLatin1Char('\n'))) {
            if (const qsizetype at = line.indexOf(toast); at >= 0)
                shown.append(line.mid(at + toast.size()));
        }
        return shown;
    }
    // Waits until the program has shown a toast of exactly this text; false when it did not.
    bool waitForToast(const QString& text) {
        return QTest::qWaitFor([&] { return shownToasts().contains(text) || !isRunning(); },
                               kStepTimeoutMs) &&
               shownToasts().contains(text);
    }
    // The named controls on screen in a window (an id as xdotool gives it), as the program's
    // widget map listed them last (a few times a second); none before the window showed.
    QList<Control> controls(const QString& window) const {
        QList<Control> found;
        QFile file(m_widgetMap);
        if (!file.open(QIODevice::ReadOnly))
            return found;
        const QJsonArray windows = QJsonDocument::fromJson(file.readAll())
                                       .object()
                                       .value(QStringLiteral("windows"))
                                       .toArray();
        for (const QJsonValue& entry : windows) {
            const QJsonObject shown = entry.toObject();
            if (quint64(shown.value(QStringLiteral("id")).toDouble()) != window.toULongLong())
                continue;
            for (const QJsonValue& widget : shown.value(QStringLiteral("widgets")).toArray()) {
                const QJsonObject w = widget.toObject();
                found.append(Control{w.value(QStringLiteral("name")).toString(),
                                     w.value(QStringLiteral("kind")).toString(), rectOf(w),
                                     w.value(QStringLiteral("text")).toString(),
                                     w.value(QStringLiteral("items")).toArray()});
            }
        }
        return found;
    }
    // The first control of that name on screen in the window.
    std::optional<Control> control(const QString& window, const QString& name) const {
        for (const Control& shown : controls(window)) {
            if (shown.name == name)
                return shown;
        }
        return std::nullopt;
    }

    QString tail() {
        const QStringList lines = log().split(QLatin1Char('\n'));
        return lines.mid(std::max<qsizetype>(0, lines.size() - 40)).join(QLatin1Char('\n'));
    }

private:
    QProcess m_process;
    QString m_log;
    QString m_widgetMap;
};

// A person at the display: finds the program's windows, looks at them, types and clicks.
class Person {
public:
    // Pictures are taken in the work folder and kept in the screenshots folder.
    // `pictures` begins the names of the pictures kept ("signup-program").
    Person(QString display, QString work, QString pictures = QStringLiteral("signup-program"))
        : m_display(std::move(display)), m_work(std::move(work)), m_pictures(std::move(pictures)) {}

    // Runs a tool on the display; its output, or none with the reason in error().
    std::optional<QString> tool(const QString& program, const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        process.setProcessEnvironment(environment);
        endWithTest(process);
        process.start(program, arguments);
        m_error.clear();
        const QString call = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
        if (!process.waitForFinished(kToolTimeoutMs)) {
            stopProcess(process);
            m_error = call + QStringLiteral(": no answer (") + process.errorString() + ')';
            return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            m_error =
                call + QStringLiteral(": ") + QString::fromUtf8(process.readAllStandardError());
            return std::nullopt;
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    const QString& error() const { return m_error; }

    // The program's visible top-level windows, oldest first.
    QStringList windowsOf(qint64 pid) {
        const auto found = tool(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(pid)});
        return found ? found->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
    }

    void use(const QString& window) { m_window = window; }
    // Looking stops early once this says the program has gone.
    void watch(std::function<bool()> alive) { m_alive = std::move(alive); }
    const QString& window() const { return m_window; }

    // The window as it looks now; a null picture when it cannot be taken.
    QImage look() {
        // The screen cut to the window: a grab of the window alone would leave out the pop-ups
        // over it (the file dialog's completions).
        const auto geometry =
            tool(QStringLiteral("xdotool"),
                 {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), m_window});
        // Uncompressed: quick to write and read.
        const QString path = m_work + QStringLiteral("/look.ppm");
        if (!geometry || !tool(QStringLiteral("import"),
                               {QStringLiteral("-window"), QStringLiteral("root"), path}))
            return {};
        QHash<QString, int> values;
        for (const QString& line : geometry->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals > 0)
                values.insert(line.left(equals), line.mid(equals + 1).toInt());
        }
        const QRect area(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                         values.value(QStringLiteral("WIDTH")),
                         values.value(QStringLiteral("HEIGHT")));
        const QImage screen(path);
        if (screen.isNull() || area.isEmpty() || !screen.rect().contains(area))
            return {};
        m_last = screen.copy(area).convertToFormat(QImage::Format_RGB32);
        return m_last;
    }

    // Looks until the picture shows what the step should show and has settled: two looks in a
    // row differ at most in a few pixels (a caret, a countdown), so a place found in the picture
    // is still there when clicked.
    std::optional<QImage> lookUntil(const std::function<bool(const QImage&)>& shows) {
        std::optional<QImage> seen;
        QImage previous;
        (void)QTest::qWaitFor(
            [&] {
                const QImage image = look();
                if (!image.isNull() && settled(previous, image) && shows(image))
                    seen = image;
                previous = image;
                return seen.has_value() || (m_alive && !m_alive());
            },
            kStepTimeoutMs);
        return seen;
    }

    // Saves the last picture as the step's screenshot; its path.
    QString keep(const QString& step) {
        const QString path =
            screenshotDir() +
            QStringLiteral("/%1-%2-%3.png").arg(m_pictures).arg(++m_step).arg(step);
        m_last.save(path);
        return path;
    }
    // The last picture kept for a failure report; its path. The program's whole log goes
    // beside it (".log").
    QString keepFailure(const QString& log = {}) {
        const QString path =
            screenshotDir() + QLatin1Char('/') + m_pictures + QStringLiteral("-failed.png");
        m_last.save(path);
        QFile file(screenshotDir() + QLatin1Char('/') + m_pictures + QStringLiteral("-failed.log"));
        if (!log.isEmpty() && file.open(QIODevice::WriteOnly))
            file.write(log.toUtf8());
        return path;
    }

    bool focus() {
        return tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), m_window})
            .has_value();
    }
    // Asks the window to close, as its title bar's close button does: the display has no window
    // manager to send WM_DELETE_WINDOW, so this does.
    bool closeWindow() { return closeX11Window(m_display, m_window); }
    bool click(QPoint at, int button = 1, int times = 1) {
        return tool(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QStringLiteral("--window"), m_window,
                     QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                     QStringLiteral("--repeat"), QString::number(times), QStringLiteral("--delay"),
                     QStringLiteral("40"), QString::number(button)})
            .has_value();
    }
    bool keys(const QStringList& names) {
        return tool(QStringLiteral("xdotool"),
                    QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                QStringLiteral("60")} +
                        names)
            .has_value();
    }
    bool type(const QString& text) {
        return tool(QStringLiteral("xdotool"),
                    {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text})
            .has_value();
    }

private:
    QString m_display;
    QString m_work;
    QString m_pictures;
    QString m_window;
    QString m_error;
    QImage m_last;
    std::function<bool()> m_alive;
    int m_step = 0;
};

// What a failed step reports: the step, the person's last tool error and the last picture kept;
// the program's last lines go to the output beside it.
inline auto failureReporter(Program& program, Person& person, QString context = {}) {
    return [&program, &person, context = std::move(context)](const QString& what) {
        std::fprintf(stderr, "program log:\n%s\n", qPrintable(program.tail()));
        return (context + what + QStringLiteral("\n") + person.error() +
                QStringLiteral("\nlast picture: ") + person.keepFailure(program.log()))
            .toLocal8Bit();
    };
}

// Waits for the program's first window and makes it the one the person looks at.
inline bool useFirstWindow(Program& program, Person& person) {
    QStringList windows;
    const bool appeared = QTest::qWaitFor(
        [&] {
            windows = person.windowsOf(program.pid());
            return !windows.isEmpty() || !program.isRunning();
        },
        kStepTimeoutMs);
    if (!appeared || windows.isEmpty())
        return false;
    person.use(windows.front());
    return true;
}

// Looks until the program's window shows a control of that name (and `fits` it), in a settled
// picture, so that its place is where a click lands; none when it did not come.
inline std::optional<Control> waitForControl(Program& program, Person& person, const QString& name,
                                             const std::function<bool(const Control&)>& fits = {}) {
    std::optional<Control> found;
    (void)person.lookUntil([&](const QImage&) {
        found = program.control(person.window(), name);
        if (found && fits && !fits(*found))
            found.reset();
        return found.has_value();
    });
    // The map can be newer than the picture it was read with: one more settled look, so that a
    // picture kept next shows the control.
    if (found)
        (void)person.lookUntil([](const QImage&) { return true; });
    return found;
}

// Picks a file in the program's open dialog as a person does by name. The dialog is Qt's own: a
// window of its own that the widget map lists with its name field; the path is typed there and
// opened with Return. `picture` names the picture kept of the filled dialog. Empty, or what did
// not work; the person looks at the window it looked at before again either way.
inline QString pickFileInDialog(Program& program, Person& person, const QString& path,
                                const QString& picture) {
    const QString window = person.window();
    QString dialog;
    std::optional<Control> field;
    // Short-lived windows (a sheet's fade) may come and go first: the dialog is the one with the
    // name field.
    (void)QTest::qWaitFor(
        [&] {
            for (const QString& shown : person.windowsOf(program.pid())) {
                field = shown == window ? std::nullopt
                                        : program.control(shown, QStringLiteral("fileNameEdit"));
                if (field) {
                    dialog = shown;
                    return true;
                }
            }
            return !program.isRunning();
        },
        kStepTimeoutMs);
    if (dialog.isEmpty())
        return QStringLiteral("no file dialog opened");
    person.use(dialog);
    const auto back = qScopeGuard([&] { person.use(window); });
    if (!person.lookUntil([](const QImage& image) { return image.width() > 200; }))
        return QStringLiteral("the file dialog cannot be seen");
    if (!person.focus() || !person.click(field->rect.center()) || !person.type(path))
        return QStringLiteral("cannot type the file's path");
    const auto typed = [&](const Control& shown) { return shown.text == path; };
    if (!waitForControl(program, person, QStringLiteral("fileNameEdit"), typed))
        return QStringLiteral("the typed path did not show in the file dialog");
    person.keep(picture);
    if (!person.keys({QStringLiteral("Return")}))
        return QStringLiteral("cannot open the file");
    const bool closed = QTest::qWaitFor(
        [&] { return !person.windowsOf(program.pid()).contains(dialog) || !program.isRunning(); },
        kStepTimeoutMs);
    return closed ? QString() : QStringLiteral("the file dialog did not close");
}

// The names of the controls on screen, for a failure's report.
inline QString controlNames(const Program& program, const Person& person) {
    QStringList names;
    for (const Control& shown : program.controls(person.window()))
        names.append(shown.name);
    return names.join(QLatin1Char(' '));
}

} // namespace mavunt::testing

// A step of a test with a `why` reporter in scope.
#define STEP(condition, what)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            QFAIL(why(what).constData());                                                          \
    } while (false)
