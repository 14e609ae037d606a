#include "db/queries/announcement_queries.h"

#include <QStringList>

namespace mavunt::db::queries {

Query<RAnnouncement> announcementsWithIds(const QList<ObjectId>& ids) {
    // The ids go in as one bound text of 24-digit tokens, so that no list is too long for
    // SQLite's limit on arguments. A 24-digit match cannot straddle a comma, so it can only be
    // a whole token. The announcement table is small; scanning it costs nothing.
    QStringList tokens;
    tokens.reserve(ids.size());
    for (const ObjectId& id : ids)
        tokens.append(id.toHex().toUpper());
    return Query<RAnnouncement>::where(QStringLiteral(R"(instr(?, hex("id")) > 0)"),
                                       {tokens.join(QLatin1Char(','))});
}

} // namespace mavunt::db::queries
