/*
 * Checks the staff domains, host names and ports used by the settings pages, and answers
 * interactive sign-in on the desktop with an "unimplemented" error.
 */
#include "ui/settings/settings_services.h"

#include "core/error_code.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace mavunt::ui {

QCoro::Task<core::Result<QString>> DesktopIdentityProvider::authenticate() {
    co_return core::Error::make(core::errc::kUnimplemented,
                                QStringLiteral("interactive sign-in is not supported here"));
}

bool isStaffEmail(const QString& email, const QStringList& domains) {
    const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at + 1 >= email.size())
        return false;
    const QString domain = email.mid(at + 1).toLower();
    for (const QString& entry : domains) {
        const QString staff = entry.trimmed().toLower();
        if (staff.isEmpty())
            continue;
        // The added dot limits matches to real subdomains: with "example.com" listed,
        // "mail.example.com" matches but "notexample.com" does not.
        if (domain == staff || domain.endsWith(QLatin1Char('.') + staff))
            return true;
    }
    return false;
}

bool isBareHost(const QString& host) {
    if (host.isEmpty() || host.size() > 253)
        return false;
    QHostAddress address;
    // IP addresses are accepted first, since the name pattern has no colon and would refuse IPv6.
    // For the same reason "example.com:443" fails both checks.
    if (address.setAddress(host))
        return true;
    static const QRegularExpression name(QStringLiteral(
        R"(^(?=.{1,253}$)([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$)"));
    return name.match(host).hasMatch();
}

std::optional<int> parsePort(const QString& text) {
    // Five digits at most keep toInt() from overflowing; the range check then refuses 0 and 65536.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace mavunt::ui
