#pragma once

#include "core/instant.h"
#include "wire/proto_utils.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace mavunt::models {

// The log text of a model: "JName(a: 1, b: x, c: null)", fields in declaration order.
// Fields that may hold a signed link (download and picture URLs) or identify a person (phone
// numbers, their hashes, e-mail addresses) go through secret(), which writes "<redacted>" for a
// non-empty value; any guest participant id ("em:...") keeps only its prefix in every field.
class TextForm {
public:
    explicit TextForm(const char* className);

    TextForm& field(const char* name, const QString& value);
    TextForm& field(const char* name, const char* value) {
        return field(name, QString::fromUtf8(value));
    }
    TextForm& field(const char* name, bool value);
    TextForm& field(const char* name, int value) { return field(name, qint64(value)); }
    TextForm& field(const char* name, qint64 value);
    TextForm& field(const char* name, double value);
    TextForm& field(const char* name, const core::Instant& value);
    TextForm& field(const char* name, const std::optional<core::Instant>& value);
    TextForm& field(const char* name, const QStringList& value);
    template <wire::ProtoEnum E> TextForm& field(const char* name, E value) {
        return raw(name, wire::enumName(value));
    }
    TextForm& secret(const char* name, const QString& value);
    TextForm& secret(const char* name, const QStringList& values);
    // An already formatted value: a nested model's text form, "null", a list of them.
    TextForm& raw(const char* name, const QString& formatted);

    QString toString() const { return m_text + QLatin1Char(')'); }

    // "[a, b]" of the text forms of some models.
    template <class Range> static QString list(const Range& models) {
        QStringList parts;
        for (const auto& model : models)
            parts.append(model.toString());
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    template <class T> static QString optional(const std::optional<T>& model) {
        return model ? model->toString() : QStringLiteral("null");
    }

private:
    QString m_text;
    bool m_first = true;
};

// JSON forms of the field kinds shared by the models.
namespace json {

// ISO-8601 text, a UTC instant ending in "Z".
inline QJsonValue instant(const core::Instant& value) {
    return value.toIso8601();
}
inline QJsonValue instant(const std::optional<core::Instant>& value) {
    return value ? QJsonValue(value->toIso8601()) : QJsonValue(QJsonValue::Null);
}
inline QJsonValue strings(const QStringList& values) {
    return QJsonArray::fromStringList(values);
}
template <class Range> QJsonArray list(const Range& models) {
    QJsonArray array;
    for (const auto& model : models)
        array.append(model.toJson());
    return array;
}
template <class T> QJsonValue optional(const std::optional<T>& model) {
    return model ? QJsonValue(model->toJson()) : QJsonValue(QJsonValue::Null);
}

} // namespace json

} // namespace mavunt::models
