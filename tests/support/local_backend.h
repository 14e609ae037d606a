#pragma once

#include "cloud/doc_writes.h"
#include "cloud/test_control.grpc.pb.h"
#include "core/doc_value.h"
#include "core/result.h"

#include <grpcpp/channel.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace mavunt::testing {

// Drives a backend started with "--test" through its control service. Calls block for at most a
// few seconds; tests call them between event-loop waits.
class ControlClient {
public:
    explicit ControlClient(std::shared_ptr<grpc::Channel> channel);

    core::Result<QString> mintCustomToken(const QString& uid, const QString& email = {});
    // A negative lifetime gives a token that has already expired.
    core::Result<QString> mintIdToken(const QString& uid, const QString& email = {},
                                      std::optional<qint64> expiresInSeconds = {});

    // Entries of one full path ("/ApiService/GetAppConfig"), or of every call.
    core::Result<QList<cloud::JournalEntry>> journal(const QString& method = {},
                                                     qint64 afterSeq = 0);
    core::Status clearJournal();

    core::Status script(const cloud::Script& script);
    core::Status scriptStatus(const QString& method, int statusCode, const QString& message,
                              int times = 1);
    core::Status scriptDelay(const QString& method, qint64 delayMs, int times = 1);
    core::Status scriptResponse(const QString& method, const QByteArray& response, int times = 1);
    core::Status clearScripts(const QString& method = {});

    // Writes as the server side (no access rules); gives the commit time in microseconds.
    core::Result<qint64> writeDocument(const QString& path, cloud::WriteMode mode,
                                       const core::DocMap& fields = {},
                                       const QString& database = {});
    core::Result<QList<cloud::OutboxMail>> outbox();
    // Summaries asked for from now on end failed (true) or succeed again (false).
    core::Status setSummaryOutcome(bool fail);
    // Adds a guest-profile message as the server's AI would (a serialized PMeetingMessage);
    // gives its id.
    core::Result<QString> addGuestProfileMessage(const QByteArray& message);

    // The metadata value of a journal entry; none when the key is absent.
    static std::optional<QByteArray> metadata(const cloud::JournalEntry& entry,
                                              const QByteArray& key);

private:
    std::unique_ptr<cloud::TestControl::Stub> m_stub;
};

// A backend of its own for one test program: started on free ports, in memory (or on a data
// folder) with the test-control service, and stopped when the object goes. The process also dies
// with the test program, so nothing is left running.
class LocalBackend {
public:
    struct Options {
        bool test = true;
        // Empty: everything in memory.
        QString dataDir;
        // 0: a free port.
        quint16 port = 0;
        QStringList extraArguments;
        // When set, the backend's soft and hard limit of open files (Linux).
        int fileLimit = 0;
        // When set, the backend's standard error (its log) goes to this file instead of the
        // test's own.
        QString logFile;
    };

    // Nullptr when the backend did not start; the reason goes to error.
    static std::unique_ptr<LocalBackend> start(const Options& options, QString* error = nullptr);
    static std::unique_ptr<LocalBackend> start(QString* error = nullptr) {
        return start(Options(), error);
    }
    ~LocalBackend();

    LocalBackend(const LocalBackend&) = delete;
    LocalBackend& operator=(const LocalBackend&) = delete;

    quint16 port() const { return m_port; }
    quint16 httpPort() const { return m_httpPort; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    std::shared_ptr<grpc::Channel> channel();
    ControlClient& control();
    // The text of a release.env that points every server of the program at this backend.
    QString releaseEnv() const;

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 processId() const { return m_process.processId(); }
    // Ends the process (politely, then firmly); true when it ended by itself.
    bool stop();

    // The backend program: MAVUNT_BACKEND_EXE, else the one built with the tests.
    static QString executable();

private:
    LocalBackend() = default;

    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_httpPort = 0;
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<ControlClient> m_control;
};

} // namespace mavunt::testing
