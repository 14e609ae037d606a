/*
 * Checks and rewrites text that comes from callers before the rest of the backend uses it. The id
 * checks return a reason in words, or no value when the id is usable, so callers test for a
 * problem and not for success. participantIdsProblem applies participantIdProblem to each id, and
 * that picks its rule by a three-character prefix. The Markdown pair works on the same punctuation
 * set in both directions and must be changed together. Nothing here keeps state apart from
 * patterns compiled on first use.
 */
#include "input_checks.h"

#include "cloud/doc_path.h"

#include <QRegularExpression>

#include <algorithm>

namespace mavunt::backend::app {

namespace {

// Anchored at the very ends: "$" alone would also match before a final line feed.
bool matchesWhole(const QRegularExpression& pattern, const QString& text) {
    return pattern.match(text).hasMatch();
}

// anchoredPattern also wraps the pattern in a group, so an alternation would stay inside both
// anchors. matchesWhole adds no anchors itself and needs a pattern made here.
QString anchored(const char* pattern) {
    return QRegularExpression::anchoredPattern(QLatin1String(pattern));
}

} // namespace

bool hasControlCharacters(QStringView text) {
    // Tabs and line feeds count as control characters. The format category adds invisible ones
    // such as zero-width joiners and direction marks.
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
               c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
}

QString escapeMarkdown(QStringView text) {
    static constexpr QLatin1StringView kPunctuation{"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"};
    QString out;
    out.reserve(text.size() + text.size() / 4);
    for (const QChar c : text) {
        // Each break character becomes its own space, so "\r\n" gives two. The breaks are not
        // restored by unescapeMarkdown.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            out += QLatin1Char(' ');
            continue;
        }
        // The backslash is in the set too, so one in the text is doubled and comes back as one.
        if (kPunctuation.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString unescapeMarkdown(QStringView text) {
    // The four ranges are the ASCII punctuation characters, the same set as kPunctuation.
    static const QRegularExpression kEscaped(QStringLiteral("\\\\([!-/:-@\\[-`{-~])"));
    return text.toString().replace(kEscaped, QStringLiteral("\\1"));
}

bool isEmailAddress(const QString& text) {
    static const QRegularExpression kShared(
        anchored("[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}"));
    return text.size() <= limits::kEmailLength && matchesWhole(kShared, text);
}

std::optional<QString> participantIdProblem(const QString& id) {
    if (id.isEmpty())
        return QStringLiteral("an empty participant id");
    if (hasControlCharacters(id))
        return QStringLiteral("a participant id holds control characters");
    // An id shorter than three characters leaves an empty value, matches no prefix and is judged
    // as a plain user id.
    const QString value = id.mid(3);
    const QStringView prefix = QStringView(id).left(3);
    if (prefix == QLatin1String("em:")) {
        if (!isEmailAddress(value))
            return QStringLiteral("an \"em:\" id without a usable e-mail address");
        return std::nullopt;
    }
    if (prefix == QLatin1String("li:")) {
        // The profile id of a LinkedIn address: one path segment, cut before "?" and "/".
        static const QRegularExpression kLinkedIn(anchored("[^\\s/?#]+"));
        if (value.size() > limits::kLinkedInIdLength || !matchesWhole(kLinkedIn, value))
            return QStringLiteral("an \"li:\" id without a usable LinkedIn id");
        return std::nullopt;
    }
    if (prefix == QLatin1String("pn:")) {
        // Needs a digit at both ends, so at least two: "+12" passes, "+1" does not.
        static const QRegularExpression kPhone(anchored("\\+?[0-9][0-9 ()\\-.]*[0-9]"));
        if (value.size() > limits::kPhoneNumberLength || !matchesWhole(kPhone, value))
            return QStringLiteral("a \"pn:\" id without a usable phone number");
        return std::nullopt;
    }
    if (prefix == QLatin1String("nm:")) {
        if (value.trimmed().isEmpty() || value.size() > limits::kNameLength)
            return QStringLiteral("an \"nm:\" id without a usable name");
        return std::nullopt;
    }
    // A plain user id: the account ids the backend hands out and the tests choose.
    static const QRegularExpression kUserId(anchored("[A-Za-z0-9._-]+"));
    // The dots need their own test, because the pattern allows them.
    if (id.size() > limits::kUserIdLength || !matchesWhole(kUserId, id) ||
        id == QLatin1String(".") || id == QLatin1String("..") ||
        !cloud::DocPath::isValidSegment(id))
        return QStringLiteral("a participant id of no known form");
    return std::nullopt;
}

std::optional<QString> participantIdsProblem(const QStringList& ids) {
    // The count is checked first, so an oversized list is refused without examining its ids.
    if (ids.size() > limits::kParticipantIdsPerCall)
        return QStringLiteral("more than %1 participant ids in one call")
            .arg(limits::kParticipantIdsPerCall);
    for (const QString& id : ids) {
        if (auto problem = participantIdProblem(id))
            return problem;
    }
    return std::nullopt;
}

} // namespace mavunt::backend::app
