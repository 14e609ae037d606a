#include "api/wrapper_support.h"

#include "api/user_storage_utils.h"

#include "core/logger.h"
#include "db/realm_utils.h"
#include "db/schema/transcript_objects.h"
#include "db/schema/user_objects.h"
#include "models/meeting/user_meeting_setting.h"
#include "models/stored_rows.h"

#include <QCoreApplication>
#include <QLocale>

#include <memory>

namespace mavunt::api {

QString systemLanguageCode() {
    const QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) {
        // The C locale of a bare shell or a service: English is the answer, and it is no fault.
        // Said once per run (the application object carries the mark), not at every screen.
        QCoreApplication* application = QCoreApplication::instance();
        constexpr const char* kLogged = "mavuntNoSystemLanguageLogged";
        if (!application || !application->property(kLogged).toBool()) {
            core::logger.info(QStringLiteral(
                "[NavigationService] The system locale names no language; using English"));
            if (application)
                application->setProperty(kLogged, true);
        }
        return QStringLiteral("en");
    }
    return models::JUserMeetingSetting::defaultLanguage(QLocale::languageToCode(locale.language()));
}

QString UserStorageUtils::baseRefPath() const {
    const std::shared_ptr<SessionInfo> session = m_ports.session;
    return QStringLiteral("prod/user/") + (session ? session->uid() : QString());
}

QCoro::Task<core::Result<QList<models::JUser>>> storeUsers(db::RealmUtils& realmUtils,
                                                           std::vector<PUser> users,
                                                           std::optional<core::Instant> fetchedAt) {
    auto stored = std::make_shared<QList<models::JUser>>();
    const db::RealmUtils::Body body = [users = std::move(users), fetchedAt,
                                       stored](db::WriteTxn& txn) {
        stored->clear();
        for (const PUser& proto : users) {
            // Converted inside the write, so the blocked flag read is the one it overwrites.
            const models::JUser user =
                models::JUser::fromProto(proto, models::StoredRows(txn)).withFetchedAt(fetchedAt);
            if (!txn.addOrUpdate(user.toRealm()))
                return;
            stored->append(user);
        }
    };
    const core::Status status = co_await realmUtils.write(body);
    if (!status)
        co_return status.error();
    co_return *stored;
}

} // namespace mavunt::api
