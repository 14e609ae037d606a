/*
 * Runs the app's services inside a test process against a local backend. start() launches the
 * backend first, because envText() needs its ports, then builds the cloud app and the root, and
 * finally opens a database and initialises the gRPC client. The accessors the tests use go through
 * m_root and m_backend, so they are valid only after a successful start(), and stop() ends the
 * root's part of that span.
 */
#include "api_test_support.h"

#include "api/grpc_client.h"
#include "cloud/firebase_settings.h"
#include "db/app_settings.h"
#include "db/db_services.h"
#include "db/realm_setup.h"
#include "db/schema/schema.h"
#include "db/write_queue.h"
#include "state/navigation_service.h"

#include <QEventLoop>
#include <QRandomGenerator>
#include <QThread>

namespace mavunt::testing {

// The condition is tested before the deadline, so with a timeout of 0 an already true condition
// still gives true. It runs once per turn of about 2 ms or more, so it must be cheap and
// repeatable.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

QString ApiFixture::start(app::AppRootOptions options, LocalBackend::Options backend) {
    QString error;
    m_backend = LocalBackend::start(backend, &error);
    if (!m_backend)
        return QStringLiteral("backend: ") + error;
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");

    m_app = makeApp(*m_backend, {}, QStringLiteral(":memory:"), &m_clock);
    options.cloudApp = m_app;
    // A caller's clock reaches only the root; the cloud app was already built on m_clock.
    if (!options.clock)
        options.clock = &m_clock;
    m_root = std::make_unique<app::AppRoot>(std::move(options));
    env().loadFromText(envText());
    db().appSettings.init(m_dir.filePath(QStringLiteral("settings.json")));
    db().appSettings.get();
    if (!resetDatabase())
        return QStringLiteral("database did not open");
    api().grpcClient.init();
    if (!api().grpcClient.isInitialized())
        return QStringLiteral("the GrpcClient's init() built no stubs");
    return {};
}

// The queue can only be drained while the root owns it, so this comes first.
void ApiFixture::stop() {
    drainWriteQueue();
    m_root.reset();
    m_app.reset();
    // The root's end cancels what its services still awaited (an upload the backend holds, a
    // stop waiting for it); those coroutines resume on a later turn of the event loop and end
    // there. Without that turn the test program ends first and their frames are left behind.
    QCoreApplication::sendPostedEvents();
}

QString ApiFixture::envText() const {
    const QString port = QString::number(m_backend->port());
    return QStringLiteral(
               "GRPC_HOST=127.0.0.1\nGRPC_PORT=%1\nAI_GRPC_HOST=127.0.0.1\n"
               "AI_GRPC_PORT=%1\nFIRESTORE_DATABASE_ID=\nSTORAGE_DOWNLOAD_HOSTS=127.0.0.1\n"
               "STORAGE_ORIGIN=http://127.0.0.1:%2\n")
        .arg(port)
        .arg(m_backend->httpPort());
}

bool ApiFixture::signIn(const QString& uid, const QString& email) {
    if (!testing::signIn(*m_app, *m_backend, uid, email))
        return false;
    navigation().uid.set(uid);
    return true;
}

QString ApiFixture::startSignedIn(const QString& uid, const QString& email) {
    if (QString error = start(); !error.isEmpty())
        return error;
    return signIn(uid, email) ? QString() : QStringLiteral("sign-in of %1 failed").arg(uid);
}

bool ApiFixture::clearScriptsAndJournal() {
    // Stored first so that a failure here does not keep clearJournal() from running.
    const bool scripts = control().clearScripts().ok();
    return control().clearJournal().ok() && scripts;
}

void ApiFixture::signOut() {
    (void)waitTask(m_app->auth()->signOut());
    navigation().uid.set(QString());
}

// Closes the old realm before opening a new one; on failure db().realm stays empty.
bool ApiFixture::resetDatabase() {
    drainWriteQueue();
    if (!db().queue)
        db().queue = std::make_unique<db::WriteQueue>();
    db().realm.reset();
    QByteArray key(32, '\0');
    for (char& byte : key)
        byte = char(QRandomGenerator::system()->bounded(256));
    // The counter gives each database its own file, starting with test-1.db, so no rows carry
    // over.
    const QString path = m_dir.filePath(QStringLiteral("test-%1.db").arg(++m_databaseNumber));
    auto opened = db::Database::open(path, key, db::mavuntSchema());
    if (!opened)
        return false;
    db().realm = std::move(opened.value());
    return true;
}

// Waits at most 5 seconds and reports nothing; without a root or a queue it returns at once.
void ApiFixture::drainWriteQueue() {
    if (m_root && m_root->db().queue)
        waitUntil([this] { return m_root->db().queue->isIdle(); }, 5000);
}

bool ApiFixture::scriptAnswer(const QString& method, const google::protobuf::Message& response,
                              int times) {
    return control()
        .scriptResponse(method, QByteArray::fromStdString(response.SerializeAsString()), times)
        .ok();
}

QList<cloud::JournalEntry> ApiFixture::calls(const QString& method) {
    auto journal = control().journal(method);
    return journal ? journal.value() : QList<cloud::JournalEntry>{};
}

} // namespace mavunt::testing
