#include "db/model_utils.h"

namespace mavunt::db {

core::Result<ObjectId> convertStringToObjectId(const QString& text) {
    if (const auto id = ObjectId::fromHex(text))
        return *id;
    // The text may come from outside; only its length goes into the message.
    return core::Error::make(
        core::errc::kInvalidObjectId,
        QStringLiteral("expected 24 hexadecimal digits, got %1 characters").arg(text.size()));
}

QString convertIntToInt64Str(qint64 value) {
    return QString::number(value);
}

} // namespace mavunt::db
