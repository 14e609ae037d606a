#pragma once

#include "core/instant.h"
#include "core/result.h"
#include "db/engine/descriptor.h"
#include "db/engine/object_id.h"

#include <QJsonObject>
#include <QJsonValue>

namespace mavunt::db {

// Extended JSON (version 2) of the schema classes. The writer uses the canonical forms
// ({"$numberLong"}, {"$numberDouble"}, {"$date": {"$numberLong": ms}}, {"$oid"}); a date-time
// with a sub-millisecond part is written as {"$date": "<ISO-8601 with microseconds>Z"} so that
// nothing is lost. The reader accepts the canonical and the relaxed forms.
namespace ejson {

inline constexpr core::Errc kInvalidJson = core::errc::kInvalidJson;

QJsonObject writeObject(const ClassDescriptor& cls, const void* object);
// The document as text with its keys in table order (a QJsonObject sorts them), linked and
// embedded objects included.
QByteArray writeObjectText(const ClassDescriptor& cls, const void* object);
// Fills a default-constructed object. Fails with kInvalidJson, naming the class, when the value
// is not an object, lacks a required key or holds a value of the wrong form. A missing key, or
// a null for a property that is not optional, leaves the default.
core::Status readObject(const ClassDescriptor& cls, const QJsonValue& value, void* object);

template <class T> QJsonObject write(const T& object) {
    return writeObject(T::descriptor(), &object);
}

template <class T> QByteArray writeText(const T& object) {
    return writeObjectText(T::descriptor(), &object);
}

template <class T> core::Result<T> read(const QJsonValue& value) {
    T object;
    if (auto status = readObject(T::descriptor(), value, &object); !status)
        return status.error();
    return object;
}

QJsonValue writeInt(qint64 value);
bool readInt(const QJsonValue& value, qint64& out);
QJsonValue writeDouble(double value);
bool readDouble(const QJsonValue& value, double& out);
QJsonValue writeDate(const core::Instant& value);
// Always a UTC instant.
bool readDate(const QJsonValue& value, core::Instant& out);
QJsonValue writeObjectId(const ObjectId& value);
bool readObjectId(const QJsonValue& value, ObjectId& out);

} // namespace ejson
} // namespace mavunt::db
