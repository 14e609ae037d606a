#pragma once

#include "api_test_support.h"

#include "core/clock.h"
#include "core/instant.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"
#include "db/schema/user_objects.h"
#include "models/user/user.h"

#include "common.pb.h"

#include <QString>

#include <optional>

// Small builders for the user, auth and start-up wrapper tests.
namespace mavunt::testing {

inline PUser pUser(const QString& id, const QString& handle = QStringLiteral("handle"),
                   const QString& name = QStringLiteral("Name"), EUserStatus status = EUS_VALID,
                   const QString& phoneNumberHash = {}) {
    PUser user;
    user.set_id(id.toStdString());
    user.set_status(status);
    user.set_phonenumberhash(phoneNumberHash.toStdString());
    PProfile* profile = user.mutable_defaultprofile();
    profile->set_id((QStringLiteral("profile-") + id).toStdString());
    profile->set_handle(handle.toStdString());
    profile->set_name(name.toStdString());
    return user;
}

// Stores the user as the wrappers would, with the given fetch stamp; true when it was written.
inline bool storeUser(db::DbServices& db, const PUser& user,
                      std::optional<core::Instant> fetchedAt) {
    const db::RUser row = models::JUser::fromProto(user, models::StoredRows::none())
                              .withFetchedAt(fetchedAt)
                              .toRealm();
    const db::RealmUtils::Body body = [row](db::WriteTxn& txn) { txn.addOrUpdate(row); };
    return waitTask(db.realmUtils.write(body)).ok();
}

inline std::optional<db::RUser> storedUser(db::DbServices& db, const QString& id) {
    return db.realm->find<db::RUser>(id);
}

// Makes the fixture's clock stand still where the test puts it (near the real time, so that ID
// tokens stay valid), until it goes.
class ManualClock {
public:
    explicit ManualClock(core::FunctionClock& clock) : m_clock(clock) {
        m_clock.setFunction([this] { return m_now; });
    }
    ~ManualClock() { m_clock.setFunction({}); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    core::Instant now() const { return core::Instant::fromMicros(m_now, false); }
    core::Instant minutesAgo(double minutes) const {
        return core::Instant::fromMicros(m_now - qint64(minutes * 60 * 1000000), false);
    }
    void advanceMinutes(double minutes) { m_now += qint64(minutes * 60 * 1000000); }

private:
    core::FunctionClock& m_clock;
    qint64 m_now = m_clock.nowMicros();
};

} // namespace mavunt::testing
