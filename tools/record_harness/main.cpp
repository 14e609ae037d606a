// mavunt-record-harness: runs the recording engine headless, fed from a file, against a local
// backend. For the crash tests and for checking crash safety by hand:
//
//   mavunt-record-harness record --data-dir DIR --backend-port PORT --meeting ID
//                                --input FILE.wav [--speed N] [--message ID]
//                                [--max-seconds N] [--visibility private|shared]
//                                [--stop-from-stdin]
//   mavunt-record-harness recover --data-dir DIR --backend-port PORT
//
// Prints "message=<id>" once, then "fed_seconds=<s>" at least every 0.5 s of audio and
// "caption: <text>" for every final live-transcription chunk as it is stored (the stop's last ones
// included), each line flushed.
// When the input ends (or, with --stop-from-stdin, when a line "stop" comes on the standard input
// first) the recording is stopped as a user stops it: with --visibility, the tab it was stopped on
// is stored on its row first, as the program does; then it is finalised, converted and handed to
// the upload road, which gets at most 120 s (without a stored tab, as after a stop the engine
// makes by itself, it goes to the shared one); then it prints
// "sent message=<id> state=<row state> storage=<storage path> seconds=<probed Ogg length>" and
// exits 0 when the message was sent, 1 otherwise. When the engine stops the recording by itself
// first (its time limit, which --max-seconds shortens; the size cap; a full disk), it prints
// "stopped_by=engine" and then the same "sent ..." line for that stop, and exits the
// same way. It may be killed at any moment. The database in
// DIR is encrypted with the 32-byte key given in hex in MAVUNT_DB_KEY (a random one, and so a
// database nobody reads later, when it is not set).
//
// Both commands hold DIR's lock while they run; a second harness (or the program) on a DIR in use
// exits at once with exit code 2 and "mavunt-record-harness: the data folder DIR is in use by
// process N" on the standard error, without opening anything in it.
//
// "recover" does on DIR what a program start does after a crash: the recovery of interrupted
// recordings, then the upload road for audio messages whose stop was cut off after the recording
// was rebuilt; it waits for them (at most 120 s), prints the "sent ..." line of every audio
// message that was not uploaded before, and exits 0 when all of them are sent (1 otherwise, 3 on
// the time limit).
//
// For the crash tests, MAVUNT_HARNESS_PAUSE_AT stops "record" for good at one moment, after
// printing "paused: <moment>", so that the test kills it exactly there: "cut" (a checkpoint has
// just renamed the part into a segment), "convert" (the stop has merged the recording and is
// about to convert it), "upload" (the first progress report of the upload).
#include "harness_support.h"

#include "api/api_services.h"
#include "cloud/cloud_app.h"
#include "core/data_folder_lock.h"
#include "core/dot_env.h"
#include "core/logger.h"
#include "core/timer_source.h"
#include "db/app_settings.h"
#include "db/crypto_utils.h"
#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/realm_setup.h"
#include "db/schema/meeting_objects.h"
#include "db/schema/schema.h"
#include "db/secure_storage.h"
#include "local_backend.h"
#include "media/completion.h"
#include "media/meeting_utils.h"
#include "recording/file_audio_source.h"
#include "recording/meeting_recording_service.h"
#include "recording/stt_service.h"
#include "sync/meeting_message_sync_service.h"
#include "wait_for.h"
#include "wire/proto_utils.h"

#include "meeting.pb.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>
#include <QUuid>

#include <grpcpp/create_channel.h>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

using namespace mavunt;
using harness::fail;
using harness::printLine;

namespace {

// Time of the engine at `speed` times real time, so that checkpoints and the clock follow the
// audio fed in.
class ScaledTimers : public core::TimerSource {
public:
    ScaledTimers(std::shared_ptr<core::TimerSource> base, double speed)
        : m_base(std::move(base)), m_speed(speed) {}
    qint64 nowMs() const override { return qint64(double(m_base->nowMs()) * m_speed); }
    std::unique_ptr<Handle> every(std::chrono::milliseconds interval,
                                  std::function<void()> fn) override {
        return m_base->every(scaled(interval), std::move(fn));
    }
    std::unique_ptr<Handle> after(std::chrono::milliseconds delay,
                                  std::function<void()> fn) override {
        return m_base->after(scaled(delay), std::move(fn));
    }

private:
    std::chrono::milliseconds scaled(std::chrono::milliseconds ms) const {
        return std::chrono::milliseconds(std::max<qint64>(1, qint64(double(ms.count()) / m_speed)));
    }
    std::shared_ptr<core::TimerSource> m_base;
    double m_speed;
};

// The bearer metadata of the signed-in user's ID token.
QCoro::Task<core::Result<api::CallOptions>> bearerOptions(cloud::CloudAuth* auth,
                                                          std::chrono::milliseconds timeout) {
    auto token = auth->getIdToken(false);
    const core::Result<QString> idToken = co_await std::move(token);
    if (!idToken)
        co_return idToken.error();
    api::CallOptions options;
    options.metadata.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + *idToken);
    options.timeout = timeout;
    co_return options;
}

// Real FFmpeg; the final conversion of a stopped recording is the crash tests' moment "convert".
class PausingFFmpegRunner : public media::FFmpegRunner {
public:
    QCoro::Task<media::FFmpegSession> execute(QStringList arguments,
                                              std::chrono::milliseconds limit) override {
        const qsizetype input = arguments.indexOf(QStringLiteral("-i"));
        if (input >= 0 && input + 1 < arguments.size() &&
            arguments[input + 1].endsWith(QStringLiteral(".pcm")))
            harness::pauseIfAsked(QStringLiteral("convert"));
        auto running = m_real.execute(std::move(arguments), limit);
        co_return co_await running;
    }

private:
    media::ProcessFFmpegRunner m_real;
};

// How long the stop and the upload road together may take, in real time.
constexpr std::chrono::seconds kUploadRoadLimit{120};

// A real-time span as the engine's timers count it: they run at the feed's speed, so a limit
// handed to the engine is that many times longer in its time. The stop's work (merging,
// converting) takes real time whatever the speed.
std::chrono::milliseconds engineTime(std::chrono::milliseconds real, double speed) {
    return std::chrono::milliseconds(qint64(double(real.count()) * speed));
}

// Stops the recording as a user does (on the tab `tab` when one is given), waits for its
// hand-off to the upload road, reports it and ends the event loop with the exit code of the
// report.
QCoro::Task<void> stopAndReport(recording::MeetingRecordingService* service, db::DbServices* db,
                                QString messageId, QString tab, double speed) {
    QPointer<recording::MeetingRecordingService> owner(service);
    if (!tab.isEmpty()) {
        // The tab is stored on the row before the stop, as the program does: the hand-off sends
        // the row as it finds it. One that cannot be stored keeps the recording unsent, as the
        // program keeps it, and the report says so.
        auto storing = service->storeStopTab(messageId, tab);
        const core::Status stored = co_await storing;
        if (!owner)
            co_return;
        if (!stored)
            std::fprintf(stderr, "mavunt-record-harness: cannot store the tab: %s\n",
                         qPrintable(stored.error().toString()));
    }
    // The stop-and-wait gives the file as soon as it is finished; the finalize event comes once
    // the upload road is done with it.
    using Finalized = media::Completion<std::optional<QString>>;
    auto finalized = std::make_shared<Finalized>();
    QObject::connect(service, &recording::MeetingRecordingService::finalized, service,
                     [finalized](const std::optional<QString>& path) { finalized->set(path); });
    QTimer::singleShot(kUploadRoadLimit, service, [finalized] { finalized->set(std::nullopt); });
    auto stopping = service->stopRecordingAndWait(engineTime(kUploadRoadLimit, speed));
    const core::Result<QString> stopped = co_await stopping;
    std::optional<QString> ogg;
    if (stopped)
        ogg = stopped.value();
    if (!owner)
        co_return;
    auto handedOver = Finalized::wait(finalized);
    const std::optional<QString> finished = co_await handedOver;
    if (!owner)
        co_return;
    if (!finished)
        ogg.reset();
    QCoreApplication::exit(harness::reportSent(*db->realm, messageId, ogg));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the recording engine headless against a local backend.\n"
        "  record:  records --input into a new audio message of --meeting, stops as a user stops\n"
        "           at its end (or at a line \"stop\" on stdin with --stop-from-stdin) and hands\n"
        "           the recording to the upload road (at most 120 s).\n"
        "  recover: does on --data-dir what a program start does after a crash.\n"
        "\n"
        "Output lines (stdout, each flushed):\n"
        "  message=<id>              once, the audio message being recorded\n"
        "  fed_seconds=<s>           at least every 0.5 s of audio fed\n"
        "  caption: <text>           each final live caption as it is stored\n"
        "  paused: <moment>          with MAVUNT_HARNESS_PAUSE_AT=cut|convert|upload: stopped "
        "there\n"
        "  sent message=<id> state=<row state> storage=<path> seconds=<Ogg length>\n"
        "                            each message handed off (record: one; recover: every one)\n"
        "Exit code: 0 when the messages were sent, 1 otherwise, 3 when recover ran out of time.\n"
        "\n"
        "Environment:\n"
        "  MAVUNT_DB_KEY   the database key, 32 bytes as 64 hex digits; without it a random one,\n"
        "                  and so a database nobody can open later (set it to recover)."));
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("record or recover"));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QStringLiteral("Data folder"),
                                     QStringLiteral("DIR"));
    const QCommandLineOption port(QStringLiteral("backend-port"),
                                  QStringLiteral("Port of the local backend"),
                                  QStringLiteral("PORT"));
    const QCommandLineOption meeting(QStringLiteral("meeting"), QStringLiteral("Meeting id"),
                                     QStringLiteral("ID"));
    const QCommandLineOption input(QStringLiteral("input"),
                                   QStringLiteral("WAV (16-bit, 48 kHz, mono) or raw PCM"),
                                   QStringLiteral("FILE"));
    const QCommandLineOption speed(QStringLiteral("speed"), QStringLiteral("Times real time"),
                                   QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption message(QStringLiteral("message"),
                                     QStringLiteral("Message id (a new UUID when absent)"),
                                     QStringLiteral("ID"));
    const QCommandLineOption maxSeconds(QStringLiteral("max-seconds"),
                                        QStringLiteral("The engine's recording time limit"),
                                        QStringLiteral("N"));
    const QCommandLineOption visibility(
        QStringLiteral("visibility"),
        QStringLiteral("The tab the recording is stopped on: private or shared"),
        QStringLiteral("TAB"));
    const QCommandLineOption stopFromStdin(
        QStringLiteral("stop-from-stdin"),
        QStringLiteral("Stop as the user does at a line \"stop\" on the standard input"));
    parser.addOptions(
        {dataDir, port, meeting, input, speed, message, maxSeconds, visibility, stopFromStdin});
    parser.addHelpOption();
    parser.process(app);

    const QStringList command = parser.positionalArguments();
    const bool recovering = command == QStringList{QStringLiteral("recover")};
    if (command != QStringList{QStringLiteral("record")} && !recovering)
        return fail(QStringLiteral("the commands are \"record\" and \"recover\""));
    for (const auto* option : {&dataDir, &port, &meeting, &input}) {
        if (recovering && option != &dataDir && option != &port)
            continue;
        if (!parser.isSet(*option))
            return fail(QStringLiteral("--") + option->names().first() +
                        QStringLiteral(" is required"));
    }
    bool portOk = false;
    const int backendPort = parser.value(port).toInt(&portOk);
    bool speedOk = false;
    const double factor = parser.value(speed).toDouble(&speedOk);
    if (!portOk || backendPort <= 0 || backendPort > 65535)
        return fail(QStringLiteral("--backend-port must be a port number"));
    if (!speedOk || factor <= 0)
        return fail(QStringLiteral("--speed must be a positive number"));
    bool maxOk = true;
    const int maxRecordingSeconds =
        parser.isSet(maxSeconds) ? parser.value(maxSeconds).toInt(&maxOk) : 0;
    if (!maxOk || maxRecordingSeconds < 0)
        return fail(QStringLiteral("--max-seconds must be a whole number of seconds"));
    QString tab;
    if (parser.isSet(visibility)) {
        const QString chosen = parser.value(visibility);
        if (chosen == QLatin1String("private"))
            tab = wire::enumName(PMeetingMessage::EVT_PRIVATE);
        else if (chosen == QLatin1String("shared"))
            tab = wire::enumName(PMeetingMessage::EVT_SHARED);
        else
            return fail(QStringLiteral("--visibility must be private or shared"));
    }
    if (recovering)
        return harness::recover(QDir(parser.value(dataDir)).absolutePath(), backendPort);
    const QString meetingId = parser.value(meeting);
    const QString messageId = parser.isSet(message)
                                  ? parser.value(message)
                                  : QUuid::createUuid().toString(QUuid::WithoutBraces);

    const auto pcm = recording::FileAudioSource::loadPcm(parser.value(input));
    if (!pcm)
        return fail(pcm.error().toString());

    // The database of the data folder.
    const QString dir = QDir(parser.value(dataDir)).absolutePath();
    if (!QDir().mkpath(dir))
        return fail(QStringLiteral("cannot create ") + dir);
    // Held to the end: a second harness or program on the folder would take this recording for
    // an interrupted one.
    const auto folder = core::DataFolderLock::acquire(dir);
    if (!folder)
        return fail(folder.error().message);
    // The database part of the composition root: the harness needs no more of it.
    db::DbServices dbServices;
    if (const core::Status opened = harness::openDatabase(dbServices, dir); !opened)
        return fail(QStringLiteral("cannot open the database: ") + opened.error().toString());

    // Sign in as the test user and make sure the meeting exists.
    const QString uid = harness::kUid;
    const auto signedIn = harness::signIn(backendPort, dir);
    if (!signedIn)
        return fail(signedIn.error().toString());
    const std::shared_ptr<cloud::CloudApp> cloudApp = signedIn.value();
    testing::ControlClient control(grpc::CreateChannel("127.0.0.1:" + std::to_string(backendPort),
                                                       grpc::InsecureChannelCredentials()));
    const QString meetingPath = QStringLiteral("meeting/") + meetingId;
    if (!control.writeDocument(meetingPath, cloud::WriteMode::Update, {})) {
        const auto created =
            control.writeDocument(meetingPath, cloud::WriteMode::Set,
                                  {{QStringLiteral("hostUserId"), uid},
                                   {QStringLiteral("participantIds"), QStringList{uid}},
                                   {QStringLiteral("status"), QStringLiteral("EMS_IN_PROGRESS")},
                                   {QStringLiteral("title"), QStringLiteral("Recording harness")},
                                   {QStringLiteral("createdAt"), core::DocValue::serverTimestamp()},
                                   {QStringLiteral("startAt"), core::DocValue::serverTimestamp()}});
        if (!created)
            return fail(QStringLiteral("cannot create the meeting: ") + created.error().toString());
    }

    // Where the finished recording goes.
    dbServices.appSettings.init(dir + QStringLiteral("/settings.json"));
    harness::MessageLayer messages(dbServices, cloudApp, dir + QStringLiteral("/documents"),
                                   backendPort);
    if (!messages.isReady())
        return fail(QStringLiteral("the API's channels were not built"));

    // The engine, fed from the file.
    auto timers = std::make_shared<ScaledTimers>(core::TimerSource::system(), factor);
    recording::FileAudioSource* source = nullptr;
    recording::MeetingRecordingService::Dependencies deps;
    deps.timers = timers;
    deps.documentsDir = dir + QStringLiteral("/documents");
    deps.currentUserId = [uid] { return uid; };
    deps.audioSources = [&]() -> std::unique_ptr<recording::AudioSource> {
        recording::FileAudioSource::Options sourceOptions;
        // The timers already run at the feed's speed.
        sourceOptions.speed = 1.0;
        sourceOptions.bufferSizes = {4800};
        auto made =
            std::make_unique<recording::FileAudioSource>(pcm.value(), timers, sourceOptions);
        source = made.get();
        return made;
    };
    deps.documentStore = [cloudApp] { return cloudApp->firestore(); };
    deps.uploadAndSend = messages.recordingRoad();
    deps.uploadRecovered = messages.recoveredRoad();
    deps.ffmpeg = std::make_shared<PausingFFmpegRunner>();
    recording::MeetingRecordingService service(dbServices, std::move(deps));
    testing::waitTask(service.init());
    QObject::connect(&service, &recording::MeetingRecordingService::segmentCut,
                     [] { harness::pauseIfAsked(QStringLiteral("cut")); });

    // Live captions from the backend's recogniser, as the signed-in user.
    recording::STTService::Dependencies sttDeps;
    sttDeps.timers = timers;
    sttDeps.callOptions = [auth = cloudApp->auth()](std::chrono::milliseconds timeout) {
        return bearerOptions(auth, timeout);
    };
    sttDeps.endpointSources = [backendPort] {
        recording::SttEndpointSources sources;
        sources.settingsHost = QStringLiteral("127.0.0.1");
        sources.settingsPort = backendPort;
        return sources;
    };
    auto stt = std::make_unique<recording::STTService>(std::move(sttDeps));
    service.setSpeechToText(stt.get());
    QObject::connect(&service, &recording::MeetingRecordingService::liveChunkStored,
                     [](const QString&, const QString& text) {
                         printLine(QStringLiteral("caption: ") + text.simplified());
                     });

    const auto started = testing::waitTask(
        service.startRecording(meetingId, QString(messageId.constData(), messageId.size()),
                               dir + QStringLiteral("/documents")));
    if (!started)
        return fail(QStringLiteral("cannot start: ") + started.error().toString());
    printLine(QStringLiteral("message=") + messageId);
    if (maxRecordingSeconds > 0)
        service.maxRecordingSeconds.set(maxRecordingSeconds);

    // Reports at least every 0.5 s of audio (the timers run at the feed's speed).
    const qint64 reportMs = 250;
    std::optional<QCoro::Task<void>> stopTask;
    qint64 lastReported = -1;
    bool stopping = false;
    const auto stopAsTheUser = [&] {
        if (stopping)
            return;
        stopping = true;
        stopTask.emplace(stopAndReport(&service, &dbServices, messageId, tab, factor));
    };
    auto report = timers->every(std::chrono::milliseconds(reportMs), [&] {
        if (!source)
            return;
        const qint64 fed = source->fedBytes();
        if (fed != lastReported) {
            lastReported = fed;
            printLine(QStringLiteral("fed_seconds=") +
                      QString::number(double(fed) / recording::kBytesPerSecond, 'f', 3));
        }
        if (source->atEnd())
            stopAsTheUser();
    });
    // The test's stop button: a line "stop" on the standard input. Anything else is ignored, and
    // the end of the input stops nothing (a harness started with nothing to read goes on).
    std::unique_ptr<QSocketNotifier> stdinReader;
    QByteArray typed;
    if (parser.isSet(stopFromStdin)) {
        stdinReader = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(stdinReader.get(), &QSocketNotifier::activated, &service, [&] {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                return;
            if (got <= 0) {
                stdinReader->setEnabled(false);
                return;
            }
            typed.append(buffer, got);
            qsizetype newline;
            while ((newline = typed.indexOf('\n')) >= 0) {
                const QByteArray line = typed.left(newline).trimmed();
                typed.remove(0, newline + 1);
                if (line == "stop")
                    stopAsTheUser();
            }
            // A line is a word: a longer one is nobody's command.
            if (typed.size() > 64)
                typed.clear();
        });
    }
    // A stop the engine makes by itself ends the run too, with the report of that stop; its
    // finalize event comes once the upload road is done with the file.
    QObject::connect(&service, &recording::MeetingRecordingService::finalized, &service,
                     [&](const std::optional<QString>& ogg) {
                         if (stopping)
                             return;
                         stopping = true;
                         printLine(QStringLiteral("stopped_by=engine"));
                         QCoreApplication::exit(
                             harness::reportSent(*dbServices.realm, messageId, ogg));
                     });
    const int result = app.exec();
    report.reset();
    // A stream the stop stopped waiting for still hands its last captions on (the recogniser's
    // second pass of the last sentence, on a busy machine): they are the recording's too, so the
    // run ends once that stream has ended, as it does by itself within its own limit.
    QEventLoop lateCaptions;
    QTimer lateCheck;
    QObject::connect(&lateCheck, &QTimer::timeout, &lateCaptions, [&] {
        if (stt->lateCalls() == 0)
            lateCaptions.quit();
    });
    lateCheck.start(std::chrono::milliseconds(50));
    if (stt->lateCalls() > 0)
        lateCaptions.exec();
    lateCheck.stop();
    testing::waitTask(service.onClose());
    // The speech service cancels its streams as it goes; their last reports and the release of
    // their channel arrive on the event loop, which gets a moment to take them while the
    // application object still exists.
    service.setSpeechToText(nullptr);
    stt.reset();
    QEventLoop drain;
    QTimer::singleShot(std::chrono::milliseconds(200), &drain, &QEventLoop::quit);
    drain.exec();
    dbServices.realm.reset();
    return result;
}
