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

RecognizerSlots::Turn RecognizerSlots::Lease::turn() const {
    if (!m_pool)
        return Turn::Keep;
    std::lock_guard lock(m_pool->m_mutex);
    RecognizerSlots& pool = *m_pool;
    Entry* mine = pool.findLocked(m_id);
    if (!mine || !mine->granted)
        return Turn::Keep;
    const qint64 now = pool.m_clock.nowMicros();
    if (!pool.wantedLocked(m_id, now)) {
        mine->wantedSinceMicros = 0;
        return Turn::Keep;
    }
    if (!mine->wantedSinceMicros)
        mine->wantedSinceMicros = now;
    // A file has no clock to keep and reads the same whoever waits: it gives way at its pause.
    if (mine->use == Use::File)
        return Turn::Yield;
    const qint64 cutAfter = std::chrono::microseconds(pool.m_turns.cutAfter).count();
    return now - mine->wantedSinceMicros >= cutAfter ? Turn::Cut : Turn::Yield;
}

void RecognizerSlots::Lease::started() {
    if (!m_pool)
        return;
    std::lock_guard lock(m_pool->m_mutex);
    if (Entry* mine = m_pool->findLocked(m_id); mine && mine->granted) {
        mine->grantedMicros = m_pool->m_clock.nowMicros();
        mine->wantedSinceMicros = 0;
    }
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
                             .askedMicros = m_clock.nowMicros(),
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
    if (waiter.use == Use::File) {
        const qint64 patience = std::chrono::microseconds(m_turns.fileWaitsAtMost).count();
        return patience > 0 && m_clock.nowMicros() - waiter.askedMicros >= patience ? kFirstStream
                                                                                    : kFile;
    }
    const bool holdsStream = std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.granted && e.use == Use::Stream && e.owner == waiter.owner;
    });
    return holdsStream ? kFurtherStream : kFirstStream;
}

int RecognizerSlots::holderRankLocked(const Entry& holder) const {
    if (holder.use == Use::File)
        return holder.withStreams ? kFirstStream : kFile;
    // The user's stream that was granted first is their one; any other is a further one.
    for (const Entry& e : m_entries) {
        if (e.granted && e.use == Use::Stream && e.owner == holder.owner &&
            e.grantedAt < holder.grantedAt)
            return kFurtherStream;
    }
    return kFirstStream;
}

int RecognizerSlots::heldLocked(const std::string& owner, Use use) const {
    return int(std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.granted && e.use == use && e.owner == owner;
    }));
}

std::tuple<int, int, quint64> RecognizerSlots::placeLocked(const Entry& waiter) const {
    // A stream asks again at the back when it has given its slot up (its own id), so that
    // streams waiting in turn are each served in turn; a file keeps the place it joined at, so
    // that a user's recordings are done in the order they were sent.
    return {rankLocked(waiter), heldLocked(waiter.owner, waiter.use),
            waiter.use == Use::File ? waiter.joined : waiter.id};
}

bool RecognizerSlots::owesLocked(const Entry& holder, int holderPlace, const Entry& waiter,
                                 int waiterPlace, qint64 now) const {
    if (waiterPlace != holderPlace)
        return waiterPlace < holderPlace;
    // Of the same place: in turns between users, once the holder has had its turn, or a
    // shorter one when the waiter has waited long. Both count wall time: a stream that sends
    // slowly holds its slot no longer than one that sends in real time.
    if (holder.owner == waiter.owner ||
        heldLocked(holder.owner, holder.use) <= heldLocked(waiter.owner, waiter.use))
        return false;
    using std::chrono::microseconds;
    const qint64 heldFor = now - holder.grantedMicros;
    if (heldFor >= microseconds(m_turns.turn).count())
        return true;
    return m_turns.patience.count() > 0 &&
           now - waiter.askedMicros >= microseconds(m_turns.patience).count() &&
           heldFor >= microseconds(m_turns.shortestTurn).count();
}

bool RecognizerSlots::wantedLocked(quint64 id, qint64 now) const {
    std::vector<const Entry*> holders;
    for (const Entry& e : m_entries)
        if (e.granted)
            holders.push_back(&e);
    if (int(holders.size()) < m_count)
        return false;
    // Placed once: asked at every slice of every holder, with many streams waiting.
    std::vector<std::pair<std::tuple<int, int, quint64>, const Entry*>> waiting;
    for (const Entry& e : m_entries)
        if (!e.granted)
            waiting.emplace_back(placeLocked(e), &e);
    if (waiting.empty())
        return false;
    std::sort(waiting.begin(), waiting.end());
    std::vector<int> holderPlaces;
    for (const Entry* holder : holders)
        holderPlaces.push_back(holderRankLocked(*holder));
    // Each waiter, best placed first, is owed the slot of a holder that owes it one: the lowest
    // placed (of equals placed lower, the latest granted; of the waiter's own place, the one that
    // has held its slot longest). Holders asked give way together, one to each waiter.
    for (const auto& [place, waiter] : waiting) {
        const int waiterPlace = std::get<0>(place);
        int owing = -1;
        auto better = [&](size_t a, size_t b) {
            if (holderPlaces[a] != holderPlaces[b])
                return holderPlaces[a] > holderPlaces[b];
            return holderPlaces[a] > waiterPlace ? holders[a]->grantedAt > holders[b]->grantedAt
                                                 : holders[a]->grantedAt < holders[b]->grantedAt;
        };
        for (size_t i = 0; i < holders.size(); ++i) {
            if (holders[i] && owesLocked(*holders[i], holderPlaces[i], *waiter, waiterPlace, now) &&
                (owing < 0 || better(i, size_t(owing))))
                owing = int(i);
        }
        if (owing < 0)
            continue;
        if (holders[size_t(owing)]->id == id)
            return true;
        holders[size_t(owing)] = nullptr;
    }
    return false;
}

const RecognizerSlots::Entry* RecognizerSlots::bestWaiterLocked() const {
    const Entry* best = nullptr;
    for (const Entry& e : m_entries) {
        if (!e.granted && (!best || placeLocked(e) < placeLocked(*best)))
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
        entry->withStreams = entry->use == Use::File && rankLocked(*entry) == kFirstStream;
        entry->granted = true;
        entry->grantedAt = ++m_grants;
        entry->grantedMicros = m_clock.nowMicros();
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
