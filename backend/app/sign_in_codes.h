#pragma once

#include "core/clock.h"
#include "core/result.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <deque>
#include <utility>

namespace mavunt::backend::app {

// One code sent by e-mail and not yet used.
struct PendingCode {
    QString email; // as the user typed it when asking for the code
    QString emailKey;
    QByteArray code;
    qint64 expiresMicros = 0;
    int failures = 0;
    bool cancelWithdrawal = false;
};

// The e-mail sign-in codes in flight, by the opaque hash handed to the client, and the limits that
// keep them from being guessed: per address, new codes at most every 30 s and 5 an hour, and per
// code 5 wrong guesses, after which it is gone and its holder asks for another, so that an
// address takes at most 25 guesses an hour. Guesses count against the code they name, never
// against the address: only a code's holder (who has its hash) can spend them, and a call that
// names no live code of the address locks nothing. Such calls, like code requests, count per
// client (the caller's network address; everybody on this machine is one): 300 sign-in calls a
// minute, 60 of them for addresses of one e-mail domain, so that a flood of made-up addresses of
// one domain leaves the people beside it room to sign in; a call naming its address's live code
// is bounded by the code's own guesses and never refused for a flood. Everything kept is bounded
// and expires, so a flood of requests cannot grow memory; when the tables are full, the entries
// heard of longest ago make room. Times come from the clock it is given, which outlives it.
class SignInCodes {
public:
    explicit SignInCodes(const core::Clock& clock = core::Clock::system()) : m_clock(clock) {}

    static constexpr qint64 kSecond = 1000000;
    // As long as the mailed text says the code can be used.
    static constexpr qint64 kCodeLifetimeMicros = 150 * kSecond;
    // A code may be guessed wrong this many times; then it is gone.
    static constexpr int kMaxAttemptsPerCode = 5;
    static constexpr qint64 kMinCodeIntervalMicros = 30 * kSecond;
    static constexpr qint64 kWindowMicros = 3600 * kSecond;
    static constexpr int kMaxCodesPerWindow = 5;
    static constexpr qint64 kClientWindowMicros = 60 * kSecond;
    static constexpr int kMaxCallsPerClientWindow = 300;
    static constexpr int kMaxCallsPerDomainWindow = 60;
    static constexpr int kMaxPendingCodes = 10000;
    static constexpr int kMaxTracked = 20000; // addresses, and clients

    // Error codes of refusals.
    static constexpr core::Errc kTooMany = core::Errc::TooMany;   // too many codes or calls
    static constexpr core::Errc kNotFound = core::Errc::NotFound; // no such code, or a wrong one

    struct Issued {
        QString hash;
        QString code;
    };

    // A new code for the address, asked for by the client.
    core::Result<Issued> issue(const QString& email, bool cancelWithdrawal, const QString& client);
    // The pending code when it matches; a wrong code counts against the code alone, and a call
    // naming no live code of the address against the client's calls.
    core::Result<PendingCode> redeem(const QString& hash, const QString& emailKey,
                                     const QString& code, const QString& client);

    int pendingCount() const { return int(m_pending.size()); }
    int trackedCount() const { return int(m_addresses.size() + m_clients.size()); }

private:
    struct History {
        std::deque<qint64> issued; // when codes were sent
        qint64 lastSeen = 0;
    };
    struct ClientHistory {
        std::deque<qint64> calls;
        qint64 lastSeen = 0;
    };

    void dropExpired(qint64 now);
    // False when the client has used up its calls, in all or for the address's e-mail domain
    // (the call is counted otherwise).
    bool admitClient(const QString& client, const QString& emailKey, qint64 now);
    // The address's history, made when there is none.
    History& history(const QString& emailKey, qint64 now);

    const core::Clock& m_clock;
    QHash<QString, PendingCode> m_pending;
    std::deque<std::pair<qint64, QString>> m_expiry; // (expires, hash) in the order issued
    QHash<QString, History> m_addresses;
    QHash<QString, ClientHistory> m_clients;
};

} // namespace mavunt::backend::app
