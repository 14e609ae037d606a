// A newcomer's way in, taken on the real program as a person takes it. The program runs as a
// process of its own on a virtual display of the test's own, from a fresh data folder, against a
// backend of the test's own, and is driven only through the display's keyboard and mouse
// (xdotool). Where a person would click, the place is found in the picture of the window. What
// each step did is read from outside: the backend's outbox, journal and stored user, the
// program's log, and the pictures of the window, saved as
// build/screenshots/signup-program-<n>-<step>.png.
#include "backend_test_support.h"
#include "local_backend.h"
#include "meeting.pb.h"
#include "service.grpc.pb.h"
#include "support/pulse_server.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <optional>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

// Last: Xlib's macros (None, Status, Bool) would clash with the names above.
#include <X11/Xlib.h>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Generous: a loaded two-core machine runs the program, the backend and the display server.
constexpr int kStepTimeoutMs = 60000;
constexpr int kToolTimeoutMs = 30000;

// The sign-in screen's ink and the terms sheet's fill.
constexpr QRgb kInk = 0xFF1B1B1D;
constexpr QRgb kSheetFill = 0xFFF8F8F8;
// The sample photo: a face-like disc on a purple background.
constexpr QRgb kPhotoBackground = 0xFF8668FF;
constexpr QRgb kPhotoFace = 0xFFFFD8B0;

QString screenshotDir() {
    return qEnvironmentVariable("MAVUNT_BINARY_DIR", QDir::currentPath()) +
           QStringLiteral("/screenshots");
}

// Children end with the test program, also when it crashes.
void endWithTest(QProcess& process) {
#ifdef Q_OS_LINUX
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#else
    Q_UNUSED(process);
#endif
}

void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool near(QRgb pixel, QRgb colour, int tolerance = 8) {
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance &&
           std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}
bool isWhite(QRgb pixel) {
    return qRed(pixel) >= 250 && qGreen(pixel) >= 250 && qBlue(pixel) >= 250;
}
bool isDark(QRgb pixel) {
    return qRed(pixel) < 0x40 && qGreen(pixel) < 0x40 && qBlue(pixel) < 0x40;
}
// The primary purple of buttons, links and the default pictures, light or strong.
bool isPurple(QRgb pixel) {
    return qBlue(pixel) > 180 && qBlue(pixel) - qGreen(pixel) > 40 && qBlue(pixel) > qRed(pixel);
}
// The system blue of action-sheet entries.
bool isSheetBlue(QRgb pixel) {
    return qBlue(pixel) > 180 && qBlue(pixel) - qRed(pixel) > 100 && qGreen(pixel) > 80;
}

// A stretch of rows (or columns) that match, both ends included.
struct Run {
    int from = 0;
    int to = 0;
    int mid() const { return (from + to) / 2; }
    int length() const { return to - from + 1; }
};

// The stretches of rows between yFrom and yTo (top down) where some pixel in [xFrom, xTo] matches.
QList<Run> rowRuns(const QImage& image, int xFrom, int xTo, int yFrom, int yTo,
                   const std::function<bool(QRgb)>& matches) {
    QList<Run> runs;
    xFrom = std::max(0, xFrom);
    xTo = std::min(image.width() - 1, xTo);
    yFrom = std::max(0, yFrom);
    yTo = std::min(image.height() - 1, yTo);
    for (int y = yFrom; y <= yTo; ++y) {
        bool hit = false;
        for (int x = xFrom; x <= xTo && !hit; ++x)
            hit = matches(image.pixel(x, y));
        if (!hit)
            continue;
        if (!runs.isEmpty() && runs.back().to == y - 1)
            runs.back().to = y;
        else
            runs.append(Run{y, y});
    }
    return runs;
}

// The stretches of one row between xFrom and xTo where the pixel matches.
QList<Run> columnRuns(const QImage& image, int y, int xFrom, int xTo,
                      const std::function<bool(QRgb)>& matches) {
    QList<Run> runs;
    if (y < 0 || y >= image.height())
        return runs;
    xFrom = std::max(0, xFrom);
    xTo = std::min(image.width() - 1, xTo);
    for (int x = xFrom; x <= xTo; ++x) {
        if (!matches(image.pixel(x, y)))
            continue;
        if (!runs.isEmpty() && runs.back().to == x - 1)
            runs.back().to = x;
        else
            runs.append(Run{x, x});
    }
    return runs;
}

int countMatching(const QImage& image, const QRect& area,
                  const std::function<bool(QRgb)>& matches) {
    int count = 0;
    const QRect bounded = area.intersected(image.rect());
    for (int y = bounded.top(); y <= bounded.bottom(); ++y) {
        for (int x = bounded.left(); x <= bounded.right(); ++x)
            count += matches(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

// The bounds of the matching pixels in the area; none when there are none.
std::optional<QRect> boundsOf(const QImage& image, const QRect& area,
                              const std::function<bool(QRgb)>& matches) {
    QRect bounds;
    const QRect bounded = area.intersected(image.rect());
    for (int y = bounded.top(); y <= bounded.bottom(); ++y) {
        for (int x = bounded.left(); x <= bounded.right(); ++x) {
            if (matches(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds.isNull() ? std::nullopt : std::optional<QRect>(bounds);
}

bool isFace(QRgb pixel) {
    return near(pixel, kPhotoFace, 24);
}

// The profile page's save text: purple in the right half of the top bar.
std::optional<QRect> saveText(const QImage& image) {
    if (!isWhite(image.pixel(4, 4)))
        return std::nullopt;
    return boundsOf(image, QRect(image.width() / 2, 0, image.width() / 2, 52), isPurple);
}

// The profile page's cover: the first tall purple stretch down the middle of the window.
std::optional<Run> coverOf(const QImage& image) {
    const int x = image.width() / 2;
    for (const Run& run : rowRuns(image, x, x, 0, image.height() / 2, isPurple)) {
        if (run.length() >= 80)
            return run;
    }
    return std::nullopt;
}

// The big dark button at the foot of a page: its rectangle, found from the bottom up.
std::optional<QRect> footButton(const QImage& image) {
    const int x = image.width() / 2;
    int y = image.height() - 1;
    while (y > image.height() / 2 && !isDark(image.pixel(x, y)))
        --y;
    if (y <= image.height() / 2)
        return std::nullopt;
    const int bottom = y;
    // Above the rounded corners and below the label.
    y = bottom - 12;
    const QList<Run> across = columnRuns(image, y, 0, image.width() - 1, isDark);
    for (const Run& run : across) {
        if (run.from > x || run.to < x)
            continue;
        int top = y;
        while (top > 0 && isDark(image.pixel(run.from + 2, top - 1)))
            --top;
        return QRect(QPoint(run.from, top), QPoint(run.to, bottom));
    }
    return std::nullopt;
}

// Boxes (text fields, small buttons) of a column of content whose right edge is x, between yFrom
// and yTo, top down, as stretches of rows. A box has an edge line down that column and a border
// or fill line across its top, which no letter has.
QList<Run> boxesEndingAt(const QImage& image, int x, int yFrom, int yTo) {
    const auto notWhite = [](QRgb pixel) { return !isWhite(pixel); };
    QList<Run> boxes;
    for (const Run& run : rowRuns(image, x - 2, x, yFrom, yTo, notWhite)) {
        if (run.length() < 24)
            continue;
        // The edge line starts below the rounded corner.
        bool topLine = false;
        for (int y = run.from - 16; y <= run.from + 3 && !topLine; ++y) {
            const QList<Run> across = columnRuns(image, y, x - 30, x - 10, notWhite);
            topLine = across.size() == 1 && across.front().length() == 21;
        }
        if (topLine)
            boxes.append(run);
    }
    return boxes;
}

// How many pixels differ between two pictures of a window; all of them when the sizes differ.
qsizetype differingPixels(const QImage& before, const QImage& after) {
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
bool settled(const QImage& before, const QImage& after) {
    return !after.isNull() &&
           differingPixels(before, after) * 200 <= qsizetype(after.width()) * after.height();
}

// The photo a newcomer picks: what a camera would give, as a file.
QByteArray samplePhoto() {
    QImage image(480, 480, QImage::Format_RGB32);
    image.fill(kPhotoBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(kPhotoFace));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(240, 240), 150, 170);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The dark theme's page and the light dialogs over it.
bool isBlack(QRgb pixel) {
    return qRed(pixel) < 8 && qGreen(pixel) < 8 && qBlue(pixel) < 8;
}

// The settings page in the light theme: its first card holding a switch, found down a column of
// the right pane clear of the rows' texts. A card's top and bottom border are thin stretches of
// that column; the switch is the one long stretch across the card's middle row.
struct SettingsLayout {
    QRect themeSwitch;
    // The card after the theme's: the account card, the ID its first row.
    Run accountCard;
};

std::optional<SettingsLayout> settingsLayout(const QImage& image) {
    if (!isWhite(image.pixel(image.width() * 3 / 4, image.height() / 2)))
        return std::nullopt;
    const int x = image.width() * 78 / 100;
    const auto notWhite = [](QRgb pixel) { return !isWhite(pixel); };
    QList<Run> borders;
    for (const Run& run : rowRuns(image, x, x, 60, image.height() - 1, notWhite)) {
        if (run.length() <= 3)
            borders.append(run);
    }
    for (qsizetype i = 0; i + 3 < borders.size(); ++i) {
        const Run card{borders[i].from, borders[i + 1].to};
        if (card.length() < 40)
            continue;
        for (const Run& across :
             columnRuns(image, card.mid(), image.width() * 6 / 10, image.width() - 16, notWhite)) {
            if (across.length() < 30 || across.length() > 80)
                continue;
            // The account card: the next pair of borders as tall as two rows.
            for (qsizetype j = i + 2; j + 1 < borders.size(); ++j) {
                const Run account{borders[j].from, borders[j + 1].to};
                if (account.length() >= 80)
                    return SettingsLayout{QRect(QPoint(across.from, card.mid() - 8),
                                                QPoint(across.to, card.mid() + 8)),
                                          account};
            }
        }
    }
    return std::nullopt;
}

// The light dialog card in the middle of a dark page, and its last button: the bottom-most long
// dark stretch down the column at `share` of the card's width.
std::optional<QPoint> dialogButtonAt(const QImage& image, int share) {
    const QRect middle(image.width() / 4, image.height() / 8, image.width() * 3 / 4,
                       image.height() * 3 / 4);
    const std::optional<QRect> card = boundsOf(image, middle, isWhite);
    // A card is mostly white; the light texts of a dark page are not.
    if (!card || card->width() < 200 || card->height() < 100 ||
        countMatching(image, *card, isWhite) * 2 < card->width() * card->height())
        return std::nullopt;
    const int x = card->left() + card->width() * share / 100;
    // The button's light label cuts its stretch; the pieces are joined again.
    QList<Run> down;
    for (const Run& run : rowRuns(image, x, x, card->top(), card->bottom(), isDark)) {
        if (!down.isEmpty() && run.from - down.back().to <= 8)
            down.back().to = run.to;
        else
            down.append(run);
    }
    if (down.isEmpty() || down.back().length() < 30)
        return std::nullopt;
    return QPoint(x, down.back().mid());
}

// A display server of the test's own (Xvfb picks a free display number).
class VirtualDisplay {
public:
    ~VirtualDisplay() { stopProcess(m_server); }

    QString start() {
        endWithTest(m_server);
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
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
    QString tail() {
        const QStringList lines = log().split(QLatin1Char('\n'));
        return lines.mid(std::max<qsizetype>(0, lines.size() - 40)).join(QLatin1Char('\n'));
    }

private:
    QProcess m_process;
    QString m_log;
};

// A person at the display: finds the program's windows, looks at them, types and clicks.
class Person {
public:
    // Pictures are taken in the work folder and kept in the screenshots folder.
    Person(QString display, QString work)
        : m_display(std::move(display)), m_work(std::move(work)) {}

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
            screenshotDir() + QStringLiteral("/signup-program-%1-%2.png").arg(++m_step).arg(step);
        m_last.save(path);
        return path;
    }
    // The last picture kept for a failure report; its path.
    QString keepFailure() {
        const QString path = screenshotDir() + QStringLiteral("/signup-program-failed.png");
        m_last.save(path);
        return path;
    }

    bool focus() {
        return tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), m_window})
            .has_value();
    }
    // Asks the window to close, as its title bar's close button does: the display has no window
    // manager to send WM_DELETE_WINDOW, so this does.
    bool closeWindow() {
        Display* display = XOpenDisplay(m_display.toLocal8Bit().constData());
        if (!display)
            return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(m_window.toULongLong());
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
        XFlush(display);
        XCloseDisplay(display);
        return sent != 0;
    }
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
    QString m_window;
    QString m_error;
    QImage m_last;
    std::function<bool()> m_alive;
    int m_step = 0;
};

// What a failed step reports: the step, the person's last tool error and the last picture kept;
// the program's last lines go to the output beside it.
auto failureReporter(Program& program, Person& person, QString context = {}) {
    return [&program, &person, context = std::move(context)](const QString& what) {
        std::fprintf(stderr, "program log:\n%s\n", qPrintable(program.tail()));
        return (context + what + QStringLiteral("\n") + person.error() +
                QStringLiteral("\nlast picture: ") + person.keepFailure())
            .toLocal8Bit();
    };
}

// Waits for the program's first window and makes it the one the person looks at.
bool useFirstWindow(Program& program, Person& person) {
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

// A step of a test with a `why` reporter in scope.
#define STEP(condition, what)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            QFAIL(why(what).constData());                                                          \
    } while (false)

} // namespace

class SignUpEndToEndTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;
    QTemporaryDir m_dir;
    VirtualDisplay m_display;
    // The newcomer got into the shell; the restarts start from there.
    bool m_signedUp = false;

private slots:
    void initTestCase() {
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(screenshotDir()));
        QFile::remove(screenshotDir() + QStringLiteral("/signup-program-failed.png"));
        error = m_display.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void newcomerSignsUpAndArrivesInTheShell() {
        Program program;
        const QString error = program.start(*m_backend, m_dir.path(), m_display.name());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path());
        BackendClient client(*m_backend);
        person.watch([&program] { return program.isRunning(); });
        const QString address = QStringLiteral("newcomer@example.com");
        const QString photoPath = m_dir.filePath(QStringLiteral("me.png"));
        {
            QFile photo(photoPath);
            QVERIFY(photo.open(QIODevice::WriteOnly));
            photo.write(samplePhoto());
        }

        const auto why = failureReporter(program, person);

        // The sign-in screen of a fresh start.
        STEP(useFirstWindow(program, person), QStringLiteral("no window of the program appeared"));
        STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: login")),
             QStringLiteral("a fresh start did not route to the sign-in"));
        std::optional<QImage> seen = person.lookUntil([](const QImage& image) {
            return near(image.pixel(image.width() / 2, 8), kInk) &&
                   countMatching(image, QRect(0, image.height() - 120, image.width(), 120),
                                 isWhite) > 2000;
        });
        STEP(seen, QStringLiteral("the sign-in screen with its start button did not show"));
        person.keep(QStringLiteral("sign-in"));

        // The terms sheet, opened from the keyboard: the start button is the one stop.
        STEP(person.focus() && person.keys({QStringLiteral("Tab"), QStringLiteral("space")}),
             QStringLiteral("cannot press the start button"));
        seen = person.lookUntil([](const QImage& image) {
            return near(image.pixel(image.width() / 2, image.height() - 4), kSheetFill, 2);
        });
        STEP(seen, QStringLiteral("the terms sheet did not open"));
        // The marketing consent's box is the last thing above the continue button on the left.
        const int cardLeft = (seen->width() - std::min(480, seen->width())) / 2;
        const int boxX = cardLeft + 35;
        const auto notSheet = [](QRgb pixel) { return !near(pixel, kSheetFill, 2); };
        QList<Run> column =
            rowRuns(*seen, boxX, boxX, seen->height() / 3, seen->height() - 1, notSheet);
        STEP(column.size() >= 3 && isDark(seen->pixel(boxX, column.back().mid())),
             QStringLiteral("the terms sheet shows no continue button and consent box"));
        const Run continueRun = column.back();
        const QPoint consent(boxX, column[column.size() - 2].to - 10);
        STEP(person.click(consent), QStringLiteral("cannot click the marketing consent"));
        seen = person.lookUntil([&](const QImage& image) {
            return countMatching(image, QRect(consent - QPoint(8, 8), QSize(17, 17)), isPurple) >
                   60;
        });
        STEP(seen, QStringLiteral("the marketing consent did not show as given"));
        person.keep(QStringLiteral("terms"));
        STEP(person.click(QPoint(seen->width() / 2, continueRun.mid())),
             QStringLiteral("cannot click the continue button"));

        // The sign-in method sheet: its one method is the e-mail code.
        seen = person.lookUntil([](const QImage& image) {
            return isWhite(image.pixel(image.width() / 2, image.height() - 4)) &&
                   !isWhite(image.pixel(4, 4));
        });
        STEP(seen, QStringLiteral("the sign-in method sheet did not open"));
        person.keep(QStringLiteral("sign-in-method"));
        const int middle = seen->width() / 2;
        QList<Run> texts = rowRuns(*seen, middle - 150, middle + 150, seen->height() / 2,
                                   seen->height() - 1, [](QRgb p) { return !isWhite(p); });
        STEP(texts.size() >= 2, QStringLiteral("the method sheet shows no e-mail link"));
        STEP(person.click(QPoint(middle, texts.back().mid())),
             QStringLiteral("cannot click the e-mail method"));

        // The e-mail page: click into the field, type the address, send with Return.
        QRect field;
        seen = person.lookUntil([&](const QImage& image) {
            if (!isWhite(image.pixel(4, 4)) || !isWhite(image.pixel(4, image.height() / 2)))
                return false;
            const std::optional<QRect> button = footButton(image);
            if (!button)
                return false;
            const QList<Run> boxes = boxesEndingAt(image, button->right(), 60, button->top() - 1);
            if (boxes.size() != 1)
                return false;
            field = QRect(QPoint(button->left(), boxes.front().from),
                          QPoint(button->right(), boxes.front().to));
            return true;
        });
        STEP(seen, QStringLiteral("the e-mail page with its field did not show"));
        STEP(person.click(QPoint(field.left() + 40, field.center().y())) && person.type(address),
             QStringLiteral("cannot type the e-mail address"));
        seen = person.lookUntil([&](const QImage& image) {
            return countMatching(image, field.adjusted(8, 6, -60, -6), isDark) > 100;
        });
        STEP(seen, QStringLiteral("the typed address did not show in the field"));
        person.keep(QStringLiteral("email"));
        STEP(person.keys({QStringLiteral("Return")}), QStringLiteral("cannot send the address"));

        // The code from the backend's outbox, typed into the code page.
        QString code;
        STEP(QTest::qWaitFor(
                 [&] {
                     code = client.mailedCode(address);
                     return !code.isEmpty();
                 },
                 kStepTimeoutMs),
             QStringLiteral("no code was mailed to the address"));
        QRect codeField;
        seen = person.lookUntil([&](const QImage& image) {
            const std::optional<QRect> button = footButton(image);
            if (!button)
                return false;
            // The code field and, below it, the resend button.
            const QList<Run> boxes = boxesEndingAt(image, button->right(), 60, button->top() - 1);
            if (boxes.size() < 2)
                return false;
            codeField = QRect(QPoint(button->left(), boxes.front().from),
                              QPoint(button->right(), boxes.front().to));
            return true;
        });
        STEP(seen, QStringLiteral("the code page did not show"));
        STEP(person.click(QPoint(codeField.left() + 40, codeField.center().y())) &&
                 person.type(code),
             QStringLiteral("cannot type the code"));
        seen = person.lookUntil([&](const QImage& image) {
            return countMatching(image, codeField.adjusted(8, 6, -60, -6), isDark) > 60;
        });
        STEP(seen, QStringLiteral("the typed code did not show in the field"));
        person.keep(QStringLiteral("code"));
        STEP(person.keys({QStringLiteral("Return")}), QStringLiteral("cannot send the code"));
        STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: register")),
             QStringLiteral("the sign-in did not route to the profile set-up"));

        // What the backend was asked: the person's address, code and consent.
        const auto verified =
            m_backend->control().journal(QStringLiteral("/ApiService/VerifySignInWithEmail"));
        STEP(verified && verified->size() == 1, QStringLiteral("no single code check arrived"));
        VerifySignInWithEmailRequest verifyRequest;
        QVERIFY(verifyRequest.ParseFromString(verified->front().request()));
        QCOMPARE(text(verifyRequest.email()), address);
        QCOMPARE(text(verifyRequest.verificationcode()), code);
        QVERIFY(verifyRequest.ismarketingagreed());

        // The profile set-up: a click into the ID field, then the names in the tab order. The
        // field is the first box below the AI card at the right edge of the cover's column.
        QRect idField;
        seen = person.lookUntil([&](const QImage& image) {
            const std::optional<Run> cover = coverOf(image);
            if (!saveText(image) || !cover)
                return false;
            const int right =
                columnRuns(image, cover->to - 4, 0, image.width() - 1, isPurple).back().to;
            const QList<Run> boxes =
                boxesEndingAt(image, right, cover->to + 40, image.height() - 1);
            if (boxes.size() < 2 || boxes[1].length() > 80)
                return false;
            idField = QRect(QPoint(right - 200, boxes[1].from), QPoint(right, boxes[1].to));
            return true;
        });
        STEP(seen, QStringLiteral("the profile set-up with its ID field did not show"));
        STEP(person.click(QPoint(idField.left() + 40, idField.center().y())) &&
                 person.type(QStringLiteral("New.Comer")) && person.keys({QStringLiteral("Tab")}) &&
                 person.type(QStringLiteral("Mina")) && person.keys({QStringLiteral("Tab")}) &&
                 person.type(QStringLiteral("Kim")) && person.keys({QStringLiteral("Tab")}) &&
                 person.type(QStringLiteral("Mavunt")),
             QStringLiteral("cannot type the ID and the names"));

        // The photo: back to the top of the form, a click on the avatar, "Edit Photo" from the
        // keyboard, "Select Photo" in the sheet, the file typed into the file dialog.
        const QPoint formMiddle(seen->width() / 2, seen->height() / 2);
        STEP(person.click(formMiddle, 4, 20), QStringLiteral("cannot scroll the form up"));
        std::optional<Run> cover;
        seen = person.lookUntil([&](const QImage& image) {
            cover = coverOf(image);
            return cover && cover->from < 100;
        });
        STEP(seen, QStringLiteral("the form did not scroll back to its cover"));
        person.keep(QStringLiteral("profile-names"));
        const QList<Run> avatarRow =
            columnRuns(*seen, cover->to + 12, 0, seen->width() / 2, isPurple);
        STEP(!avatarRow.isEmpty(), QStringLiteral("no avatar below the cover"));
        STEP(person.click(QPoint(avatarRow.front().mid(), cover->to + 12)),
             QStringLiteral("cannot click the avatar"));
        seen = person.lookUntil([](const QImage& image) {
            return !isWhite(image.pixel(4, image.height() - 4)) && !isWhite(image.pixel(4, 4));
        });
        STEP(seen, QStringLiteral("the photo dialog did not open"));
        STEP(person.keys({QStringLiteral("Tab"), QStringLiteral("space")}),
             QStringLiteral("cannot choose to edit the photo"));
        QList<Run> entries;
        seen = person.lookUntil([&](const QImage& image) {
            entries = rowRuns(image, 0, image.width() - 1, image.height() / 3, image.height() - 1,
                              isSheetBlue);
            return entries.size() >= 3;
        });
        STEP(seen, QStringLiteral("the photo source sheet did not open"));
        person.keep(QStringLiteral("photo-source"));
        STEP(person.click(QPoint(seen->width() / 2, entries.front().mid())),
             QStringLiteral("cannot choose a photo from a file"));
        const QString mainWindow = person.window();
        QString dialog;
        STEP(QTest::qWaitFor(
                 [&] {
                     for (const QString& window : person.windowsOf(program.pid())) {
                         if (window != mainWindow)
                             dialog = window;
                     }
                     return !dialog.isEmpty();
                 },
                 kStepTimeoutMs),
             QStringLiteral("no file dialog opened"));
        person.use(dialog);
        STEP(person.lookUntil([](const QImage& image) { return image.width() > 200; }),
             QStringLiteral("the file dialog cannot be seen"));
        const QImage untyped = person.look();
        STEP(person.focus() && person.type(photoPath), QStringLiteral("cannot type the file"));
        STEP(person.lookUntil(
                 [&](const QImage& image) { return differingPixels(untyped, image) > 300; }),
             QStringLiteral("the typed file name did not show in the file dialog"));
        person.keep(QStringLiteral("photo-file"));
        STEP(person.keys({QStringLiteral("Return")}), QStringLiteral("cannot open the file"));
        person.use(mainWindow);

        // The crop page: the photo on a dark page, confirmed with its white button.
        seen = person.lookUntil([](const QImage& image) {
            return isDark(image.pixel(4, 4)) && countMatching(image, image.rect(), isFace) > 2000;
        });
        STEP(seen, QStringLiteral("the crop page did not show the photo"));
        person.keep(QStringLiteral("photo-crop"));
        int confirmY = seen->height() - 1;
        while (confirmY > seen->height() / 2 && !isWhite(seen->pixel(seen->width() / 2, confirmY)))
            --confirmY;
        STEP(confirmY > seen->height() / 2, QStringLiteral("the crop page has no confirm button"));
        STEP(person.click(QPoint(seen->width() / 2, confirmY - 6)),
             QStringLiteral("cannot confirm the crop"));

        // The form with the new photo, saved.
        seen = person.lookUntil([](const QImage& image) {
            return saveText(image).has_value() &&
                   countMatching(image, QRect(0, 0, image.width() / 2, image.height() / 2),
                                 isFace) > 300;
        });
        STEP(seen, QStringLiteral("the form did not show the picked photo"));
        person.keep(QStringLiteral("profile-set-up"));
        STEP(person.click(saveText(*seen)->center()), QStringLiteral("cannot click save"));

        // The desktop shell with the user's own photo as the avatar in the sidebar.
        STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: main")),
             QStringLiteral("the saved profile did not route to the desktop shell"));
        seen = person.lookUntil([](const QImage& image) {
            return image.width() > 1000 && countMatching(image, QRect(0, 0, 120, 320), isFace) > 30;
        });
        STEP(seen, QStringLiteral("the shell did not show the user's photo as the avatar"));
        person.keep(QStringLiteral("main"));

        // What the backend stored, as another user finds the newcomer by the ID.
        GetUserWithHandleRequest byHandle;
        byHandle.set_handletosearch("new.comer");
        GetUserWithHandleResponse found;
        const Caller observer = client.caller(QStringLiteral("observer"));
        QVERIFY(client
                    .as(observer,
                        [&](grpc::ClientContext* c) {
                            return client.api().GetUserWithHandle(c, byHandle, &found);
                        })
                    .ok());
        QVERIFY2(found.success(), "the lower-cased ID finds no user");
        const PProfile& stored = found.user().defaultprofile();
        QCOMPARE(text(stored.handle()), QStringLiteral("new.comer"));
        QCOMPARE(text(stored.givenname()), QStringLiteral("Mina"));
        QCOMPARE(text(stored.familyname()), QStringLiteral("Kim"));
        QCOMPARE(text(stored.companyname()), QStringLiteral("Mavunt"));
        QVERIFY2(text(stored.thumbnailimgurl()).contains(QStringLiteral("-thumb.jpg")),
                 stored.thumbnailimgurl().c_str());
        QVERIFY2(text(stored.profileimgurl()).contains(QStringLiteral(".jpg")),
                 stored.profileimgurl().c_str());
        m_signedUp = true;
        // Ended as a session's end or `kill` ends it; the restarts below come after this.
        program.terminate();
    }

    // The next start with the same data folder and keyring comes back in the shell, without the
    // sign-in: once after SIGTERM (above), once after the window was closed.
    void comesBackSignedInAfterARestart() {
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        const QStringList endings{QStringLiteral("after-sigterm"),
                                  QStringLiteral("after-window-closed")};
        for (const QString& ending : endings) {
            Program program;
            const QString error = program.start(*m_backend, m_dir.path(), m_display.name());
            QVERIFY2(error.isEmpty(), qPrintable(error));
            Person person(m_display.name(), m_dir.path());
            person.watch([&program] { return program.isRunning(); });
            const auto why = failureReporter(program, person, ending + QStringLiteral(": "));
            STEP(useFirstWindow(program, person),
                 QStringLiteral("no window of the program appeared"));
            STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: main")),
                 QStringLiteral("the restart did not route to the shell"));
            STEP(!program.log().contains(QStringLiteral("route: login")),
                 QStringLiteral("the restart went through the sign-in"));
            const std::optional<QImage> seen = person.lookUntil([](const QImage& image) {
                return image.width() > 1000 &&
                       countMatching(image, QRect(0, 0, 120, 320), isFace) > 30;
            });
            STEP(seen, QStringLiteral("the shell with the user's photo did not show"));
            person.keep(QStringLiteral("restart-") + ending);
            // A figure for the start-up benchmark's notes, not a check: the shell's idle size.
            QTest::qWait(3000);
            QFile status(QStringLiteral("/proc/%1/status").arg(program.pid()));
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : status.readAll().split('\n')) {
                    if (line.startsWith("VmRSS:"))
                        qInfo("idle in the shell: %s", line.mid(6).trimmed().constData());
                }
            }

            if (ending == endings.front()) {
                // The next start follows a close of the window.
                STEP(person.closeWindow(), QStringLiteral("cannot close the window"));
                STEP(program.waitForEnd(),
                     QStringLiteral("closing the window did not end the program"));
                QCOMPARE(program.exitCode(), 0);
            }
        }
    }

    // A recording started from a "mavunt://meeting/new-record" link while the microphone hears a
    // tone, ended by SIGTERM (a session's end) twenty seconds later: the program stops the
    // recording, sends it once with its whole length, and ends cleanly.
    void recordsFromALinkUntilSigterm() {
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        PulseServer pulse;
        const QString pulseError = pulse.start();
        QVERIFY2(pulseError.isEmpty(), qPrintable(pulseError));
        PipeFeeder feeder(pulse.pipe(), sineTone(pulse.filePath({}), 90.0, 8000.0));
        QVERIFY(feeder.isOpen());
        feeder.start();
        QProcessEnvironment sound;
        sound.insert(QStringLiteral("PULSE_SERVER"), pulse.address());
        const QString sendMethod = QStringLiteral("/ApiService/SendMeetingMessage");
        QVERIFY(m_backend->control().clearJournal().ok());

        Program program;
        QString error = program.start(*m_backend, m_dir.path(), m_display.name(), {}, sound);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path());
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        STEP(useFirstWindow(program, person), QStringLiteral("no window of the program appeared"));
        STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: main")),
             QStringLiteral("the program did not route to the shell"));

        // A meeting of the user's, opened by its link: the recording link then records in it.
        QString uid;
        STEP(QTest::qWaitFor(
                 [&] {
                     const auto calls = m_backend->control().journal();
                     if (calls) {
                         for (const cloud::JournalEntry& entry : *calls) {
                             if (!entry.uid().empty())
                                 uid = QString::fromStdString(entry.uid());
                         }
                     }
                     return !uid.isEmpty();
                 },
                 kStepTimeoutMs),
             QStringLiteral("the program made no call as its user"));
        BackendClient client(*m_backend);
        const Caller user = client.caller(uid);
        CreateMeetingRequest create;
        create.add_participantids(uid.toStdString());
        create.set_title("Link recording");
        CreateMeetingResponse created;
        STEP(client
                 .as(user,
                     [&](grpc::ClientContext* c) {
                         return client.api().CreateMeeting(c, create, &created);
                     })
                 .ok(),
             QStringLiteral("cannot create the user's meeting"));
        const QString meetingId = QString::fromStdString(created.meeting().id());
        const auto handOver = [&](const QString& link) {
            // The link comes as a second start's argument, which hands it over and ends.
            Program second;
            const QString started =
                second.start(*m_backend, m_dir.path(), m_display.name(), {link}, sound);
            return started.isEmpty() && second.waitForEnd() && second.exitCode() == 0;
        };
        STEP(handOver(QStringLiteral("mavunt://record/open?mid=") + meetingId) &&
                 program.waitForLog(QStringLiteral("Set current meeting: ") + meetingId),
             QStringLiteral("the meeting's link did not open it"));
        STEP(handOver(QStringLiteral("mavunt://meeting/new-record")),
             QStringLiteral("the second start did not hand the recording link over"));

        // The program asks before it records; the person says yes.
        const std::optional<QImage> asked = person.lookUntil([&](const QImage&) {
            return program.log().count(QStringLiteral("Link from a second start")) >= 2;
        });
        STEP(asked, QStringLiteral("the question did not show"));
        QTest::qWait(1000);
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("link-record-question"));
        STEP(person.focus() && person.keys({QStringLiteral("Tab"), QStringLiteral("Tab"),
                                            QStringLiteral("space")}),
             QStringLiteral("cannot answer the question"));
        STEP(program.waitForLog(QStringLiteral("Message ID: ")),
             QStringLiteral("the recording did not start"));
        QElapsedTimer recording;
        recording.start();
        const QString startedLog = program.log();
        const qsizetype idAt = startedLog.lastIndexOf(QStringLiteral("Message ID: ")) + 12;
        const QString messageId =
            startedLog.mid(idAt, startedLog.indexOf(QLatin1Char('\n'), idAt) - idAt).trimmed();
        (void)person.lookUntil([](const QImage&) { return true; });
        person.keep(QStringLiteral("link-recording"));

        QTest::qWait(int(20000 - recording.elapsed()));
        STEP(::kill(pid_t(program.pid()), SIGTERM) == 0, QStringLiteral("cannot send SIGTERM"));
        STEP(program.waitForEnd(), QStringLiteral("the program did not end after SIGTERM"));
        QCOMPARE(program.exitCode(), 0);

        const auto sent = m_backend->control().journal(sendMethod);
        QVERIFY2(sent.ok(), qPrintable(sent.ok() ? QString() : sent.error().toString()));
        QList<int> seconds;
        for (const cloud::JournalEntry& entry : sent.value()) {
            SendMeetingMessageRequest request;
            QVERIFY(request.ParseFromString(entry.request()));
            if (QString::fromStdString(request.meetingmessage().id()) == messageId)
                seconds << request.meetingmessage().durationseconds();
        }
        STEP(seconds.size() == 1, QStringLiteral("the recording %1 was sent %2 times")
                                      .arg(messageId)
                                      .arg(seconds.size()));
        STEP(std::abs(seconds.front() - 20) <= 1,
             QStringLiteral("the sent recording lasts %1 s").arg(seconds.front()));
    }
    // The settings tab of the signed-in program: the dark theme, a new ID, and the log-out back
    // to the sign-in.
    void changesThemeAndIdInTheSettingsAndLogsOut() {
        if (!m_signedUp)
            QSKIP("the newcomer did not get into the shell");
        Program program;
        QString error = program.start(*m_backend, m_dir.path(), m_display.name());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person person(m_display.name(), m_dir.path());
        person.watch([&program] { return program.isRunning(); });
        const auto why = failureReporter(program, person);
        STEP(useFirstWindow(program, person), QStringLiteral("no window of the program appeared"));
        STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: main")),
             QStringLiteral("the program did not route to the shell"));
        std::optional<QImage> seen = person.lookUntil([](const QImage& image) {
            return image.width() > 1000 && countMatching(image, QRect(0, 0, 120, 320), isFace) > 30;
        });
        STEP(seen, QStringLiteral("the shell did not show"));

        // The settings tab: the gear at the foot of the sidebar.
        const std::optional<QRect> gear = boundsOf(*seen, QRect(4, seen->height() - 110, 56, 106),
                                                   [](QRgb pixel) { return !isWhite(pixel); });
        STEP(gear, QStringLiteral("no settings tab at the foot of the sidebar"));
        STEP(person.click(gear->center()), QStringLiteral("cannot click the settings tab"));
        std::optional<SettingsLayout> layout;
        seen = person.lookUntil([&](const QImage& image) {
            layout = settingsLayout(image);
            return layout.has_value();
        });
        STEP(seen, QStringLiteral("the settings with the theme switch did not show"));
        person.keep(QStringLiteral("settings"));

        // The dark theme: the page goes black and the switch purple.
        STEP(person.click(layout->themeSwitch.center()),
             QStringLiteral("cannot click the theme switch"));
        seen = person.lookUntil([&](const QImage& image) {
            const QRect pane(image.width() / 3, 0, image.width() * 2 / 3, image.height());
            return countMatching(image, pane, isBlack) * 3 > pane.width() * pane.height() &&
                   countMatching(image, layout->themeSwitch, isPurple) > 100;
        });
        STEP(seen, QStringLiteral("the dark theme did not show"));
        person.keep(QStringLiteral("settings-dark"));
        const QRect idRow(seen->width() / 3, layout->accountCard.from + 4,
                          seen->width() * 2 / 3 - 20, 48);
        const QImage before = seen->copy(idRow);

        // The ID row opens the ID change: the filled current ID, the new ID's box, the save
        // button at the foot, down a column of the right pane.
        STEP(person.click(QPoint(seen->width() * 2 / 3, layout->accountCard.from + 28)),
             QStringLiteral("cannot click the ID row"));
        QRect newId;
        Run save;
        seen = person.lookUntil([&](const QImage& image) {
            const int x = image.width() * 9 / 10;
            const QList<Run> down = rowRuns(image, x, x, 60, image.height() - 1,
                                            [](QRgb pixel) { return !isBlack(pixel); });
            if (down.size() < 4 || down.front().length() < 30 || down[1].length() > 3 ||
                down[2].length() > 3 || down.back().length() < 30)
                return false;
            newId = QRect(QPoint(image.width() / 4, down[1].to + 1), QPoint(x, down[2].from - 1));
            save = down.back();
            return true;
        });
        STEP(seen, QStringLiteral("the ID change did not show"));
        STEP(person.click(QPoint(newId.left() + 60, newId.center().y())) &&
                 person.keys({QStringLiteral("ctrl+a")}) && person.type(QStringLiteral("mina.kim")),
             QStringLiteral("cannot type the new ID"));
        seen = person.lookUntil([&](const QImage& image) {
            return countMatching(image, newId.adjusted(8, 6, -8, -6),
                                 [](QRgb pixel) { return isWhite(pixel); }) > 60;
        });
        STEP(seen, QStringLiteral("the typed ID did not show"));
        person.keep(QStringLiteral("settings-change-id"));
        STEP(person.click(QPoint(seen->width() * 2 / 3, save.mid())),
             QStringLiteral("cannot click save"));

        // The change is confirmed in a dialog; its button leads back to the settings.
        std::optional<QPoint> confirm;
        seen = person.lookUntil([&](const QImage& image) {
            confirm = dialogButtonAt(image, 50);
            return confirm.has_value();
        });
        STEP(seen, QStringLiteral("the ID change was not confirmed"));
        person.keep(QStringLiteral("settings-id-changed"));
        STEP(person.click(*confirm), QStringLiteral("cannot close the dialog"));
        seen = person.lookUntil([&](const QImage& image) {
            return !dialogButtonAt(image, 50) &&
                   countMatching(image, layout->themeSwitch, isPurple) > 100 &&
                   differingPixels(before, image.copy(idRow)) > 50;
        });
        STEP(seen, QStringLiteral("the settings did not show the new ID"));
        person.keep(QStringLiteral("settings-new-id"));

        BackendClient client(*m_backend);
        GetUserWithHandleRequest byHandle;
        byHandle.set_handletosearch("mina.kim");
        GetUserWithHandleResponse found;
        const Caller observer = client.caller(QStringLiteral("observer"));
        QVERIFY(client
                    .as(observer,
                        [&](grpc::ClientContext* c) {
                            return client.api().GetUserWithHandle(c, byHandle, &found);
                        })
                    .ok());
        QVERIFY2(found.success(), "the new ID finds no user");
        QCOMPARE(text(found.user().defaultprofile().givenname()), QStringLiteral("Mina"));

        // The log-out: the last row of the last card, at the end of the page.
        const QPoint pane(seen->width() * 2 / 3, seen->height() / 2);
        STEP(person.click(pane, 5, 30), QStringLiteral("cannot scroll the settings down"));
        Run lastCard;
        QImage previous;
        seen = person.lookUntil([&](const QImage& image) {
            // Scrolled to the end: two looks in a row alike.
            const bool still = settled(previous, image) && differingPixels(previous, image) == 0;
            previous = image;
            const int x = image.width() * 78 / 100;
            const QList<Run> cards = rowRuns(image, x, x, 60, image.height() - 1,
                                             [](QRgb pixel) { return !isBlack(pixel); });
            if (!still || cards.isEmpty() || cards.back().length() < 150)
                return false;
            lastCard = cards.back();
            return true;
        });
        STEP(seen, QStringLiteral("the end of the settings did not show"));
        person.keep(QStringLiteral("settings-end"));
        STEP(person.click(QPoint(seen->width() * 2 / 3, lastCard.to - 26)),
             QStringLiteral("cannot click the log-out row"));
        std::optional<QPoint> logOut;
        seen = person.lookUntil([&](const QImage& image) {
            logOut = dialogButtonAt(image, 75);
            return logOut.has_value();
        });
        STEP(seen, QStringLiteral("the log-out question did not show"));
        person.keep(QStringLiteral("log-out"));
        STEP(person.click(*logOut), QStringLiteral("cannot confirm the log-out"));
        STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: login")),
             QStringLiteral("the log-out did not route to the sign-in"));
        // The sign-in screen with its start button, as on the first start.
        seen = person.lookUntil([](const QImage& image) {
            return near(image.pixel(image.width() / 2, 8), kInk) &&
                   countMatching(image, QRect(0, image.height() - 120, image.width(), 120),
                                 isWhite) > 2000;
        });
        STEP(seen, QStringLiteral("the sign-in screen did not show"));
        person.keep(QStringLiteral("signed-out"));
    }
};

#undef STEP

QTEST_GUILESS_MAIN(SignUpEndToEndTest)
#include "test_signup_end_to_end.moc"
