// The recording engine against a local backend: partial transcripts of the segments (real
// FFmpeg, real storage, the AI server's call and its transcript), the removal of a message's
// temporary objects after the stop, and the stop of a recording the cloud has already processed.
#include "api_test_support.h"
#include "recording_rig.h"
#include "synthetic_speech.h"

#include "api/ai_grpc_interface.h"
#include "cloud/document_store.h"
#include "core/logger.h"
#include "media/audio_paths.h"
#include "media/ffmpeg_runner.h"

#include "ai_server.pb.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using recording::MeetingRecordingService;
using recording::PartialTranscripts;

namespace {

const QString kMe = QStringLiteral("recorder-uid");
const QString kMeeting = QStringLiteral("meeting-cloud");
const QString kMessage = QStringLiteral("msg-cloud-1");
const QString kPartial = QStringLiteral("/ai_server.AIServer/PartialTranscript");

// Spoken English as recorded PCM (48 kHz mono), said `times` times a second apart, then silence
// up to the given length.
QByteArray spoken(const QString& sentence, double seconds, int times = 1) {
    QTemporaryDir dir;
    const QByteArray voice = testing::synthesiseSpeech(dir.path(), sentence);
    QByteArray pcm;
    for (int i = 0; i < times; ++i)
        pcm += voice + QByteArray(96000, '\0');
    pcm.append(QByteArray(qMax<qsizetype>(0, qsizetype(seconds * 96000) - pcm.size()), '\0'));
    return pcm;
}

} // namespace

class TestRecordingCloud : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(m_fixture.startSignedIn(kMe), QString());
        QVERIFY(m_fixture.control()
                    .writeDocument(QStringLiteral("meeting/") + kMeeting, cloud::WriteMode::Set,
                                   {{QStringLiteral("hostUserId"), kMe},
                                    {QStringLiteral("participantIds"), QStringList{kMe}},
                                    {QStringLiteral("title"), QStringLiteral("Partial")}})
                    .ok());
    }

    void init() { QVERIFY(m_fixture.control().clearJournal().ok()); }

    void segmentsAreTranscribedOneAfterAnotherAtTheirPlaceInTheAudio() {
        // 30 s recorded, 10 more, a pause over two checkpoints, then 20 more: the segments start
        // at 0, 30 and 40 s of audio (the empty one has nothing to transcribe).
        RecordingRig rig(m_fixture.root().db(), spoken(QStringLiteral("hello world"), 80), {}, {},
                         configure());
        QList<QString> order;
        connect(&rig.service->partialTranscripts(), &PartialTranscripts::jobStarted,
                [&order](int n) { order.append(QStringLiteral("start %1").arg(n)); });
        connect(&rig.service->partialTranscripts(), &PartialTranscripts::jobFinished,
                [&order](int n) { order.append(QStringLiteral("end %1").arg(n)); });
        // The first upload is slow: the later segments queue behind it.
        QVERIFY(m_fixture.control()
                    .scriptDelay(QStringLiteral("/mavunt.cloud.Storage/Upload"), 1500)
                    .ok());
        QVERIFY(startRecording(rig));
        advance(rig, 40000);
        rig.service->pauseRecording();
        advance(rig, 60000);
        rig.service->resumeRecording();
        advance(rig, 20000);
        QCOMPARE(rig.service->segmentPaths().size(), 4);
        QVERIFY(partialsSettle(rig));
        QCOMPARE(order, (QList<QString>{"start 0", "end 0", "start 1", "end 1", "start 2", "end 2",
                                        "start 3", "end 3"}));
        // Segment 0's upload was answered by the script (and failed); 2 held no audio, so 3
        // starts where 2 did.
        QCOMPARE(partialStarts(), (QList<qint64>{30000, 40000, 40000}));
        // Nothing of a job stays on this device.
        for (int n = 0; n < 4; ++n)
            QVERIFY(!QFile::exists(rig.audioDir(kMeeting) + "/" + kMessage +
                                   QStringLiteral("_seg%1_temp.ogg").arg(n)));

        // After the stop only this message's temporary objects go.
        auto* storage = m_fixture.app().storage();
        const QString other = media::AudioPaths::storageFolder(kMeeting) + "/other_temp_seg0.ogg";
        QVERIFY(waitTask(storage->ref(other).putData("x")->result()).ok());
        const auto path = waitTask(rig.service->stopRecording()).filePath;
        QVERIFY(path);
        rig.settle();
        const auto listed =
            waitTask(storage->ref(media::AudioPaths::storageFolder(kMeeting)).listAll());
        QVERIFY(listed.ok());
        QStringList names;
        for (const auto& item : listed->items)
            names.append(item.name());
        QVERIFY2(names.contains(QStringLiteral("other_temp_seg0.ogg")),
                 qPrintable(names.join(",")));
        for (const QString& name : names)
            QVERIFY2(!name.startsWith(kMessage + "_temp_seg"), qPrintable(name));
    }

    void theCleanUpWaitsForTheLastSegmentsWork() {
        // The hand-off is instant and the last segment's conversion slow: a clean-up that did not
        // wait would list the folder before that segment's object arrives and leave it in storage
        // for good.
        const QString id = QStringLiteral("msg-cloud-4");
        QTemporaryDir bin;
        const QString slowFFmpeg = bin.filePath(QStringLiteral("slow-ffmpeg"));
        {
            QFile script(slowFFmpeg);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nsleep 2\nexec ffmpeg \"$@\"\n");
            script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        }
        bool slow = false;
        RecordingRig rig(m_fixture.root().db(), spoken(QStringLiteral("hello world"), 40), {}, {},
                         [&](MeetingRecordingService::Dependencies& deps) {
                             base(deps);
                             deps.partialTranscripts.ffmpeg = [&slow, slowFFmpeg] {
                                 return std::make_shared<media::ProcessFFmpegRunner>(
                                     slow ? slowFFmpeg : QStringLiteral("ffmpeg"));
                             };
                             deps.uploadAndSend = [](QString, models::JMeetingMessage, QString,
                                                     QString) -> QCoro::Task<core::Status> {
                                 co_return core::Status();
                             };
                         });
        QVERIFY(startRecording(rig, id));
        advance(rig, 35000);
        QVERIFY(partialsSettle(rig));
        slow = true;
        QList<int> finished;
        connect(&rig.service->partialTranscripts(), &PartialTranscripts::jobFinished,
                [&finished](int n) { finished.append(n); });
        QVERIFY(waitTask(rig.service->stopRecording()).filePath);
        rig.settle();
        // The last segment was uploaded and asked for, and its object went with the first's.
        QCOMPARE(finished, QList<int>{1});
        QCOMPARE(partialStarts(), (QList<qint64>{0, 30000}));
        auto* storage = m_fixture.app().storage();
        const auto listed =
            waitTask(storage->ref(media::AudioPaths::storageFolder(kMeeting)).listAll());
        QVERIFY(listed.ok());
        for (const auto& item : listed->items)
            QVERIFY2(!item.name().startsWith(id + "_temp_seg"), qPrintable(item.name()));
    }

    void theBackendTranscribesASpokenSegment() {
        RecordingRig rig(m_fixture.root().db(),
                         spoken(QStringLiteral("hello world this is a test"), 35, 3), {}, {},
                         configure(QStringLiteral("msg-cloud-2")));
        QVERIFY(startRecording(rig, QStringLiteral("msg-cloud-2")));
        advance(rig, 31000);
        QVERIFY(partialsSettle(rig));
        auto* store = m_fixture.app().firestore();
        QString text;
        QVERIFY(waitUntil(
            [&] {
                const auto doc = waitTask(
                    store
                        ->doc(QStringLiteral("meeting/%1/message/msg-cloud-2/partial_transcript/0")
                                  .arg(kMeeting))
                        .get(cloud::Source::Server));
                if (doc && doc->exists())
                    text = doc->get(QStringLiteral("text")).toString().value_or(QString());
                return !text.isEmpty();
            },
            kRecognitionWaitMs));
        // A small recogniser on a synthetic voice: some words of the sentence, not all. A
        // segment's text is its first pass, which at the segment's start has heard nothing of the
        // voice yet and is mostly wrong; the sentence said again is heard better.
        const QStringList said{"hello", "world", "this", "is", "test"};
        int heard = 0;
        for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            heard += said.contains(word) ? 1 : 0;
        QVERIFY2(heard >= 2, qPrintable(text));
        waitTask(rig.service->onClose());
    }

    void aRecordingTheCloudAlreadyProcessedStillStopsTheMicrophone() {
        const QString id = QStringLiteral("msg-cloud-3");
        QVERIFY(m_fixture.control()
                    .writeDocument(QStringLiteral("meeting/%1/message/%2").arg(kMeeting, id),
                                   cloud::WriteMode::Set,
                                   {{QStringLiteral("id"), id},
                                    {QStringLiteral("meetingId"), kMeeting},
                                    {QStringLiteral("processedTranscriptStoragePath"),
                                     QStringLiteral("prod/meeting/x/t.json")}})
                    .ok());
        int handed = 0;
        RecordingRig rig(m_fixture.root().db(), spoken(QStringLiteral("hello"), 12), {}, {},
                         [&](MeetingRecordingService::Dependencies& deps) {
                             base(deps);
                             deps.uploadAndSend = [&handed](QString, models::JMeetingMessage,
                                                            QString,
                                                            QString) -> QCoro::Task<core::Status> {
                                 ++handed;
                                 co_return core::Status();
                             };
                         });
        QVERIFY(startRecording(rig, id));
        advance(rig, 8000);
        const auto path = waitTask(rig.service->stopRecording()).filePath;
        rig.settle();
        QVERIFY(!rig.source->isRecording());
        QVERIFY(!rig.service->isRecording());
        QVERIFY(path);
        QCOMPARE(handed, 0);
        QVERIFY(rig.row(id).has_value());
    }

    // The stop first asks the cloud whether it already holds the transcript. The microphone
    // stops when the stop is asked for: what it hears while the answer is on its way is not part
    // of the recording.
    void theMicrophoneStopsBeforeTheCloudAnswers() {
        RecordingRig rig(m_fixture.root().db(), varyingSignal(30), {}, {}, configure());
        QVERIFY(startRecording(rig, QStringLiteral("msg-cloud-4")));
        advance(rig, 8000);
        QVERIFY(m_fixture.control()
                    .scriptDelay(QStringLiteral("/mavunt.cloud.Documents/RunQuery"), 3000)
                    .ok());
        auto stopping = rig.service->stopRecording();
        QElapsedTimer asked;
        asked.start();
        advance(rig, 6000);
        const auto path = waitTask(std::move(stopping)).filePath;
        // The question was still unanswered while the 6 s went by.
        QVERIFY2(asked.elapsed() >= 2000, qPrintable(QString::number(asked.elapsed())));
        rig.settle();
        QVERIFY(path);
        QVERIFY(!rig.source->isRecording());
        QCOMPARE(int(rig.convertedPcm().size() / recording::kBytesPerSecond), 8);
        QCOMPARE(rig.row(QStringLiteral("msg-cloud-4"))->durationSeconds, 8);
    }

private:
    void base(MeetingRecordingService::Dependencies& deps) {
        auto* app = &m_fixture.app();
        deps.documentStore = [app] { return app->firestore(); };
        deps.partialTranscripts.storage = [app] { return app->storage(); };
        deps.partialTranscripts.timers = core::TimerSource::system();
        deps.partialTranscripts.requestTranscript =
            [ai = &m_fixture.root().api().ai](QString url, QString meetingId, QString messageId,
                                              qint64 start) {
                return ai->partialTranscript(url, meetingId, messageId, start);
            };
    }
    RecordingRig::Configure configure(const QString& = {}) {
        return [this](MeetingRecordingService::Dependencies& deps) { base(deps); };
    }
    // The partial transcripts' queue has run dry and the AI server has answered every request.
    static bool partialsSettle(RecordingRig& rig) {
        return waitUntil(
            [&] {
                return !rig.service->partialTranscripts().isProcessing() &&
                       rig.service->partialTranscripts().requestsIdle();
            },
            kRecognitionWaitMs);
    }
    // Where the segments the AI server was asked about start, in the order asked.
    QList<qint64> partialStarts() {
        QList<qint64> starts;
        for (const auto& call : m_fixture.calls(kPartial))
            starts.append(
                ApiFixture::request<ai_server::PartialTranscriptRequest>(call).starttimems());
        return starts;
    }
    bool startRecording(RecordingRig& rig, const QString& id = kMessage) {
        return waitTask(rig.service->startRecording(kMeeting, id, QString())).ok();
    }

    ApiFixture m_fixture;
};

QTEST_MAIN(TestRecordingCloud)
#include "test_recording_cloud.moc"
