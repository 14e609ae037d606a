#include "db/engine/class_builder.h"

namespace mavunt::db::detail {

QByteArray compactJson(const QJsonArray& array) {
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray compactJson(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool parseStoredArray(const Statement& row, int column, QJsonArray& out) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(row.bytes(column), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    out = doc.array();
    return true;
}

bool parseStoredObject(const Statement& row, int column, QJsonObject& out) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(row.bytes(column), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    out = doc.object();
    return true;
}

bool readStringArray(const QJsonValue& value, QStringList& out, QString* why) {
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    out.clear();
    out.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isString()) {
            if (why)
                *why = QStringLiteral("an element is not a string");
            return false;
        }
        out.append(element.toString());
    }
    return true;
}

QString statusText(const core::Status& status) {
    return status ? QString() : status.error().message;
}

} // namespace mavunt::db::detail
