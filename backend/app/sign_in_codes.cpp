/*
 * Issues six-digit sign-in codes and redeems them, keeping pending codes, address histories and
 * client call counts in memory. Both entry points read the clock once and drop expired codes
 * before anything else, so a code found later in the call is still live. Issuing passes the
 * client's limits, then the address's, and then stores the code under a fresh hash. Redeeming
 * looks the hash up first and charges the client when it names no live code of that address. A
 * correct code is removed and clears the address's history.
 */
#include "sign_in_codes.h"

#include "app_data.h"

#include "core/clock.h"
#include "token_service.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mavunt::backend::app {

namespace {

// Relies on times being in ascending order, so it can stop at the first one that is newer; a time
// equal to the cutoff goes too.
void forgetBefore(std::deque<qint64>& times, qint64 cutoff) {
    while (!times.empty() && times.front() <= cutoff)
        times.pop_front();
}

core::Error refusal(core::Errc code, const QString& message) {
    return core::Error::make(code, message);
}

// Makes room for one more entry: drops those nothing was heard of for a window, and when that is
// not enough the tenth heard of longest ago, so that a full table costs one pass per many inserts.
template <class Map> void makeRoom(Map& map, qint64 cutoff, int limit) {
    if (map.size() < limit)
        return;
    std::vector<qint64> seen;
    seen.reserve(size_t(map.size()));
    for (auto it = map.begin(); it != map.end();) {
        if (it->lastSeen <= cutoff) {
            it = map.erase(it);
        } else {
            seen.push_back(it->lastSeen);
            ++it;
        }
    }
    if (map.size() < limit)
        return;
    // At least limit entries remain here, so seen is not empty. With 20000 of them the pivot is
    // index 2000, and at least 2001 entries go, along with any that share the pivot's time.
    const auto tenth = seen.begin() + qsizetype(seen.size()) / 10;
    std::nth_element(seen.begin(), tenth, seen.end());
    const qint64 oldest = *tenth;
    for (auto it = map.begin(); it != map.end();) {
        if (it->lastSeen <= oldest)
            it = map.erase(it);
        else
            ++it;
    }
}

} // namespace

void SignInCodes::dropExpired(qint64 now) {
    // Codes expire in the order they were issued.
    while (!m_expiry.empty() &&
           (m_expiry.front().first <= now || qsizetype(m_expiry.size()) > kMaxPendingCodes)) {
        // Redeemed or used-up codes leave their queue entry behind, so the hash may be missing
        // here. The time must match as well, so that an old entry cannot remove a newer code under
        // the same hash.
        const auto it = m_pending.constFind(m_expiry.front().second);
        if (it != m_pending.constEnd() && it->expiresMicros == m_expiry.front().first)
            m_pending.erase(it);
        m_expiry.pop_front();
    }
}

// One map holds both counts, under the client alone and under client, newline and domain. A
// refused call is added to neither, but still renews lastSeen.
bool SignInCodes::admitClient(const QString& client, const QString& emailKey, qint64 now) {
    const auto recent = [this, now](const QString& key) -> ClientHistory& {
        auto it = m_clients.find(key);
        if (it == m_clients.end()) {
            makeRoom(m_clients, now - kClientWindowMicros, kMaxTracked);
            it = m_clients.insert(key, ClientHistory());
        }
        forgetBefore(it->calls, now - kClientWindowMicros);
        it->lastSeen = now;
        return *it;
    };
    const QString domainKey =
        client + QLatin1Char('\n') + emailKey.section(QLatin1Char('@'), -1).toLower();
    // Looked up one after the other: a new key may make room by dropping another.
    if (qsizetype(recent(domainKey).calls.size()) >= kMaxCallsPerDomainWindow)
        return false;
    ClientHistory& all = recent(client);
    if (qsizetype(all.calls.size()) >= kMaxCallsPerClientWindow)
        return false;
    all.calls.push_back(now);
    // Looked up afresh because fetching the client's entry may have inserted or erased, which
    // invalidates earlier references into the hash.
    recent(domainKey).calls.push_back(now);
    return true;
}

// The reference holds until m_addresses next changes.
SignInCodes::History& SignInCodes::history(const QString& emailKey, qint64 now) {
    auto it = m_addresses.find(emailKey);
    if (it == m_addresses.end()) {
        makeRoom(m_addresses, now - kWindowMicros, kMaxTracked);
        it = m_addresses.insert(emailKey, History());
    }
    forgetBefore(it->issued, now - kWindowMicros);
    it->lastSeen = now;
    return *it;
}

core::Result<SignInCodes::Issued> SignInCodes::issue(const QString& email, bool cancelWithdrawal,
                                                     const QString& client) {
    const qint64 now = m_clock.nowMicros();
    dropExpired(now);
    const QString emailKey = email.toLower();
    if (!admitClient(client, emailKey, now))
        return refusal(kTooMany, QStringLiteral("too many sign-in calls from this client"));
    History& past = history(emailKey, now);
    // With a code issued at 0 s, a request at 29 s is refused and one at 30 s passes.
    if (!past.issued.empty() && now - past.issued.back() < kMinCodeIntervalMicros)
        return refusal(kTooMany, QStringLiteral("a code was sent moments ago"));
    if (qsizetype(past.issued.size()) >= kMaxCodesPerWindow)
        return refusal(kTooMany, QStringLiteral("too many codes for this address"));
    past.issued.push_back(now);

    quint32 random = 0;
    const QByteArray bytes = TokenService::randomBytes(int(sizeof(random)));
    std::memcpy(&random, bytes.constData(), sizeof(random));
    // Padded to six digits: a remainder of 42 gives "000042".
    const QString code = QStringLiteral("%1").arg(random % 1000000, 6, 10, QLatin1Char('0'));
    const QString hash = AppData::newSecret();
    const qint64 expires = now + kCodeLifetimeMicros;
    m_pending.insert(hash,
                     PendingCode{email, emailKey, code.toLatin1(), expires, 0, cancelWithdrawal});
    m_expiry.emplace_back(expires, hash);
    dropExpired(now); // keeps the number of codes bounded
    return Issued{hash, code};
}

core::Result<PendingCode> SignInCodes::redeem(const QString& hash, const QString& emailKey,
                                              const QString& code, const QString& client) {
    const qint64 now = m_clock.nowMicros();
    dropExpired(now);
    auto it = m_pending.find(hash);
    // The comparison is case-sensitive and issue stores the key in lower case, so the caller must
    // pass it lowered.
    if (it == m_pending.end() || it->emailKey != emailKey) {
        // Nobody's code: the address loses nothing, the client spends one of its calls.
        if (!admitClient(client, emailKey, now))
            return refusal(kTooMany, QStringLiteral("too many sign-in calls from this client"));
        return refusal(kNotFound, QStringLiteral("no such code"));
    }
    if (!AppData::sameSecret(it->code, code.trimmed().toLatin1())) {
        // The fifth wrong guess removes the code, and that call gets the same answer as the
        // earlier ones.
        if (++it->failures >= kMaxAttemptsPerCode)
            m_pending.erase(it);
        return refusal(kNotFound, QStringLiteral("no such code"));
    }
    // Copied before the erase, which invalidates the iterator.
    PendingCode out = *it;
    m_pending.erase(it);
    // The owner of the address has shown it: the next sign-in need not wait.
    history(emailKey, now).issued.clear();
    return out;
}

} // namespace mavunt::backend::app
