#pragma once

#include "core/clock.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace mavunt::backend::speech {

// How holders of the same place in a RecognizerSlots queue take turns.
struct RecognizerTurns {
    // How long a holder keeps its slot before it gives it up to a waiter of its own place.
    std::chrono::milliseconds turn{10000};
    // How long a holder asked to give its slot up may go on looking for a pause.
    std::chrono::milliseconds cutAfter{5000};
    // Above zero: a waiter that has waited this long (wall time since it asked, whatever audio
    // it holds) is owed the slot of a holder of its place that has held its slot for
    // shortestTurn, before that holder's turn is over. With up to twice as many users talking as
    // there are slots, a user then waits about patience, a shortest turn and twice cutAfter,
    // however slowly the others send.
    std::chrono::milliseconds patience{0};
    std::chrono::milliseconds shortestTurn{0};
    // Above zero: a file recognition that has waited this long is placed with users' first
    // streams (by when it asked) and holds its slot as one of them would, so that live streams
    // come first but no recording waits for ever while streams keep every slot.
    std::chrono::milliseconds fileWaitsAtMost{0};
};

// The one bounded pool of recognisers that live streams and file recognitions share. Each
// recogniser holds its model (about ninety megabytes) for as long as it lives, so the service's
// memory is bounded by the slots, not by the streams or the jobs: whoever is beyond them waits in
// one queue. The queue is fair between users, not first come first served:
//   1. a stream of a user who holds no stream slot;
//   2. a user's further stream;
//   3. a file recognition (the user with the fewest running first).
// A live stream is served within its latency only if a slot comes free soon, so a holder of a
// lower place gives its slot up at its next pause when a higher place waits and none is free
// (yieldWanted): a file recognition between two utterances, or a user's second stream. Holders of
// the same place take turns: one that has held its slot for a turn gives it up at its next pause
// to a waiter of that place whose user holds fewer slots of that use (another user's first
// stream, another user's file), the one holding longest first; so nobody waits for captions
// while two others talk, and a short recording does not wait behind another user's hours. A
// stream asked to give its slot up that finds no pause within Turns::cutAfter (continuous speech
// or noise) is cut where it stands (turn()). A stream with nothing to say gives its slot up anyway
// (PooledRecognizer). Among waiters of the same place a stream is served in the order it asked
// (one that gave its slot up asks again at the back), work of the user holding fewest slots first.
// Thread-safe; made with std::make_shared, and kept alive by every lease.
class RecognizerSlots : public std::enable_shared_from_this<RecognizerSlots> {
public:
    enum class Use { Stream, File };

    using Turns = RecognizerTurns;

    // What a holder is asked to do with its slot.
    enum class Turn {
        Keep,
        // At its next pause (between two utterances).
        Yield,
        // Now, at the end of the slice under way: no pause came in time (streams only).
        Cut
    };

    explicit RecognizerSlots(int count, Turns turns = Turns(),
                             const core::Clock& clock = core::Clock::system())
        : m_count(count), m_turns(turns), m_clock(clock) {}

    // A place in the queue, then a slot; gives either back when it goes or is reset.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease() { reset(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // Holds a place in the queue or a slot.
        explicit operator bool() const { return bool(m_pool); }
        bool granted() const;
        // Waits until the slot is granted; false (and the place given up) once abandoned gives
        // true, which is asked at least every 100 ms, or once the pool is closed.
        bool wait(const std::function<bool()>& abandoned);
        // Somebody placed higher in the queue, or of the same place whose turn has come, waits for
        // a slot, and this is the slot to give.
        bool yieldWanted() const { return turn() != Turn::Keep; }
        // The same, and whether the time to find a pause has run out (asked at every slice, so
        // that the time is counted from when the slot was first wanted).
        Turn turn() const;
        // The pool no longer grants anything (the server is stopping).
        bool closed() const;
        // Its recogniser is ready (its model loaded): its turn counts from now, not from the
        // grant, so that a model that loads slowly on a busy machine costs it no turn.
        void started();
        // Its place in the order of joining; given to a later request, it keeps that place.
        quint64 joined() const;
        void reset();

    private:
        friend class RecognizerSlots;
        Lease(std::shared_ptr<RecognizerSlots> pool, quint64 id)
            : m_pool(std::move(pool)), m_id(id) {}

        std::shared_ptr<RecognizerSlots> m_pool;
        quint64 m_id = 0;
    };

    // Joins the queue as owner (a user id); a slot may be granted at once. granted, if any, runs
    // once the slot is granted later, on the granting thread with the pool's lock held: it may
    // only hand the news on (core::postToThreadOf), never call back into the pool. joined, when
    // given, is the place of an earlier lease of the same work (one that gave its slot up), kept
    // among equals.
    Lease request(Use use, std::string owner, std::function<void()> granted = {},
                  quint64 joined = 0);
    // Waits for a slot (see Lease::wait); an empty lease when abandoned.
    Lease acquire(Use use, std::string owner, const std::function<bool()>& abandoned,
                  quint64 joined = 0);

    // Grants nothing more and wakes every waiter, so that a stopping server's threads end.
    void close();
    bool closed() const;

    int count() const { return m_count; }
    // Granted slots and waiting places, for the log and the tests.
    int inUse() const;
    int waiting() const;

private:
    struct Entry {
        quint64 id = 0;
        quint64 joined = 0;
        Use use = Use::Stream;
        std::string owner;
        bool granted = false;
        quint64 grantedAt = 0;        // the order of grants
        qint64 askedMicros = 0;       // when it joined, on the pool's clock
        qint64 grantedMicros = 0;     // when it was granted
        qint64 wantedSinceMicros = 0; // since when its slot is wanted (0: it is not)
        bool withStreams = false;     // a file granted a first stream's place (fileWaitsAtMost)
        std::function<void()> notify;
    };

    int rankLocked(const Entry& waiter) const;
    int holderRankLocked(const Entry& holder) const;
    int heldLocked(const std::string& owner, Use use) const;
    std::tuple<int, int, quint64> placeLocked(const Entry& waiter) const;
    bool owesLocked(const Entry& holder, int holderPlace, const Entry& waiter, int waiterPlace,
                    qint64 now) const;
    bool wantedLocked(quint64 id, qint64 now) const;
    const Entry* bestWaiterLocked() const;
    void grantLocked();
    Entry* findLocked(quint64 id);
    void releaseLocked(quint64 id);

    const int m_count;
    const Turns m_turns;
    const core::Clock& m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries; // in the order they joined
    quint64 m_nextId = 0;
    quint64 m_grants = 0;
    std::atomic<bool> m_closed = false;
};

} // namespace mavunt::backend::speech
