#include "core/log_masking.h"

#include <QRegularExpression>

#include <algorithm>

namespace mavunt::core {

namespace {

constexpr auto kOptions =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

// Replaces each match of `pattern` in `text` by what `replace` makes of it.
template <class Replace>
QString replaceEach(const QString& text, const QRegularExpression& pattern, Replace replace) {
    QString result;
    qsizetype done = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(done, match.capturedStart() - done);
        result += replace(match);
        done = match.capturedEnd();
    }
    if (done == 0)
        return text;
    result += QStringView(text).mid(done);
    return result;
}

qsizetype digitCount(QStringView text) {
    return std::count_if(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

} // namespace

QString stripUrlQueries(const QString& text) {
    static const QRegularExpression link(
        QStringLiteral("((?:[a-z][a-z0-9+.\\-]*://|(?<![\\w])(?:mavunt|mailto|tel|sms):)"
                       "[^\\s?#\"'<>]*)[?#][^\\s\"'<>]*"),
        kOptions);
    // Only where a parameter can start, so that "state=connected" in a sentence stays.
    static const QRegularExpression secretParameter(
        QStringLiteral("([?&;](?:code|state|[a-z_]*token))=[^\\s&;#\"'<>]*"), kOptions);
    QString result = text;
    result.replace(link, QStringLiteral("\\1"));
    result.replace(secretParameter, QStringLiteral("\\1=<redacted>"));
    return result;
}

QString maskParticipantId(const QString& id) {
    static const QRegularExpression prefixed(QStringLiteral("^(em|pn|li|nm):."));
    if (!prefixed.match(id).hasMatch())
        return id;
    return id.left(3) + QStringLiteral("***");
}

QString maskPersonalData(const QString& text) {
    // A participant id's value runs to the next separator of a list or a line.
    static const QRegularExpression participantId(
        QStringLiteral("(?<![\\w])(em|pn|li|nm):(?!\\*\\*\\*)[^\\s,;\\]\\)\\}\"'<>|]+"));
    static const QRegularExpression email(
        QStringLiteral("[\\w.%+\\-]+@[\\w\\-]+(?:\\.[\\w\\-]+)*\\.[a-z]{2,}(?![\\w])"), kOptions);
    // "+" and at least eight digits, spaces, dashes, dots and brackets between them.
    static const QRegularExpression international(
        QStringLiteral("(?<![\\w+])\\+\\d[\\d \\-.()]{5,22}\\d(?![\\w])"));
    // Numbers written the national way: "010-1234-5678", "02-123-4567", "(02) 123 4567",
    // "555-123-4567", "01012345678". Neighbouring dashes, dots and colons mean a UUID, a date, a
    // version or an address rather than a number.
    static const QRegularExpression national(
        QStringLiteral("(?<![\\w.:/+\\-])(?:(?:\\(0?\\d{1,3}\\) ?|0\\d{1,2}[\\-. ])\\d{3,4}[\\-. ]"
                       "\\d{4}|\\d{3}-\\d{3}-\\d{4}|01[016789]\\d{7,8})(?![\\w.:\\-])"));

    QString result = text;
    result.replace(participantId, QStringLiteral("\\1:***"));
    if (result.contains(QLatin1Char('@')))
        result.replace(email, QStringLiteral("<email>"));
    if (result.contains(QLatin1Char('+'))) {
        result = replaceEach(result, international, [](const QRegularExpressionMatch& match) {
            const qsizetype digits = digitCount(match.capturedView());
            return digits >= 8 && digits <= 15 ? QStringLiteral("<phone>") : match.captured();
        });
    }
    result.replace(national, QStringLiteral("<phone>"));
    return result;
}

QString maskLogLine(const QString& line) {
    return maskPersonalData(stripUrlQueries(line));
}

} // namespace mavunt::core
