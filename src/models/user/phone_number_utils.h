#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace mavunt::models {

// A phone number as the phone-number library reads it.
struct ParsedPhoneNumber {
    int countryCode = 0;
    // The national significant number, digits only.
    QString nationalNumber;
    // The ISO 3166 region ("KR"); "ZZ" when the library knows none for the number.
    QString regionCode;
};

// Conversions between the international form profiles store ("+821012345678"), the local form
// the profile form edits and the display form of read-only places. Korea is the default region.
// Nothing throws: a failure is logged and gives the empty value.
class PhoneNumberUtils {
public:
    static constexpr const char* kArea = "[PhoneNumberUtils]";
    static constexpr const char* kDefaultRegion = "KR";

    static std::optional<ParsedPhoneNumber> parse(const QString& text);
    // "+" + calling code + national significant number; the text's own country when it starts
    // with "+", else isoCode (Korea without one). Empty on failure.
    static QString toInternational(const QString& text, const QString& isoCode = {});
    // The national significant number grouped for display; "0" in front for Korean numbers.
    static QString toLocalHumanReadable(const QString& text);
    // Formatted by the country whose calling code the digits begin with; the text itself when no
    // calling code is recognised.
    static QString toHumanReadable(const QString& text);

    // The regions the library knows, sorted, and the calling code of one (0 for an unknown one).
    static QStringList supportedRegions();
    static int callingCodeOf(const QString& region);
};

} // namespace mavunt::models
