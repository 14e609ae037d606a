// The local backend's own services: every method of the program registered, the call journal,
// scripted answers, delays, failures and stream closes, and the development outbox.
#include "cloud_test_support.h"
#include "support/real_work.h"

#include "wire/method_table.h"
#include "backend_server.h"

#include "core/logger.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <QElapsedTimer>
#include <QTest>

#include <thread>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Both names are full gRPC paths in the form "/Service/Method", the form the journal and the
// scripts are keyed by as well. The first is a unary call used for request and answer tests, the
// second a bidirectional stream driven by Stream.
const QString kGetAppConfig = QStringLiteral("/ApiService/GetAppConfig");
const QString kStream = QStringLiteral("/STTService/StreamTranscribe");

QList<QPair<QByteArray, QByteArray>> header(const QByteArray& key, const QByteArray& value) {
    return {qMakePair(key, value)};
}

// Sends the bytes as they are, with no protobuf message around them, so a test can use any
// payload, even one like "config" that no message class produced. The slice copies the bytes, so
// the array need not outlive the call.
grpc::ByteBuffer toBuffer(const QByteArray& bytes) {
    grpc::Slice slice(bytes.constData(), size_t(bytes.size()));
    return grpc::ByteBuffer(&slice, 1);
}

// A received message may be spread over several slices, so they are joined in order. If the dump
// fails the result is an empty array, the same as for an empty message.
QByteArray fromBuffer(const grpc::ByteBuffer& buffer) {
    std::vector<grpc::Slice> slices;
    QByteArray out;
    if (buffer.Dump(&slices).ok()) {
        for (const auto& s : slices)
            out.append(reinterpret_cast<const char*>(s.begin()), qsizetype(s.size()));
    }
    return out;
}

// A bidirectional stream driven step by step over a completion queue.
class Stream {
public:
    // The start of the call is waited for here, because gRPC allows no write or read before the
    // start has completed. Once the constructor returns, each method can issue its own operation.
    Stream(const std::shared_ptr<grpc::Channel>& channel, const QString& method) : m_stub(channel) {
        m_call = m_stub.PrepareCall(&m_context, method.toStdString(), &m_queue);
        m_call->StartCall(tag());
        next();
    }
    // gRPC requires a completion queue to be shut down and drained before it is destroyed. The
    // cancel comes first so that a call still open ends at once instead of holding up the drain;
    // after finish() it has no effect.
    ~Stream() {
        m_context.TryCancel();
        m_queue.Shutdown();
        void* t;
        bool ok;
        // Next() returns false only when the queue is shut down and empty, so the loop body has
        // nothing to do.
        while (m_queue.Next(&t, &ok)) {
        }
    }
    // The buffer stays alive until the queue reports the write. True means the message was handed
    // to the transport, not that the backend has read it; false means the call is already over.
    bool write(const QByteArray& bytes) {
        const grpc::ByteBuffer buffer = toBuffer(bytes);
        m_call->Write(buffer, tag());
        return next();
    }
    // Returns nothing when no further message will come. A clean close and a failure look alike
    // here, so a test has to call finish() to tell them apart.
    std::optional<QByteArray> read() {
        grpc::ByteBuffer buffer;
        m_call->Read(&buffer, tag());
        if (!next())
            return std::nullopt;
        return fromBuffer(buffer);
    }
    // Blocks until the final status is known. Call it after read() has returned nothing, since
    // messages still unread would otherwise be passed over.
    grpc::Status finish() {
        grpc::Status status;
        m_call->Finish(&status, tag());
        next();
        return status;
    }

private:
    // Each operation gets a new non-null number as its tag. The tags are never compared, because
    // only one operation is outstanding at a time.
    void* tag() { return reinterpret_cast<void*>(++m_tag); }
    bool next() {
        void* t = nullptr;
        bool ok = false;
        // Blocks the calling thread with no time limit until the one outstanding operation
        // completes. Starting two operations before a call to next() would mix up their results.
        m_queue.Next(&t, &ok);
        return ok;
    }

    // Members are destroyed in reverse order, so the call goes before the queue and the context it
    // works with. Keep the call declared after them.
    grpc::GenericStub m_stub;
    grpc::ClientContext m_context;
    grpc::CompletionQueue m_queue;
    std::unique_ptr<grpc::GenericClientAsyncReaderWriter> m_call;
    intptr_t m_tag = 0;
};

} // namespace

class BackendControlTest : public QObject {
    Q_OBJECT

private:
    // One backend serves the whole class, except for the tests that start their own. What a test
    // leaves in its journal or scripts is wiped by init().
    std::unique_ptr<LocalBackend> m_backend;
    ControlClient& control() { return m_backend->control(); }
    // The journal's last entry of the method; none when the journal cannot be read or has none.
    std::optional<cloud::JournalEntry> lastEntry(const QString& method) {
        const auto entries = control().journal(method);
        if (!entries || entries->isEmpty())
            return std::nullopt;
        return entries->last();
    }

private slots:
    void initTestCase() {
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
    }

    // Runs before each test. Exact journal counts depend on it, and so does every test that
    // expects an unscripted answer, because a script that was never used up would otherwise play
    // in a later test.
    void init() {
        QVERIFY(control().clearJournal());
        QVERIFY(control().clearScripts());
    }

    void everyMethodIsRegistered() {
        const auto& methods = wire::methodTable();
        // The count is pinned, so adding or removing a method in the table fails here until the
        // number is changed with it.
        QCOMPARE(methods.size(), size_t(51));
        for (const auto& method : methods) {
            // callMethod() makes unary calls, so streaming methods are counted above but not
            // called.
            if (method.streaming)
                continue;
            const auto reply =
                callMethod(m_backend->channel(), QString::fromLatin1(method.path), {});
            // Any other failure is accepted: an empty request without a token may well be refused,
            // but the refusal shows that the path was recognised.
            QVERIFY2(reply.status.error_message().find("unknown method") == std::string::npos,
                     method.path);
        }
        // The counterpart to the loop: a path that is not registered does give the text searched
        // for, so its absence above means something.
        const auto unknown =
            callMethod(m_backend->channel(), QStringLiteral("/ApiService/NoSuchMethod"), {});
        QCOMPARE(unknown.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
        QVERIFY(unknown.status.error_message().find("unknown method") != std::string::npos);
    }

    void journalShowsWhatTheClientSent() {
        // The literal is split because a hex escape takes in every hex digit that follows, so
        // "\x031" would be read as one escape. Two escaped bytes and the three characters of "1.0"
        // make the 5 given as the size.
        const QByteArray request("\x0a\x03"
                                 "1.0",
                                 5);
        const auto reply = callMethod(m_backend->channel(), kGetAppConfig, request,
                                      {qMakePair(QByteArray("device_id"), QByteArray("dev-1")),
                                       qMakePair(QByteArray("x-trace"), QByteArray("t-9"))},
                                      std::chrono::milliseconds(7000));
        QVERIFY(reply.status.ok());
        const auto entries = control().journal(kGetAppConfig);
        QVERIFY(entries);
        QCOMPARE(entries->size(), 1);
        const cloud::JournalEntry& entry = entries->first();
        QCOMPARE(QString::fromStdString(entry.method()), kGetAppConfig);
        QCOMPARE(QByteArray::fromStdString(entry.request()), request);
        QCOMPARE(ControlClient::metadata(entry, "device_id"), std::optional<QByteArray>("dev-1"));
        QCOMPARE(ControlClient::metadata(entry, "x-trace"), std::optional<QByteArray>("t-9"));
        // No token was sent, so the journal must show the key as absent and not as an empty value.
        QVERIFY(!ControlClient::metadata(entry, "authorization"));
        QVERIFY(entry.has_deadline_remaining_ms());
        // The client allowed 7000 ms. The lower bound leaves almost 2 s for the call to arrive on
        // a slow machine, the upper one 100 ms for rounding.
        QVERIFY2(entry.deadline_remaining_ms() > 5000 && entry.deadline_remaining_ms() <= 7100,
                 qPrintable(QString::number(entry.deadline_remaining_ms())));

        QVERIFY(callMethod(m_backend->channel(), kGetAppConfig, {}, {}, std::nullopt).status.ok());
        // The journal now holds two entries for this method, so the last one is taken. A call
        // without a deadline leaves the field unset rather than reporting some number.
        const auto withoutDeadline = lastEntry(kGetAppConfig);
        QVERIFY(withoutDeadline);
        QVERIFY(!withoutDeadline->has_deadline_remaining_ms());
    }

    void scriptedFailuresAndAnswers() {
        QVERIFY(control().scriptStatus(kGetAppConfig, int(grpc::StatusCode::UNAVAILABLE),
                                       QStringLiteral("maintenance")));
        auto reply = callMethod(m_backend->channel(), kGetAppConfig, {});
        QCOMPARE(reply.status.error_code(), grpc::StatusCode::UNAVAILABLE);
        QCOMPARE(reply.status.error_message(), std::string("maintenance"));
        // Used up after one call: the backend answers by itself again.
        QVERIFY(callMethod(m_backend->channel(), kGetAppConfig, {}).status.ok());

        QVERIFY(control().scriptResponse(kGetAppConfig, QByteArray("\x08\x01", 2), 0));
        // The count of 0 given with the script keeps it in place, unlike the single use above. Two
        // calls in a row show that the first did not use it up.
        for (int i = 0; i < 2; ++i) {
            reply = callMethod(m_backend->channel(), kGetAppConfig, {});
            QVERIFY(reply.status.ok());
            QCOMPARE(reply.response, QByteArray("\x08\x01", 2));
        }
        QVERIFY(control().clearScripts(kGetAppConfig));
        reply = callMethod(m_backend->channel(), kGetAppConfig, {});
        QVERIFY(reply.status.ok());
        // Only the difference from the scripted bytes is checked, so the backend's own answer can
        // change without breaking this test.
        QVERIFY(reply.response != QByteArray("\x08\x01", 2));

        // A bad token is refused before any script plays.
        QVERIFY(control().scriptResponse(kGetAppConfig, {}));
        QCOMPARE(callMethod(m_backend->channel(), kGetAppConfig, {},
                            header("authorization", "Bearer x.y.z"))
                     .status.error_code(),
                 grpc::StatusCode::UNAUTHENTICATED);
    }

    void scriptedDelayMeetsTheClientsDeadline() {
        // A client that waited for the late answer would take 20 s.
        QVERIFY(control().scriptDelay(kGetAppConfig, 20000));
        QElapsedTimer timer;
        timer.start();
        auto reply =
            callMethod(m_backend->channel(), kGetAppConfig, {}, {}, std::chrono::milliseconds(400));
        QCOMPARE(reply.status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
        // The call should end at about 400 ms. The lower bound allows for timer inaccuracy, and
        // the upper one is far below the scripted 20 s, so passing it shows that the client gave
        // up by itself.
        QVERIFY2(timer.elapsed() >= 350 && timer.elapsed() < 10000,
                 qPrintable(QString::number(timer.elapsed())));
        const auto entry = lastEntry(kGetAppConfig);
        QVERIFY(entry);
        // The entry is there although the answer never went out, so the journal records a call
        // without waiting for its scripted delay.
        QVERIFY(entry->deadline_remaining_ms() > 0 && entry->deadline_remaining_ms() <= 400);

        // Within the deadline the answer comes late but whole.
        cloud::Script slow;
        // Built by hand because this script combines a delay with a response in one step.
        slow.set_method(kGetAppConfig.toStdString());
        slow.set_delay_ms(300);
        slow.add_responses("ok");
        slow.set_times(1);
        QVERIFY(control().script(slow));
        timer.restart();
        reply = callMethod(m_backend->channel(), kGetAppConfig, {}, {}, std::chrono::seconds(5));
        QVERIFY(reply.status.ok());
        QCOMPARE(reply.response, QByteArray("ok"));
        QVERIFY(timer.elapsed() >= 290);
    }

    void scriptedStreams() {
        cloud::Script script;
        script.set_method(kStream.toStdString());
        script.add_responses("first");
        script.add_responses("second");
        script.set_close_stream(true);
        script.set_times(1);
        QVERIFY(control().script(script));
        {
            Stream stream(m_backend->channel(), kStream);
            QVERIFY(stream.write("config"));
            QCOMPARE(stream.read(), std::optional<QByteArray>("first"));
            QCOMPARE(stream.read(), std::optional<QByteArray>("second"));
            // The close after the second answer reaches the client as the end of the messages, and
            // the status that follows is OK.
            QCOMPARE(stream.read(), std::nullopt);
            QVERIFY(stream.finish().ok());
        }
        const auto streamed = lastEntry(kStream);
        QVERIFY(streamed);
        QCOMPARE(QByteArray::fromStdString(streamed->request()), QByteArray("config"));

        // The method and the single use carry over from the first script; only the answers, the
        // close and the status are changed.
        script.clear_responses();
        script.set_close_stream(false);
        script.set_status_code(int(grpc::StatusCode::UNAVAILABLE));
        QVERIFY(control().script(script));
        Stream failing(m_backend->channel(), kStream);
        QVERIFY(failing.write("config"));
        // Looks the same as the clean end above; only the status from finish() shows the failure.
        QCOMPARE(failing.read(), std::nullopt);
        QCOMPARE(failing.finish().error_code(), grpc::StatusCode::UNAVAILABLE);
    }

    void tokensAreMintedForTestUsers() {
        const auto custom =
            control().mintCustomToken(QStringLiteral("t1"), QStringLiteral("t1@example.com"));
        QVERIFY(custom);
        auto app = makeApp(*m_backend);
        const auto user = waitTask(app->auth()->signInWithCustomToken(*custom));
        QVERIFY(user);
        QCOMPARE(*user, (cloud::CloudUser{"t1", "t1@example.com"}));
        // A token needs a user id, so an empty one is refused as an invalid argument.
        QCOMPARE(control().mintCustomToken({}).error().code, core::errc::kInvalidArgument);
    }

    void controlServiceOnlyWithTheTestFlag() {
        QString error;
        // The first option is the test flag. With it off the backend still starts, but control
        // calls are answered as unimplemented. Port 0 picks a free port, so it can run beside the
        // shared backend.
        auto plain = LocalBackend::start(LocalBackend::Options{false, {}, 0, {}}, &error);
        QVERIFY2(plain, qPrintable(error));
        QCOMPARE(plain->control().mintCustomToken(QStringLiteral("x")).error().code,
                 core::errc::kUnimplemented);
    }

    void outboxKeepsMailsLocal() {
        // The server runs inside the test process here, so its outbox can be used directly and its
        // log lines captured. Both ports are 0 to avoid a clash with the shared backend.
        backend::BackendOptions options;
        options.port = 0;
        options.httpPort = 0;
        options.memory = true;
        options.test = true;
        backend::BackendServer server(options);
        QVERIFY(server.start());
        // Has to exist before the mail is sent, or its log line would be missed.
        core::LogCapture log;
        server.outbox().send(QStringLiteral("a@example.com"), QStringLiteral("Your sign-in code"),
                             QStringLiteral("123456"));
        QCOMPARE(server.outbox().mails().size(), 1);
        // The development outbox logs the mail with its code, but like every line not the
        // address.
        QVERIFY(log.contains(QStringLiteral("[OUTBOX] To: <email>")));
        QVERIFY(log.contains(QStringLiteral("123456")));
        QVERIFY(!log.contains(QStringLiteral("a@example.com")));

        auto channel =
            grpc::CreateChannel(QStringLiteral("127.0.0.1:%1").arg(server.port()).toStdString(),
                                grpc::InsecureChannelCredentials());
        ControlClient client(channel);
        // The control calls are answered on this thread's event loop, so ask from another one.
        std::optional<core::Result<QList<cloud::OutboxMail>>> mails;
        std::optional<core::Result<QList<cloud::JournalEntry>>> journal;
        std::thread asker([&] {
            mails.emplace(client.outbox());
            // Mails are journalled too, under this name instead of a method path.
            journal.emplace(client.journal(QStringLiteral("outbox:mail")));
        });
        // The wait keeps this thread's event loop turning, which is what answers the two calls.
        // Joining the thread straight away would block the loop and neither call would return.
        QTRY_VERIFY_WITH_TIMEOUT(journal.has_value(), kRealWorkWaitMs);
        asker.join();
        QVERIFY(mails->ok());
        QCOMPARE(QString::fromStdString((*mails)->first().body()), QStringLiteral("123456"));
        QCOMPARE((*journal)->size(), 1);
        server.stop();
    }
};

QTEST_GUILESS_MAIN(BackendControlTest)
#include "test_cloud_backend_control.moc"
