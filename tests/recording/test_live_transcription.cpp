// Live transcription against the local backend: the stream client's rules (configuration first,
// the handshake, the channel's endpoint and transport), the recording service's connection
// states, reconnections and chunk rows in virtual time, and the downsampler.
#include "recording_rig.h"
#include "stt_rig.h"
#include "support/wait_for.h"

#include "core/error_code.h"
#include "db/queries/chunk_queries.h"
#include "recording/live_captions.h"
#include "recording/pcm_downsampler.h"
#include "recording/stt_service.h"

#include "cloud/test_control.pb.h"
#include "stt.pb.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <google/protobuf/util/time_util.h>

using namespace mavunt;
using namespace mavunt::testing;
using recording::STTConnectionState;

namespace {

const QString kStreamMethod = QStringLiteral("/STTService/StreamTranscribe");
const QString kMeeting = QStringLiteral("live-meeting");

QByteArray samples(const std::vector<qint16>& values) {
    QByteArray out(qsizetype(values.size()) * 2, Qt::Uninitialized);
    for (size_t i = 0; i < values.size(); ++i)
        qToLittleEndian(values[i], out.data() + 2 * i);
    return out;
}

std::vector<qint16> toSamples(const QByteArray& bytes) {
    std::vector<qint16> out(size_t(bytes.size() / 2));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i);
    return out;
}

// Moves virtual time in steps of 100 ms, letting the event loop run after each.
void step(VirtualTimers& timers, qint64 ms) {
    for (qint64 done = 0; done < ms; done += 100) {
        timers.advance(std::min<qint64>(100, ms - done));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
}

QCoro::Task<core::Result<api::CallOptions>> failingOptions(std::shared_ptr<QList<qint64>> calls,
                                                           std::shared_ptr<VirtualTimers> timers) {
    calls->append(timers->nowMs());
    co_return core::Error::make(core::errc::kUnauthenticated, QStringLiteral("no token"));
}

QCoro::Task<core::Result<api::CallOptions>>
optionsWhenReleased(std::shared_ptr<media::Completion<bool>> release, QString token,
                    std::chrono::milliseconds timeout) {
    auto released = media::Completion<bool>::wait(release);
    co_await released;
    auto options = SttBackend::bearerOptions(token, timeout);
    co_return co_await std::move(options);
}

StreamTranscribeResponse chunkResponse(const QString& id, const QString& text, bool isFinal,
                                       const QString& messageId, qint64 createdAtMs, double start) {
    StreamTranscribeResponse response;
    PLiveTranscriptionChunk* chunk = response.mutable_chunk();
    chunk->set_id(id.toStdString());
    chunk->set_text(text.toStdString());
    chunk->set_isfinal(isFinal);
    chunk->set_meetingmessageid(messageId.toStdString());
    chunk->set_startduration(float(start));
    *chunk->mutable_createdat() =
        google::protobuf::util::TimeUtil::MillisecondsToTimestamp(createdAtMs);
    return response;
}

// Real FFmpeg that first lets the test look at the moment a recording's conversion begins.
class NotingRunner : public SpyRunner {
public:
    std::function<void()> onConversion;

    QCoro::Task<media::FFmpegSession> execute(QStringList arguments,
                                              std::chrono::milliseconds limit) override {
        const qsizetype at = arguments.indexOf(QStringLiteral("-i"));
        if (onConversion && at >= 0 && at + 1 < arguments.size() &&
            arguments[at + 1].endsWith(QStringLiteral(".pcm")))
            onConversion();
        auto running = SpyRunner::execute(std::move(arguments), limit);
        co_return co_await running;
    }
};

// The samples times a factor, rounded.
QByteArray scaled(const QByteArray& pcm, double factor) {
    auto values = toSamples(pcm);
    for (qint16& value : values)
        value = qint16(std::lround(value * factor));
    return samples(values);
}

// Stops the recording in a task of its own; `stopped` turns true once the stop is through.
QCoro::Task<void> stopInBackground(recording::MeetingRecordingService* service, bool* stopped) {
    auto stopping = service->stopRecording();
    co_await stopping;
    *stopped = true;
}

bool speechToolsMissing() {
    return QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() ||
           QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty();
}

} // namespace

class TestLiveTranscription : public QObject {
    Q_OBJECT

    db::DbServices m_dbServices;
    SttBackend m_stt;

    // A recording of the meeting with a stream client of this backend, in virtual time.
    struct LiveRig {
        LiveRig(db::DbServices& db, SttBackend& backend,
                std::function<void(recording::STTService::Dependencies&)> change = {},
                QByteArray audio = varyingSignal(120.0),
                const RecordingRig::Configure& configure = {})
            : rig(db, std::move(audio), {}, {}, configure) {
            auto deps = backend.dependencies(rig.timers);
            if (change)
                change(deps);
            stt = std::make_unique<recording::STTService>(std::move(deps));
            rig.service->setSpeechToText(stt.get());
        }
        ~LiveRig() {
            if (rig.service->isRecording())
                waitTask(rig.service->stopRecording());
        }
        recording::MeetingRecordingService& service() { return *rig.service; }
        RecordingRig rig;
        std::unique_ptr<recording::STTService> stt;
    };

private slots:
    void initTestCase() {
        const QString error = m_stt.start();
        if (!error.isEmpty())
            QFAIL(qPrintable(QStringLiteral("The local backend did not start: ") + error));
        QVERIFY(m_stt.createMeeting(kMeeting));
    }

    // ---- the downsampler

    void downsamplerKeepsAConstantSignal_data() {
        QTest::addColumn<int>("value");
        QTest::newRow("zero") << 0;
        QTest::newRow("positive") << 1000;
        QTest::newRow("negative") << -1234;
        // The weights sum to 12: full scale comes out unclamped.
        QTest::newRow("full scale up") << 32767;
        QTest::newRow("full scale down") << -32768;
    }
    void downsamplerKeepsAConstantSignal() {
        QFETCH(int, value);
        recording::PcmDownsampler downsampler;
        const auto out =
            toSamples(downsampler.process(samples(std::vector<qint16>(9600, qint16(value)))));
        QCOMPARE(int(out.size()), 3199);
        for (const qint16 sample : out)
            QCOMPARE(int(sample), value);
    }

    // One sample out per three in, whatever the buffer split; 4800 then 4800 gives 1599 and
    // 1600 as the window at 4797 needs the second buffer.
    void downsamplerIsTheSameOverAnySplit_data() {
        QTest::addColumn<int>("split");
        for (const int split : {1, 2, 4799, 4800, 4801})
            QTest::newRow(qPrintable(QString::number(split))) << split;
    }
    void downsamplerIsTheSameOverAnySplit() {
        QFETCH(int, split);
        const QByteArray input = varyingSignal(0.2);
        QCOMPARE(input.size(), 9600 * 2);
        recording::PcmDownsampler whole;
        const QByteArray expected = whole.process(input);
        QCOMPARE(expected.size(), 3199 * 2);

        recording::PcmDownsampler parts;
        const QByteArray first = parts.process(input.left(split * 2));
        const QByteArray second = parts.process(input.mid(split * 2));
        QCOMPARE(first + second, expected);
        if (split == 4800) {
            QCOMPARE(first.size(), 1599 * 2);
            QCOMPARE(second.size(), 1600 * 2);
        }
        // Over a long run the output keeps exactly a third of the input.
        recording::PcmDownsampler stream;
        qint64 out = 0;
        for (int i = 0; i < 100; ++i)
            out += stream.process(input.left(split * 2 % 9600 + 2)).size() / 2;
        const qint64 in = 100LL * (split * 2 % 9600 + 2) / 2;
        QVERIFY2(std::abs(out - in / 3) <= 2,
                 qPrintable(QStringLiteral("%1 from %2").arg(out).arg(in)));
    }

    // ---- the channel

    void endpointFollowsItsSources_data() {
        QTest::addColumn<QVariant>("settingsHost");
        QTest::addColumn<QVariant>("settingsPort");
        QTest::addColumn<QVariant>("envHost");
        QTest::addColumn<QVariant>("envPort");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        const QVariant none;
        QTest::newRow("settings first")
            << QVariant("s.example.com") << QVariant(1234) << QVariant("e.example.com")
            << QVariant("99") << "s.example.com" << 1234;
        QTest::newRow("environment next") << none << none << QVariant("e.example.com")
                                          << QVariant("6000") << "e.example.com" << 6000;
        QTest::newRow("main host last")
            << none << none << none << none << "main.example.com" << 50053;
        QTest::newRow("port not a number")
            << none << none << none << QVariant("fifty") << "main.example.com" << 50053;
        QTest::newRow("setting port over environment")
            << none << QVariant(7000) << none << QVariant("6000") << "main.example.com" << 7000;
        QTest::newRow("empty setting kept")
            << QVariant("") << none << QVariant("e.example.com") << none << "" << 50053;
    }
    void endpointFollowsItsSources() {
        QFETCH(QVariant, settingsHost);
        QFETCH(QVariant, settingsPort);
        QFETCH(QVariant, envHost);
        QFETCH(QVariant, envPort);
        QFETCH(QString, host);
        QFETCH(int, port);
        recording::SttEndpointSources sources;
        if (settingsHost.isValid())
            sources.settingsHost = settingsHost.toString();
        if (settingsPort.isValid())
            sources.settingsPort = settingsPort.toInt();
        if (envHost.isValid())
            sources.envHost = envHost.toString();
        if (envPort.isValid())
            sources.envPort = envPort.toString();
        sources.mainHost = QStringLiteral("main.example.com");
        const api::Endpoint endpoint = recording::STTService::resolveEndpoint(sources);
        QCOMPARE(endpoint.host, host);
        QCOMPARE(endpoint.port, port);
    }

    // The bearer token goes in clear only to hosts that are plainly local or private.
    void transportByParsedHost_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("plaintext");
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("under .localhost") << "stt.localhost" << true;
        QTest::newRow("loopback") << "127.0.0.1" << true;
        QTest::newRow("IPv6 loopback") << "[::1]" << true;
        QTest::newRow("192.168.1.5") << "192.168.1.5" << true;
        QTest::newRow("10.0.0.2") << "10.0.0.2" << true;
        QTest::newRow("172.16.0.1") << "172.16.0.1" << false;
        QTest::newRow("name starting 10.") << "10.example.com" << false;
        QTest::newRow("name starting localhost") << "localhost.example.com" << false;
        QTest::newRow("name starting 192.") << "192.168.example.com" << false;
        QTest::newRow("public 192.") << "192.0.2.10" << false;
        QTest::newRow("public host") << "stt.mavunt.app" << false;
    }
    void transportByParsedHost() {
        QFETCH(QString, host);
        QFETCH(bool, plaintext);
        QCOMPARE(recording::STTService::isPlaintextHost(host), plaintext);
    }

    // ---- the stream client

    void configurationGoesFirstEvenWithAudioQueuedEarly() {
        QVERIFY(m_stt.backend->control().clearJournal());
        auto timers = std::make_shared<VirtualTimers>();
        auto release = std::make_shared<media::Completion<bool>>();
        auto deps = m_stt.dependencies(timers);
        deps.callOptions = [release, token = m_stt.token](std::chrono::milliseconds timeout) {
            return optionsWhenReleased(release, token, timeout);
        };
        recording::STTService client(std::move(deps));
        int connected = 0;
        int errors = 0;
        recording::SttStreamCallbacks callbacks;
        callbacks.onConnected = [&] { ++connected; };
        callbacks.onError = [&] { ++errors; };
        auto start = client.startStreamTranscribe(kMeeting, QStringLiteral("early-msg"), callbacks);
        // The call options are still on their way; the microphone already delivers.
        QVERIFY(client.isStreaming());
        for (int i = 0; i < 5; ++i)
            client.sendAudioData(varyingSignal(0.1));
        QCOMPARE(connected, 0);
        release->set(true);
        // At the open and at the first answer.
        QTRY_COMPARE_WITH_TIMEOUT(connected, 2, kRealWorkWaitMs);
        QCOMPARE(errors, 0);
        QVERIFY(client.sentAudioBytes() > 0);

        const auto journal = m_stt.backend->control().journal(kStreamMethod);
        QVERIFY(journal && !journal->isEmpty());
        StreamTranscribeRequest first;
        QVERIFY(first.ParseFromString(journal->last().request()));
        QCOMPARE(first.meetingid(), kMeeting.toStdString());
        QCOMPARE(first.meetingmessageid(), std::string("early-msg"));
        QVERIFY(!first.has_chunkdata());
        waitTask(client.stopStreamTranscribe());
        QVERIFY(!client.isStreaming());
        // A stop before the ten seconds are up keeps the handshake watch quiet.
        timers->advance(20000);
        QCoreApplication::processEvents();
        QCOMPARE(errors, 0);
    }

    void emptyMeetingIdFailsWithoutACall() {
        auto timers = std::make_shared<VirtualTimers>();
        recording::STTService client(m_stt.dependencies(timers));
        int errors = 0;
        recording::SttStreamCallbacks callbacks;
        callbacks.onError = [&] { ++errors; };
        const core::Status started =
            waitTask(client.startStreamTranscribe(QString(), std::nullopt, callbacks));
        QVERIFY(!started.ok());
        QCOMPARE(errors, 1);
        QVERIFY(!client.isStreaming());
        QVERIFY(!client.hasChannel());
    }

    void languagesComeFromTheServiceOrFallBack() {
        auto timers = std::make_shared<VirtualTimers>();
        recording::STTService client(m_stt.dependencies(timers));
        QCOMPARE(waitTask(client.getSupportedLanguages()), QStringList{QStringLiteral("en")});

        auto calls = std::make_shared<QList<qint64>>();
        auto deps = m_stt.dependencies(timers);
        deps.callOptions = [calls, timers](std::chrono::milliseconds) {
            return failingOptions(calls, timers);
        };
        recording::STTService failing(std::move(deps));
        QCOMPARE(waitTask(failing.getSupportedLanguages()),
                 (QStringList{QStringLiteral("en"), QStringLiteral("ko")}));
    }

    // ---- live transcription in the recording service

    void silentServerFailsAtTenSecondsThenReconnects() {
        cloud::Script silent;
        silent.set_method(kStreamMethod.toStdString());
        silent.set_times(1);
        QVERIFY(m_stt.backend->control().script(silent));

        LiveRig live(m_dbServices, m_stt);
        auto& service = live.service();
        QVERIFY(waitTask(service.startRecording(kMeeting, QStringLiteral("silent-msg"), {})).ok());
        QCOMPARE(service.sttConnectionState(), STTConnectionState::connecting);
        QCOMPARE(service.sttStatusMessage(), QStringLiteral("Connecting to STT Server..."));
        QVERIFY(service.isRealTimeTranscribing());
        // Connected as soon as the call is open, before the service says a word.
        QTRY_COMPARE_WITH_TIMEOUT(service.sttConnectionState(), STTConnectionState::connected,
                                  kRealWorkWaitMs);
        QCOMPARE(service.sttStatusMessage(), QString());
        QCOMPARE(service.supportedLanguages().size(), 1);

        step(*live.rig.timers, 9900);
        QCOMPARE(service.sttConnectionState(), STTConnectionState::connected);
        step(*live.rig.timers, 200);
        QCOMPARE(service.sttConnectionState(), STTConnectionState::disconnected);
        QCOMPARE(service.sttStatusMessage(), QStringLiteral("Failed to connect to STT server"));
        QVERIFY(!service.isRealTimeTranscribing());

        // The recording goes on while the stream is down; the next 3-second tick reconnects.
        QStringList statuses;
        service.sttStatusMessage.subscribe(&service,
                                           [&statuses](const QString& text) { statuses << text; });
        const qint64 writtenAtDrop = service.stats().writtenBytes;
        step(*live.rig.timers, 2800);
        QVERIFY2(service.stats().writtenBytes - writtenAtDrop > 2 * recording::kBytesPerSecond,
                 qPrintable(QString::number(service.stats().writtenBytes - writtenAtDrop)));
        QCOMPARE(statuses, QStringList());
        step(*live.rig.timers, 200);
        QVERIFY(!statuses.isEmpty());
        QCOMPARE(statuses.first(),
                 QStringLiteral("Reconnecting... (Attempt 1)\nRecording continues"));
        QVERIFY(QFileInfo(service.partPath()).size() > 0);
        // The recogniser answers the second stream.
        QTRY_COMPARE_WITH_TIMEOUT(service.sttConnectionState(), STTConnectionState::connected,
                                  kRealWorkWaitMs);
        QCOMPARE(service.sttStatusMessage(), QString());
        QCOMPARE(service.sttRetryCount(), 0);
    }

    // Every start fails: five attempts, each waiting up to 10 s for a connection and then 1, 2,
    // 4, 8 and 10 s; then the status says so.
    void manualReconnectGivesUpAfterFiveAttempts() {
        auto calls = std::make_shared<QList<qint64>>();
        std::shared_ptr<VirtualTimers> timers;
        LiveRig live(m_dbServices, m_stt, [&](recording::STTService::Dependencies& deps) {
            timers = std::static_pointer_cast<VirtualTimers>(deps.timers);
            deps.callOptions = [calls, timers](std::chrono::milliseconds) {
                return failingOptions(calls, timers);
            };
        });
        auto& service = live.service();
        QVERIFY(waitTask(service.startRecording(kMeeting, QStringLiteral("manual-msg"), {})).ok());
        // The stream could not even be launched (no call options): the recording goes on.
        QTRY_COMPARE_WITH_TIMEOUT(
            service.sttStatusMessage(),
            QStringLiteral("Transcription connection failed. Recording continues."),
            kRealWorkWaitMs);
        // Paused, so the automatic ticks stay out of the way.
        service.pauseRecording();
        QCOMPARE(service.sttConnectionState(), STTConnectionState::disconnected);
        calls->clear();

        const qint64 begin = timers->nowMs();
        std::optional<QString> statusAtEnd;
        auto manual = [](recording::MeetingRecordingService* service,
                         std::optional<QString>* statusAtEnd) -> QCoro::Task<void> {
            auto reconnect = service->manualReconnectStt();
            co_await reconnect;
            *statusAtEnd = service->sttStatusMessage();
        }(&service, &statusAtEnd);
        QCoreApplication::processEvents();
        for (int i = 0; i < 900 && !statusAtEnd; ++i)
            step(*timers, 100);
        QVERIFY(statusAtEnd.has_value());
        QCOMPARE(*statusAtEnd, QStringLiteral("Transcription unavailable. Recording "
                                              "continues.\nTouch to reconnect."));
        QCOMPARE(service.sttConnectionState(), STTConnectionState::disconnected);
        QList<qint64> offsets;
        for (const qint64 at : *calls)
            offsets.append((at - begin + 50) / 1000);
        QCOMPARE(offsets, (QList<qint64>{0, 11, 23, 37, 55}));
        QVERIFY(timers->nowMs() - begin >= 75000);
    }

    void manualReconnectWhileConnectedDoesNothing() {
        LiveRig live(m_dbServices, m_stt);
        auto& service = live.service();
        QVERIFY(waitTask(service.startRecording(kMeeting, QStringLiteral("steady-msg"), {})).ok());
        QTRY_COMPARE_WITH_TIMEOUT(service.sttConnectionState(), STTConnectionState::connected,
                                  kRealWorkWaitMs);
        QVERIFY(live.stt->isStreaming());
        waitTask(service.manualReconnectStt());
        QCOMPARE(service.sttConnectionState(), STTConnectionState::connected);
        QVERIFY(live.stt->isStreaming());
    }

    // Chunks as rows: the interim one replaced by its final, a repeated final kept once, and the
    // transcript joined by createdAt: within 3 whole seconds a space, else a blank line.
    void chunksBecomeRowsAndOneTranscript() {
        const QString message = QStringLiteral("chunks-msg");
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
        cloud::Script given;
        given.set_method(kStreamMethod.toStdString());
        given.set_times(1);
        const QList<StreamTranscribeResponse> responses{
            chunkResponse("c1", "hello", false, message, t0, 0),
            chunkResponse("c1", "hello there", true, message, t0, 0),
            chunkResponse("c1", "hello there", true, message, t0, 0),
            chunkResponse("c2", "general", true, message, t0 + 2900, 3),
            chunkResponse("c3", "a new day", true, message, t0 + 6900, 7),
            chunkResponse("c4", "ends", true, message, t0 + 10890, 11),
            chunkResponse("c5", "still", false, message, t0 + 12000, 12),
        };
        for (const auto& response : responses)
            given.add_responses(response.SerializeAsString());
        QVERIFY(m_stt.backend->control().script(given));

        LiveRig live(m_dbServices, m_stt);
        auto& service = live.service();
        QSignalSpy stored(&service, &recording::MeetingRecordingService::liveChunkStored);
        QVERIFY(waitTask(service.startRecording(kMeeting, message, {})).ok());
        QTRY_COMPARE_WITH_TIMEOUT(service.transcriptText(),
                                  QStringLiteral("hello there general\n\na new day ends still"),
                                  kRealWorkWaitMs);
        live.rig.settle();
        const auto rows =
            m_dbServices.realm->objects(db::queries::chunksOfRecording(kMeeting, message));
        QCOMPARE(int(rows.size()), 5);
        for (const auto& row : rows) {
            QCOMPARE(row.meetingId, kMeeting);
            QCOMPARE(row.isFinal, row.id != QStringLiteral("c5"));
        }
        QCOMPARE(rows.front().text, QStringLiteral("hello there"));
        QCOMPARE(stored.count(), 4);

        // The stop makes the last caption final: nothing will replace it once the audio ended.
        waitTask(service.stopRecording());
        live.rig.settle();
        QVERIFY(m_dbServices.realm
                    ->find<db::RLiveTranscriptionChunk>(db::PrimaryKey(QStringLiteral("c5")))
                    ->isFinal);
        QCOMPARE(stored.count(), 5);
        QCOMPARE(stored.last().value(0).toString(), QStringLiteral("c5"));
        QVERIFY(waitTask(service.startRecording(kMeeting, QStringLiteral("next-msg"), {})).ok());
        QCOMPARE(service.transcriptText(), QString());
    }

    // A stream that ends while its recording goes on (refused by the service, ended by it, or
    // cut for a pause): the service keeps the caption it last showed as that utterance's final,
    // and so does this side, at once, so what the host reads and asks about is what the other
    // participants read. The recording goes on, and so do its captions.
    void aStreamThatEndsEarlyClosesItsCaptions_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("refused") << QStringLiteral("refused");
        QTest::newRow("ended") << QStringLiteral("ended");
        QTest::newRow("paused") << QStringLiteral("paused");
    }
    void aStreamThatEndsEarlyClosesItsCaptions() {
        QFETCH(QString, how);
        const QString message = QStringLiteral("early-end-") + how;
        const QString chunkId = QStringLiteral("open-") + how;
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
        cloud::Script given;
        given.set_method(kStreamMethod.toStdString());
        given.set_times(1);
        given.add_responses(
            chunkResponse(QStringLiteral("done-") + how, "the plan", true, message, t0, 0)
                .SerializeAsString());
        given.add_responses(chunkResponse(chunkId, "the budget is", false, message, t0 + 1000, 1)
                                .SerializeAsString());
        if (how == QStringLiteral("refused")) {
            given.set_status_code(grpc::StatusCode::RESOURCE_EXHAUSTED);
            given.set_status_message("recognition has fallen 10 s behind the audio");
        }
        given.set_close_stream(how != QStringLiteral("paused"));
        QVERIFY(m_stt.backend->control().script(given));

        LiveRig live(m_dbServices, m_stt);
        auto& service = live.service();
        QSignalSpy stored(&service, &recording::MeetingRecordingService::liveChunkStored);
        QVERIFY(waitTask(service.startRecording(kMeeting, message, {})).ok());
        const auto row = [&] {
            return m_dbServices.realm->find<db::RLiveTranscriptionChunk>(db::PrimaryKey(chunkId));
        };
        QTRY_VERIFY_WITH_TIMEOUT(row().has_value(), kRealWorkWaitMs);
        if (how == QStringLiteral("paused"))
            service.pauseRecording();
        QTRY_VERIFY_WITH_TIMEOUT(row()->isFinal, kRealWorkWaitMs);
        QCOMPARE(row()->text, QStringLiteral("the budget is"));
        QCOMPARE(row()->meetingMessageId, message);
        QCOMPARE(stored.count(), 2);
        QCOMPARE(stored.last().value(0).toString(), chunkId);
        QCOMPARE(service.transcriptText(), QStringLiteral("the plan the budget is"));
        QCOMPARE(service.sttConnectionState(), STTConnectionState::disconnected);

        // The recording goes on: a refused or ended stream is replaced at the next tick, a paused
        // one at the resume.
        if (how == QStringLiteral("paused"))
            service.resumeRecording();
        else
            step(*live.rig.timers, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(service.sttConnectionState(), STTConnectionState::connected,
                                  kRealWorkWaitMs);
        QVERIFY(service.isRecording());
    }

    void stopEndsLiveTranscription() {
        LiveRig live(m_dbServices, m_stt);
        auto& service = live.service();
        QVERIFY(waitTask(service.startRecording(kMeeting, QStringLiteral("stop-msg"), {})).ok());
        QTRY_COMPARE_WITH_TIMEOUT(service.sttConnectionState(), STTConnectionState::connected,
                                  kRealWorkWaitMs);
        // A few seconds are too short to keep; the stop still ends the stream.
        waitTask(service.stopRecording());
        QTRY_COMPARE_WITH_TIMEOUT(service.sttConnectionState(), STTConnectionState::disconnected,
                                  kRealWorkWaitMs);
        QVERIFY(!live.stt->isStreaming());
        // The service ended the stream itself: nothing was torn down by force.
        QVERIFY(live.stt->hasChannel());
        QVERIFY(!live.stt->hasCall());
        // Already disconnected: a second stop changes nothing.
        waitTask(service.stopRealTimeTranscription());
        QCOMPARE(service.sttConnectionState(), STTConnectionState::disconnected);
    }

    // A sentence spoken right up to the stop: the stop ends the stream's audio and waits for the
    // recogniser's last results, so the sentence's caption is stored for the stopped message,
    // and the stream is over before the conversion begins.
    void theLastSentenceIsKeptAtTheStop() {
        if (speechToolsMissing())
            QSKIP("espeak-ng and sox are needed (scripts/install-deps)");
        QTemporaryDir work;
        const QByteArray voice = synthesiseSpeech(
            work.path(), QStringLiteral("Please call me tomorrow morning about the new project."));
        QVERIFY(voice.size() > recording::kBytesPerSecond);
        // Long enough to be kept; the voice runs to the very end.
        const QByteArray audio =
            QByteArray(qsizetype(recording::kBytesPerSecond * 5 / 2), '\0') + voice;
        const QString message = QStringLiteral("last-sentence-msg");

        struct AtConversion {
            bool seen = false;
            bool streamOpen = true;
            int captions = 0;
        };
        AtConversion at;
        QStringList captionsAtStop;
        bool stopping = false;
        auto runner = std::make_shared<NotingRunner>();
        LiveRig live(m_dbServices, m_stt, {}, audio,
                     [runner](auto& deps) { deps.ffmpeg = runner; });
        auto& service = live.service();
        connect(&service, &recording::MeetingRecordingService::liveChunkStored, this,
                [&](const QString&, const QString& text) {
                    if (stopping)
                        captionsAtStop << text;
                });
        runner->onConversion = [&] {
            at.seen = true;
            at.streamOpen = live.stt->hasCall();
            at.captions = int(captionsAtStop.size());
        };

        QVERIFY(waitTask(service.startRecording(kMeeting, message, {})).ok());
        QTRY_COMPARE_WITH_TIMEOUT(service.sttConnectionState(), STTConnectionState::connected,
                                  kRealWorkWaitMs);
        // About ten times real time.
        while (!live.rig.source->atEnd()) {
            live.rig.timers->advance(100);
            QTest::qWait(10);
        }
        stopping = true;
        // Virtual time stands still from here, so the stop's limit cannot pass: the stop
        // goes on only once the service has ended the stream.
        const std::optional<QString> ogg = waitTask(service.stopRecording()).filePath;
        QVERIFY(ogg.has_value());
        QVERIFY(at.seen);
        QVERIFY2(!at.streamOpen, "the stream was still open when the conversion began");
        QVERIFY2(at.captions > 0, "the last caption came after the conversion began");
        live.rig.settle();

        const QStringList heard =
            captionsAtStop.join(QLatin1Char(' '))
                .toLower()
                .split(QRegularExpression(QStringLiteral("\\W+")), Qt::SkipEmptyParts);
        const QStringList content{"please", "call", "tomorrow", "morning", "new", "project"};
        QVERIFY2(std::any_of(content.begin(), content.end(),
                             [&heard](const QString& word) { return heard.contains(word); }),
                 qPrintable(captionsAtStop.join(QStringLiteral(" | "))));
        const auto rows =
            m_dbServices.realm->objects(db::queries::chunksOfRecording(kMeeting, message));
        QStringList stored;
        for (const auto& row : rows) {
            if (row.isFinal)
                stored << row.text;
        }
        for (const QString& caption : captionsAtStop)
            QVERIFY2(stored.contains(caption), qPrintable(caption));
    }

    // The live road (capture, the file's level control, the stream) against the plain road (the
    // same audio straight into a stream) on the same recogniser: every word the plain road gets
    // right, the live road gets right too. A word misheard on one road ("clerk" for "quarterly")
    // may come out another way on the other, and is no word either road should keep.
    void theLiveRoadHearsWhatThePlainRoadHears() {
        if (speechToolsMissing())
            QSKIP("espeak-ng and sox are needed (scripts/install-deps)");
        QTemporaryDir work;
        const QByteArray pause(recording::kBytesPerSecond, '\0');
        QByteArray audio = pause;
        const QStringList sentences{
            QStringLiteral("I would like to order a large pizza with cheese."),
            QStringLiteral("The quarterly numbers are ready for the meeting on Friday.")};
        for (const QString& sentence : sentences) {
            const QByteArray voice = synthesiseSpeech(work.path(), sentence);
            QVERIFY(voice.size() > recording::kBytesPerSecond);
            // Quiet, as a distant speaker is: the file's level control has work to do.
            audio += scaled(voice, 0.25) + pause;
        }

        // The plain road: the audio into a stream of its own, ended in order.
        QStringList plain;
        {
            auto timers = std::make_shared<VirtualTimers>();
            recording::STTService client(m_stt.dependencies(timers));
            int connected = 0;
            recording::SttStreamCallbacks callbacks;
            callbacks.onConnected = [&] { ++connected; };
            callbacks.onTranscription = [&plain](const StreamTranscribeResponse& response) {
                if (response.has_chunk() && response.chunk().isfinal())
                    plain << QString::fromStdString(response.chunk().text());
            };
            auto start = client.startStreamTranscribe(kMeeting, QStringLiteral("plain"), callbacks);
            QTRY_COMPARE_WITH_TIMEOUT(connected, 2, kRealWorkWaitMs);
            for (qsizetype at = 0; at < audio.size(); at += 1920)
                client.sendAudioData(audio.mid(at, 1920));
            QVERIFY(waitTask(client.finishStreamTranscribe(std::chrono::seconds(2))).ok());
        }

        // The live road: a recording of the same audio, stopped when it ends.
        QStringList live;
        {
            LiveRig rig(m_dbServices, m_stt, {}, audio);
            auto& service = rig.service();
            connect(&service, &recording::MeetingRecordingService::liveChunkStored, this,
                    [&live](const QString&, const QString& text) { live << text; });
            QVERIFY(waitTask(service.startRecording(kMeeting, QStringLiteral("live"), {})).ok());
            QTRY_COMPARE_WITH_TIMEOUT(service.sttConnectionState(), STTConnectionState::connected,
                                      kRealWorkWaitMs);
            while (!rig.rig.source->atEnd()) {
                rig.rig.timers->advance(100);
                QTest::qWait(10);
            }
            QVERIFY(waitTask(service.stopRecording()).filePath.has_value());
            rig.rig.settle();
        }

        const auto words = [](const QStringList& texts) {
            return texts.join(QLatin1Char(' '))
                .toLower()
                .split(QRegularExpression(QStringLiteral("\\W+")), Qt::SkipEmptyParts);
        };
        const QStringList spoken = words(sentences);
        const QStringList heardLive = words(live);
        const QString both =
            QStringLiteral("plain: \"%1\"; live: \"%2\"")
                .arg(plain.join(QStringLiteral(" | ")), live.join(QStringLiteral(" | ")));
        qInfo("%s", qPrintable(both));
        QVERIFY2(!plain.isEmpty(), "the plain road heard nothing");
        for (const QString& word : words(plain)) {
            if (spoken.contains(word))
                QVERIFY2(heardLive.contains(word),
                         qPrintable(word + QStringLiteral(" missing; ") + both));
        }
    }

    // A stop while the stream is still starting (its call options on their way): the audio
    // recorded so far still goes out, the stream ends in order once it is open, and the stop
    // leaves live transcription disconnected.
    void aStopWhileTheStreamStartsEndsItInOrder() {
        auto release = std::make_shared<media::Completion<bool>>();
        LiveRig live(m_dbServices, m_stt, [&](recording::STTService::Dependencies& deps) {
            deps.callOptions = [release, token = m_stt.token](std::chrono::milliseconds timeout) {
                // Only the stream's options wait; the languages come at once.
                if (timeout < recording::STTService::kStreamDeadline)
                    return SttBackend::bearerOptions(token, timeout);
                return optionsWhenReleased(release, token, timeout);
            };
        });
        auto& service = live.service();
        QVERIFY(
            waitTask(service.startRecording(kMeeting, QStringLiteral("starting-msg"), {})).ok());
        QTRY_VERIFY_WITH_TIMEOUT(live.stt->isStreaming(), kRealWorkWaitMs);
        // Short: the recogniser has little to work through once the stream opens.
        step(*live.rig.timers, 1500);
        QCOMPARE(service.sttConnectionState(), STTConnectionState::connecting);
        QVERIFY(live.stt->isStreaming());

        bool stopped = false;
        auto stop = stopInBackground(&service, &stopped);
        QTest::qWait(200);
        QVERIFY(!stopped);
        release->set(true);
        QTRY_VERIFY_WITH_TIMEOUT(stopped, kRecognitionWaitMs);
        QCOMPARE(service.sttConnectionState(), STTConnectionState::disconnected);
        QVERIFY(!live.stt->hasCall());
        // Ended by the service, not torn down.
        QVERIFY(live.stt->hasChannel());
        QVERIFY(live.stt->sentAudioBytes() >= 16000 * 2);
    }

    // A service that does not end the stream after the audio: the stop waits for it for its
    // limit, no more, and drops the connection so the next stream starts afresh. A result that
    // comes later still belongs to the stopped recording: it is stored for that message, not for
    // the one recording now, and the service's final replaces the caption the stop closed (its
    // late interim does not turn it back).
    void aStopWaitsItsLimitAndKeepsALateResult() {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        cloud::Script slow;
        slow.set_method(kStreamMethod.toStdString());
        slow.set_times(1);
        // Well after the stop below, even on a loaded machine.
        slow.set_delay_ms(8000);
        slow.add_responses(
            chunkResponse("late-1", "late wor", false, QString(), now, 1).SerializeAsString());
        slow.add_responses(
            chunkResponse("late-1", "late words", true, QString(), now, 1).SerializeAsString());
        QVERIFY(m_stt.backend->control().script(slow));

        LiveRig live(m_dbServices, m_stt);
        auto& service = live.service();
        QVERIFY(waitTask(service.startRecording(kMeeting, QStringLiteral("mute-msg"), {})).ok());
        QTRY_COMPARE_WITH_TIMEOUT(service.sttConnectionState(), STTConnectionState::connected,
                                  kRealWorkWaitMs);
        step(*live.rig.timers, 6000);
        QVERIFY(live.stt->isStreaming());
        // The caption the stream had shown of its last words when the audio ended.
        db::RLiveTranscriptionChunk shown;
        shown.id = QStringLiteral("late-1");
        shown.meetingId = kMeeting;
        shown.meetingMessageId = QStringLiteral("mute-msg");
        shown.text = QStringLiteral("late");
        shown.createdAt = core::Instant::fromMillis(now);
        QVERIFY(waitTask(m_dbServices.realmUtils.write([shown](db::WriteTxn& txn) {
                    txn.addOrUpdate(shown);
                })).ok());

        bool stopped = false;
        auto stop = stopInBackground(&service, &stopped);
        QTest::qWait(300);
        QVERIFY(!stopped);
        QVERIFY(live.stt->hasCall());
        QVERIFY(!live.stt->isStreaming());
        const qint64 limit = recording::LiveCaptions::kStreamStopLimit.count();
        live.rig.timers->advance(limit - 100);
        QTest::qWait(100);
        QVERIFY(!stopped);
        live.rig.timers->advance(100);
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 20000);
        QVERIFY(!live.stt->hasCall());
        QVERIFY(!live.stt->hasChannel());
        QCOMPARE(live.rig.finalizedCount, 1);
        QCOMPARE(live.stt->lateCalls(), 1);

        QVERIFY(waitTask(service.startRecording(kMeeting, QStringLiteral("next-msg"), {})).ok());
        const auto late = [this] {
            return m_dbServices.realm->find<db::RLiveTranscriptionChunk>(
                db::PrimaryKey(QStringLiteral("late-1")));
        };
        QVERIFY(late().has_value());
        QTRY_COMPARE_WITH_TIMEOUT(late()->text, QStringLiteral("late words"), 20000);
        QCOMPARE(late()->meetingId, kMeeting);
        QCOMPARE(late()->meetingMessageId, QStringLiteral("mute-msg"));
        QVERIFY(late()->isFinal);
        QVERIFY(!service.transcriptText().contains(QStringLiteral("late words")));
        // The service ended the call after its result.
        QTRY_COMPARE_WITH_TIMEOUT(live.stt->lateCalls(), 0, kRealWorkWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestLiveTranscription)
#include "test_live_transcription.moc"
