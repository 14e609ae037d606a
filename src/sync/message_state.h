#pragma once

#include <QString>

#include <optional>

namespace mavunt::sync {

// How far a message has come on its way from the device to the backend; stored by name in
// RMeetingMessage.state. The order carries no meaning for stored data.
enum class EMessageState { processing, sending, uploading, sent, failed, unknown, unauthorized };

// The stored text: the value's name in lower case ("sent", "unauthorized", ...).
QString messageStateName(EMessageState state);
// The value a stored text names; none for any other text ("pending", "", "Sent").
std::optional<EMessageState> messageStateFromName(const QString& name);

// Stored by the rescue of a leftover partial recording: the row holds a PCM file still to be
// converted and uploaded. It is no EMessageState and reads as unknown.
inline constexpr QLatin1StringView kPendingState{"pending"};

} // namespace mavunt::sync
