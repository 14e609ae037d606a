#include "recognizer_slots.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <tuple>

namespace mavunt::backend::speech {

namespace {

constexpr int kFirstStream = 0;
constexpr int kFurtherStream = 1;
constexpr int kFile = 2;

} // namespace

RecognizerSlots::Lease::Lease(Lease&& other) noexcept
    : m_pool(std::move(other.m_pool)), m_id(std::exchange(other.m_id, 0)) {}

RecognizerSlots::Lease& RecognizerSlots::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        reset();
        m_pool = std::move(other.m_pool);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

bool RecognizerSlots::Lease::granted() const {
    if (!m_pool)
        return false;
    std::lock_guard lock(m_pool->m_mutex);
    const Entry* entry = m_pool->findLocked(m_id);
    return entry && entry->granted;
}

bool RecognizerSlots::Lease::wait(const std::function<bool()>& abandoned) {
    if (!m_pool)
        return false;
    for (;;) {
        {
            std::unique_lock lock(m_pool->m_mutex);
            const auto decided = [&] {
                const Entry* entry = m_pool->findLocked(m_id);
                return !entry || entry->granted || m_pool->m_closed;
            };
            m_pool->m_changed.wait_for(lock, std::chrono::milliseconds(100), decided);
            const Entry* entry = m_pool->findLocked(m_id);
            if (entry && entry->granted && !m_pool->m_closed)
                return true;
            if (!entry || m_pool->m_closed)
                break;
        }
        // Asked without the lock: it may ask the pool itself.
        if (abandoned && abandoned())
            break;
    }
    reset();
    return false;
}

bool RecognizerSlots::Lease::yieldWanted() const {
    if (!m_pool)
        return false;
    std::lock_guard lock(m_pool->m_mutex);
    const RecognizerSlots& pool = *m_pool;
    std::vector<int> waiting;
    std::vector<std::tuple<int, quint64, quint64>> holders; // place, grant order, id
    for (const Entry& e : pool.m_entries) {
        if (e.granted)
            holders.emplace_back(pool.holderRankLocked(e), e.grantedAt, e.id);
        else
            waiting.push_back(pool.rankLocked(e));
    }
    if (int(holders.size()) < pool.m_count)
        return false;
    // Each waiter, best placed first, is owed the slot of the lowest placed holder left (of
    // equals, the latest granted) when that holder is placed lower: they give way together.
    std::sort(waiting.begin(), waiting.end());
    std::sort(holders.begin(), holders.end(), std::greater<>());
    for (size_t i = 0; i < waiting.size() && i < holders.size(); ++i) {
        const auto& [place, grantedAt, id] = holders[i];
        if (waiting[i] >= place)
            return false;
        if (id == m_id)
            return true;
    }
    return false;
}

quint64 RecognizerSlots::Lease::joined() const {
    if (!m_pool)
        return 0;
    std::lock_guard lock(m_pool->m_mutex);
    const Entry* entry = m_pool->findLocked(m_id);
    return entry ? entry->joined : 0;
}

bool RecognizerSlots::Lease::closed() const {
    return m_pool && m_pool->closed();
}

void RecognizerSlots::Lease::reset() {
    if (!m_pool)
        return;
    {
        std::lock_guard lock(m_pool->m_mutex);
        m_pool->releaseLocked(m_id);
    }
    m_pool->m_changed.notify_all();
    m_pool.reset();
    m_id = 0;
}

RecognizerSlots::Lease RecognizerSlots::request(Use use, std::string owner,
                                                std::function<void()> granted, quint64 joined) {
    quint64 id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = ++m_nextId;
        m_entries.push_back({.id = id,
                             .joined = joined ? joined : id,
                             .use = use,
                             .owner = std::move(owner),
                             .granted = false,
                             .grantedAt = 0,
                             .notify = std::move(granted)});
        Entry& mine = m_entries.back();
        // Granted at once: the caller sees it through the lease, not through the news.
        auto notify = std::exchange(mine.notify, {});
        grantLocked();
        if (Entry* entry = findLocked(id); entry && !entry->granted)
            entry->notify = std::move(notify);
    }
    m_changed.notify_all();
    return Lease(shared_from_this(), id);
}

RecognizerSlots::Lease RecognizerSlots::acquire(Use use, std::string owner,
                                                const std::function<bool()>& abandoned,
                                                quint64 joined) {
    Lease lease = request(use, std::move(owner), {}, joined);
    if (!lease.wait(abandoned))
        return {};
    return lease;
}

void RecognizerSlots::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

bool RecognizerSlots::closed() const {
    return m_closed.load();
}

int RecognizerSlots::inUse() const {
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_entries.begin(), m_entries.end(),
                             [](const Entry& e) { return e.granted; }));
}

int RecognizerSlots::waiting() const {
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_entries.begin(), m_entries.end(),
                             [](const Entry& e) { return !e.granted; }));
}

int RecognizerSlots::rankLocked(const Entry& waiter) const {
    if (waiter.use == Use::File)
        return kFile;
    const bool holdsStream = std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.granted && e.use == Use::Stream && e.owner == waiter.owner;
    });
    return holdsStream ? kFurtherStream : kFirstStream;
}

int RecognizerSlots::holderRankLocked(const Entry& holder) const {
    if (holder.use == Use::File)
        return kFile;
    // The user's stream that was granted first is their one; any other is a further one.
    for (const Entry& e : m_entries) {
        if (e.granted && e.use == Use::Stream && e.owner == holder.owner &&
            e.grantedAt < holder.grantedAt)
            return kFurtherStream;
    }
    return kFirstStream;
}

const RecognizerSlots::Entry* RecognizerSlots::bestWaiterLocked() const {
    const Entry* best = nullptr;
    auto fileLoad = [this](const Entry& waiter) {
        return std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
            return e.granted && e.use == Use::File && e.owner == waiter.owner;
        });
    };
    auto place = [&](const Entry& e) {
        return std::make_tuple(rankLocked(e), e.use == Use::File ? fileLoad(e) : 0, e.joined);
    };
    for (const Entry& e : m_entries) {
        if (!e.granted && (!best || place(e) < place(*best)))
            best = &e;
    }
    return best;
}

void RecognizerSlots::grantLocked() {
    if (m_closed)
        return;
    for (;;) {
        const auto granted = std::count_if(m_entries.begin(), m_entries.end(),
                                           [](const Entry& e) { return e.granted; });
        if (granted >= m_count)
            return;
        const Entry* best = bestWaiterLocked();
        if (!best)
            return;
        Entry* entry = findLocked(best->id);
        entry->granted = true;
        entry->grantedAt = ++m_grants;
        if (auto notify = std::exchange(entry->notify, {}))
            notify();
    }
}

RecognizerSlots::Entry* RecognizerSlots::findLocked(quint64 id) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [id](const Entry& e) { return e.id == id; });
    return it == m_entries.end() ? nullptr : &*it;
}

void RecognizerSlots::releaseLocked(quint64 id) {
    std::erase_if(m_entries, [id](const Entry& e) { return e.id == id; });
    grantLocked();
}

} // namespace mavunt::backend::speech
