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
    // A refresh mostly finds the rows in place with a few inserted, deleted or moved in one
    // stretch: the rows before and after it are kept as they are (a longest run of rising new
    // indices can always include them), and only the stretch between needs the search below.
    const size_t oldCount = oldKeys.size();
    const size_t newCount = newKeys.size();
    size_t prefix = 0;
    while (prefix < oldCount && prefix < newCount && oldKeys[prefix] == newKeys[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           oldKeys[oldCount - 1 - suffix] == newKeys[newCount - 1 - suffix])
        ++suffix;
    const size_t oldEnd = oldCount - suffix;
    const size_t newEnd = newCount - suffix;
    for (size_t i = 0; i < prefix; ++i) {
        if (!same(int(i), int(i)))
            change.modifications.append(int(i));
    }

    QHash<QByteArray, int> newIndex;
    newIndex.reserve(qsizetype(newEnd - prefix));
    for (size_t j = prefix; j < newEnd; ++j)
        newIndex.insert(newKeys[j], int(j));

    // Rows present on both sides, in the old order, with their new index.
    std::vector<std::pair<int, int>> common;
    common.reserve(oldEnd - prefix);
    std::vector<bool> kept(newEnd - prefix, false);
    for (size_t i = prefix; i < oldEnd; ++i) {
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
            kept[size_t(j) - prefix] = true;
            if (!same(i, j))
                change.modifications.append(j);
        } else {
            change.deletions.append(i);
        }
    }
    for (size_t j = prefix; j < newEnd; ++j) {
        if (!kept[j - prefix])
            change.insertions.append(int(j));
    }
    for (size_t k = 0; k < suffix; ++k) {
        if (!same(int(oldEnd + k), int(newEnd + k)))
            change.modifications.append(int(newEnd + k));
    }
    std::sort(change.deletions.begin(), change.deletions.end());
    std::sort(change.modifications.begin(), change.modifications.end());
    return change;
}

std::vector<int> previousPositions(const std::vector<QByteArray>& oldKeys,
                                   const std::vector<QByteArray>& newKeys) {
    const size_t oldCount = oldKeys.size();
    const size_t newCount = newKeys.size();
    std::vector<int> before(newCount, -1);
    // Keys in place at either end are compared where they stand; only those between are hashed.
    size_t prefix = 0;
    for (; prefix < oldCount && prefix < newCount && oldKeys[prefix] == newKeys[prefix]; ++prefix)
        before[prefix] = int(prefix);
    size_t suffix = 0;
    for (; suffix < oldCount - prefix && suffix < newCount - prefix &&
           oldKeys[oldCount - 1 - suffix] == newKeys[newCount - 1 - suffix];
         ++suffix)
        before[newCount - 1 - suffix] = int(oldCount - 1 - suffix);
    if (prefix + suffix == newCount)
        return before;
    QHash<QByteArray, int> oldIndex;
    oldIndex.reserve(qsizetype(oldCount - suffix - prefix));
    for (size_t i = prefix; i < oldCount - suffix; ++i)
        oldIndex.insert(oldKeys[i], int(i));
    for (size_t j = prefix; j < newCount - suffix; ++j)
        before[j] = oldIndex.value(newKeys[j], -1);
    return before;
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
    for (const ChangeSet::Entry& entry : changes.entries()) {
        if (!m_dependencies.contains(entry.cls))
            continue;
        if (entry.any)
            return std::nullopt;
        if (entry.cls == m_cls.name) {
            for (const QByteArray& key : entry.keys)
                reload.insert(key);
            continue;
        }
        // A linked class: its deletions changed our rows through the foreign keys, and those
        // rows can no longer be found from the deleted keys.
        if (entry.removed)
            return std::nullopt;
        bool direct = false;
        const QSet<QByteArray> targets(entry.keys.begin(), entry.keys.end());
        for (const PropertyDescriptor& p : m_cls.properties) {
            if (!p.isLink() || p.target().name != entry.cls)
                continue;
            direct = true;
            const auto owners = store->ownersLinkingTo(m_cls, p, targets);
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
