#include "db/queries/user_queries.h"

namespace mavunt::db::queries {

Query<RUser> usersByPhoneNumberHash(const QString& hash) {
    return Query<RUser>::where(QStringLiteral(R"("phoneNumberHash" = ?)"), {hash});
}

Query<RUser> userById(const QString& id) {
    return Query<RUser>::byKey(id);
}

Query<RUser> usersByDefaultProfileHandle(const QString& handle) {
    // The link is followed through the profile table: the handle lives on the profile.
    return Query<RUser>::where(
        QStringLiteral(R"("defaultProfile" IN (SELECT "id" FROM "RProfile" WHERE "handle" = ?))"),
        {handle});
}

Query<RProfile> profilesByBlocked(bool blocked) {
    return Query<RProfile>::where(QStringLiteral(R"("blocked" = ?)"), {blocked});
}

} // namespace mavunt::db::queries
