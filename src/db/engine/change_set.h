#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

namespace mavunt::db {

// What one or more commits wrote, per class: the keys of the objects stored or deleted, or
// "any" when a deletion by condition removed objects whose keys were not looked at. Live results
// use it to read again only the rows that can have changed.
class ChangeSet {
public:
    struct Entry {
        bool any = false;      // keys unknown: everything of the class may have changed
        bool removed = false;  // objects were deleted (links to them went with them)
        QSet<QByteArray> keys; // stored or deleted keys, as stored (UTF-8 text or blob)
    };

    void stored(const QString& cls, const QByteArray& key) { m_entries[cls].keys.insert(key); }
    void removed(const QString& cls, const QByteArray& key) {
        Entry& e = m_entries[cls];
        e.removed = true;
        e.keys.insert(key);
    }
    void removedAny(const QString& cls) {
        Entry& e = m_entries[cls];
        e.removed = true;
        e.any = true;
    }

    void merge(const ChangeSet& other) {
        for (auto it = other.m_entries.begin(); it != other.m_entries.end(); ++it) {
            Entry& e = m_entries[it.key()];
            e.any = e.any || it->any;
            e.removed = e.removed || it->removed;
            e.keys.unite(it->keys);
        }
    }

    bool isEmpty() const { return m_entries.isEmpty(); }
    void clear() { m_entries.clear(); }
    bool contains(const QString& cls) const { return m_entries.contains(cls); }
    bool touchesAny(const QSet<QString>& classes) const {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (classes.contains(it.key()))
                return true;
        }
        return false;
    }
    const QHash<QString, Entry>& entries() const { return m_entries; }

private:
    QHash<QString, Entry> m_entries;
};

} // namespace mavunt::db
