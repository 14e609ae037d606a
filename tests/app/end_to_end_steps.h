#pragma once

// What the end-to-end runs of the real program share: the speech a microphone hears, the
// recording harness, the openers of links, the backend's view of what the program did, and
// waiting for the window's controls.
#include "end_to_end_pictures.h"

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
#include <QTime>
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
        // A microphone in a quiet room once the speech is over: on a loaded machine a test can
        // outlast its speech, and a device that stops sending is a fault the program reports.
        m_feeder =
            std::make_unique<PipeFeeder>(m_pulse.pipe(), speech, PipeFeeder::AfterEnd::KeepSilent);
        if (!m_feeder->isOpen())
            return QStringLiteral("cannot open the microphone's pipe");
        m_feeder->start();
        return {};
    }
    // Seconds of speech the sound server left unread and the microphone dropped so far; a
    // starved sound server loses them before the program could record them.
    double droppedSeconds() const { return m_feeder ? m_feeder->droppedSeconds() : 0; }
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

// The requests of one method the backend was sent so far, parsed.
template <class Request> QList<Request> sentRequests(LocalBackend& backend, const QString& method) {
    QList<Request> found;
    const auto calls = backend.control().journal(method);
    for (const cloud::JournalEntry& entry : calls ? *calls : QList<cloud::JournalEntry>()) {
        Request request;
        if (request.ParseFromString(entry.request()))
            found.append(request);
    }
    return found;
}

// Clicks a control once it shows; false when it did not come or the click failed.
inline bool clickControl(Program& program, Person& person, const QString& name,
                         const std::function<bool(const Control&)>& fits = {}) {
    const std::optional<Control> found = waitForControl(program, person, name, fits);
    return found && person.click(found->rect.center());
}

// When the program logged a line holding the fragment first, in milliseconds of its day
// ("HH:mm:ss.zzz" at the line's start); -1 when it did not.
inline qint64 loggedAt(const QString& log, const QString& fragment) {
    const qsizetype at = log.indexOf(fragment);
    if (at < 0)
        return -1;
    const qsizetype start = log.lastIndexOf(QLatin1Char('\n'), at) + 1;
    const QTime time = QTime::fromString(log.mid(start, 12), QStringLiteral("HH:mm:ss.zzz"));
    return time.isValid() ? time.msecsSinceStartOfDay() : -1;
}

// How long a recording ran by the program's own log, from the message's creation to the stop,
// in seconds; negative when the log does not tell.
inline double recordedSeconds(const QString& log, const QString& messageId) {
    const qint64 began =
        loggedAt(log, QStringLiteral("Created or updated RMeetingMessage id=") + messageId);
    const qint64 stopped = loggedAt(log, QStringLiteral("[STOP] entry"));
    if (began < 0 || stopped <= began)
        return -1;
    return double(stopped - began) / 1000;
}

// Whether a sent length fits what was recorded. The sent length is the audio's: nothing of what
// was recorded may be missing, and what waited in the test's pipe and its feeder before the
// start (up to about two seconds) may come in besides.
inline bool sentLengthFits(int sentSeconds, double recorded) {
    return recorded > 0 && sentSeconds >= recorded - 1.5 && sentSeconds <= recorded + 3;
}

} // namespace
