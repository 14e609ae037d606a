#pragma once

#include <QString>

namespace mavunt::core::emailUtils {

// The address pattern of the sign-in screen and the inquiry form: plain local part, a dotted
// domain and a top-level part of two letters or more. The whole text must match; it is not
// trimmed first, so blanks around an address make it invalid.
bool isValidEmail(const QString& address);

// The invite sheet's test, looser than isValidEmail: it also takes a quoted local part
// ("first last"@example.com) and a bracketed IPv4 domain.
bool isValidInviteEmail(const QString& address);

// Whether the text holds a line break or another control character. Such an address could add
// header lines or recipients wherever it is written out, so both tests refuse it.
bool hasControlCharacter(const QString& text);

} // namespace mavunt::core::emailUtils
