// The recording harness as a separate process against a backend of this test's own: a normal run
// to the end of its input, and a kill -9 in the middle of a recording.
#include "harness_run.h"
#include "recording_rig.h"
#include "stt_rig.h"

#include "backend_test_support.h"
#include "db/engine/database.h"
#include "db/schema/schema.h"
#include "local_backend.h"
#include "meeting.pb.h"
#include "models/meeting/live_transcription_chunk.h"
#include "recogniser_alone.h"
#include "recording/pcm_downsampler.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

const QByteArray kKey = QByteArray(32, '\x2a');

// The same words from the same speaker, at the same places give or take a quarter of a second: a
// recognition that gives its slot to a live stream between two utterances goes on with a fresh
// recogniser, whose end of speech may fall a little apart.
bool sameRecognition(const QJsonArray& a, const QJsonArray& b) {
    constexpr double kFrames = 0.25;
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QJsonObject x = a[i].toObject();
        const QJsonObject y = b[i].toObject();
        for (const char* key : {"transcript", "speaker"})
            if (x.value(QLatin1String(key)) != y.value(QLatin1String(key)))
                return false;
        for (const char* key : {"start_seconds", "end_seconds"})
            if (std::abs(x.value(QLatin1String(key)).toDouble() -
                         y.value(QLatin1String(key)).toDouble()) > kFrames)
                return false;
    }
    return true;
}

} // namespace

class TestRecordHarness : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalBackend> m_backend;
    QTemporaryDir m_dir;

    // The harness with the test's database key.
    std::unique_ptr<QProcess> startHarness(const QStringList& arguments) {
        return testing::startHarness(arguments, kKey);
    }

    QStringList recordArguments(const QString& name, const QString& input, double speed) {
        return {QStringLiteral("record"),
                QStringLiteral("--data-dir"),
                m_dir.filePath(name),
                QStringLiteral("--backend-port"),
                QString::number(m_backend->port()),
                QStringLiteral("--meeting"),
                QStringLiteral("harness-meeting"),
                QStringLiteral("--input"),
                input,
                QStringLiteral("--speed"),
                QString::number(speed)};
    }

    // Starts the harness and reads its lines until fed_seconds reaches `until` (or it exits);
    // `midway` runs once when fed_seconds reaches `midwayAt`, the harness still running.
    HarnessRun run(const QString& name, const QByteArray& pcm, double speed, double until,
                   const std::function<void(HarnessRun&)>& midway = {}, double midwayAt = 0,
                   const QStringList& extraArguments = {}) {
        HarnessRun result;
        const QString input = m_dir.filePath(name + QStringLiteral(".wav"));
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly) || file.write(wavFile(pcm)) < 0)
            return result;
        file.close();
        result.process = startHarness(recordArguments(name, input, speed) + extraArguments);
        bool midwayDone = !midway;
        const auto readLines = [&] { readOutput(result); };
        while ((result.fedSeconds < until || (until > 1e8 && result.sent.isEmpty())) &&
               result.process->state() != QProcess::NotRunning) {
            result.process->waitForReadyRead(100);
            readLines();
            if (!midwayDone && result.fedSeconds >= midwayAt) {
                midwayDone = true;
                midway(result);
            }
        }
        readLines();
        return result;
    }

    std::optional<db::RMeetingMessage> row(const QString& name, const QString& id) {
        auto opened = db::Database::open(m_dir.filePath(name) + QStringLiteral("/mavunt.db"), kKey,
                                         db::mavuntSchema());
        if (!opened)
            return std::nullopt;
        return opened.value()->find<db::RMeetingMessage>(db::PrimaryKey(id));
    }

    // A run to the end of its input: it exits 0 after its "sent" line, the message went out
    // exactly once, with all of the audio fed.
    void verifySentOnce(HarnessRun& run, double seconds) {
        QVERIFY(run.process->state() == QProcess::NotRunning ||
                run.process->waitForFinished(60000));
        if (run.process->exitStatus() != QProcess::NormalExit)
            qWarning("the harness crashed; its last words:\n%s",
                     run.process->readAllStandardError().right(3000).constData());
        QCOMPARE(run.process->exitStatus(), QProcess::NormalExit);
        QVERIFY(!run.messageId.isEmpty());
        QVERIFY2(qAbs(run.fedSeconds - seconds) < 0.01,
                 qPrintable(QString::number(run.fedSeconds)));
        QCOMPARE(run.sent.value(QStringLiteral("message")), run.messageId);
        const double probed = run.sent.value(QStringLiteral("seconds")).toDouble();
        QVERIFY2(qAbs(probed - run.fedSeconds) <= 1.0,
                 qPrintable(
                     QStringLiteral("%1 s in the Ogg, %2 s fed").arg(probed).arg(run.fedSeconds)));
        QCOMPARE(run.sent.value(QStringLiteral("state")), QStringLiteral("sent"));
        QVERIFY(run.sent.value(QStringLiteral("storage"))
                    .endsWith(QStringLiteral("/prod/meeting/harness-meeting/") + run.messageId +
                              QStringLiteral(".ogg")));
        QCOMPARE(run.process->exitCode(), 0);

        const auto sends =
            m_backend->control().journal(QStringLiteral("/ApiService/SendMeetingMessage"));
        QVERIFY(sends.ok());
        int sendsOfThis = 0;
        for (const cloud::JournalEntry& entry : sends.value()) {
            SendMeetingMessageRequest request;
            QVERIFY(request.ParseFromString(entry.request()));
            if (QString::fromStdString(request.meetingmessage().id()) != run.messageId)
                continue;
            ++sendsOfThis;
            QCOMPARE(QString::fromStdString(entry.uid()), QStringLiteral("record-harness-user"));
            QCOMPARE(QString::fromStdString(request.meetingmessage().storagepath()),
                     run.sent.value(QStringLiteral("storage")));
        }
        QCOMPARE(sendsOfThis, 1);
    }

    // A transcript file through its download URL; empty when it cannot be read.
    static QJsonObject download(const QString& url) {
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
        (void)QTest::qWaitFor([&reply] { return reply->isFinished(); }, kRealWorkWaitMs);
        if (!reply->isFinished() || reply->error() != QNetworkReply::NoError)
            return {};
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

private slots:
    void initTestCase() {
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
        QVERIFY(QFile::exists(recordHarness()));
    }

    void runsToTheEndOfItsInputAndStops() {
        const QByteArray pcm = varyingSignal(8.0);
        HarnessRun run = this->run(QStringLiteral("whole"), pcm, 10, 1e9);
        verifySentOnce(run, 8.0);
        if (QTest::currentTestFailed())
            return;
        const auto message = row(QStringLiteral("whole"), run.messageId);
        QVERIFY(message.has_value());
        QCOMPARE(message->senderId, QStringLiteral("record-harness-user"));
        QVERIFY(message->pcmTempPath.isEmpty());
        QVERIFY(message->filePath.endsWith(QStringLiteral(".ogg")));
        // The stored length is the engine's timer, which here runs at ten times real time: a
        // loaded machine's tenth of a second between the end of the input and the stop shows as
        // a second more. It must still be the recording's length in seconds, not less.
        QVERIFY2(message->durationSeconds >= 7 && message->durationSeconds <= 8 + 10,
                 qPrintable(QString::number(message->durationSeconds)));
    }

    // Ten minutes fed at sixty times real time: the stop's wait for the finished file is real
    // time, as the conversion's is, so the sent recording is reported with its length and the
    // run exits 0.
    void aLongRecordingFedFastIsReportedSent() {
        const double seconds = 600.0;
        HarnessRun run = this->run(QStringLiteral("long"), varyingSignal(seconds), 60, 1e9);
        verifySentOnce(run, seconds);
    }

    // The engine's own stop (here its time limit, shortened to 5 s of a 30 s input) ends the
    // run as a stop at the end of the input does: reported, sent once, exited. The microphone
    // stops at the limit, before the stop asks the cloud anything; fed at ten times real time,
    // a slow answer would otherwise let ten seconds in for each second it took.
    void reportsAndExitsWhenTheEngineStopsByItself() {
        const double speed = 10;
        HarnessRun run = this->run(QStringLiteral("limit"), varyingSignal(30.0), speed, 1e9, {}, 0,
                                   {QStringLiteral("--max-seconds"), QStringLiteral("5")});
        QVERIFY(run.process->state() == QProcess::NotRunning ||
                run.process->waitForFinished(60000));
        QCOMPARE(run.stoppedBy, QStringLiteral("stopped_by=engine"));
        QCOMPARE(run.process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process->exitCode(), 0);
        QCOMPARE(run.sent.value(QStringLiteral("message")), run.messageId);
        QCOMPARE(run.sent.value(QStringLiteral("state")), QStringLiteral("sent"));
        const double probed = run.sent.value(QStringLiteral("seconds")).toDouble();
        QVERIFY2(probed >= 4.5 && probed <= 15.0, qPrintable(QString::number(probed)));
        QVERIFY2(run.fedSeconds < 20.0, qPrintable(QString::number(run.fedSeconds)));
    }

    // Speech fed at ten times real time goes the whole road: recorded, converted, uploaded into
    // the meeting's folder and sent once.
    void sendsASpokenRecordingOnceThroughTheRealRoad() {
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
            QSKIP("espeak-ng and sox are needed (scripts/install-deps)");
        const QByteArray voice = synthesiseSpeech(
            m_dir.path(),
            QStringLiteral("The quarterly numbers are ready. Let us meet again on Friday."));
        QVERIFY(voice.size() > recording::kBytesPerSecond);
        const QByteArray pause(recording::kBytesPerSecond * 2, '\0');
        const QByteArray input = pause + voice + pause;
        HarnessRun run = this->run(QStringLiteral("spoken"), input, 10, 1e9);
        verifySentOnce(run, double(input.size()) / recording::kBytesPerSecond);
    }

    // The backend transcribes what the harness sent: the message document comes to hold the
    // plain and the processed transcript's storage path and download URL, and the files hold
    // the sentence's words at their places in the recording. A retry writes both files again.
    void theSentRecordingGetsItsTranscripts() {
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
            QSKIP("espeak-ng and sox are needed (scripts/install-deps)");
        const QByteArray voice = synthesiseSpeech(
            m_dir.path(), QStringLiteral("I would like to order a large pizza with cheese."));
        QVERIFY(voice.size() > recording::kBytesPerSecond);
        const QByteArray pause(recording::kBytesPerSecond * 2, '\0');
        const QByteArray input = pause + voice + pause;
        const double seconds = double(input.size()) / recording::kBytesPerSecond;
        HarnessRun run = this->run(QStringLiteral("transcribed"), input, 10, 1e9);
        verifySentOnce(run, seconds);
        if (QTest::currentTestFailed())
            return;

        BackendClient client(*m_backend);
        const Caller user = client.caller(QStringLiteral("record-harness-user"));
        QVERIFY(!user.uid.isEmpty());
        const QString path = QStringLiteral("meeting/harness-meeting/message/") + run.messageId;
        const QStringList keys{QStringLiteral("transcriptStoragePath"),
                               QStringLiteral("transcriptDownloadUrl"),
                               QStringLiteral("processedTranscriptStoragePath"),
                               QStringLiteral("processedTranscriptDownloadUrl")};
        // The four locations once all are set and differ from `before`, read until the
        // recogniser is done with the recording (on a loaded machine it queues behind others).
        const auto locations = [&](const QStringList& before) {
            QStringList found;
            QElapsedTimer waited;
            waited.start();
            QDeadlineTimer deadline(kRecognitionWaitMs);
            while (!deadline.hasExpired()) {
                found.clear();
                if (const auto fields = client.read(user, path)) {
                    for (const QString& key : keys)
                        found << fields->value(key).toString().value_or(QString());
                }
                bool ready = found.size() == keys.size();
                for (qsizetype i = 0; ready && i < found.size(); ++i)
                    ready = !found[i].isEmpty() && found[i] != before.value(i);
                if (ready) {
                    qInfo("transcript locations after %lld ms", waited.elapsed());
                    return found;
                }
                QTest::qWait(200);
            }
            return QStringList();
        };
        const QStringList first = locations({});
        QVERIFY2(!first.isEmpty(), "no transcript locations in time");
        const QString folder = QStringLiteral("/prod/meeting/harness-meeting/") + run.messageId;
        QVERIFY(first[0].startsWith(QStringLiteral("gs://")));
        QVERIFY2(first[0].endsWith(folder + QStringLiteral("_transcript.json")),
                 qPrintable(first[0]));
        QVERIFY2(first[2].endsWith(folder + QStringLiteral("_processed_transcript.json")),
                 qPrintable(first[2]));
        const QString downloads = QStringLiteral("http://127.0.0.1:%1/").arg(m_backend->httpPort());
        QVERIFY(first[1].startsWith(downloads));
        QVERIFY(first[3].startsWith(downloads));

        const QJsonObject plain = download(first[1]);
        const QJsonObject processed = download(first[3]);
        QCOMPARE(plain.value(QStringLiteral("metadata"))[QStringLiteral("language")].toString(),
                 QStringLiteral("en"));
        QCOMPARE(processed.value(QStringLiteral("metadata"))[QStringLiteral("language")].toString(),
                 QStringLiteral("en"));
        QCOMPARE(
            plain.value(QStringLiteral("metadata"))[QStringLiteral("postProcessed")].isUndefined(),
            true);
        QCOMPARE(processed.value(QStringLiteral("metadata"))[QStringLiteral("postProcessed")],
                 QJsonValue(false));
        const QJsonArray utterances = plain.value(QStringLiteral("utterances")).toArray();
        QVERIFY(!utterances.isEmpty());
        QCOMPARE(processed.value(QStringLiteral("utterances")).toArray(), utterances);
        QStringList words;
        double previousStart = -1;
        for (const QJsonValue& value : utterances) {
            const QJsonObject u = value.toObject();
            QCOMPARE(u.value(QStringLiteral("speaker")), QJsonValue(0));
            const double start = u.value(QStringLiteral("start_seconds")).toDouble(-1);
            const double end = u.value(QStringLiteral("end_seconds")).toDouble(-1);
            // Seconds of the recording: the speech starts after its two seconds of silence.
            QVERIFY2(
                start >= 1.0 && start <= end && end <= seconds + 0.5,
                qPrintable(QStringLiteral("%1 to %2 of %3 s").arg(start).arg(end).arg(seconds)));
            QVERIFY(start >= previousStart);
            previousStart = start;
            words << u.value(QStringLiteral("transcript")).toString().split(QLatin1Char(' '));
        }
        int heard = 0;
        for (const char* word : {"like", "order", "large", "pizza", "cheese"})
            heard += words.contains(QString::fromLatin1(word), Qt::CaseInsensitive) ? 1 : 0;
        QVERIFY2(heard >= 2, qPrintable(words.join(QLatin1Char(' '))));

        RetryTranscriptRequest retry;
        retry.set_meetingid("harness-meeting");
        retry.set_meetingmessageid(run.messageId.toStdString());
        RetryTranscriptResponse retried;
        QVERIFY(client
                    .as(user,
                        [&](grpc::ClientContext* c) {
                            return client.api().RetryTranscript(c, retry, &retried);
                        })
                    .ok());
        QVERIFY(retried.success());
        // Written again: the same places, new download tokens, the same recognition.
        const QStringList second = locations({QString(), first[1], QString(), first[3]});
        QVERIFY2(!second.isEmpty(), "the retry wrote no new transcript in time");
        QCOMPARE(second[0], first[0]);
        QCOMPARE(second[2], first[2]);
        for (const int file : {1, 3}) {
            const QJsonArray again =
                download(second[file]).value(QStringLiteral("utterances")).toArray();
            QVERIFY2(
                sameRecognition(again, utterances),
                qPrintable(
                    QStringLiteral("again %1, first %2")
                        .arg(QString::fromUtf8(QJsonDocument(again).toJson(QJsonDocument::Compact)),
                             QString::fromUtf8(
                                 QJsonDocument(utterances).toJson(QJsonDocument::Compact)))));
        }
    }

    // Live captions reach the outside: each final chunk stored is a "caption: " line.
    void printsEachStoredCaption() {
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
            QSKIP("espeak-ng and sox are needed (scripts/install-deps)");
        const QByteArray voice = synthesiseSpeech(
            m_dir.path(), QStringLiteral("Please call me tomorrow morning about the new project."));
        QVERIFY(voice.size() > recording::kBytesPerSecond);
        const QByteArray pause(recording::kBytesPerSecond * 2, '\0');
        // A stream whose service does not answer within 10 s is started again, and what the
        // first one was sent is not heard: a backend that loads its recogniser slowly (a loaded
        // sanitizer build) may take that long. So the sentence comes three times, each after
        // more than that wait, and one of them reaches a stream that answers.
        const QByteArray gap(recording::kBytesPerSecond * 12, '\0');
        // The sentence's final chunk comes during the silence after it, as late as the
        // recogniser gets to it: on a loaded machine it falls well behind the audio. The silence
        // outlasts the wait, so that the recording is still running (no stop, whose own short
        // wait for the last results is tested apart) when the line comes.
        const QByteArray after(
            qsizetype(recording::kBytesPerSecond) * (kRecognitionWaitMs / 1000 + 10), '\0');
        const QByteArray input = pause + voice + gap + voice + gap + voice + after;
        const double spoken = double(pause.size() + voice.size()) / recording::kBytesPerSecond;
        HarnessRun run = this->run(QStringLiteral("captions"), input, 1, spoken);
        QElapsedTimer late;
        late.start();
        while (run.captions.isEmpty() && late.elapsed() < kRecognitionWaitMs &&
               run.process->state() != QProcess::NotRunning) {
            run.process->waitForReadyRead(100);
            readOutput(run);
        }
        qInfo("first caption %lld ms after the speech was fed", late.elapsed());
        run.process->kill();
        run.process->waitForFinished(10000);
        if (run.captions.isEmpty()) {
            // What the speech stream went through, then the harness's last words.
            const QByteArray said = run.process->readAllStandardError();
            QByteArray stream;
            for (const QByteArray& line : said.split('\n')) {
                if (line.contains("[STT]") || line.contains("[Live STT]"))
                    stream += line + '\n';
            }
            qWarning("no caption; the speech stream:\n%s\nthe harness's last words:\n%s",
                     stream.left(6000).constData(), said.right(4000).constData());
        }
        QVERIFY2(!run.captions.isEmpty(), "no caption line");
        QVERIFY2(run.captions.join(QLatin1Char(' ')).contains(QStringLiteral("tomorrow")),
                 qPrintable(run.captions.join(QStringLiteral(" | "))));
    }

    // A sentence no other test speaks, at the microphone's 48 kHz and in real time, into a
    // backend with its defaults, its voice running right up to the stop: the captions hold every
    // word the recogniser finds in the same audio by itself (the last utterance's final is the
    // second pass the stop waited for), and the cloud copy of each caption of the recording, which
    // the other participants read, is final.
    void anUnseenSentenceIsCaptionedAsTheRecogniserHearsIt() {
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
            QSKIP("espeak-ng and sox are needed (scripts/install-deps)");
        QByteArray voice = synthesiseSpeech(
            m_dir.path(),
            QStringLiteral("My sister bought a new car last week and drove it to the mountains."));
        QVERIFY(voice.size() > recording::kBytesPerSecond);
        qsizetype end = voice.size() / 2;
        while (end > 0 && qAbs(qFromLittleEndian<qint16>(voice.constData() + 2 * (end - 1))) <= 500)
            --end;
        voice.truncate(end * 2);
        // Long enough to be kept.
        const QByteArray input = QByteArray(recording::kBytesPerSecond * 2, '\0') + voice;
        HarnessRun run = this->run(QStringLiteral("unseen"), input, 1, 1e9);
        verifySentOnce(run, double(input.size()) / recording::kBytesPerSecond);
        if (QTest::currentTestFailed())
            return;
        // A caption that came after the "sent" line (a busy machine's recogniser behind).
        readOutput(run);

        // What the stream was sent, with the silence the recogniser needs to end the utterance.
        recording::PcmDownsampler downsampler;
        const QString alone = recogniseAlone(
            downsampler.process(input + QByteArray(recording::kBytesPerSecond, '\0')));
        const auto words = [](const QString& text) {
            return text.toLower().split(QRegularExpression(QStringLiteral("[^a-z']+")),
                                        Qt::SkipEmptyParts);
        };
        const QStringList captioned = words(run.captions.join(QLatin1Char(' ')));
        qInfo("alone: \"%s\"; captions: \"%s\"", qPrintable(alone),
              qPrintable(run.captions.join(QStringLiteral(" | "))));
        QVERIFY2(!alone.isEmpty(), "the recogniser by itself hears something");
        for (const QString& word : words(alone))
            QVERIFY2(captioned.contains(word), qPrintable(word));

        BackendClient client(*m_backend);
        const Caller user = client.caller(QStringLiteral("record-harness-user"));
        QVERIFY(!user.uid.isEmpty());
        cloud::RunQueryRequest query;
        query.mutable_query()->add_parent("meeting");
        query.mutable_query()->add_parent("harness-meeting");
        query.mutable_query()->set_collection_id("live_transcription_chunk");
        cloud::RunQueryResponse found;
        QVERIFY(client
                    .as(user,
                        [&](grpc::ClientContext* c) {
                            return client.documents().RunQuery(c, query, &found);
                        })
                    .ok());
        int ofRun = 0;
        for (const auto& document : found.documents()) {
            const auto chunk = models::JLiveTranscriptionChunk::fromFirestore(
                cloud::fromProtoMap(document.fields()));
            QVERIFY(bool(chunk));
            if (chunk->meetingMessageId() != run.messageId)
                continue;
            ++ofRun;
            QVERIFY2(chunk->isFinal(), qPrintable(chunk->text()));
            QVERIFY2(run.captions.contains(chunk->text().simplified()), qPrintable(chunk->text()));
        }
        QVERIFY(ofRun > 0);
    }

    // One process per data folder: a second harness, and the recover command, leave a folder in
    // use at once with their message and open nothing in it; the first records its whole input
    // and sends it.
    void aSecondHarnessLeavesAFolderInUseAlone() {
        const double seconds = 120.0;
        const QByteArray pcm = varyingSignal(seconds);
        const QString name = QStringLiteral("shared");
        // Six times real time: the first still records for many seconds while the two others try
        // the folder.
        const double speed = 6;
        QStringList refusals;
        qint64 firstPid = 0;
        HarnessRun first = run(
            name, pcm, speed, 1e9,
            [&](HarnessRun& running) {
                firstPid = running.process->processId();
                const QStringList recover{QStringLiteral("recover"), QStringLiteral("--data-dir"),
                                          m_dir.filePath(name), QStringLiteral("--backend-port"),
                                          QString::number(m_backend->port())};
                for (const QStringList& arguments :
                     {recordArguments(name, m_dir.filePath(name + QStringLiteral(".wav")), speed),
                      recover}) {
                    const auto second = startHarness(arguments);
                    if (!second->waitForFinished(30000)) {
                        refusals << QStringLiteral("still running");
                        continue;
                    }
                    refusals << QString::number(second->exitCode()) + QLatin1Char(' ') +
                                    QString::fromUtf8(second->readAllStandardError()).trimmed() +
                                    QString::fromUtf8(second->readAllStandardOutput()).trimmed();
                }
            },
            20.0);
        verifySentOnce(first, seconds);
        QCOMPARE(refusals.size(), 2);
        for (const QString& refusal : refusals)
            QCOMPARE(refusal,
                     QStringLiteral("2 mavunt-record-harness: the data folder %1 is in use "
                                    "by process %2")
                         .arg(m_dir.filePath(name))
                         .arg(firstPid));
    }

    void aKilledRecordingKeepsAllButTheLastHalfSecond() {
        const QByteArray pcm = varyingSignal(60.0);
        HarnessRun run = this->run(QStringLiteral("killed"), pcm, 20, 40.0);
        QVERIFY(run.process->state() == QProcess::Running);
        const double fedAtKill = run.fedSeconds;
        run.process->kill(); // SIGKILL: no stop, no clean-up
        QVERIFY(run.process->waitForFinished(5000));
        QVERIFY(fedAtKill >= 40.0 && fedAtKill < 50.0);

        const auto message = row(QStringLiteral("killed"), run.messageId);
        QVERIFY(message.has_value());
        const QStringList segments = jsonList(message->pcmTempPath);
        QVERIFY(!segments.isEmpty());
        QVERIFY(segments[0].endsWith(run.messageId + QStringLiteral("_seg0.pcm")));
        QVERIFY(QFile::exists(segments[0]));
        const QString part = QFileInfo(segments[0]).absolutePath() + QLatin1Char('/') +
                             run.messageId + QStringLiteral(".pcm.part");
        QVERIFY(QFile::exists(part));

        const QByteArray onDisk = concatenated(segments) + readAll(part);
        const QByteArray reference = processedReference(pcm, {4800});
        QVERIFY(onDisk == reference.left(onDisk.size()));
        const qint64 mustHave = qint64((fedAtKill - 0.5) * recording::kBytesPerSecond);
        QVERIFY2(
            onDisk.size() >= mustHave,
            qPrintable(
                QStringLiteral("%1 bytes on disk, %2 expected").arg(onDisk.size()).arg(mustHave)));
    }
};

QTEST_GUILESS_MAIN(TestRecordHarness)
#include "test_record_harness.moc"
