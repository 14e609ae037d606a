/*
 * Tests addresses with two regular expressions of different strictness, each compiled once on
 * first use. Both tests first refuse empty text and control characters, then run their pattern.
 */
#include "core/email_utils.h"

#include <QRegularExpression>

namespace mavunt::core::emailUtils {

namespace {

const QRegularExpression& sharedPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$"));
    return pattern;
}

// The local part is either dot-separated runs without specials or anything in double quotes; the
// domain is a bracketed IPv4 form or dotted labels.
const QRegularExpression& invitePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^(([^<>()[\\]\\\\.,;:\\s@\"]+(\\.[^<>()[\\]\\\\.,;:\\s@\"]+)*)|(\".+\"))@"
                       "((\\[[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\])|"
                       "(([a-zA-Z\\-0-9]+\\.)+[a-zA-Z]{2,}))$"));
    return pattern;
}

} // namespace

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // C0, DEL, C1, and the Unicode line and paragraph separators.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

bool isValidEmail(const QString& address) {
    return !address.isEmpty() && !hasControlCharacter(address) &&
           sharedPattern().match(address).hasMatch();
}

bool isValidInviteEmail(const QString& address) {
    return !address.isEmpty() && !hasControlCharacter(address) &&
           invitePattern().match(address).hasMatch();
}

} // namespace mavunt::core::emailUtils
