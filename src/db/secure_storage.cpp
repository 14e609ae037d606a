#include "db/secure_storage.h"

#include "core/awaiting.h"
#include "core/error_code.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <chrono>

namespace mavunt::db {

namespace {

// A locked collection may wait on an unlock prompt nobody answers; give up well before start-up
// would look hung.
constexpr std::chrono::seconds kJobTimeout{20};
constexpr const char* kTimedOut = "timed out";

struct JobOutcome {
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
};

// Runs a QtKeychain job to its end. The job belongs to the caller.
QCoro::Task<JobOutcome> runJob(QKeychain::Job* job) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    if (!finished) {
        const auto signalled = co_await qCoro(job, &QKeychain::Job::finished, kJobTimeout);
        if (!signalled && !finished)
            co_return JobOutcome{QKeychain::OtherError, QString::fromLatin1(kTimedOut)};
    }
    co_return JobOutcome{job->error(), job->errorString()};
}

core::Error keychainError(const char* operation, const JobOutcome& outcome) {
    // The error text of the store names the failure, never the value.
    // A time-out has its own code: a store that did not answer is not worth asking again at once.
    const bool timedOut = outcome.errorText == QLatin1String(kTimedOut);
    return core::Error::make(timedOut ? core::errc::kDeadlineExceeded : core::errc::kSecureStorage,
                             QStringLiteral("%1 failed (%2): %3")
                                 .arg(QLatin1String(operation))
                                 .arg(static_cast<int>(outcome.error))
                                 .arg(outcome.errorText));
}

// Deletes the job from the event loop once the coroutine that used it is done with it.
struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template <typename T> using JobPtr = std::unique_ptr<T, JobDeleter>;

core::Error unavailable() {
    return core::Error::make(core::errc::kSecureStorage,
                             QStringLiteral("secure storage unavailable"));
}

} // namespace

KeychainSecureStorage::KeychainSecureStorage(QString service) : m_service(std::move(service)) {}

QCoro::Task<core::Result<std::optional<QString>>> KeychainSecureStorage::read(QString key) {
    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job.get());
    if (outcome.error == QKeychain::EntryNotFound)
        co_return std::optional<QString>{};
    if (outcome.error != QKeychain::NoError)
        co_return keychainError("read", outcome);
    co_return std::optional<QString>{job->textData()};
}

QCoro::Task<core::Status> KeychainSecureStorage::write(QString key, QString value) {
    JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
    job->setKey(key);
    job->setTextData(value);
    const JobOutcome outcome = co_await runJob(job.get());
    if (outcome.error != QKeychain::NoError)
        co_return keychainError("write", outcome);
    co_return core::Status{};
}

QCoro::Task<core::Status> KeychainSecureStorage::remove(QString key) {
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job.get());
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        co_return keychainError("remove", outcome);
    co_return core::Status{};
}

QCoro::Task<core::Result<std::optional<QString>>> MemorySecureStorage::read(QString key) {
    ++m_reads;
    if (!m_available)
        co_return unavailable();
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        co_return std::optional<QString>{};
    co_return std::optional<QString>{*it};
}

QCoro::Task<core::Status> MemorySecureStorage::write(QString key, QString value) {
    ++m_writes;
    if (!m_available)
        co_return unavailable();
    m_values.insert(key, value);
    co_return core::Status{};
}

QCoro::Task<core::Status> MemorySecureStorage::remove(QString key) {
    if (!m_available)
        co_return unavailable();
    m_values.remove(key);
    co_return core::Status{};
}

SecureStorageBackend& SecureStorage::backend() {
    if (!m_backend)
        m_backend = std::make_shared<KeychainSecureStorage>();
    return *m_backend;
}

void SecureStorage::setBackend(std::shared_ptr<SecureStorageBackend> backend) {
    m_backend = std::move(backend);
}

QCoro::Task<core::Result<std::optional<QString>>> SecureStorage::read(QString key) {
    backend();
    // Keeps the backend alive for the whole call even if it is replaced meanwhile.
    const auto keep = m_backend;
    co_return co_await core::guarded(&m_lifetime, keep->read(std::move(key)));
}

QCoro::Task<core::Status> SecureStorage::write(QString key, QString value) {
    backend();
    const auto keep = m_backend;
    co_return co_await core::guarded(&m_lifetime, keep->write(std::move(key), std::move(value)));
}

QCoro::Task<core::Status> SecureStorage::remove(QString key) {
    backend();
    const auto keep = m_backend;
    co_return co_await core::guarded(&m_lifetime, keep->remove(std::move(key)));
}

} // namespace mavunt::db
