/*
 * Builds a model's log text in one growing string. Each field() and secret() overload formats its
 * value and ends up in raw(), which alone places names and separators and returns the same object
 * for chaining. The closing parenthesis is added only by toString(), on a copy.
 */
#include "models/text_form.h"

#include "core/log_masking.h"

#include <QLocale>

namespace mavunt::models {

TextForm::TextForm(const char* className)
    : m_text(QString::fromUtf8(className) + QLatin1Char('(')) {}

TextForm& TextForm::raw(const char* name, const QString& formatted) {
    // The separator goes before every field but the first, so the text never ends in a stray
    // comma: "A(a: 1" grows to "A(a: 1, b: x".
    if (!m_first)
        m_text += QStringLiteral(", ");
    m_first = false;
    m_text += QString::fromUtf8(name) + QStringLiteral(": ") + formatted;
    return *this;
}

TextForm& TextForm::field(const char* name, const QString& value) {
    return raw(name, core::maskParticipantId(value));
}

TextForm& TextForm::field(const char* name, bool value) {
    return raw(name, value ? QStringLiteral("true") : QStringLiteral("false"));
}

TextForm& TextForm::field(const char* name, qint64 value) {
    return raw(name, QString::number(value));
}

TextForm& TextForm::field(const char* name, double value) {
    // Writes the fewest digits that still read back as the same double, so 0.1 shows as "0.1".
    return raw(name, QString::number(value, 'g', QLocale::FloatingPointShortest));
}

TextForm& TextForm::field(const char* name, const core::Instant& value) {
    return raw(name, value.toIso8601());
}

TextForm& TextForm::field(const char* name, const std::optional<core::Instant>& value) {
    return raw(name, value ? value->toIso8601() : QStringLiteral("null"));
}

TextForm& TextForm::field(const char* name, const QStringList& value) {
    QStringList shown;
    shown.reserve(value.size());
    for (const QString& item : value)
        shown.append(core::maskParticipantId(item));
    return raw(name, QLatin1Char('[') + shown.join(QStringLiteral(", ")) + QLatin1Char(']'));
}

TextForm& TextForm::secret(const char* name, const QString& value) {
    // An empty value stays empty, so the log still tells an unset field from a hidden one.
    return raw(name, value.isEmpty() ? value : QStringLiteral("<redacted>"));
}

TextForm& TextForm::secret(const char* name, const QStringList& values) {
    QStringList shown;
    for (const QString& value : values)
        shown.append(value.isEmpty() ? value : QStringLiteral("<redacted>"));
    // Empty items keep their place: a list of "x" and "" shows as "[<redacted>, ]".
    return field(name, shown);
}

} // namespace mavunt::models
