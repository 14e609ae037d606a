#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>

namespace mavunt::sync {

struct KeyedLockState;

// One holder per key at a time, for coroutines on one event loop: lock() gives a guard at once
// when the key is free, else after every earlier holder of the key has let it go (first come,
// first served). A waiter resumes on a later turn of the event loop, never inside a release.
// When the lock goes, its waiters resume with a guard that holds nothing.
class KeyedLock {
public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        // False when the lock went away while this one waited.
        bool holds() const { return m_state != nullptr; }
        void release();

    private:
        friend class KeyedLock;
        Guard(std::shared_ptr<KeyedLockState> state, QString key)
            : m_state(std::move(state)), m_key(std::move(key)) {}

        std::shared_ptr<KeyedLockState> m_state;
        QString m_key;
    };

    KeyedLock();
    ~KeyedLock();
    KeyedLock(const KeyedLock&) = delete;
    KeyedLock& operator=(const KeyedLock&) = delete;

    QCoro::Task<Guard> lock(QString key);
    bool isLocked(const QString& key) const;
    // Holders waiting for the key (not counting the one that has it).
    int waitingCount(const QString& key) const;
    // Keys held now.
    int heldCount() const;

private:
    std::shared_ptr<KeyedLockState> m_state;
};

} // namespace mavunt::sync
