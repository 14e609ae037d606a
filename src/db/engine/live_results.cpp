#include "db/engine/live_results.h"

#include "db/engine/database.h"
#include "db/engine/object_store.h"

#include <QHash>

#include <algorithm>

namespace mavunt::db {

CollectionChange diffRows(const std::vector<QByteArray>& oldKeys,
                          const std::vector<QByteArray>& newKeys,
                          const std::function<bool(int, int)>& same) {
    CollectionChange change;
    QHash<QByteArray, int> newIndex;
    newIndex.reserve(qsizetype(newKeys.size()));
    for (size_t j = 0; j < newKeys.size(); ++j)
        newIndex.insert(newKeys[j], int(j));

    // Rows present on both sides, in the old order, with their new index.
    std::vector<std::pair<int, int>> common;
    common.reserve(oldKeys.size());
    std::vector<bool> kept(newKeys.size(), false);
    for (size_t i = 0; i < oldKeys.size(); ++i) {
        const auto it = newIndex.constFind(oldKeys[i]);
        if (it == newIndex.constEnd()) {
            change.deletions.append(int(i));
            continue;
        }
        common.emplace_back(int(i), *it);
    }

    // The longest run of common rows whose new indices rise stays in place; the rest moved.
    // Patience sorting: tails[k] is the index into `common` ending the best run of length k+1.
    std::vector<int> tails;
    std::vector<int> previous(common.size(), -1);
    for (size_t c = 0; c < common.size(); ++c) {
        const int value = common[c].second;
        const auto pos = std::lower_bound(tails.begin(), tails.end(), value, [&](int t, int v) {
            return common[size_t(t)].second < v;
        });
        if (pos != tails.begin())
            previous[c] = *(pos - 1);
        if (pos == tails.end())
            tails.push_back(int(c));
        else
            *pos = int(c);
    }
    std::vector<bool> stays(common.size(), false);
    for (int c = tails.empty() ? -1 : tails.back(); c >= 0; c = previous[size_t(c)])
        stays[size_t(c)] = true;

    for (size_t c = 0; c < common.size(); ++c) {
        const auto [i, j] = common[c];
        if (stays[c]) {
            kept[size_t(j)] = true;
            if (!same(i, j))
                change.modifications.append(j);
        } else {
            change.deletions.append(i);
        }
    }
    for (size_t j = 0; j < newKeys.size(); ++j) {
        if (!kept[j])
            change.insertions.append(int(j));
    }
    std::sort(change.deletions.begin(), change.deletions.end());
    std::sort(change.modifications.begin(), change.modifications.end());
    return change;
}

LiveResultsBase::LiveResultsBase(Database* db, const ClassDescriptor& cls, QObject* parent)
    : QObject(parent), m_db(db), m_cls(cls) {
    if (db) {
        m_dependencies = db->dependenciesOf(cls);
        db->attach(this);
    }
}

LiveResultsBase::~LiveResultsBase() {
    if (m_db)
        m_db->detach(this);
}

bool LiveResultsBase::isAttached() const {
    return m_db && m_db->isOpen();
}

std::optional<QSet<QByteArray>> LiveResultsBase::rowsToReload(const ChangeSet& changes) const {
    ObjectStore* store = m_db ? m_db->store() : nullptr;
    if (!store)
        return std::nullopt;
    QSet<QByteArray> reload;
    const auto& entries = changes.entries();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!m_dependencies.contains(it.key()))
            continue;
        if (it->any)
            return std::nullopt;
        if (it.key() == m_cls.name) {
            reload.unite(it->keys);
            continue;
        }
        // A linked class: its deletions changed our rows through the foreign keys, and those
        // rows can no longer be found from the deleted keys.
        if (it->removed)
            return std::nullopt;
        bool direct = false;
        for (const PropertyDescriptor& p : m_cls.properties) {
            if (!p.isLink() || p.target().name != it.key())
                continue;
            direct = true;
            const auto owners = store->ownersLinkingTo(m_cls, p, it->keys);
            if (!owners)
                return std::nullopt;
            reload.unite(*owners);
        }
        if (!direct)
            return std::nullopt;
    }
    return reload;
}

} // namespace mavunt::db
