/*
 * Reads phone numbers with the phone-number library and renders them as parsed parts, E.164 or
 * display text. The conversions go through parseWith, which logs a failure under the operation's
 * name and gives nullopt, so each caller only maps that to its own empty value. The region handed
 * along decides how text without a leading "+" is read: Korea, the caller's ISO code, or none at
 * all. No state is kept between calls.
 */
#include "models/user/phone_number_utils.h"

#include "core/logger.h"

#include <phonenumbers/phonenumberutil.h>

#include <set>
#include <string>

namespace mavunt::models {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

namespace {

// GetInstance gives the library's singleton, which the library owns; the reference must not be
// deleted.
PhoneNumberUtil& library() {
    return *PhoneNumberUtil::GetInstance();
}

// Logs the library's numeric error code and the operation, not the phone number itself.
void logError(const QString& operation, PhoneNumberUtil::ErrorType error) {
    core::logger.error(QStringLiteral("%1 %2 failed: error %3")
                           .arg(QLatin1String(PhoneNumberUtils::kArea), operation)
                           .arg(int(error)));
}

// The region counts only for text without an international prefix: "010-1234-5678" with "KR" gives
// code 82 and national number 1012345678. With an empty region, such text fails to parse.
std::optional<PhoneNumber> parseWith(const QString& operation, const QString& text,
                                     const QString& region) {
    PhoneNumber number;
    const PhoneNumberUtil::ErrorType error =
        library().Parse(text.toStdString(), region.toStdString(), &number);
    if (error != PhoneNumberUtil::NO_PARSING_ERROR) {
        logError(operation, error);
        return std::nullopt;
    }
    return number;
}

QString defaultRegion() {
    return QString::fromLatin1(PhoneNumberUtils::kDefaultRegion);
}

} // namespace

std::optional<ParsedPhoneNumber> PhoneNumberUtils::parse(const QString& text) {
    const std::optional<PhoneNumber> number =
        parseWith(QStringLiteral("parse"), text, defaultRegion());
    if (!number)
        return std::nullopt;
    ParsedPhoneNumber parsed;
    parsed.countryCode = number->country_code();
    // The library's national_number field is an integer and cannot hold leading zeros; this call
    // puts them back where the number has them.
    std::string national;
    library().GetNationalSignificantNumber(*number, &national);
    parsed.nationalNumber = QString::fromStdString(national);
    std::string region;
    library().GetRegionCodeForNumber(*number, &region);
    // A number can parse without fitting the patterns of a region, which gives "ZZ". The main
    // region of its calling code then stands in, so an odd +82 number still yields "KR".
    if (region.empty() || region == "ZZ")
        library().GetRegionCodeForCountryCode(number->country_code(), &region);
    parsed.regionCode = QString::fromStdString(region);
    return parsed;
}

QString PhoneNumberUtils::toInternational(const QString& text, const QString& isoCode) {
    const std::optional<PhoneNumber> number = parseWith(
        QStringLiteral("toInternational"), text, isoCode.isEmpty() ? defaultRegion() : isoCode);
    if (!number)
        return {};
    std::string formatted;
    library().Format(*number, PhoneNumberUtil::E164, &formatted);
    return QString::fromStdString(formatted);
}

QString PhoneNumberUtils::toLocalHumanReadable(const QString& text) {
    const std::optional<PhoneNumber> number =
        parseWith(QStringLiteral("toLocalHumanReadable"), text, defaultRegion());
    if (!number)
        return {};
    // The international form groups the national significant number by the region's own
    // patterns without the national prefix; dropping "+<code> " leaves exactly that grouping.
    std::string international;
    library().Format(*number, PhoneNumberUtil::INTERNATIONAL, &international);
    QString grouped = QString::fromStdString(international);
    // Trace: "+82 10-1234-5678" loses "+82" and the space, leaving "10-1234-5678"; the Korean zero
    // added below makes it "010-1234-5678".
    const QString prefix = QStringLiteral("+%1").arg(number->country_code());
    if (grouped.startsWith(prefix))
        grouped = grouped.mid(prefix.size()).trimmed();
    std::string region;
    library().GetRegionCodeForNumber(*number, &region);
    if (region.empty() || region == "ZZ")
        library().GetRegionCodeForCountryCode(number->country_code(), &region);
    if (region == kDefaultRegion)
        grouped.prepend(QLatin1Char('0'));
    return grouped;
}

QString PhoneNumberUtils::toHumanReadable(const QString& text) {
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit())
            digits.append(c);
    }
    // Calling codes are prefix-free, but the longest match is the documented rule.
    for (int length = std::min<qsizetype>(3, digits.size()); length >= 1; --length) {
        // For "+821012345678" the code 821 has no region, 82 has one, and the whole digit string
        // is then parsed. The "+" put back in front makes a region argument needless. Once a code
        // is recognised, a failed parse gives the empty value, and shorter codes are not tried.
        const int code = digits.left(length).toInt();
        std::string region;
        library().GetRegionCodeForCountryCode(code, &region);
        if (region.empty() || region == "ZZ")
            continue;
        const std::optional<PhoneNumber> number =
            parseWith(QStringLiteral("toHumanReadable"), QLatin1Char('+') + digits, QString());
        if (!number)
            return {};
        std::string formatted;
        library().Format(*number, PhoneNumberUtil::INTERNATIONAL, &formatted);
        return QString::fromStdString(formatted);
    }
    return text;
}

QStringList PhoneNumberUtils::supportedRegions() {
    // The set's own ordering is what sorts the returned list.
    std::set<std::string> regions;
    library().GetSupportedRegions(&regions);
    QStringList result;
    for (const std::string& region : regions)
        result.append(QString::fromStdString(region));
    return result;
}

int PhoneNumberUtils::callingCodeOf(const QString& region) {
    return library().GetCountryCodeForRegion(region.toStdString());
}

} // namespace mavunt::models
