// Speech streams whose clients are gone: cancelled, out of time, or half-closed and never read.
// The backend stops their recognition, gives back their threads and memory, stays within a
// bounded amount of memory however many there were, and still stops at once when told to.
#include "backend_test_support.h"
#include "synthetic_speech.h"

#include <grpcpp/support/sync_stream.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>

#include <unistd.h>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

constexpr int kRate = 16000;
// Bounds on the clock are this many times wider in a sanitizer build: there each decoding step
// runs several times slower, the recogniser's unload frees its model through the sanitizer's
// allocator, and an exit adds the leak check of the whole heap.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr qint64 kSanitizerSlowdown = 3;
#else
constexpr qint64 kSanitizerSlowdown = 1;
#endif

QByteArray silence(double seconds) {
    return QByteArray(qsizetype(seconds * kRate) * 2, '\0');
}

// The threads of the backend that run a recogniser (named so by the backend).
int recogniserThreads(qint64 pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    int count = 0;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("stt-recogniser"))
            ++count;
    }
    return count;
}

// A value of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when unreadable.
qint64 statusKb(qint64 pid, const QByteArray& key) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The processor time the process has used, in ms (its threads that ended included); -1 when
// unreadable.
qint64 cpuMs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The command name may hold spaces: the fields are counted after its closing parenthesis.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr int kUserTime = 14 - 3;
    constexpr int kSystemTime = 15 - 3;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (fields.size() <= kSystemTime || ticks <= 0)
        return -1;
    return (fields[kUserTime].toLongLong() + fields[kSystemTime].toLongLong()) * 1000 / ticks;
}

// How a client leaves its stream.
enum class Leave { Cancel, Deadline, HalfCloseUnread, Vanish };

// One stream that a client opens, fills with audio and leaves; nothing reads its answers.
class LeftStream {
public:
    LeftStream(STTService::Stub& stub, const Caller& who, Leave leave) : m_leave(leave) {
        BackendClient::prepare(m_context, who,
                               leave == Leave::Deadline ? std::chrono::milliseconds(1500)
                                                        : std::chrono::milliseconds(120000));
        m_stream = stub.StreamTranscribe(&m_context);
    }
    ~LeftStream() {
        if (!m_finished) {
            m_context.TryCancel();
            m_stream->Finish();
        }
    }

    bool open(const QString& meetingId, const QByteArray& audio) {
        StreamTranscribeRequest config;
        config.set_encoding(StreamTranscribeRequest::PCM16);
        config.set_meetingid(meetingId.toStdString());
        StreamTranscribeRequest chunk;
        chunk.set_chunkdata(audio.toStdString());
        return m_stream->Write(config) && m_stream->Write(chunk);
    }
    // The next answer; false when the stream has ended.
    bool read(StreamTranscribeResponse* response) { return m_stream->Read(response); }
    bool write(const QByteArray& audio) {
        StreamTranscribeRequest chunk;
        chunk.set_chunkdata(audio.toStdString());
        return m_stream->Write(chunk);
    }
    // The server's status, once everything it sent has been read.
    grpc::Status finish() {
        m_finished = true;
        return m_stream->Finish();
    }
    void leave() {
        if (m_leave == Leave::Cancel)
            m_context.TryCancel();
        else if (m_leave == Leave::HalfCloseUnread)
            m_stream->WritesDone();
        // Deadline: the call runs out by itself; Vanish: the client does nothing more at all.
    }

private:
    Leave m_leave;
    bool m_finished = false;
    grpc::ClientContext m_context;
    std::unique_ptr<grpc::ClientReaderWriter<StreamTranscribeRequest, StreamTranscribeResponse>>
        m_stream;
};

} // namespace

class BackendSttAbandonedTest : public BackendTestBase {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    Caller m_alice;
    QString m_meetingId;
    QByteArray m_speech;

    QString createMeeting(BackendClient& client, const Caller& owner) {
        CreateMeetingRequest req;
        req.add_participantids(owner.uid.toStdString());
        *req.mutable_startat() = google::protobuf::Timestamp();
        CreateMeetingResponse res;
        const auto status = client.as(owner, [&](grpc::ClientContext* c) {
            return client.api().CreateMeeting(c, req, &res);
        });
        return status.ok() ? text(res.meeting().id()) : QString();
    }

    // Waits (generously: a loaded machine) until no recogniser thread is left; the time taken.
    qint64 awaitNoRecogniser(qint64 pid, qint64 timeoutMs = 60000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (recogniserThreads(pid) == 0)
                return timer.elapsed();
            QThread::msleep(20);
        }
        return -1;
    }

    // Opens `count` streams with the speech in them, in turn leaving them each of the ways.
    std::vector<std::unique_ptr<LeftStream>> leaveStreams(BackendClient& client, const Caller& who,
                                                          const QString& meetingId, int count,
                                                          const QList<Leave>& ways,
                                                          const QByteArray& speech) {
        std::vector<std::unique_ptr<LeftStream>> streams;
        for (int i = 0; i < count; ++i) {
            auto stream = std::make_unique<LeftStream>(client.stt(), who, ways[i % ways.size()]);
            stream->open(meetingId, speech);
            streams.push_back(std::move(stream));
        }
        for (auto& stream : streams)
            stream->leave();
        return streams;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Eight seconds of speech: more than the recogniser decodes in a moment, within what a
        // stream may send ahead.
        const QByteArray sentence = synthesiseSpeech(
            m_dir.path(), QStringLiteral("Please call me tomorrow morning about the new project."),
            kRate);
        QVERIFY(!sentence.isEmpty());
        while (m_speech.size() < silence(8).size())
            m_speech += sentence + silence(0.8);
        m_speech.truncate(silence(8).size());
        LocalBackend::Options options;
        // A minute may be sent ahead, so that a stream can hold far more audio than a second
        // decodes; and the work after a half-close is bounded at two seconds of processor time,
        // far less than that minute needs, so that the bound is what ends it.
        options.extraArguments = {QStringLiteral("--stt-streams-per-user"), QStringLiteral("1000"),
                                  QStringLiteral("--stt-max-lead"), QStringLiteral("90"),
                                  QStringLiteral("--stt-work-after-end"), QStringLiteral("2"),
                                  // The memory bound below counts two recognisers; the default
                                  // follows the machine's processors.
                                  QStringLiteral("--stt-recognisers"), QStringLiteral("2")};
        QCOMPARE(startBackend(options), QString());
        m_alice = m_client->caller(QStringLiteral("alice"), QStringLiteral("alice@example.com"));
        m_meetingId = createMeeting(*m_client, m_alice);
        QVERIFY(!m_meetingId.isEmpty());
    }

    // A stream cancelled with a minute of audio queued stops decoding at once: its recogniser
    // thread is gone long before the audio it had queued could have been decoded.
    void aCancelledStreamStopsItsRecognition() {
        const qint64 pid = m_backend->processId();
        QCOMPARE(recogniserThreads(pid), 0);
        // A warm start: the model's files in the page cache, as on a machine in use.
        {
            LeftStream stream(m_client->stt(), m_alice, Leave::Cancel);
            QVERIFY(stream.open(m_meetingId, silence(0.5)));
        }
        QVERIFY(awaitNoRecogniser(pid) >= 0);
        LeftStream stream(m_client->stt(), m_alice, Leave::Cancel);
        QVERIFY(stream.open(m_meetingId, m_speech));
        for (int i = 1; i < 8; ++i)
            QVERIFY(stream.write(m_speech));
        // Decoding is under way once the first words come back.
        StreamTranscribeResponse response;
        while (stream.read(&response) && !response.has_chunk()) {
        }
        QVERIFY(response.has_chunk());
        const qint64 cpuAtCancel = cpuMs(pid);
        stream.leave();
        const qint64 stoppedMs = awaitNoRecogniser(pid);
        const qint64 workMs = cpuMs(pid) - cpuAtCancel;
        qInfo("recognition stopped %lld ms after the cancel, having worked %lld ms more", stoppedMs,
              workMs);
        QVERIFY(stoppedMs >= 0);
        QVERIFY(cpuAtCancel >= 0);
        // What may still run: the slices decoded until the cancel reaches the recogniser, the
        // second pass of an utterance under way (its sentence is three seconds long), then the
        // recogniser's unload. Under a second of processor time on an idle machine, two on a
        // loaded one, where the rest of the minute queued needs fifteen. Counted in processor
        // time, not on the clock: on a loaded machine the same work takes as long as the other
        // processes leave it.
        QVERIFY2(workMs < 5000 * kSanitizerSlowdown, qPrintable(QString::number(workMs)));
    }

    // A client that half-closes with a minute of audio queued and then reads nothing more: the
    // server cannot tell it from a slow reader, so the audio left at the half-close is decoded
    // within the bound on work after the end (two seconds of processor time here), whatever it
    // would need. The recogniser goes well before the minute could have
    // been decoded, and the stream still ends as finished: what was heard closed by a final, then
    // OK.
    void aHalfClosedStreamNobodyReadsStopsItsRecognition() {
        const qint64 pid = m_backend->processId();
        QVERIFY(awaitNoRecogniser(pid) >= 0);
        LeftStream stream(m_client->stt(), m_alice, Leave::HalfCloseUnread);
        QVERIFY(stream.open(m_meetingId, m_speech));
        for (int i = 1; i < 8; ++i)
            QVERIFY(stream.write(m_speech));
        StreamTranscribeResponse response;
        while (stream.read(&response) && !response.has_chunk()) {
        }
        QVERIFY(response.has_chunk());
        QElapsedTimer timer;
        timer.start();
        stream.leave();
        const qint64 stoppedMs = awaitNoRecogniser(pid);
        qInfo("recognition stopped %lld ms after the half-close", stoppedMs);
        QVERIFY(stoppedMs >= 0);
        // About two seconds on an idle machine; generous here, for a loaded one (the two seconds
        // are the recogniser's processor time), and still far below the time the rest of the
        // minute takes to decode.
        QVERIFY2(stoppedMs < 5000 * kSanitizerSlowdown, qPrintable(QString::number(stoppedMs)));

        // Read late, the answers are all there: nothing is left shown as interim, and the audio
        // heard ends far short of the minute.
        StreamTranscribeResponse last = response;
        while (stream.read(&response))
            if (response.has_chunk())
                last = response;
        const grpc::Status status = stream.finish();
        QVERIFY2(status.ok(), status.error_message().c_str());
        qInfo("heard up to %.1f s of the 64", double(last.chunk().endduration()));
        QVERIFY(last.chunk().isfinal());
        QVERIFY2(last.chunk().endduration() < 40,
                 qPrintable(QString::number(last.chunk().endduration())));
    }

    // Two hundred streams opened and left every way a client leaves: the backend's peak memory
    // stays bounded, and it comes back to serving with no recogniser left running.
    void manyAbandonedStreamsKeepMemoryBounded() {
        const qint64 pid = m_backend->processId();
        QVERIFY(awaitNoRecogniser(pid) >= 0);
        const qint64 idleKb = statusKb(pid, "VmRSS");
        QElapsedTimer timer;
        timer.start();
        {
            // One in twenty half-closes and reads nothing: its queued audio is still decoded for
            // a second or so, so the test waits for those.
            QList<Leave> ways;
            for (int i = 0; i < 19; ++i)
                ways.append(i % 2 ? Leave::Deadline : Leave::Cancel);
            ways.append(Leave::HalfCloseUnread);
            auto streams = leaveStreams(*m_client, m_alice, m_meetingId, 200, ways,
                                        m_speech.left(silence(3).size()));
            const qint64 doneMs = awaitNoRecogniser(pid, 240000);
            QVERIFY2(doneMs >= 0, "recognisers still running");
        }
        const qint64 peakKb = statusKb(pid, "VmHWM");
        const qint64 afterKb = statusKb(pid, "VmRSS");
        qInfo("200 abandoned streams: resident %lld kB idle, peak %lld kB, %lld kB after, %lld ms",
              idleKb, peakKb, afterKb, timer.elapsed());
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
        // The sanitizers' allocators keep what was freed: their figures measure the sanitizer.
        // Two recognisers at most (about a hundred megabytes each), the streams' own buffers and
        // the idle backend: measured at about 250 MB here. Memory that each recogniser left
        // behind took it to 450 MB, and two hundred recognisers at once to gigabytes.
        QVERIFY2(peakKb <= 300 * 1024, qPrintable(QStringLiteral("peak %1 kB").arg(peakKb)));
        // What the recognisers held goes back to the system with them.
        QVERIFY2(afterKb <= idleKb + 100 * 1024,
                 qPrintable(QStringLiteral("%1 kB after, %2 kB idle").arg(afterKb).arg(idleKb)));
#endif
        QVERIFY(m_backend->isRunning());
    }

    // SIGTERM ends the backend within seconds while fifty streams are left in the middle of
    // their audio, and it ends as asked, not killed.
    void terminateEndsTheBackendWithStreamsLeft() {
        LocalBackend::Options options;
        options.extraArguments = {QStringLiteral("--stt-streams-per-user"), QStringLiteral("1000")};
        QString error;
        auto backend = LocalBackend::start(options, &error);
        QVERIFY2(backend, qPrintable(error));
        BackendClient client(*backend);
        const Caller alice =
            client.caller(QStringLiteral("alice"), QStringLiteral("alice@example.com"));
        const QString meetingId = createMeeting(client, alice);
        QVERIFY(!meetingId.isEmpty());
        auto streams = leaveStreams(
            client, alice, meetingId, 50,
            {Leave::Cancel, Leave::Deadline, Leave::HalfCloseUnread, Leave::Vanish}, m_speech);
        // Recognisers are at work when the signal comes.
        QElapsedTimer wait;
        wait.start();
        while (recogniserThreads(backend->processId()) == 0 && wait.elapsed() < 10000)
            QThread::msleep(10);
        QVERIFY(recogniserThreads(backend->processId()) > 0);
        QElapsedTimer timer;
        timer.start();
        const bool byItself = backend->stop();
        const qint64 tookMs = timer.elapsed();
        qInfo("SIGTERM with 50 abandoned streams: exited after %lld ms", tookMs);
        QVERIFY(byItself);
        // Under a sanitizer: 1.0-1.5 s alone, over 5 s beside the rest of the suite.
        QVERIFY2(tookMs < 5000 * kSanitizerSlowdown, qPrintable(QString::number(tookMs)));
    }
};

QTEST_GUILESS_MAIN(BackendSttAbandonedTest)
#include "test_backend_stt_abandoned.moc"
