#pragma once

#include "core/result.h"
#include "core/task_scope.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace mavunt::db {

// Where the program's secrets live, text values by key: the database key and the cloud layer's
// sign-in session and cache key all go through this one interface.
class SecureStorageBackend {
public:
    virtual ~SecureStorageBackend() = default;

    // The stored text, or none when nothing is stored under the key; an error when the store
    // cannot be reached or refuses access (which is not the same as "nothing stored").
    virtual QCoro::Task<core::Result<std::optional<QString>>> read(QString key) = 0;
    virtual QCoro::Task<core::Status> write(QString key, QString value) = 0;
    // Removing a key that holds nothing succeeds.
    virtual QCoro::Task<core::Status> remove(QString key) = 0;
};

// QtKeychain: the Secret Service on Linux, the Credential Manager on Windows, the Keychain on
// macOS. The plaintext fallback stays off: without a credential store every call fails rather
// than writing the secret to a settings file.
class KeychainSecureStorage final : public SecureStorageBackend {
public:
    static constexpr const char* kDefaultService = "Mavunt";

    explicit KeychainSecureStorage(QString service = QString::fromLatin1(kDefaultService));

    QCoro::Task<core::Result<std::optional<QString>>> read(QString key) override;
    QCoro::Task<core::Status> write(QString key, QString value) override;
    QCoro::Task<core::Status> remove(QString key) override;

private:
    QString m_service;
};

// Keeps values for the life of the object; for tests that do not exercise the real credential
// store, and for a cloud app given no store. It can play an unreachable store.
class MemorySecureStorage final : public SecureStorageBackend {
public:
    QCoro::Task<core::Result<std::optional<QString>>> read(QString key) override;
    QCoro::Task<core::Status> write(QString key, QString value) override;
    QCoro::Task<core::Status> remove(QString key) override;

    void setAvailable(bool available) { m_available = available; }
    const QHash<QString, QString>& values() const { return m_values; }
    int readCount() const { return m_reads; }
    int writeCount() const { return m_writes; }

private:
    QHash<QString, QString> m_values;
    bool m_available = true;
    int m_reads = 0;
    int m_writes = 0;
};

// The process-wide secure store. The credential-store backend is created on first use; tests
// may install another one before that.
class SecureStorage {
public:
    QCoro::Task<core::Result<std::optional<QString>>> read(QString key);
    QCoro::Task<core::Status> write(QString key, QString value);
    QCoro::Task<core::Status> remove(QString key);

    void setBackend(std::shared_ptr<SecureStorageBackend> backend);
    SecureStorageBackend& backend();

private:
    std::shared_ptr<SecureStorageBackend> m_backend;
    // Goes with this store. A read, write or removal that ends after the store went (the program
    // ended while the keyring answered) does not return to its caller, whose objects went with
    // the store: core::OwnerGone unwinds the chain up to the scope that started it.
    core::TaskScope m_lifetime;
};

} // namespace mavunt::db
