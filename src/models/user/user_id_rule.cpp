/*
 * Matches IDs against one regular expression, built on the first call and handed out by reference
 * afterwards.
 */
#include "models/user/user_id_rule.h"

namespace mavunt::models {

const QRegularExpression& userIdRule() {
    static const QRegularExpression rule(
        QStringLiteral("^(?![._])(?!.*[._]{2})[a-z0-9._]{4,15}(?<![._])$"));
    return rule;
}

bool isValidUserId(const QString& id) {
    return userIdRule().match(id).hasMatch();
}

} // namespace mavunt::models
