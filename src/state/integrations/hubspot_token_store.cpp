/*
 * Keeps one set of HubSpot entries in secure storage: save() writes the tokens, the expiry and the
 * owner's id, while isValid() and the getters go through readOwned(), which gives an entry only
 * when the stored id equals that of the user signed in at that moment. Storage failures are passed
 * up as errors, whereas a missing or another user's entry comes back as an empty value. The
 * storage is held by reference and must outlive this object.
 */
#include "state/integrations/hubspot_token_store.h"

#include "core/clock.h"
#include "db/secure_storage.h"

namespace mavunt::state {

namespace {

QString key(const char* name) {
    return QString::fromLatin1(name);
}

} // namespace

HubSpotTokenStore::HubSpotTokenStore(db::SecureStorage& store, std::function<QString()> currentUid,
                                     std::function<qint64()> nowSeconds)
    : m_store(store), m_currentUid(std::move(currentUid)),
      m_nowSeconds(nowSeconds ? std::move(nowSeconds) : std::function<qint64()>([] {
          return core::Clock::system().nowMicros() / 1'000'000;
      })) {}

QCoro::Task<core::Status> HubSpotTokenStore::save(QString accessToken, qint64 lifetimeSeconds,
                                                  QString refreshToken, QString userId) {
    // Kept as a point in time, so it still holds after a restart: at 1000 with a lifetime of 3600
    // the entry is 4600.
    const qint64 expiry = m_nowSeconds() + lifetimeSeconds;
    const std::pair<QString, QString> entries[] = {
        {key(kAccessToken), accessToken},
        {key(kRefreshToken), refreshToken},
        {key(kExpiry), QString::number(expiry)},
        {key(kUserId), userId},
    };
    for (const auto& [name, value] : entries) {
        auto writing = m_store.write(name, value);
        if (core::Status written = co_await std::move(writing); !written)
            co_return written;
    }
    co_return core::Status();
}

QCoro::Task<core::Result<bool>> HubSpotTokenStore::ownedBySignedInUser() {
    auto reading = m_store.read(key(kUserId));
    const core::Result<std::optional<QString>> owner = co_await std::move(reading);
    if (!owner)
        co_return owner.error();
    const QString uid = m_currentUid ? m_currentUid() : QString();
    // With nobody signed in the uid is empty and the answer is false, whatever id is stored.
    co_return !uid.isEmpty() && owner->has_value() && **owner == uid;
}

QCoro::Task<core::Result<std::optional<QString>>> HubSpotTokenStore::readOwned(QString name) {
    auto checking = ownedBySignedInUser();
    const core::Result<bool> owned = co_await std::move(checking);
    if (!owned)
        co_return owned.error();
    if (!*owned)
        co_return std::optional<QString>();
    auto reading = m_store.read(name);
    co_return co_await std::move(reading);
}

QCoro::Task<core::Result<bool>> HubSpotTokenStore::isValid() {
    auto reading = readOwned(key(kExpiry));
    const core::Result<std::optional<QString>> expiry = co_await std::move(reading);
    if (!expiry)
        co_return expiry.error();
    if (!expiry->has_value())
        co_return false;
    bool ok = false;
    const qint64 at = (*expiry)->trimmed().toLongLong(&ok);
    // With a stored 4600 the token is valid at 4539 (4599 < 4600) and no longer at 4540. Text that
    // isn't a number counts as 0, so it reads as expired.
    co_return m_nowSeconds() + kExpiryMarginSeconds < (ok ? at : 0);
}

// Doesn't look at the expiry; isValid() answers that separately.
QCoro::Task<core::Result<std::optional<QString>>> HubSpotTokenStore::getAccessToken() {
    auto reading = readOwned(key(kAccessToken));
    co_return co_await std::move(reading);
}

QCoro::Task<core::Result<std::optional<QString>>> HubSpotTokenStore::getRefreshToken() {
    auto reading = readOwned(key(kRefreshToken));
    co_return co_await std::move(reading);
}

QCoro::Task<core::Status> HubSpotTokenStore::clear() {
    core::Status result;
    // Goes on after a failed removal so that the remaining entries still go; the first failure is
    // the one returned. The owner isn't checked here.
    for (const char* name : {kAccessToken, kRefreshToken, kExpiry, kUserId}) {
        auto removing = m_store.remove(key(name));
        if (core::Status removed = co_await std::move(removing); !removed && result)
            result = removed;
    }
    co_return result;
}

} // namespace mavunt::state
