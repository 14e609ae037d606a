#pragma once

// What the end-to-end runs of the real program share: reading the window's pictures (colours,
// stretches, buttons found in them), the speech a microphone hears, the recording harness, the
// opener of links, and a newcomer's sign-up through the window.
#include "backend_test_support.h"
#include "inquiry.pb.h"
#include "local_backend.h"
#include "meeting.pb.h"
#include "service.grpc.pb.h"
#include "support/desktop_session.h"
#include "support/pulse_server.h"
#include "support/synthetic_speech.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

using namespace mavunt;
using namespace mavunt::testing;

// Each test program has its own copy; unused helpers cost nothing.
namespace {

// The sign-in screen's ink and the terms sheet's fill.
constexpr QRgb kInk = 0xFF1B1B1D;
constexpr QRgb kSheetFill = 0xFFF8F8F8;
// The sample photo: a face-like disc on a purple background.
constexpr QRgb kPhotoBackground = 0xFF8668FF;
constexpr QRgb kPhotoFace = 0xFFFFD8B0;

inline bool near(QRgb pixel, QRgb colour, int tolerance = 8) {
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance &&
           std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}
inline bool isWhite(QRgb pixel) {
    return qRed(pixel) >= 250 && qGreen(pixel) >= 250 && qBlue(pixel) >= 250;
}
inline bool isDark(QRgb pixel) {
    return qRed(pixel) < 0x40 && qGreen(pixel) < 0x40 && qBlue(pixel) < 0x40;
}
// The primary purple of buttons, links and the default pictures, light or strong.
inline bool isPurple(QRgb pixel) {
    return qBlue(pixel) > 180 && qBlue(pixel) - qGreen(pixel) > 40 && qBlue(pixel) > qRed(pixel);
}
// The system blue of action-sheet entries.
inline bool isSheetBlue(QRgb pixel) {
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
inline QList<Run> rowRuns(const QImage& image, int xFrom, int xTo, int yFrom, int yTo,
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
inline QList<Run> columnRuns(const QImage& image, int y, int xFrom, int xTo,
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

inline int countMatching(const QImage& image, const QRect& area,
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
inline std::optional<QRect> boundsOf(const QImage& image, const QRect& area,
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

inline bool isFace(QRgb pixel) {
    return near(pixel, kPhotoFace, 24);
}

// The profile page's save text: purple in the right half of the top bar.
inline std::optional<QRect> saveText(const QImage& image) {
    if (!isWhite(image.pixel(4, 4)))
        return std::nullopt;
    return boundsOf(image, QRect(image.width() / 2, 0, image.width() / 2, 52), isPurple);
}

// The profile page's cover: the first tall purple stretch down the middle of the window.
inline std::optional<Run> coverOf(const QImage& image) {
    const int x = image.width() / 2;
    for (const Run& run : rowRuns(image, x, x, 0, image.height() / 2, isPurple)) {
        if (run.length() >= 80)
            return run;
    }
    return std::nullopt;
}

// The big dark button at the foot of a page: its rectangle, found from the bottom up.
inline std::optional<QRect> footButton(const QImage& image) {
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
inline QList<Run> boxesEndingAt(const QImage& image, int x, int yFrom, int yTo) {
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

// The photo a newcomer picks: what a camera would give, as a file.
inline QByteArray samplePhoto() {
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
inline bool isBlack(QRgb pixel) {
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

inline std::optional<SettingsLayout> settingsLayout(const QImage& image) {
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
inline std::optional<QPoint> dialogButtonAt(const QImage& image, int share) {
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

// What the backend answers another user who looks the ID up; none when the call failed.
inline std::optional<GetUserWithHandleResponse> findByHandle(BackendClient& client,
                                                             const std::string& handle) {
    GetUserWithHandleRequest byHandle;
    byHandle.set_handletosearch(handle);
    GetUserWithHandleResponse found;
    const Caller observer = client.caller(QStringLiteral("observer"));
    const bool answered = client
                              .as(observer,
                                  [&](grpc::ClientContext* c) {
                                      return client.api().GetUserWithHandle(c, byHandle, &found);
                                  })
                              .ok();
    if (!answered)
        return std::nullopt;
    return found;
}

// The id of the recording the log announced last ("Message ID: <id>").
inline QString lastMessageId(const QString& log) {
    const qsizetype at = log.lastIndexOf(QStringLiteral("Message ID: ")) + 12;
    return log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at).trimmed();
}

// Looks until a dialog shows; its last button (see dialogButtonAt), none when no dialog came.
inline std::optional<QPoint> waitForDialogButton(Person& person, int share) {
    std::optional<QPoint> button;
    (void)person.lookUntil([&](const QImage& image) {
        button = dialogButtonAt(image, share);
        return button.has_value();
    });
    return button;
}

// What the host's microphone hears in the meetings it records.
constexpr const char* kReviewSentence =
    "Good morning everyone. This is the weekly review of the project. We start with the numbers "
    "and then talk about the next steps.";
// What the harness's recording says, and its content words, the rarest first: the first four are
// said in no other meeting, so one of them finds that meeting alone.
constexpr const char* kOrderSentence = "I would like to order a large pizza with cheese.";
const QStringList kOrderWords{QStringLiteral("pizza"), QStringLiteral("cheese"),
                              QStringLiteral("large"), QStringLiteral("order"),
                              QStringLiteral("like")};
// The title of the meeting the harness records into.
const QString kHarnessTitle = QStringLiteral("Team lunch");
// The guest of that meeting, by address.
const QString kGuest = QStringLiteral("ann.lee@example.com");

constexpr qsizetype kSpeechBytesPerSecond = 48000 * 2;

// A spoken sentence (48 kHz mono s16le) repeated to the length, with a pause of `pauseSeconds`
// after each time (a recogniser ends a caption on a pause); empty for an empty sentence.
inline QByteArray repeatedSpeech(const QByteArray& said, double seconds, double pauseSeconds) {
    if (said.isEmpty())
        return {};
    const QByteArray sentence =
        said + QByteArray(qsizetype(pauseSeconds * kSpeechBytesPerSecond) & ~1, '\0');
    const qsizetype length = qsizetype(seconds * kSpeechBytesPerSecond) & ~1;
    QByteArray speech;
    while (speech.size() < length)
        speech += sentence;
    return speech.left(length);
}

// Speech as the microphone hears it: espeak-ng's default voice saying the weekly review,
// resampled by FFmpeg, repeated to the length with pauses (see repeatedSpeech). Empty when either
// tool fails.
inline QByteArray spokenPcm(const QString& work, double seconds, double pauseSeconds = 0) {
    QDir().mkpath(work);
    const QString wav = work + QStringLiteral("/speech.wav");
    const QString raw = work + QStringLiteral("/speech.pcm");
    QProcess speak;
    speak.start(QStringLiteral("espeak-ng"),
                {QStringLiteral("-w"), wav, QString::fromUtf8(kReviewSentence)});
    if (!speak.waitForFinished(kToolTimeoutMs) || speak.exitCode() != 0)
        return {};
    QProcess convert;
    convert.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"),
                   QStringLiteral("error"), QStringLiteral("-i"), wav, QStringLiteral("-ar"),
                   QStringLiteral("48000"), QStringLiteral("-ac"), QStringLiteral("1"),
                   QStringLiteral("-f"), QStringLiteral("s16le"), raw});
    if (!convert.waitForFinished(kToolTimeoutMs) || convert.exitCode() != 0)
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return repeatedSpeech(file.readAll(), seconds, pauseSeconds);
}

// The widest stretch of purple in a row of the area that is wider than minWidth: a filled
// purple button (an icon beside it is narrower); its centre.
inline std::optional<QPoint> widePurpleButton(const QImage& image, const QRect& area,
                                              int minWidth) {
    std::optional<QPoint> best;
    int widest = minWidth;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y) {
        for (const Run& run : columnRuns(image, y, area.left(), area.right(), isPurple)) {
            if (run.length() > widest) {
                widest = run.length();
                best = QPoint(run.mid(), y);
            }
        }
    }
    return best;
}

// The create button: the purple disc floating at the foot of the meeting list.
inline std::optional<QRect> createButton(const QImage& image) {
    return boundsOf(image, QRect(80, image.height() - 120, 270, 120), isPurple);
}

// The desktop's opener stood in for: every link the program hands to xdg-open is appended to
// `log`, one a line, and nothing opens. The environment puts it first on the program's PATH.
inline std::optional<QProcessEnvironment> recordingOpener(const QString& bin, const QString& log) {
    if (!QDir().mkpath(bin))
        return std::nullopt;
    QFile opener(bin + QStringLiteral("/xdg-open"));
    if (!opener.open(QIODevice::WriteOnly))
        return std::nullopt;
    opener.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(log).toUtf8());
    opener.close();
    if (!opener.setPermissions(opener.permissions() | QFileDevice::ExeOwner))
        return std::nullopt;
    QProcessEnvironment path;
    path.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    return path;
}

// The test browser (tools' mavunt-test-browser) as the desktop's opener, first on the program's
// PATH as "xdg-open": it writes every link it is given to `log`, answers consent pages with
// Allow, and hands "mavunt:" links to a second start of the program, which passes them on.
inline std::optional<QProcessEnvironment> browserOpener(const QString& bin, const QString& log) {
    const QString binaries = qEnvironmentVariable("MAVUNT_BINARY_DIR") + QStringLiteral("/bin");
    const QString opener = bin + QStringLiteral("/xdg-open");
    if (!QDir().mkpath(bin) || (QFile::exists(opener) && !QFile::remove(opener)) ||
        !QFile::link(binaries + QStringLiteral("/mavunt-test-browser"), opener))
        return std::nullopt;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"),
                       bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("MAVUNT_TEST_BROWSER_LOG"), log);
    environment.insert(QStringLiteral("MAVUNT_TEST_BROWSER_PROGRAM"),
                       binaries + QStringLiteral("/mavunt"));
    return environment;
}

// The lines of a log file; none while there is none.
inline QStringList logLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A fresh HubSpot access token of the user's, as the program gets one; empty when not connected.
inline QString hubSpotToken(BackendClient& client, const QString& uid) {
    crm::GetHubSpotTokenRequest asked;
    asked.set_userid(uid.toStdString());
    crm::GetHubSpotTokenResponse token;
    const bool answered = client
                              .as(client.caller(uid),
                                  [&](grpc::ClientContext* c) {
                                      return client.crm().GetHubSpotToken(c, asked, &token);
                                  })
                              .ok();
    return answered && token.isconnected() ? QString::fromStdString(token.accesstoken())
                                           : QString();
}

// The HubSpot stand-in's contact of that address, as a search with the token finds it; none
// when there is none.
inline std::optional<QJsonObject> hubSpotContact(const QString& token, quint16 httpPort,
                                                 const QString& email) {
    const QJsonObject filter{{QStringLiteral("propertyName"), QStringLiteral("email")},
                             {QStringLiteral("operator"), QStringLiteral("EQ")},
                             {QStringLiteral("value"), email}};
    const QJsonObject search{
        {QStringLiteral("filterGroups"),
         QJsonArray{QJsonObject{{QStringLiteral("filters"), QJsonArray{filter}}}}}};
    QNetworkAccessManager network;
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/crm/v3/objects/contacts/search").arg(httpPort)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    std::unique_ptr<QNetworkReply> reply(
        network.post(request, QJsonDocument(search).toJson(QJsonDocument::Compact)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(10000))
        return std::nullopt;
    const QJsonArray results = QJsonDocument::fromJson(reply->readAll())
                                   .object()
                                   .value(QStringLiteral("results"))
                                   .toArray();
    if (results.isEmpty())
        return std::nullopt;
    return results.first().toObject();
}

// A new meeting of the user's, made as the user; its id, empty when the backend refused.
inline QString createMeeting(BackendClient& client, const QString& uid, const QString& title) {
    CreateMeetingRequest create;
    create.add_participantids(uid.toStdString());
    create.set_title(title.toStdString());
    CreateMeetingResponse created;
    const bool made = client
                          .as(client.caller(uid),
                              [&](grpc::ClientContext* c) {
                                  return client.api().CreateMeeting(c, create, &created);
                              })
                          .ok();
    return made ? QString::fromStdString(created.meeting().id()) : QString();
}

// A link handed to the running program as a second start's argument, which hands it over and
// ends.
inline bool handOverLink(const LocalBackend& backend, const QString& folder, const QString& display,
                         const QString& link, const QProcessEnvironment& extra) {
    Program second;
    const QString started = second.start(backend, folder, display, {link}, extra);
    return started.isEmpty() && second.waitForEnd() && second.exitCode() == 0;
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

// The names of the controls on screen, for a failure's report.
inline QString controlNames(const Program& program, const Person& person) {
    QStringList names;
    for (const Control& shown : program.controls(person.window()))
        names.append(shown.name);
    return names.join(QLatin1Char(' '));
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

// A QR code of the text as a PNG file, black on white with a quiet zone: the picture of a code a
// person was sent or took from a screen.
inline bool writeQrPicture(const QString& path, const QString& text) {
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                      .setMargin(4)
                                      .encode(text.toStdString(), 360, 360);
    const auto matrix = ZXing::ToMatrix<uint8_t>(bits);
    QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < matrix.height(); ++y)
        std::memcpy(image.scanLine(y), matrix.data() + size_t(y) * size_t(matrix.width()),
                    size_t(matrix.width()));
    return !image.isNull() && image.save(path, "PNG");
}

// The links the recording opener was handed so far, oldest first.
inline QStringList openedLinks(const QString& log) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The first control of that name on screen inside another control's place.
inline std::optional<Control> controlInside(const Program& program, const Person& person,
                                            const QString& name, const QRect& place) {
    for (const Control& shown : program.controls(person.window())) {
        if (shown.name == name && place.contains(shown.rect.center()))
            return shown;
    }
    return std::nullopt;
}

// The texts of the controls of that name on screen.
inline QStringList textsOf(const Program& program, const Person& person, const QString& name) {
    QStringList texts;
    for (const Control& shown : program.controls(person.window())) {
        if (shown.name == name)
            texts.append(shown.text);
    }
    return texts;
}

// The chips of a language chip row as the widget map lists them: the codes of the selected ones,
// and the place of one code's chip (empty when the row shows none of that code).
inline QStringList selectedCodes(const Control& row) {
    QStringList codes;
    for (const QJsonValue& item : row.items) {
        if (item.toObject().value(QStringLiteral("selected")).toBool())
            codes.append(item.toObject().value(QStringLiteral("code")).toString());
    }
    return codes;
}
inline QRect chipPlace(const Control& row, const QString& code) {
    for (const QJsonValue& item : row.items) {
        if (item.toObject().value(QStringLiteral("code")).toString() == code)
            return rectOf(item.toObject());
    }
    return {};
}

// The captions the backend stored for a meeting, as its host reads them: the final ones oldest
// first, and whether any chunk came after the first final one (the recogniser's stream answers
// in order, so the program has had the first final one by then).
struct StoredCaptions {
    QStringList finals;
    bool anyAfterFirstFinal = false;
};

inline StoredCaptions storedCaptions(BackendClient& client, const Caller& reader,
                                     const QString& meetingId) {
    cloud::RunQueryRequest query;
    query.mutable_query()->add_parent("meeting");
    query.mutable_query()->add_parent(meetingId.toStdString());
    query.mutable_query()->set_collection_id("live_transcription_chunk");
    cloud::RunQueryResponse found;
    if (!client
             .as(reader,
                 [&](grpc::ClientContext* c) {
                     return client.documents().RunQuery(c, query, &found);
                 })
             .ok())
        return {};
    QList<std::pair<qint64, QString>> finals;
    qint64 newest = 0;
    for (const cloud::Document& document : found.documents()) {
        const core::DocMap fields = cloud::fromProtoMap(document.fields());
        const QString text =
            fields.value(QStringLiteral("text")).toString().value_or(QString()).trimmed();
        newest = std::max<qint64>(newest, document.create_time_micros());
        if (fields.value(QStringLiteral("isFinal")).toBool().value_or(false) && !text.isEmpty())
            finals.append({qint64(document.create_time_micros()), text});
    }
    std::sort(finals.begin(), finals.end());
    StoredCaptions captions;
    for (const auto& caption : finals)
        captions.finals.append(caption.second);
    captions.anyAfterFirstFinal = !finals.isEmpty() && newest > finals.front().first;
    return captions;
}

// The longest word of a text (letters only), the one a question is asked about.
inline QString longestWord(const QString& text) {
    QString longest;
    for (const QString& word :
         text.split(QRegularExpression(QStringLiteral("[^A-Za-z]+")), Qt::SkipEmptyParts)) {
        if (word.size() > longest.size())
            longest = word;
    }
    return longest;
}

// The recording harness (tools/record_harness) recording speech into a meeting at real time, as
// a second participant of it: the lines it prints, read as they come.
class HarnessRecording {
public:
    ~HarnessRecording() { stopProcess(m_process); }

    // Makes the harness's user a participant of the meeting and starts it on the PCM.
    QString start(LocalBackend& backend, const QString& work, const QString& meetingId,
                  const QStringList& participants, const QByteArray& pcm) {
        QDir().mkpath(work);
        const QString input = work + QStringLiteral("/input.pcm");
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly) || file.write(pcm) != pcm.size())
            return QStringLiteral("cannot write the harness's input");
        file.close();
        const auto joined = backend.control().writeDocument(
            QStringLiteral("meeting/") + meetingId, cloud::WriteMode::Update,
            {{QStringLiteral("participantIds"),
              participants + QStringList{QStringLiteral("record-harness-user")}}});
        if (!joined)
            return QStringLiteral("cannot add the harness to the meeting: ") +
                   joined.error().toString();
        endWithTest(m_process);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(qEnvironmentVariable("MAVUNT_BINARY_DIR") +
                            QStringLiteral("/bin/mavunt-record-harness"),
                        {QStringLiteral("record"), QStringLiteral("--data-dir"),
                         work + QStringLiteral("/data"), QStringLiteral("--backend-port"),
                         QString::number(backend.port()), QStringLiteral("--meeting"), meetingId,
                         QStringLiteral("--input"), input,
                         // At half speed the recogniser keeps up on a loaded machine.
                         QStringLiteral("--speed"), QStringLiteral("0.5")});
        if (!m_process.waitForStarted(kToolTimeoutMs))
            return QStringLiteral("the harness did not start: ") + m_process.errorString();
        return {};
    }

    // Reads what it printed so far.
    void read() {
        m_pending += m_process.readAllStandardOutput();
        qsizetype newline;
        while ((newline = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(newline)).trimmed();
            m_pending.remove(0, newline + 1);
            if (line.startsWith(QStringLiteral("message=")))
                m_messageId = line.mid(8);
            else if (line.startsWith(QStringLiteral("caption: ")))
                m_captions.append(line.mid(9).trimmed());
            else if (line.startsWith(QStringLiteral("sent ")))
                m_sent = line;
        }
    }
    const QString& messageId() {
        read();
        return m_messageId;
    }
    const QStringList& captions() {
        read();
        return m_captions;
    }
    bool ended() const { return m_process.state() == QProcess::NotRunning; }
    // Waits until it sent its recording and ended; its "sent ..." line, empty when it failed.
    QString waitForSent() {
        (void)QTest::qWaitFor(
            [&] {
                read();
                return m_process.state() == QProcess::NotRunning;
            },
            kStepTimeoutMs * 3);
        read();
        return m_process.state() == QProcess::NotRunning && m_process.exitCode() == 0 ? m_sent
                                                                                      : QString();
    }

private:
    QProcess m_process;
    QByteArray m_pending;
    QString m_messageId;
    QStringList m_captions;
    QString m_sent;
};

// A microphone of the test's own that hears the spoken sentence for a while: a private
// PulseAudio whose pipe source the speech is fed into at real time.
class HeardSpeech {
public:
    // Empty, or why the speech cannot be heard.
    QString start(double seconds, double pauseSeconds = 0) {
        if (const QString error = m_pulse.start(); !error.isEmpty())
            return error;
        const QByteArray speech =
            spokenPcm(m_pulse.filePath(QStringLiteral("speech")), seconds, pauseSeconds);
        if (speech.isEmpty())
            return QStringLiteral("espeak-ng and ffmpeg made no speech");
        m_feeder = std::make_unique<PipeFeeder>(m_pulse.pipe(), speech);
        if (!m_feeder->isOpen())
            return QStringLiteral("cannot open the microphone's pipe");
        m_feeder->start();
        return {};
    }
    // What the program needs to hear it.
    QProcessEnvironment environment() const {
        QProcessEnvironment sound;
        sound.insert(QStringLiteral("PULSE_SERVER"), m_pulse.address());
        return sound;
    }

private:
    PulseServer m_pulse;
    std::unique_ptr<PipeFeeder> m_feeder;
};

// Waits for the program's window and its shell; empty, or what did not come.
inline QString waitForShell(Program& program, Person& person) {
    if (!useFirstWindow(program, person))
        return QStringLiteral("no window of the program appeared");
    if (!program.waitForLog(QStringLiteral("[DetermineScreen] route: main")))
        return QStringLiteral("the program did not route to the shell");
    return {};
}

// The create button of the shell's meeting list, in a settled picture; none when it did not show.
inline std::optional<QImage> waitForCreateButton(Person& person) {
    return person.lookUntil([&](const QImage& image) {
        const auto button = createButton(image);
        return image.width() > 1000 && button && button->width() > 40;
    });
}
// A newcomer's sign-up through the window: the terms, the e-mail code, the profile with a photo,
// up to the shell. The new user's id goes to `uid`; a failed step fails the calling test (see
// QTest::currentTestFailed) and leaves `uid` empty.
// `pictures` begins the names of its pictures.
inline void signUpNewcomer(LocalBackend& backend, const QString& folder, const QString& display,
                           QString* uid,
                           const QString& pictures = QStringLiteral("signup-program")) {
    Program program;
    const QString error = program.start(backend, folder, display);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    Person person(display, folder, pictures);
    BackendClient client(backend);
    person.watch([&program] { return program.isRunning(); });
    const QString address = QStringLiteral("newcomer@example.com");
    const QString photoPath = folder + QStringLiteral("/me.png");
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
               countMatching(image, QRect(0, image.height() - 120, image.width(), 120), isWhite) >
                   2000;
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
        return countMatching(image, QRect(consent - QPoint(8, 8), QSize(17, 17)), isPurple) > 60;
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
    STEP(person.click(QPoint(codeField.left() + 40, codeField.center().y())) && person.type(code),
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
        backend.control().journal(QStringLiteral("/ApiService/VerifySignInWithEmail"));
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
        const QList<Run> boxes = boxesEndingAt(image, right, cover->to + 40, image.height() - 1);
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
    const QList<Run> avatarRow = columnRuns(*seen, cover->to + 12, 0, seen->width() / 2, isPurple);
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
    const QString picked =
        pickFileInDialog(program, person, photoPath, QStringLiteral("photo-file"));
    STEP(picked.isEmpty(), picked);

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
               countMatching(image, QRect(0, 0, image.width() / 2, image.height() / 2), isFace) >
                   300;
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
    const std::optional<GetUserWithHandleResponse> found = findByHandle(client, "new.comer");
    QVERIFY(found);
    QVERIFY2(found->success(), "the lower-cased ID finds no user");
    const PProfile& stored = found->user().defaultprofile();
    QCOMPARE(text(stored.handle()), QStringLiteral("new.comer"));
    QCOMPARE(text(stored.givenname()), QStringLiteral("Mina"));
    QCOMPARE(text(stored.familyname()), QStringLiteral("Kim"));
    QCOMPARE(text(stored.companyname()), QStringLiteral("Mavunt"));
    QVERIFY2(text(stored.thumbnailimgurl()).contains(QStringLiteral("-thumb.jpg")),
             stored.thumbnailimgurl().c_str());
    QVERIFY2(text(stored.profileimgurl()).contains(QStringLiteral(".jpg")),
             stored.profileimgurl().c_str());
    *uid = text(found->user().id());
    // Ended as a session's end or `kill` ends it; the restarts below come after this.
    program.terminate();
}
} // namespace
