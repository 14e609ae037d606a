#pragma once

#include "core/instant.h"
#include "db/engine/object_id.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace mavunt::db {

// One value as SQLite stores it: what the engine binds to a statement and reads from a column.
// Text is kept as UTF-8 so that one encoding can be bound to several statements.
// The implicit constructors let query arguments be written as plain values; every argument is
// bound, never pasted into SQL text.
struct SqlValue {
    enum class Type { Null, Integer, Real, Text, Blob };

    Type type = Type::Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes; // UTF-8 text or blob

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    SqlValue(const QString& text) : type(Type::Text), bytes(text.toUtf8()) {}
    SqlValue(const char* utf8) : type(Type::Text), bytes(utf8) {}
    SqlValue(int value) : type(Type::Integer), integer(value) {}
    SqlValue(qint64 value) : type(Type::Integer), integer(value) {}
    SqlValue(bool value) : type(Type::Integer), integer(value ? 1 : 0) {}
    SqlValue(double value) : type(Type::Real), real(value) {}
    // Date-times are stored as integer microseconds since the epoch, whatever zone they carry.
    SqlValue(const core::Instant& instant) : type(Type::Integer), integer(instant.micros()) {}
    SqlValue(const ObjectId& id) : type(Type::Blob), bytes(id.toBytes()) {}

    static SqlValue utf8(QByteArray text) {
        SqlValue v;
        v.type = Type::Text;
        v.bytes = std::move(text);
        return v;
    }
    static SqlValue blob(QByteArray data) {
        SqlValue v;
        v.type = Type::Blob;
        v.bytes = std::move(data);
        return v;
    }

    bool isNull() const { return type == Type::Null; }
    bool operator==(const SqlValue& other) const = default;
};

} // namespace mavunt::db
