/*
 * Turns codes into their texts and back, with both directions reading the same macro list.
 */
#include "core/error_code.h"

namespace mavunt::core {

namespace {

QLatin1StringView errcText(Errc code) {
    switch (code) {
#define MAVUNT_ERRC_CASE(name, text)                                                               \
    case Errc::name:                                                                               \
        return QLatin1StringView(text);
        MAVUNT_ERROR_CODES(MAVUNT_ERRC_CASE)
#undef MAVUNT_ERRC_CASE
    }
    // Only a value cast from outside the list gets here.
    return QLatin1StringView("unknown");
}

} // namespace

QString errcToString(Errc code) {
    return QString(errcText(code));
}

std::optional<Errc> errcFromString(QStringView text) {
    // Compares case-sensitively against each code's text. A value outside the list is written as
    // "unknown", so it reads back as Errc::Unknown.
    for (const Errc code : kAllErrcs) {
        if (text == errcText(code))
            return code;
    }
    return std::nullopt;
}

} // namespace mavunt::core
