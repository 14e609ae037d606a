/*
 * Converts between schema objects and Extended JSON. Small write/read pairs handle integers,
 * doubles, dates and object ids; a reader returns false for a form it does not accept. On top of
 * them, writeObject, writeObjectText and readObject walk a class's properties in table order and
 * convert each through its access functions, so no class needs code of its own. The text writer
 * builds its output by hand and calls itself for linked and embedded objects.
 */
#include "db/engine/ejson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace mavunt::db::ejson {

using core::Error;
using core::Status;

namespace {

// Integral doubles up to 2^53 are exact; beyond that a relaxed number cannot be trusted.
constexpr double kMaxExactDouble = 9007199254740992.0;

// Text that is not a number or does not fit 64 bits fails. The output is then overwritten with 0,
// so callers must test the result before using it.
bool parseLong(const QJsonValue& text, qint64& out) {
    if (!text.isString())
        return false;
    bool ok = false;
    out = text.toString().toLongLong(&ok);
    return ok;
}

Status invalid(const ClassDescriptor& cls, const QString& why) {
    return Error::make(kInvalidJson,
                       QStringLiteral("invalid Extended JSON for %1: %2").arg(cls.name, why));
}

} // namespace

QJsonValue writeInt(qint64 value) {
    return QJsonObject{{QStringLiteral("$numberLong"), QString::number(value)}};
}

bool readInt(const QJsonValue& value, qint64& out) {
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Fractions and NaN fail the first test, since NaN differs from itself; infinities fail
        // the second. The cast below is therefore always in range.
        if (d != std::trunc(d) || std::fabs(d) > kMaxExactDouble)
            return false;
        out = qint64(d);
        return true;
    }
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    // The wrapper key must stand alone: {"$numberLong": "1", "x": 2} is refused rather than read
    // as 1.
    if (o.size() != 1)
        return false;
    if (o.contains(QStringLiteral("$numberLong")))
        return parseLong(o.value(QStringLiteral("$numberLong")), out);
    if (o.contains(QStringLiteral("$numberInt")))
        return parseLong(o.value(QStringLiteral("$numberInt")), out);
    return false;
}

QJsonValue writeDouble(double value) {
    QString text;
    if (std::isnan(value))
        text = QStringLiteral("NaN");
    else if (std::isinf(value))
        text = value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    else
        text = QString::number(value, 'g', std::numeric_limits<double>::max_digits10);
    return QJsonObject{{QStringLiteral("$numberDouble"), text}};
}

bool readDouble(const QJsonValue& value, double& out) {
    if (value.isDouble()) {
        out = value.toDouble();
        return true;
    }
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    if (o.size() != 1)
        return false;
    if (const QJsonValue d = o.value(QStringLiteral("$numberDouble")); d.isString()) {
        const QString text = d.toString();
        if (text == QLatin1String("NaN")) {
            out = std::numeric_limits<double>::quiet_NaN();
        } else if (text == QLatin1String("Infinity")) {
            out = std::numeric_limits<double>::infinity();
        } else if (text == QLatin1String("-Infinity")) {
            out = -std::numeric_limits<double>::infinity();
        } else {
            bool ok = false;
            out = text.toDouble(&ok);
            return ok;
        }
        return true;
    }
    // Plain numbers have returned above, so only the integer wrappers can succeed here:
    // {"$numberLong": "5"} gives 5.0. Integers beyond 2^53 may be rounded.
    qint64 integer = 0;
    if (readInt(value, integer)) {
        out = double(integer);
        return true;
    }
    return false;
}

QJsonValue writeDate(const core::Instant& value) {
    // 1500000 microseconds is a whole 1500 ms and takes the number form; 1500001 would lose its
    // last microsecond there and is written as text.
    if (value.micros() % 1000 == 0)
        return QJsonObject{{QStringLiteral("$date"), writeInt(value.millis())}};
    return QJsonObject{{QStringLiteral("$date"), value.toUtc().toIso8601()}};
}

bool readDate(const QJsonValue& value, core::Instant& out) {
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    if (o.size() != 1 || !o.contains(QStringLiteral("$date")))
        return false;
    const QJsonValue date = o.value(QStringLiteral("$date"));
    if (date.isString()) {
        const auto parsed = core::Instant::fromIso8601(date.toString());
        if (!parsed)
            return false;
        out = parsed->toUtc();
        return true;
    }
    // Goes through readInt, so both a plain number of milliseconds and a $numberLong wrapper are
    // accepted.
    qint64 millis = 0;
    if (!readInt(date, millis))
        return false;
    const auto instant = core::Instant::checkedFromMillis(millis, true);
    if (!instant)
        return false;
    out = *instant;
    return true;
}

QJsonValue writeObjectId(const ObjectId& value) {
    return QJsonObject{{QStringLiteral("$oid"), value.toHex()}};
}

bool readObjectId(const QJsonValue& value, ObjectId& out) {
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    // A missing key gives Undefined, which the isString test below refuses along with values of
    // other types.
    const QJsonValue hex = o.value(QStringLiteral("$oid"));
    if (o.size() != 1 || !hex.isString())
        return false;
    const auto id = ObjectId::fromHex(hex.toString());
    if (!id)
        return false;
    out = *id;
    return true;
}

QJsonObject writeObject(const ClassDescriptor& cls, const void* object) {
    QJsonObject out;
    for (const PropertyDescriptor& p : cls.properties)
        out.insert(p.name, p.access.toEJson(object));
    return out;
}

namespace {

QByteArray valueText(const QJsonValue& value) {
    // QJsonDocument writes only arrays and objects: wrap the value and drop the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // The number 5 is written as "[5]", three bytes, of which the middle one is kept.
    return wrapped.mid(1, wrapped.size() - 2);
}

// The name goes through the JSON writer as a string value, so it gets its quotes and any escapes
// it needs.
QByteArray keyText(const QString& name) {
    return valueText(QJsonValue(name)) + ':';
}

} // namespace

// Links are followed to their full depth. The recursion over them ends because Schema::validate()
// refuses schemas whose links form a cycle.
QByteArray writeObjectText(const ClassDescriptor& cls, const void* object) {
    QByteArray out = "{";
    for (const PropertyDescriptor& p : cls.properties) {
        // Only the opening brace is there before the first property, so a length above 1 means
        // that a comma is due.
        if (out.size() > 1)
            out += ',';
        out += keyText(p.name);
        if (!p.target) {
            out += valueText(p.access.toEJson(object));
            continue;
        }
        const ClassDescriptor& target = p.target();
        const qsizetype n = p.access.linkCount(object);
        if (p.collection == CollectionKind::List) {
            out += '[';
            for (qsizetype i = 0; i < n; ++i) {
                if (i > 0)
                    out += ',';
                out += writeObjectText(target, p.access.linkAt(object, i));
            }
            out += ']';
        } else {
            // A single link or embedded object has a count of 0 or 1; an absent one is written as
            // null, so its key is still present.
            out += n > 0 ? writeObjectText(target, p.access.linkAt(object, 0)) : "null";
        }
    }
    return out + '}';
}

// Properties are set one by one, so a failure leaves the object partly filled and it should be
// dropped. Keys of the document that the class does not know are not looked at.
Status readObject(const ClassDescriptor& cls, const QJsonValue& value, void* object) {
    if (!value.isObject())
        return invalid(cls, QStringLiteral("not a JSON object"));
    const QJsonObject o = value.toObject();
    for (const PropertyDescriptor& p : cls.properties) {
        const auto it = o.constFind(p.name);
        if (it == o.constEnd()) {
            // Only the presence of the key is demanded here; a key that is present with null goes
            // on to the next test.
            if (p.mustBeInEJson())
                return invalid(cls, QStringLiteral("missing key \"%1\"").arg(p.name));
            continue;
        }
        if (it->isNull() || it->isUndefined()) {
            // An optional value becomes absent; anything else keeps its default.
            if (p.optional)
                p.access.fromEJson(object, QJsonValue::Null, nullptr);
            continue;
        }
        QString why;
        if (!p.access.fromEJson(object, *it, &why)) {
            // The reason is added only when the access function gave one, which avoids a message
            // ending in a bare colon.
            const QString detail = why.isEmpty() ? QString() : QStringLiteral(": ") + why;
            return invalid(cls, QStringLiteral("bad value for \"%1\"%2").arg(p.name, detail));
        }
    }
    return {};
}

} // namespace mavunt::db::ejson
