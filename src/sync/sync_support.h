#pragma once

#include "cloud/document_store.h"
#include "core/logger.h"
#include "db/engine/database.h"
#include "db/engine/live_results.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "media/ffmpeg_runner.h"
#include "media/meeting_utils.h"

#include <QString>

#include <optional>

// Small helpers shared by the files of the message layer.
namespace mavunt::sync::detail {

inline constexpr QLatin1StringView kArea{"[MessageSync]"};

// The line with the layer's tag in front, unless it carries its own.
inline QString tagged(const QString& text) {
    return text.startsWith(QLatin1Char('[')) ? text : kArea + QLatin1Char(' ') + text;
}
inline void logDebug(const QString& text) {
    core::logger.debug(tagged(text));
}
inline void logInfo(const QString& text) {
    core::logger.info(tagged(text));
}
inline void logWarning(const QString& text) {
    core::logger.warning(tagged(text));
}
inline void logError(const QString& text) {
    core::logger.error(tagged(text));
}

// Bytes as MB with two decimals.
inline QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 2);
}

// The stored row; none when it is missing or no database is open.
inline std::optional<db::RMeetingMessage> findRow(const db::RealmUtils& rows,
                                                  const QString& messageId) {
    const db::Database* database = rows.realm();
    if (!database || messageId.isEmpty())
        return std::nullopt;
    return database->find<db::RMeetingMessage>(db::PrimaryKey(messageId));
}

} // namespace mavunt::sync::detail
