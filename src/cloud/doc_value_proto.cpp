#include "cloud/doc_value_proto.h"

namespace mavunt::cloud {

Value toProto(const core::DocValue& value) {
    using Type = core::DocValue::Type;
    Value out;
    switch (value.type()) {
    case Type::Null:
        out.set_null_value(NULL_VALUE);
        break;
    case Type::Bool:
        out.set_boolean_value(*value.toBool());
        break;
    case Type::Integer:
        out.set_integer_value(*value.toInt());
        break;
    case Type::Double:
        out.set_double_value(*value.toDouble());
        break;
    case Type::Timestamp:
        out.set_timestamp_micros(value.toTimestamp()->micros());
        break;
    case Type::String:
        out.set_string_value(value.toString()->toStdString());
        break;
    case Type::Bytes: {
        const QByteArray bytes = *value.toBytes();
        out.set_bytes_value(bytes.constData(), size_t(bytes.size()));
        break;
    }
    case Type::Array: {
        auto* array = out.mutable_array_value();
        for (const core::DocValue& element : value.array())
            *array->add_values() = toProto(element);
        break;
    }
    case Type::Map:
        *out.mutable_map_value() = toProtoMap(value.map());
        break;
    case Type::ServerTimestamp:
        out.mutable_server_timestamp();
        break;
    }
    return out;
}

core::DocValue fromProto(const Value& value) {
    switch (value.kind_case()) {
    case Value::kBooleanValue:
        return core::DocValue(value.boolean_value());
    case Value::kIntegerValue:
        return core::DocValue(qint64(value.integer_value()));
    case Value::kDoubleValue:
        return core::DocValue(value.double_value());
    case Value::kTimestampMicros:
        return core::DocValue(core::Instant::fromMicros(value.timestamp_micros(), true));
    case Value::kStringValue:
        return core::DocValue(QString::fromStdString(value.string_value()));
    case Value::kBytesValue:
        return core::DocValue::fromBytes(
            QByteArray(value.bytes_value().data(), qsizetype(value.bytes_value().size())));
    case Value::kArrayValue: {
        core::DocArray array;
        array.reserve(value.array_value().values_size());
        for (const Value& element : value.array_value().values())
            array.append(fromProto(element));
        return core::DocValue(std::move(array));
    }
    case Value::kMapValue:
        return core::DocValue(fromProtoMap(value.map_value()));
    case Value::kServerTimestamp:
        return core::DocValue::serverTimestamp();
    case Value::kNullValue:
    case Value::KIND_NOT_SET:
        break;
    }
    return core::DocValue();
}

MapValue toProtoMap(const core::DocMap& map) {
    MapValue out;
    auto* fields = out.mutable_fields();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        (*fields)[it.key().toStdString()] = toProto(it.value());
    return out;
}

core::DocMap fromProtoMap(const MapValue& map) {
    core::DocMap out;
    for (const auto& [key, value] : map.fields())
        out.insert(QString::fromStdString(key), fromProto(value));
    return out;
}

} // namespace mavunt::cloud
