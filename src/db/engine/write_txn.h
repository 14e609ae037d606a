#pragma once

#include "core/result.h"
#include "db/engine/object_store.h"
#include "db/engine/query.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace mavunt::db {

// The body's handle on one write transaction (see Database::transaction). Every change goes
// through it, so that it knows what the commit changed. A change that fails marks the
// transaction failed: later changes are refused, error() tells why, and the transaction is
// rolled back. So a body need not check each change; the changes return false when they fail.
class WriteTxn {
public:
    explicit WriteTxn(ObjectStore& store) : m_store(store) {}
    WriteTxn(const WriteTxn&) = delete;
    WriteTxn& operator=(const WriteTxn&) = delete;

    // Add-or-update by primary key; linked objects are stored along, each by its own key.
    template <class T> bool addOrUpdate(const T& object) {
        return !m_error && check(m_store.store(T::descriptor(), &object, m_changes));
    }

    template <class Range> bool addOrUpdateAll(const Range& objects) {
        for (const auto& object : objects) {
            if (!addOrUpdate(object))
                return false;
        }
        return true;
    }

    // Deletes the object with the key of `object` (nothing when it is not stored).
    template <class T> bool remove(const T& object) {
        return removeByKey<T>(PrimaryKey::fromValue(ObjectStore::keyOf(T::descriptor(), &object)));
    }

    template <class T> bool removeByKey(const PrimaryKey& key) {
        if (m_error)
            return false;
        const auto removed = m_store.remove(T::descriptor(), key.value(), m_changes);
        return check(removed ? core::Status() : core::Status(removed.error()));
    }

    // The number of objects deleted; none when it failed.
    template <class T> std::optional<qint64> removeWhere(const Query<T>& query) {
        if (m_error)
            return std::nullopt;
        auto removed = m_store.removeWhere(T::descriptor(), query.description(), m_changes);
        if (!removed) {
            fail(removed.error());
            return std::nullopt;
        }
        return removed.value();
    }

    template <class T> std::optional<qint64> removeAll() { return removeWhere(Query<T>()); }

    // Reads see this transaction's own changes. A read that fails (a damaged page) fails the
    // transaction, so that nothing is written on the strength of what it could not read.
    template <class T> std::optional<T> find(const PrimaryKey& key) const {
        auto found = readObject<T>(m_store, key);
        if (!found) {
            fail(found.error());
            return std::nullopt;
        }
        return std::move(found).value();
    }

    template <class T> std::vector<T> objects(const Query<T>& query = {}) const {
        auto rows = selectObjects<T>(m_store, query.description());
        if (!rows) {
            fail(rows.error());
            return {};
        }
        return std::move(rows).value();
    }

    // Reads the stored object, lets `change` edit it and stores it again. False when nothing is
    // stored under the key, or when storing failed.
    template <class T> bool modify(const PrimaryKey& key, const std::function<void(T&)>& change) {
        if (m_error)
            return false;
        std::optional<T> object = find<T>(key);
        if (!object)
            return false;
        change(*object);
        return addOrUpdate(*object);
    }

    // Makes the transaction roll back; the first error is the one reported.
    void fail(core::Error error) const {
        if (!m_error)
            m_error = std::move(error);
    }
    bool failed() const { return m_error.has_value(); }
    const std::optional<core::Error>& error() const { return m_error; }
    // What this transaction wrote.
    const ChangeSet& changes() const { return m_changes; }
    ChangeSet takeChanges() { return std::exchange(m_changes, {}); }

private:
    bool check(const core::Status& status) {
        if (!status)
            fail(status.error());
        return status.ok();
    }

    ObjectStore& m_store;
    ChangeSet m_changes;
    mutable std::optional<core::Error> m_error;
};

} // namespace mavunt::db
