#pragma once

#include "core/result.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>

namespace mavunt::cloud {

// Where the cloud layer keeps its secrets (the sign-in session, the cache key). The program wires
// it to the platform's secure store; nothing here ever writes them to a plain file or the log.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // None when the key holds nothing.
    virtual QCoro::Task<core::Result<std::optional<QString>>> read(QString key) = 0;
    virtual QCoro::Task<core::Status> write(QString key, QString value) = 0;
    // Removing a key that holds nothing succeeds.
    virtual QCoro::Task<core::Status> remove(QString key) = 0;
};

// Keeps the secrets for the life of the object; for tests and for runs without a secure store.
class MemoryCredentialStore : public CredentialStore {
public:
    QCoro::Task<core::Result<std::optional<QString>>> read(QString key) override {
        const auto it = m_values.constFind(key);
        co_return it == m_values.constEnd() ? std::optional<QString>()
                                            : std::optional<QString>(*it);
    }
    QCoro::Task<core::Status> write(QString key, QString value) override {
        m_values.insert(key, value);
        co_return core::Status();
    }
    QCoro::Task<core::Status> remove(QString key) override {
        m_values.remove(key);
        co_return core::Status();
    }

    const QHash<QString, QString>& values() const { return m_values; }

private:
    QHash<QString, QString> m_values;
};

} // namespace mavunt::cloud
