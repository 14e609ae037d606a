#pragma once

#include <QLatin1StringView>
#include <QString>

#include <optional>

namespace mavunt::models {

// How far a meeting message has come on its way from this device to the backend. A stored
// message row (RMeetingMessage.state) and the message model (JMeetingMessage's status, and the
// "status" of its JSON form) hold the value's name; the gRPC messages never carry it. The order
// carries no meaning for stored data.
enum class EMessageState { processing, sending, uploading, sent, failed, unknown, unauthorized };

// The name a row stores and the model carries: the value's name in lower case ("sent",
// "unauthorized", ...). Every conversion between the state and its text goes through here.
QString messageStateName(EMessageState state);
// The value a stored text names; none for any other text ("pending", "", "Sent").
std::optional<EMessageState> messageStateFromName(const QString& name);
// What a stored text reads as: unknown for a text that names no state. Unknown is set by nothing
// and promises nothing: such a row is never taken for sent (its files stay, it is not skipped as
// delivered) nor for failed (its state makes nothing retry it or clear its files); only the room's
// check for stuck messages marks it failed after two minutes, as the user can then retry it.
EMessageState messageStateOf(const QString& stored);

// Stored by the rescue of a leftover partial recording: the row holds a PCM file still to be
// converted and uploaded. It is no EMessageState and reads as unknown.
inline constexpr QLatin1StringView kPendingState{"pending"};

} // namespace mavunt::models
