/*
 * Runs the backend program as a child process for tests, reads its ports from its standard output
 * and controls it over gRPC. Starting builds the arguments, launches the process and waits for the
 * line with both ports; the channel, the control client and the settings text all depend on those
 * ports. The control calls block: each fills a request, runs one stub method under a deadline and
 * returns the answer or the gRPC status turned into an error. The process lives no longer than the
 * LocalBackend object, whose destructor stops it.
 */
#include "local_backend.h"

#include "cloud/doc_value_proto.h"
#include "wire/grpc_bridge.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <chrono>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace mavunt::testing {

namespace {

constexpr auto kCallTimeout = std::chrono::seconds(10);

// Makes a fresh context for each call, because gRPC does not allow a ClientContext to be used for
// a second RPC. The lambdas capture their response by reference, which works because the call
// blocks until the response is filled or the status is an error.
template <typename Fn> grpc::Status call(Fn&& fn) {
    grpc::ClientContext context;
    // gRPC takes a point in time, not a duration, so this is computed right before the call. A
    // backend that hangs then gives an error status after ten seconds instead of blocking the
    // test.
    context.set_deadline(std::chrono::system_clock::now() + kCallTimeout);
    return fn(&context);
}

cloud::WriteKind toKind(cloud::WriteMode mode) {
    switch (mode) {
    case cloud::WriteMode::Merge:
        return cloud::WRITE_MERGE;
    case cloud::WriteMode::Update:
        return cloud::WRITE_UPDATE;
    case cloud::WriteMode::Delete:
        return cloud::WRITE_DELETE;
    case cloud::WriteMode::Set:
        // Shares the return below, which also covers a value outside the enumerators. Without a
        // default label, a compiler can warn when a new mode is not handled here.
        break;
    }
    return cloud::WRITE_SET;
}

} // namespace

ControlClient::ControlClient(std::shared_ptr<grpc::Channel> channel)
    : m_stub(cloud::TestControl::NewStub(channel)) {}

core::Result<QString> ControlClient::mintCustomToken(const QString& uid, const QString& email) {
    cloud::MintTokenRequest request;
    request.set_uid(uid.toStdString());
    request.set_email(email.toStdString());
    cloud::MintTokenResponse response;
    const auto status = call(
        [&](grpc::ClientContext* c) { return m_stub->MintCustomToken(c, request, &response); });
    if (!status.ok())
        return wire::toError(status);
    return QString::fromStdString(response.token());
}

core::Result<QString> ControlClient::mintIdToken(const QString& uid, const QString& email,
                                                 std::optional<qint64> expiresInSeconds) {
    cloud::MintTokenRequest request;
    request.set_uid(uid.toStdString());
    request.set_email(email.toStdString());
    // Without a value the field stays unset in the request; a given 0 is still written, since the
    // test is for presence and not for the number.
    if (expiresInSeconds)
        request.set_expires_in_seconds(*expiresInSeconds);
    cloud::MintTokenResponse response;
    const auto status =
        call([&](grpc::ClientContext* c) { return m_stub->MintIdToken(c, request, &response); });
    if (!status.ok())
        return wire::toError(status);
    return QString::fromStdString(response.token());
}

core::Result<QList<cloud::JournalEntry>> ControlClient::journal(const QString& method,
                                                                qint64 afterSeq) {
    cloud::GetJournalRequest request;
    request.set_method(method.toStdString());
    request.set_after_seq(afterSeq);
    cloud::GetJournalResponse response;
    const auto status =
        call([&](grpc::ClientContext* c) { return m_stub->GetJournal(c, request, &response); });
    if (!status.ok())
        return wire::toError(status);
    // Copies the entries, so the list outlives the local response.
    return QList<cloud::JournalEntry>(response.entries().begin(), response.entries().end());
}

core::Status ControlClient::clearJournal() {
    cloud::ClearJournalResponse response;
    const auto status = call([&](grpc::ClientContext* c) {
        return m_stub->ClearJournal(c, cloud::ClearJournalRequest(), &response);
    });
    // Both branches of the conditional need one type, hence the explicit core::Status around the
    // error.
    return status.ok() ? core::Status() : core::Status(wire::toError(status));
}

// The scriptStatus, scriptDelay and scriptResponse helpers end here, each having filled just the
// fields for its own case.
core::Status ControlClient::script(const cloud::Script& script) {
    cloud::SetScriptRequest request;
    *request.mutable_script() = script;
    cloud::SetScriptResponse response;
    const auto status =
        call([&](grpc::ClientContext* c) { return m_stub->SetScript(c, request, &response); });
    return status.ok() ? core::Status() : core::Status(wire::toError(status));
}

core::Status ControlClient::scriptStatus(const QString& method, int statusCode,
                                         const QString& message, int times) {
    cloud::Script s;
    s.set_method(method.toStdString());
    s.set_status_code(statusCode);
    s.set_status_message(message.toStdString());
    s.set_times(times);
    return script(s);
}

core::Status ControlClient::scriptDelay(const QString& method, qint64 delayMs, int times) {
    cloud::Script s;
    s.set_method(method.toStdString());
    s.set_delay_ms(delayMs);
    s.set_times(times);
    return script(s);
}

core::Status ControlClient::scriptResponse(const QString& method, const QByteArray& response,
                                           int times) {
    cloud::Script s;
    s.set_method(method.toStdString());
    // Copies by length, so zero bytes inside a serialized message survive.
    s.add_responses(response.toStdString());
    s.set_times(times);
    return script(s);
}

core::Status ControlClient::clearScripts(const QString& method) {
    cloud::ClearScriptsRequest request;
    request.set_method(method.toStdString());
    cloud::ClearScriptsResponse response;
    const auto status =
        call([&](grpc::ClientContext* c) { return m_stub->ClearScripts(c, request, &response); });
    return status.ok() ? core::Status() : core::Status(wire::toError(status));
}

core::Result<qint64> ControlClient::writeDocument(const QString& path, cloud::WriteMode mode,
                                                  const core::DocMap& fields,
                                                  const QString& database) {
    cloud::WriteRequest request;
    request.set_database(database.toStdString());
    // The split keeps empty parts: "users/u1" gives two segments, while "/users/u1" gives three,
    // the first one empty.
    for (const QString& segment : path.split(QLatin1Char('/')))
        request.add_path(segment.toStdString());
    request.set_kind(toKind(mode));
    *request.mutable_fields() = cloud::toProtoMap(fields);
    cloud::WriteResponse response;
    const auto status =
        call([&](grpc::ClientContext* c) { return m_stub->WriteDocument(c, request, &response); });
    if (!status.ok())
        return wire::toError(status);
    return qint64(response.commit_time_micros());
}

core::Result<QList<cloud::OutboxMail>> ControlClient::outbox() {
    cloud::GetOutboxResponse response;
    const auto status = call([&](grpc::ClientContext* c) {
        return m_stub->GetOutbox(c, cloud::GetOutboxRequest(), &response);
    });
    if (!status.ok())
        return wire::toError(status);
    return QList<cloud::OutboxMail>(response.mails().begin(), response.mails().end());
}

core::Status ControlClient::setSummaryOutcome(bool fail) {
    cloud::SetSummaryOutcomeRequest request;
    request.set_fail(fail);
    cloud::SetSummaryOutcomeResponse response;
    const auto status = call(
        [&](grpc::ClientContext* c) { return m_stub->SetSummaryOutcome(c, request, &response); });
    if (!status.ok())
        return wire::toError(status);
    return {};
}

core::Result<QString> ControlClient::addGuestProfileMessage(const QByteArray& message) {
    cloud::AddGuestProfileMessageRequest request;
    request.set_message(message.toStdString());
    cloud::AddGuestProfileMessageResponse response;
    const auto status = call([&](grpc::ClientContext* c) {
        return m_stub->AddGuestProfileMessage(c, request, &response);
    });
    if (!status.ok())
        return wire::toError(status);
    return QString::fromStdString(response.message_id());
}

// The first entry with the key wins, and the comparison is byte for byte, so "Authorization" does
// not find "authorization". An absent key gives nullopt, which differs from a key with an empty
// value.
std::optional<QByteArray> ControlClient::metadata(const cloud::JournalEntry& entry,
                                                  const QByteArray& key) {
    for (const auto& m : entry.metadata()) {
        if (QByteArray::fromStdString(m.key()) == key)
            return QByteArray::fromStdString(m.value());
    }
    return std::nullopt;
}

QString LocalBackend::executable() {
    // The variable is read at run time and wins over the path compiled in; set but empty counts as
    // not set.
    const QString fromEnvironment = qEnvironmentVariable("MAVUNT_BACKEND_EXE");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStringLiteral(MAVUNT_BACKEND_EXE);
}

// Blocks until the backend has reported its ports. On failure it returns null and, when error is
// not null, stores the reason there.
std::unique_ptr<LocalBackend> LocalBackend::start(const Options& options, QString* error) {
    std::unique_ptr<LocalBackend> backend(new LocalBackend());
    // The HTTP port is always a free one, so that test programs running side by side never meet.
    QStringList arguments{QStringLiteral("--port"), QString::number(options.port),
                          QStringLiteral("--http-port"), QStringLiteral("0")};
    if (options.dataDir.isEmpty())
        arguments << QStringLiteral("--memory");
    else
        arguments << QStringLiteral("--data-dir") << options.dataDir;
    if (options.test)
        arguments << QStringLiteral("--test");
    // A test program signs up users and makes meetings far faster than people do, all from one
    // address: those two kinds have no rate unless the test sets rates itself (its own "--rate"
    // arguments come later and win).
    if (options.test)
        arguments << QStringLiteral("--rate") << QStringLiteral("signUps=0")
                  << QStringLiteral("--rate") << QStringLiteral("meetings=0");
    arguments << options.extraArguments;

    QProcess& process = backend->m_process;
    // Standard output must stay readable here because the ports arrive on it. Both branches
    // therefore redirect only the error output: to the test program's own, or to the log file.
    if (options.logFile.isEmpty()) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    } else {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardErrorFile(options.logFile);
    }
#ifdef Q_OS_LINUX
    // The backend ends with the test program even when that one crashes.
    process.setChildProcessModifier([fileLimit = options.fileLimit] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Zero or less keeps the inherited limit. This runs in the forked child before the backend
        // is executed, so it must stay with plain system calls: allocating or locking here could
        // hang the child.
        if (fileLimit > 0) {
            // Soft and hard limit get the same value, so an unprivileged backend cannot raise its
            // own limit again.
            const rlimit limit{rlim_t(fileLimit), rlim_t(fileLimit)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
#endif
    // The channel mode, the error file and the child modifier apply at launch, so they have to be
    // set before this.
    process.start(executable(), arguments);
    // Once start returns null, the local backend object is destroyed, and its destructor stops a
    // process that is still running.
    auto fail = [&](const QString& reason) -> std::unique_ptr<LocalBackend> {
        if (error)
            *error = reason;
        return nullptr;
    };
    if (!process.waitForStarted(10000))
        return fail(QStringLiteral("cannot start %1: %2").arg(executable(), process.errorString()));

    // The first line the backend writes names its ports; anything before it (a debugger's
    // banner) is skipped.
    const QDeadlineTimer deadline(15000);
    // The whole line has to match: "listening port=5001 http_port=5002" captures 5001 and 5002,
    // while the same line with more text after it is skipped.
    static const QRegularExpression pattern(
        QStringLiteral("^listening port=(\\d+) http_port=(\\d+)$"));
    QRegularExpressionMatch match;
    while (!match.hasMatch()) {
        // waitForReadyRead can return with half a line, so this waits until a complete one is
        // buffered.
        while (!process.canReadLine()) {
            // Checked just when no full line is buffered, so lines written before an early exit
            // are still read. The deadline covers all the waiting together, not each line.
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return fail(QStringLiteral("the backend did not report its ports"));
            // At least 1 ms, in case the deadline passes right after the check above. The result
            // is not needed, as the loop tests again.
            process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
        // Trimming also removes a carriage return, which the end of the pattern would not accept.
        match = pattern.match(QString::fromUtf8(process.readLine()).trimmed());
    }
    // Taken from the reported line and not from the options: the HTTP port was requested as 0, so
    // its real number is known only now.
    backend->m_port = quint16(match.captured(1).toUInt());
    backend->m_httpPort = quint16(match.captured(2).toUInt());
    return backend;
}

LocalBackend::~LocalBackend() {
    stop();
}

// Created on first use and then shared, so it needs the port that start has stored. gRPC connects
// lazily: getting a channel does not prove that the backend answers.
std::shared_ptr<grpc::Channel> LocalBackend::channel() {
    if (!m_channel)
        m_channel =
            grpc::CreateChannel(address().toStdString(), grpc::InsecureChannelCredentials());
    return m_channel;
}

// Each marker is replaced wherever it occurs, so all the gRPC settings get one port and the HTTP
// addresses the other. The order of the two arg calls matters, because each one fills the lowest
// marker left.
QString LocalBackend::releaseEnv() const {
    return QStringLiteral("GRPC_HOST=127.0.0.1\nGRPC_PORT=%1\nLATEST_GRPC_HOST=127.0.0.1\n"
                          "AI_GRPC_HOST=127.0.0.1\nAI_GRPC_PORT=%1\n"
                          "STT_GRPC_HOST=127.0.0.1\nSTT_GRPC_PORT=%1\n"
                          "CRM_GRPC_HOST=127.0.0.1\nCRM_GRPC_PORT=%1\n"
                          "CLOUD_GRPC_HOST=127.0.0.1\nCLOUD_GRPC_PORT=%1\n"
                          "STORAGE_DOWNLOAD_HOSTS=127.0.0.1\n"
                          "STORAGE_ORIGIN=http://127.0.0.1:%2\n"
                          "FIRESTORE_DATABASE_ID=\nLOKALISE_PROJECT_ID=local\n"
                          "LOKALISE_OTA_URL=http://127.0.0.1:%2\nLOKALISE_OTA_TOKEN=t\n"
                          "UPDATE_FEED_HOST=http://127.0.0.1:%2\nWEB_HOST=mavunt.app\n"
                          "NOTION_CLIENT_ID=c4e9a1f0-7d3b-4e62-a8c5-3f1b9d0e6a24\n"
                          "NOTION_API_HOST=http://127.0.0.1:%2\nWEB_APP_HOST=http://127.0.0.1:%2\n")
        .arg(m_port)
        .arg(m_httpPort);
}

// The reference stays valid as long as this object; stopping the backend does not reset the
// client.
ControlClient& LocalBackend::control() {
    if (!m_control)
        m_control = std::make_unique<ControlClient>(channel());
    return *m_control;
}

// True means that nothing was running any more or that the backend ended normally in time. A
// process that ended earlier gives true without a look at how it ended, so calling this again, as
// the destructor does, is harmless.
bool LocalBackend::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return true;
    m_process.terminate();
    // On Unix terminate sends SIGTERM. The backend has to handle it and exit by itself to count as
    // a normal exit; dying from the signal counts as a crash.
    if (m_process.waitForFinished(10000))
        return m_process.exitStatus() == QProcess::NormalExit;
    m_process.kill();
    // Waits for the killed process to be gone, so that the QProcess is not destroyed while it
    // still runs.
    m_process.waitForFinished(5000);
    return false;
}

} // namespace mavunt::testing
