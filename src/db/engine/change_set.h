#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <vector>

namespace mavunt::db {

// What one or more commits wrote, per class: the keys of the objects stored or deleted, or
// "any" when a deletion by condition removed objects whose keys were not looked at. Live results
// use it to read again only the rows that can have changed. Every transaction keeps one, so it
// is plain lists (a commit touches a few classes), not hash tables.
class ChangeSet {
public:
    struct Entry {
        QString cls;
        bool any = false;     // keys unknown: everything of the class may have changed
        bool removed = false; // objects were deleted (links to them went with them)
        // Stored or deleted keys, as stored (UTF-8 text or blob), in the order written; a key
        // written twice is there twice.
        std::vector<QByteArray> keys;
    };

    void stored(const QString& cls, const QByteArray& key) { entry(cls).keys.push_back(key); }
    void removed(const QString& cls, const QByteArray& key) {
        Entry& e = entry(cls);
        e.removed = true;
        e.keys.push_back(key);
    }
    void removedAny(const QString& cls) {
        Entry& e = entry(cls);
        e.removed = true;
        e.any = true;
    }

    void merge(const ChangeSet& other) {
        for (const Entry& theirs : other.m_entries) {
            Entry& e = entry(theirs.cls);
            e.any = e.any || theirs.any;
            e.removed = e.removed || theirs.removed;
            e.keys.insert(e.keys.end(), theirs.keys.begin(), theirs.keys.end());
        }
    }

    bool isEmpty() const { return m_entries.empty(); }
    void clear() { m_entries.clear(); }
    bool contains(const QString& cls) const { return find(cls) != nullptr; }
    bool touchesAny(const QSet<QString>& classes) const {
        for (const Entry& e : m_entries) {
            if (classes.contains(e.cls))
                return true;
        }
        return false;
    }
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    const Entry* find(const QString& cls) const {
        for (const Entry& e : m_entries) {
            if (e.cls == cls)
                return &e;
        }
        return nullptr;
    }
    Entry& entry(const QString& cls) {
        for (Entry& e : m_entries) {
            if (e.cls == cls)
                return e;
        }
        return m_entries.emplace_back(Entry{cls, false, false, {}});
    }

    std::vector<Entry> m_entries;
};

} // namespace mavunt::db
