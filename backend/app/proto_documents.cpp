#include "proto_documents.h"

#include <google/protobuf/descriptor.h>

#include <cmath>

namespace mavunt::backend::app {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Compared with the full name in the descriptor, so that the test needs no generated type.
constexpr const char* kTimestamp = "google.protobuf.Timestamp";

bool isTimestamp(const FieldDescriptor* field) {
    return field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
           field->message_type()->full_name() == kTimestamp;
}

// Reads the fields by name through reflection, since the caller has only a plain Message. Instants
// count microseconds, so finer digits are cut off: 1999 nanoseconds become 1 microsecond.
core::DocValue timestampValue(const Message& timestamp) {
    const Descriptor* d = timestamp.GetDescriptor();
    const Reflection* r = timestamp.GetReflection();
    const qint64 seconds = r->GetInt64(timestamp, d->FindFieldByName("seconds"));
    const qint64 nanos = r->GetInt32(timestamp, d->FindFieldByName("nanos"));
    return core::Instant::fromSecs(seconds).addMicros(nanos / 1000);
}

// The inverse of timestampValue. A Timestamp wants its nanoseconds between 0 and 999999999,
// counted forward from the second, also for times before 1970.
void setTimestamp(Message* timestamp, const core::Instant& instant) {
    const Descriptor* d = timestamp->GetDescriptor();
    const Reflection* r = timestamp->GetReflection();
    const qint64 micros = instant.micros();
    // Floor division keeps the nanoseconds non-negative before 1970.
    qint64 seconds = micros / 1000000;
    // Integer division rounds towards zero, so a negative remainder means one second too many. For
    // -1 microsecond the quotient is 0 and becomes -1, and the nanoseconds are (-1 + 1000000) *
    // 1000 = 999999000.
    if (micros % 1000000 < 0)
        --seconds;
    r->SetInt64(timestamp, d->FindFieldByName("seconds"), seconds);
    r->SetInt32(timestamp, d->FindFieldByName("nanos"), int((micros - seconds * 1000000) * 1000));
}

// One value of a field: the single value, or element `index` of a repeated field.
core::DocValue valueOf(const Message& message, const FieldDescriptor* field, int index) {
    // An index of -1 selects the single value. Reflection has separate getters for single and
    // repeated fields, and calling the wrong kind is a fatal error in protobuf, so the index must
    // match the field.
    const Reflection* r = message.GetReflection();
    const bool repeated = index >= 0;
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        return qint64(repeated ? r->GetRepeatedInt32(message, field, index)
                               : r->GetInt32(message, field));
    case FieldDescriptor::CPPTYPE_INT64:
        return qint64(repeated ? r->GetRepeatedInt64(message, field, index)
                               : r->GetInt64(message, field));
    case FieldDescriptor::CPPTYPE_UINT32:
        return qint64(repeated ? r->GetRepeatedUInt32(message, field, index)
                               : r->GetUInt32(message, field));
    case FieldDescriptor::CPPTYPE_UINT64:
        return qint64(repeated ? r->GetRepeatedUInt64(message, field, index)
                               : r->GetUInt64(message, field));
    case FieldDescriptor::CPPTYPE_DOUBLE:
        return repeated ? r->GetRepeatedDouble(message, field, index)
                        : r->GetDouble(message, field);
    case FieldDescriptor::CPPTYPE_FLOAT:
        return double(repeated ? r->GetRepeatedFloat(message, field, index)
                               : r->GetFloat(message, field));
    case FieldDescriptor::CPPTYPE_BOOL:
        return repeated ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field);
    case FieldDescriptor::CPPTYPE_ENUM: {
        const int number = repeated ? r->GetRepeatedEnumValue(message, field, index)
                                    : r->GetEnumValue(message, field);
        // A number the schema does not list has no name to store.
        const auto* value = field->enum_type()->FindValueByNumber(number);
        return value ? core::DocValue(QString::fromStdString(value->name())) : core::DocValue();
    }
    case FieldDescriptor::CPPTYPE_STRING: {
        const std::string text =
            repeated ? r->GetRepeatedString(message, field, index) : r->GetString(message, field);
        // Bytes and strings share one C++ type in protobuf, so only the declared type tells them
        // apart. Bytes must not pass through QString, whose UTF-8 decoding would replace invalid
        // sequences.
        if (field->type() == FieldDescriptor::TYPE_BYTES)
            return core::DocValue::fromBytes(QByteArray::fromStdString(text));
        return QString::fromStdString(text);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
        const Message& sub =
            repeated ? r->GetRepeatedMessage(message, field, index) : r->GetMessage(message, field);
        // Tested before the general case, which would store the timestamp as a map of seconds and
        // nanos.
        if (isTimestamp(field))
            return timestampValue(sub);
        return toDocument(sub);
    }
    }
    return {};
}

// Accepts a whole number that was stored as a double: 3.0 gives 3, while 3.5, infinity and NaN
// give none. The integer form is tried first, because a double is exact only up to 2^53. The bound
// of 9.0e18 lies below 2^63 (about 9.22e18), so the cast cannot overflow.
std::optional<qint64> integral(const core::DocValue& value) {
    if (const auto i = value.toInt())
        return i;
    if (const auto d = value.toDouble();
        d && std::isfinite(*d) && *d == std::trunc(*d) && std::abs(*d) < 9.0e18)
        return qint64(*d);
    return std::nullopt;
}

// Sets the single field, or adds one element to the repeated field; false when the value does not
// fit the field (nothing is changed then).
bool put(Message* message, const FieldDescriptor* field, const core::DocValue& value) {
    const Reflection* r = message->GetReflection();
    // Taken from the schema, not from the caller: for a repeated field each call appends one
    // element, so fromDocument clears the field before its first call.
    const bool repeated = field->is_repeated();
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_INT64:
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_UINT64: {
        // The four integer types share this one check; the inner switch only picks the setter,
        // since reflection demands the one of the field's exact type.
        const auto number = integral(value);
        if (!number)
            return false;
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            repeated ? r->AddInt32(message, field, qint32(*number))
                     : r->SetInt32(message, field, qint32(*number));
            break;
        case FieldDescriptor::CPPTYPE_INT64:
            repeated ? r->AddInt64(message, field, *number) : r->SetInt64(message, field, *number);
            break;
        case FieldDescriptor::CPPTYPE_UINT32:
            repeated ? r->AddUInt32(message, field, quint32(*number))
                     : r->SetUInt32(message, field, quint32(*number));
            break;
        default:
            repeated ? r->AddUInt64(message, field, quint64(*number))
                     : r->SetUInt64(message, field, quint64(*number));
            break;
        }
        return true;
    }
    case FieldDescriptor::CPPTYPE_DOUBLE:
    case FieldDescriptor::CPPTYPE_FLOAT: {
        const auto number = value.toDouble();
        if (!number)
            return false;
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE)
            repeated ? r->AddDouble(message, field, *number)
                     : r->SetDouble(message, field, *number);
        else
            repeated ? r->AddFloat(message, field, float(*number))
                     : r->SetFloat(message, field, float(*number));
        return true;
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
        const auto flag = value.toBool();
        if (!flag)
            return false;
        repeated ? r->AddBool(message, field, *flag) : r->SetBool(message, field, *flag);
        return true;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
        const google::protobuf::EnumValueDescriptor* enumValue = nullptr;
        // A string is looked up as a name only: an unlisted name is refused and the number is not
        // tried. Numbers are accepted for documents that hold the enum as an integer.
        if (const auto name = value.toString())
            enumValue = field->enum_type()->FindValueByName(name->toStdString());
        else if (const auto number = value.toInt())
            enumValue = field->enum_type()->FindValueByNumber(int(*number));
        if (!enumValue)
            return false;
        repeated ? r->AddEnum(message, field, enumValue) : r->SetEnum(message, field, enumValue);
        return true;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
        std::string text;
        if (field->type() == FieldDescriptor::TYPE_BYTES) {
            const auto bytes = value.toBytes();
            if (!bytes)
                return false;
            text = bytes->toStdString();
        } else {
            const auto string = value.toString();
            if (!string)
                return false;
            text = string->toStdString();
        }
        repeated ? r->AddString(message, field, std::move(text))
                 : r->SetString(message, field, std::move(text));
        return true;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
        if (isTimestamp(field)) {
            // The value is checked before AddMessage or MutableMessage is called, because both
            // change the record: one appends an element, the other marks the field as set.
            const auto instant = value.toTimestamp();
            if (!instant)
                return false;
            setTimestamp(repeated ? r->AddMessage(message, field)
                                  : r->MutableMessage(message, field),
                         *instant);
            return true;
        }
        const auto map = value.toMap();
        if (!map)
            return false;
        // Reads the nested map into the record. An existing single sub-record is filled in place,
        // so its fields that the map lacks stay as they are; an empty map still marks the
        // sub-record as set.
        fromDocument(*map,
                     repeated ? r->AddMessage(message, field) : r->MutableMessage(message, field));
        return true;
    }
    }
    return false;
}

} // namespace

// Visits the fields in the order of the schema. Map fields also count as repeated in protobuf, so
// the map case has to be tested before the list case.
core::DocMap toDocument(const Message& message) {
    core::DocMap out;
    const Descriptor* d = message.GetDescriptor();
    const Reflection* r = message.GetReflection();
    for (int f = 0; f < d->field_count(); ++f) {
        const FieldDescriptor* field = d->field(f);
        // Lists are always written, empty ones too: a merge must be able to empty a list.
        if (!field->is_repeated() && !r->HasField(message, field))
            continue;
        // The key is the schema name, not the field number: renaming a field in the schema leaves
        // its values in stored documents unread.
        const QString key = QString::fromStdString(field->name());
        if (field->is_map()) {
            const FieldDescriptor* keyField = field->message_type()->map_key();
            const FieldDescriptor* valueField = field->message_type()->map_value();
            core::DocMap map;
            for (int i = 0; i < r->FieldSize(message, field); ++i) {
                // Reflection shows a map field as a list of entry records, each with one key and
                // one value field.
                const Message& entry = r->GetRepeatedMessage(message, field, i);
                const auto entryKey = valueOf(entry, keyField, -1);
                // Document maps have string keys, so a key of another type goes in as its debug
                // text.
                map.insert(entryKey.toString().value_or(entryKey.toDebugString()),
                           valueOf(entry, valueField, -1));
            }
            out.insert(key, map);
        } else if (field->is_repeated()) {
            core::DocArray array;
            for (int i = 0; i < r->FieldSize(message, field); ++i) {
                core::DocValue value = valueOf(message, field, i);
                // Nulls are dropped, so positions can shift: an enum list of 1, 99, 2 where 99 is
                // unlisted is written as two names.
                if (!value.isNull())
                    array.append(std::move(value));
            }
            out.insert(key, array);
        } else {
            core::DocValue value = valueOf(message, field, -1);
            if (!value.isNull())
                out.insert(key, std::move(value));
        }
    }
    return out;
}

// Works as a merge into the given record: fields whose key is missing or null keep what they had,
// and keys the schema lacks are never looked at.
void fromDocument(const core::DocMap& map, Message* message) {
    const Descriptor* d = message->GetDescriptor();
    const Reflection* r = message->GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* field = d->field(i);
        const auto it = map.constFind(QString::fromStdString(field->name()));
        if (it == map.constEnd() || it->isNull())
            continue;
        if (field->is_map()) {
            const auto entries = it->toMap();
            if (!entries)
                continue;
            // Cleared only after the value has proved to be a map, so a value of the wrong type
            // leaves the old entries. The document's entries then replace the former ones instead
            // of joining them.
            r->ClearField(message, field);
            const FieldDescriptor* keyField = field->message_type()->map_key();
            const FieldDescriptor* valueField = field->message_type()->map_value();
            for (auto e = entries->constBegin(); e != entries->constEnd(); ++e) {
                Message* entry = r->AddMessage(message, field);
                // The entry must exist before put can fill it. When its key or value does not fit,
                // it is still the last one, so RemoveLast takes away exactly this half-filled
                // entry.
                if (!put(entry, keyField, e.key()) || !put(entry, valueField, e.value()))
                    r->RemoveLast(message, field);
            }
        } else if (field->is_repeated()) {
            const auto array = it->toArray();
            if (!array)
                continue;
            // As with maps, the list is replaced as a whole, and an empty array empties it.
            r->ClearField(message, field);
            // The result of put is not needed: an element that does not fit adds nothing, and the
            // others follow in their order.
            for (const core::DocValue& element : *array)
                put(message, field, element);
        } else {
            put(message, field, *it);
        }
    }
}

} // namespace mavunt::backend::app
