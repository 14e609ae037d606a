#pragma once

#include <QRegularExpression>
#include <QString>

namespace mavunt::models {

// The rule of a user's ID (the handle shown as "@id"): 4 to 15 of a-z, 0-9, "." and "_"; neither
// "." nor "_" first, last or next to each other.
const QRegularExpression& userIdRule();
bool isValidUserId(const QString& id);

} // namespace mavunt::models
