/*
 * One table pairs each listed state with its name and serves both directions, so adding a state
 * there teaches both lookups at once.
 */
#include "sync/message_state.h"

#include <array>
#include <utility>

namespace mavunt::sync {

namespace {

constexpr std::array<std::pair<EMessageState, const char*>, 7> kNames{{
    {EMessageState::processing, "processing"},
    {EMessageState::sending, "sending"},
    {EMessageState::uploading, "uploading"},
    {EMessageState::sent, "sent"},
    {EMessageState::failed, "failed"},
    {EMessageState::unknown, "unknown"},
    {EMessageState::unauthorized, "unauthorized"},
}};

} // namespace

QString messageStateName(EMessageState state) {
    for (const auto& [value, name] : kNames) {
        if (value == state)
            return QString::fromLatin1(name);
    }
    // A state missing from the table reads as "unknown" instead of failing.
    return QStringLiteral("unknown");
}

// The match is exact: "sent" is found, "Sent" gives nullopt, which callers can tell from a real
// "unknown".
std::optional<EMessageState> messageStateFromName(const QString& name) {
    for (const auto& [value, text] : kNames) {
        if (name == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

} // namespace mavunt::sync
