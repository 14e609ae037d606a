// A quit while recording, through the composition root the program builds: the root's engine
// (its microphone fed from a file in real time), the root's message layer and a backend of the
// test's own. The quit stops the recording, sends it once with its whole length, and lets the
// program go within its limit; a second quit request during a stuck upload lets it go at once
// (what the next start does with the rest is the recovery tests' part).
#include "api_test_support.h"
#include "app/orderly_quit.h"
#include "recording/recording_rig.h"

#include "api/meeting_grpc_interface.h"
#include "core/logger.h"
#include "media/meeting_utils.h"
#include "meeting.pb.h"

#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;
using app::OrderlyQuit;

namespace {

const QString kAlice = QStringLiteral("alice");
const QString kSendMethod = QStringLiteral("/ApiService/SendMeetingMessage");

} // namespace

class QuitWhileRecordingTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_api;
    QTemporaryDir m_data;
    QString m_meetingId;
    recording::FileAudioSource* m_source = nullptr;

    app::AppRoot& root() { return m_api.root(); }

    // The messages of the meeting the backend was asked to send: id → seconds.
    QMap<QString, int> sentMessages() {
        QMap<QString, int> sent;
        for (const cloud::JournalEntry& entry : m_api.calls(kSendMethod)) {
            const auto request = ApiFixture::request<SendMeetingMessageRequest>(entry);
            sent.insert(QString::fromStdString(request.meetingmessage().id()),
                        request.meetingmessage().durationseconds());
        }
        return sent;
    }

    // Starts a recording and lets the file feed it for `seconds` of real time.
    QString record(double seconds) {
        const QString messageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!waitTask(root().recording().startRecording(m_meetingId, messageId,
                                                        QStringLiteral("unused")))
                 .ok())
            return {};
        const qint64 bytes = qint64(seconds * recording::kBytesPerSecond);
        if (!QTest::qWaitFor([this, bytes] { return m_source && m_source->fedBytes() >= bytes; },
                             int(seconds * 1000) + 30000))
            return {};
        return messageId;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid());
        qputenv("MAVUNT_DATA_DIR", m_data.path().toUtf8());
        app::AppRootOptions options;
        options.audioSources = [this]() -> std::unique_ptr<recording::AudioSource> {
            recording::FileAudioSource::Options sourceOptions;
            sourceOptions.bufferSizes = {4800};
            auto source = std::make_unique<recording::FileAudioSource>(
                varyingSignal(120), core::TimerSource::system(), sourceOptions);
            m_source = source.get();
            return source;
        };
        const QString error = m_api.start(std::move(options));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(m_api.signIn(kAlice));
        root().media().setFileStorage(m_api.app().storage());
        const auto meeting =
            waitTask(root().api().meetings.createMeeting({kAlice}, core::Instant::nowUtc()));
        QVERIFY(meeting);
        m_meetingId = meeting->id();
    }
    void init() { QVERIFY(m_api.control().clearJournal().ok()); }
    void cleanupTestCase() { m_api.stop(); }

    void quitSendsTheRecordingOnceWithItsWholeLength() {
        const QString messageId = record(7.0);
        QVERIFY(!messageId.isEmpty());
        OrderlyQuit quit(root().recording(), root().messageSync(), core::TimerSource::system());
        QSignalSpy ready(&quit, &OrderlyQuit::readyToQuit);
        quit.requestQuit(QStringLiteral("SIGTERM"));
        const double fedSeconds = double(m_source->fedBytes()) / recording::kBytesPerSecond;
        QVERIFY(ready.wait(30000));
        QCOMPARE(ready.first().first().toBool(), true);

        const QMap<QString, int> sent = sentMessages();
        QCOMPARE(sent.keys(), QStringList{messageId});
        QVERIFY2(qAbs(sent.value(messageId) - fedSeconds) <= 1.0,
                 qPrintable(QStringLiteral("%1 s sent of %2 s fed")
                                .arg(sent.value(messageId))
                                .arg(fedSeconds)));
        const auto row = root().db().realm->find<db::RMeetingMessage>(db::PrimaryKey(messageId));
        QVERIFY(row && row->state == QStringLiteral("sent") && !row->storagePath.isEmpty());
    }

    // The upload hangs at the backend: a second request lets the program go at once.
    void aSecondRequestDuringAStuckUploadQuitsAtOnce() {
        QVERIFY(m_api.control()
                    .scriptDelay(QStringLiteral("/mavunt.cloud.Storage/Upload"), 60000)
                    .ok());
        const QString messageId = record(6.0);
        QVERIFY(!messageId.isEmpty());
        OrderlyQuit quit(root().recording(), root().messageSync(), core::TimerSource::system());
        QSignalSpy ready(&quit, &OrderlyQuit::readyToQuit);
        quit.requestQuit(QStringLiteral("Window closed"));
        QTRY_VERIFY_WITH_TIMEOUT(root().messageSync().hasRunningRoads(), 30000);
        quit.requestQuit(QStringLiteral("Window closed"));
        QVERIFY(ready.wait(30000));
        QCOMPARE(ready.first().first().toBool(), false);
        QVERIFY(sentMessages().isEmpty());
    }
};

QTEST_MAIN(QuitWhileRecordingTest)
#include "test_quit_while_recording.moc"
