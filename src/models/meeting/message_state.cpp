/*
 * Translates between a message state and its stored text through one table, searched from the top
 * in both directions. The strict reader gives nothing for a text outside the table; the lenient
 * one builds on it and falls back to unknown.
 */
#include "models/meeting/message_state.h"

#include <array>
#include <utility>

namespace mavunt::models {

namespace {

constexpr std::array<std::pair<EMessageState, QLatin1StringView>, 7> kNames{{
    {EMessageState::processing, QLatin1StringView("processing")},
    {EMessageState::sending, QLatin1StringView("sending")},
    {EMessageState::uploading, QLatin1StringView("uploading")},
    {EMessageState::sent, QLatin1StringView("sent")},
    {EMessageState::failed, QLatin1StringView("failed")},
    {EMessageState::unknown, QLatin1StringView("unknown")},
    {EMessageState::unauthorized, QLatin1StringView("unauthorized")},
}};

} // namespace

QString messageStateName(EMessageState state) {
    for (const auto& [value, name] : kNames) {
        if (value == state)
            return QString(name);
    }
    // Relies on the table listing unknown: the nested call then finds its row and returns, while
    // without that row it would recurse without end.
    return messageStateName(EMessageState::unknown);
}

std::optional<EMessageState> messageStateFromName(const QString& name) {
    for (const auto& [value, text] : kNames) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

EMessageState messageStateOf(const QString& stored) {
    return messageStateFromName(stored).value_or(EMessageState::unknown);
}

} // namespace mavunt::models
