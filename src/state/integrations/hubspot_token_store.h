#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace mavunt::db {
class SecureStorage;
}

namespace mavunt::state {

// The HubSpot access token the app keeps, in the secure store, for the user it was handed to.
// Entries another user left behind (a different "hubspot_user_id") are never used; sign-out and
// withdrawal clear them.
class HubSpotTokenStore {
public:
    static constexpr const char* kAccessToken = "hubspot_access_token";
    static constexpr const char* kRefreshToken = "hubspot_refresh_token";
    static constexpr const char* kExpiry = "hubspot_access_token_expiry_epoch";
    static constexpr const char* kUserId = "hubspot_user_id";
    // A token counts as expired this long before its real expiry.
    static constexpr qint64 kExpiryMarginSeconds = 60;

    // `currentUid` names the signed-in user; `nowSeconds` is UTC seconds (core::Clock when unset).
    HubSpotTokenStore(db::SecureStorage& store, std::function<QString()> currentUid,
                      std::function<qint64()> nowSeconds = {});

    // Writes the token, the refresh token, the expiry (now + lifetime) and the user id.
    QCoro::Task<core::Status> save(QString accessToken, qint64 lifetimeSeconds,
                                   QString refreshToken, QString userId);
    // True when the signed-in user's token expires more than 60 s from now.
    QCoro::Task<core::Result<bool>> isValid();
    // The signed-in user's entries; none for another user's or when nothing is stored.
    QCoro::Task<core::Result<std::optional<QString>>> getAccessToken();
    QCoro::Task<core::Result<std::optional<QString>>> getRefreshToken();
    // Removes every entry.
    QCoro::Task<core::Status> clear();

    qint64 nowSeconds() const { return m_nowSeconds(); }

private:
    QCoro::Task<core::Result<bool>> ownedBySignedInUser();
    QCoro::Task<core::Result<std::optional<QString>>> readOwned(QString key);

    db::SecureStorage& m_store;
    std::function<QString()> m_currentUid;
    std::function<qint64()> m_nowSeconds;
};

} // namespace mavunt::state
