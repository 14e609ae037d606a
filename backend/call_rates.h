#pragma once

#include "core/clock.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace mavunt::backend {

// The key a client's network address counts under. Every loopback address (127.0.0.0/8, ::1, and
// either as an IPv4-mapped IPv6 address) is one key, "loopback": the server listens on loopback, so
// everybody on this machine comes from it, and a process that picks 127.0.0.2 is nobody new.
QString clientAddressKey(const QHostAddress& address);
// The same for gRPC's peer text ("ipv4:127.0.0.1:5000", "ipv6:[::1]:5000").
QString peerAddressKey(const QString& peer);
// The keys reads count under (ReadBudget): a user's, whatever road the read takes (a call, a
// download link issued to the user), or a client address's for reads of nobody.
QString userReadKey(const QString& uid);
QString addressReadKey(const QString& addressKey);

// Counts each key's calls of one kind over a sliding window (a key is a user, or a client's
// network address). Keys whose last call is older than the window are forgotten as others call,
// and at most maxKeys are held: when a flood of new keys fills the table, the one heard of
// longest ago makes room, so no key can lock the others out.
class RateLimiter {
public:
    static constexpr int kDefaultMaxKeys = 20000;

    RateLimiter(const core::Clock& clock, int perWindow, qint64 windowMicros,
                int maxKeys = kDefaultMaxKeys)
        : m_clock(clock), m_perWindow(perWindow), m_windowMicros(windowMicros), m_maxKeys(maxKeys) {
    }

    // Counts the call and says whether it is within the key's allowance; a refused call is not
    // counted, so a key that keeps calling is let in again once the window has moved on.
    bool admit(const QString& key);
    // Whether admit would let the call in, without counting it.
    bool wouldAdmit(const QString& key);
    // How long until admit would let the key's next call in: 0 when it would now.
    qint64 retryAfterMicros(const QString& key);

    int perWindow() const { return m_perWindow; }
    int trackedUsers() const { return int(m_calls.size()); }

private:
    void forgetIdle(qint64 now, bool force);
    QList<qint64>* recentCalls(const QString& key, qint64 now);

    const core::Clock& m_clock;
    int m_perWindow;
    qint64 m_windowMicros;
    int m_maxKeys;
    QHash<QString, QList<qint64>> m_calls;
    qint64 m_lastSweep = 0;
};

// What one key may have the server read for it in a sliding minute, spent by what each call reads
// (documents and objects) rather than by calls, since a call over a pile costs as much as thousands
// of small ones. A call starts while its key has budget left; its cost is charged once known, so a
// costly call may take the budget below zero and the key then waits until it has refilled (the
// budget comes back evenly over the minute). At most maxKeys are held; keys whose budget is whole
// are forgotten first.
class ReadBudget {
public:
    ReadBudget(const core::Clock& clock, int perMinute, int maxKeys = RateLimiter::kDefaultMaxKeys)
        : m_clock(clock), m_perMinute(perMinute), m_maxKeys(maxKeys) {}

    // Whether the key may start a read now; 0 or less per minute: always.
    bool admit(const QString& key);
    // Spends what a read of the key cost.
    void charge(const QString& key, qint64 cost);

    int perMinute() const { return m_perMinute; }

private:
    struct Bucket {
        double balance = 0;
        qint64 at = 0;
    };
    Bucket& bucket(const QString& key, qint64 now);

    const core::Clock& m_clock;
    int m_perMinute;
    int m_maxKeys;
    QHash<QString, Bucket> m_buckets;
};

// How many calls of each kind a user (or an address, for calls without a user) may make; a
// count of 0 or less leaves that kind unbounded. The defaults are far above what the program
// does in use, so only a flood meets them.
struct CallRateLimits {
    static constexpr qint64 kMinute = 60LL * 1000 * 1000;
    static constexpr qint64 kHour = 60 * kMinute;

    // Per user and minute.
    int messages = 120;       // notes and files sent, deleted, speaker names, questions
    int meetings = 30;        // meetings made
    int meetingChanges = 300; // status, leave, removals, join decisions, deletions, retries
    int aiRequests = 30;      // summaries, translations, follow-up e-mails
    int recognitions = 60;    // partial transcripts
    int uploads = 120;        // storage uploads
    int storageWrites = 300;  // document writes
    int accountChanges = 60;  // profile, settings, handles, blocks, integrations
    // Per user (per client address for nobody) and minute: documents and objects read for its
    // gets, queries, listens, listings and file descriptions (ReadBudget).
    int reads = 50000;
    // Per client address (all of loopback is one): new accounts an hour, whatever their e-mail
    // domains (a sign-up needs the mailed code, so made-up addresses make none, while the
    // colleagues of one company share a domain and often a machine); anonymous HTTP pages and
    // join requests (per visitor: a form the page gave, else the address; a signed-in guest's
    // count per account) a minute.
    int signUps = 20;
    int pages = 1200;
    int joinRequests = 30;

    // Sets one count by its name ("messages", "signUps", ...); false for an unknown name.
    bool set(const QString& name, int count);
    static QStringList names();
};

// The per-user rates of the writing methods, by the method's full path; the server asks it for
// every call of a signed-in user before the method's handler runs.
class CallRates {
public:
    CallRates(const core::Clock& clock, const CallRateLimits& limits);

    // Whether the user may make this call now (counted when so). Methods of no kind always may.
    bool admit(const QString& method, const QString& uid);

private:
    std::vector<std::unique_ptr<RateLimiter>> m_limiters;
    QHash<QString, int> m_kindOf;
};

} // namespace mavunt::backend
