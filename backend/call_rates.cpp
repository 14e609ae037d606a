/*
 * Decides whether a caller may make another call, with two kinds of bookkeeping per key.
 * RateLimiter keeps the times of the calls it admitted and allows a fixed number within a sliding
 * window, while ReadBudget keeps a balance that refills with time and is charged by cost.
 * CallRates puts a RateLimiter in front of each kind of writing method and looks up the kind by
 * the method's full path. The counts come from CallRateLimits, which can be set by name and must
 * be set before CallRates is built from them. The address functions turn a peer into a key that is
 * the same for all its connections.
 */
#include "call_rates.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <iterator>
#include <utility>

namespace mavunt::backend {

namespace {

// The writing methods of each per-user kind, by full path. Reads, sign-in and the streams are of
// no kind: they write nothing a user could pile up, or are bounded on their own.
struct Kind {
    // A pointer to the member, not a count: the table can be written without any limits at hand,
    // and CallRates reads the count from the limits it is given.
    int CallRateLimits::*count;
    QStringList methods;
};

// All methods of one entry draw on the same allowance, so sending a message and asking the AI
// count together. A method that stands in no entry is not limited by CallRates, so a new writing
// method has to be added here.
QList<Kind> kinds() {
    const auto api = [](std::initializer_list<const char*> names) {
        QStringList out;
        for (const char* name : names)
            out.append(QStringLiteral("/ApiService/") + QLatin1String(name));
        return out;
    };
    return {
        {&CallRateLimits::messages, api({"SendMeetingMessage", "DeleteMeetingMessage",
                                         "UpsertSpeakerTags", "AskAIForMeeting"})},
        {&CallRateLimits::meetings, api({"CreateMeeting"})},
        {&CallRateLimits::meetingChanges,
         api({"ChangeMeetingStatus", "DeleteMeeting", "LeaveMeeting", "RemoveMeetingParticipants",
              "UpdateMeetingParticipantInfo", "DecideMeetingJoin", "RetryTranscript",
              "ChangeTranscriptionDownloadUrl"})},
        {&CallRateLimits::aiRequests,
         api({"SummarizeMeeting", "TranslateSummary", "GenFollowUpEmail"})},
        {&CallRateLimits::recognitions, {QStringLiteral("/ai_server.AIServer/PartialTranscript")}},
        {&CallRateLimits::uploads, {QStringLiteral("/mavunt.cloud.Storage/Upload")}},
        // Deletions only give back: a long recording's segments all go at its stop.
        {&CallRateLimits::storageWrites, {QStringLiteral("/mavunt.cloud.Documents/Write")}},
        {&CallRateLimits::accountChanges,
         api({"UpsertProfile", "UpsertUserConfig", "UpdateHandle", "BlockProfiles",
              "UnblockProfiles", "Withdraw", "NotionExchangeCodeForToken",
              "UploadMeetingToNotion"}) +
             QStringList{QStringLiteral("/crm.CrmIntegrationService/GetHubSpotAuthUrl"),
                         QStringLiteral("/crm.CrmIntegrationService/SavePropertyPreset"),
                         QStringLiteral("/crm.CrmIntegrationService/SyncContactsToHubSpot")}},
    };
}

// The one list behind both set() and names(), so that the names offered are the names accepted. It
// also holds counts that no kind above uses, such as reads and signUps.
const QList<std::pair<QString, int CallRateLimits::*>>& namedCounts() {
    static const QList<std::pair<QString, int CallRateLimits::*>> kNamed{
        {QStringLiteral("messages"), &CallRateLimits::messages},
        {QStringLiteral("meetings"), &CallRateLimits::meetings},
        {QStringLiteral("meetingChanges"), &CallRateLimits::meetingChanges},
        {QStringLiteral("aiRequests"), &CallRateLimits::aiRequests},
        {QStringLiteral("recognitions"), &CallRateLimits::recognitions},
        {QStringLiteral("uploads"), &CallRateLimits::uploads},
        {QStringLiteral("storageWrites"), &CallRateLimits::storageWrites},
        {QStringLiteral("accountChanges"), &CallRateLimits::accountChanges},
        {QStringLiteral("reads"), &CallRateLimits::reads},
        {QStringLiteral("signUps"), &CallRateLimits::signUps},
        {QStringLiteral("pages"), &CallRateLimits::pages},
        {QStringLiteral("joinRequests"), &CallRateLimits::joinRequests}};
    return kNamed;
}

} // namespace

QString clientAddressKey(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (address.isLoopback() || (mapped && (v4 >> 24) == 127))
        return QStringLiteral("loopback");
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

QString peerAddressKey(const QString& peer) {
    // "ipv4:1.2.3.4:port", "ipv6:[::1]:port"; anything else (a Unix socket) is kept as it is.
    // Newer gRPC escapes the brackets ("ipv6:%5B::1%5D:port").
    QString host = QUrl::fromPercentEncoding(peer.section(QLatin1Char(':'), 1).toUtf8());
    // The port follows the last colon, as an IPv6 address has colons of its own.
    // "ipv6:%5B::1%5D:5000" becomes "[::1]:5000", then "[::1]", then "::1", and ends as
    // "loopback".
    host = host.left(host.lastIndexOf(QLatin1Char(':')));
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    return address.isNull() ? peer.left(peer.lastIndexOf(QLatin1Char(':')))
                            : clientAddressKey(address);
}

// The prefixes here and in addressReadKey keep the two sorts of key apart, so a uid that reads
// like an address does not share that address's budget.
QString userReadKey(const QString& uid) {
    return QStringLiteral("uid:") + uid;
}

QString addressReadKey(const QString& addressKey) {
    return QStringLiteral("peer:") + addressKey;
}

// Finds or makes the key's bucket and refills it up to now. The reference is to be used at once,
// since a later call may erase the bucket to make room.
ReadBudget::Bucket& ReadBudget::bucket(const QString& key, qint64 now) {
    auto it = m_buckets.find(key);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= m_maxKeys) {
            // Whole budgets first, else the one heard of longest ago.
            for (auto other = m_buckets.begin(); other != m_buckets.end();) {
                // The same refill as below, without its cap. A bucket that would be full again can
                // go without loss, because a new one starts with the same balance.
                const double refilled = other->balance + double(now - other->at) * m_perMinute /
                                                             double(CallRateLimits::kMinute);
                other = refilled >= m_perMinute ? m_buckets.erase(other) : std::next(other);
            }
            if (m_buckets.size() >= m_maxKeys)
                m_buckets.erase(
                    std::min_element(m_buckets.begin(), m_buckets.end(),
                                     [](const Bucket& a, const Bucket& b) { return a.at < b.at; }));
        }
        it = m_buckets.insert(key, Bucket{double(m_perMinute), now});
    }
    // At 60 a minute, a balance of -10 stands at 20 after 30 seconds. The cap means that idle time
    // saves up one minute's budget at most, and the double keeps refills smaller than one unit.
    it->balance = std::min(double(m_perMinute), it->balance + double(now - it->at) * m_perMinute /
                                                                  double(CallRateLimits::kMinute));
    // Moves together with the balance, or the same stretch of time would be refilled again at the
    // next call.
    it->at = now;
    return *it;
}

// Only asks; the cost is taken by charge(), which may push the balance below zero. With 60 a
// minute, a charge of 100 on a full budget leaves -40, and the key is admitted again about 41
// seconds later. A limit of zero or less means no limit.
bool ReadBudget::admit(const QString& key) {
    if (m_perMinute <= 0)
        return true;
    return bucket(key, m_clock.nowMicros()).balance >= 1;
}

void ReadBudget::charge(const QString& key, qint64 cost) {
    if (m_perMinute <= 0 || cost <= 0)
        return;
    bucket(key, m_clock.nowMicros()).balance -= double(cost);
}

bool CallRateLimits::set(const QString& name, int count) {
    for (const auto& [known, member] : namedCounts()) {
        if (known == name) {
            this->*member = count;
            return true;
        }
    }
    return false;
}

QStringList CallRateLimits::names() {
    QStringList out;
    for (const auto& named : namedCounts())
        out.append(named.first);
    return out;
}

// Returns the key's admitted calls that are still in the window, oldest first, making an empty
// list for a new key. The sweep comes before the lookup because erasing entries could invalidate
// the iterator. The pointer holds only until the table changes.
QList<qint64>* RateLimiter::recentCalls(const QString& key, qint64 now) {
    forgetIdle(now, false);
    auto it = m_calls.find(key);
    if (it == m_calls.end()) {
        if (m_calls.size() >= m_maxKeys)
            forgetIdle(now, true);
        // last() needs lists that are not empty; the forced sweep just before has erased the empty
        // ones.
        if (m_calls.size() >= m_maxKeys) {
            // Full of keys heard of within the window: the one heard of longest ago goes.
            auto oldest = std::min_element(
                m_calls.begin(), m_calls.end(),
                [](const QList<qint64>& a, const QList<qint64>& b) { return a.last() < b.last(); });
            m_calls.erase(oldest);
        }
        it = m_calls.insert(key, {});
    }
    const qint64 since = now - m_windowMicros;
    // Times are appended in order, so the expired ones form the front of the list. A call exactly
    // one window old has already left.
    it->erase(it->begin(),
              std::find_if(it->begin(), it->end(), [since](qint64 at) { return at > since; }));
    return &*it;
}

bool RateLimiter::admit(const QString& key) {
    if (m_perWindow <= 0)
        return true;
    const qint64 now = m_clock.nowMicros();
    QList<qint64>* calls = recentCalls(key, now);
    if (calls->size() >= m_perWindow) {
        if (calls->isEmpty())
            m_calls.remove(key);
        return false;
    }
    // Only admitted calls are recorded, so a caller who keeps trying while refused does not push
    // back the time of the next admission.
    calls->append(now);
    return true;
}

// Asks without recording a call or adding the key. Expired times may still be in the list, as
// nothing is trimmed here, hence the count instead of size().
bool RateLimiter::wouldAdmit(const QString& key) {
    if (m_perWindow <= 0)
        return true;
    const auto it = m_calls.constFind(key);
    if (it == m_calls.constEnd())
        return true;
    const qint64 since = m_clock.nowMicros() - m_windowMicros;
    return std::count_if(it->cbegin(), it->cend(), [since](qint64 at) { return at > since; }) <
           m_perWindow;
}

qint64 RateLimiter::retryAfterMicros(const QString& key) {
    const auto it = m_calls.constFind(key);
    if (m_perWindow <= 0 || it == m_calls.constEnd())
        return 0;
    const qint64 since = m_clock.nowMicros() - m_windowMicros;
    const auto live =
        std::find_if(it->cbegin(), it->cend(), [since](qint64 at) { return at > since; });
    // With 3 allowed and 3 in the window, over is 0 and the oldest live call decides: made at
    // second 10 of a 60-second window and asked about at second 50, it leaves in 20 seconds. A
    // negative value means that a place is free.
    const qsizetype over = (it->cend() - live) - m_perWindow;
    // The calls in the window beyond the allowance, and one more, must leave it first.
    return over < 0 ? 0 : *(live + over) - since;
}

void RateLimiter::forgetIdle(qint64 now, bool force) {
    // At most once a window unless the table is full: each sweep walks the whole table.
    if (!force && now - m_lastSweep < m_windowMicros)
        return;
    m_lastSweep = now;
    const qint64 since = now - m_windowMicros;
    for (auto it = m_calls.begin(); it != m_calls.end();) {
        // The last time is the newest, so once it is out of the window the whole list is, and
        // dropping the key changes no verdict.
        if (it->isEmpty() || it->last() <= since)
            it = m_calls.erase(it);
        else
            ++it;
    }
}

// A kind's place in the list is both the index of its limiter and the value stored for its
// methods, so the two must be filled in step.
CallRates::CallRates(const core::Clock& clock, const CallRateLimits& limits) {
    const QList<Kind> all = kinds();
    for (qsizetype i = 0; i < all.size(); ++i) {
        m_limiters.push_back(
            std::make_unique<RateLimiter>(clock, limits.*(all[i].count), CallRateLimits::kMinute));
        for (const QString& method : all[i].methods)
            m_kindOf.insert(method, int(i));
    }
}

// Admitting also counts the call against the user, so this is to be asked once for each call.
bool CallRates::admit(const QString& method, const QString& uid) {
    const auto kind = m_kindOf.constFind(method);
    return kind == m_kindOf.constEnd() || m_limiters[*kind]->admit(uid);
}

} // namespace mavunt::backend
