#include "cloud/doc_writes.h"

#include "cloud/doc_path.h"

#include <QStringList>

namespace mavunt::cloud {

namespace {

core::DocMap resolveMap(const core::DocMap& map, const core::Instant& commitTime) {
    core::DocMap out;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        out.insert(it.key(), resolveServerTimestamps(it.value(), commitTime));
    return out;
}

core::DocMap mergeMaps(const core::DocMap& base, const core::DocMap& patch) {
    core::DocMap out = base;
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it) {
        const auto existing = out.constFind(it.key());
        if (it->type() == core::DocValue::Type::Map && existing != out.constEnd() &&
            existing->type() == core::DocValue::Type::Map) {
            out.insert(it.key(), core::DocValue(mergeMaps(existing->map(), it->map())));
        } else {
            out.insert(it.key(), it.value());
        }
    }
    return out;
}

// Sets the value at parts[index..] inside map, replacing anything that is not a map on the way.
core::DocMap setAtPath(const core::DocMap& map, const QStringList& parts, qsizetype index,
                       const core::DocValue& value) {
    core::DocMap out = map;
    if (index + 1 == parts.size()) {
        out.insert(parts[index], value);
        return out;
    }
    const core::DocMap inner = out.value(parts[index]).map();
    out.insert(parts[index], core::DocValue(setAtPath(inner, parts, index + 1, value)));
    return out;
}

} // namespace

core::DocValue resolveServerTimestamps(const core::DocValue& value,
                                       const core::Instant& commitTime) {
    switch (value.type()) {
    case core::DocValue::Type::ServerTimestamp:
        return core::DocValue(commitTime.toUtc());
    case core::DocValue::Type::Map:
        return core::DocValue(resolveMap(value.map(), commitTime));
    case core::DocValue::Type::Array: {
        core::DocArray out;
        out.reserve(value.array().size());
        for (const core::DocValue& element : value.array())
            out.append(resolveServerTimestamps(element, commitTime));
        return core::DocValue(std::move(out));
    }
    default:
        return value;
    }
}

core::Status validateWriteFields(WriteMode mode, const core::DocMap& fields) {
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (it.key().isEmpty())
            return core::Error::make(errc::kInvalidArgument, QStringLiteral("empty field name"));
        if (mode == WriteMode::Update && it.key().split(QLatin1Char('.')).contains(QString()))
            return core::Error::make(
                errc::kInvalidArgument,
                QStringLiteral("field path '%1' has an empty part").arg(it.key()));
    }
    return {};
}

core::Result<std::optional<core::DocMap>> applyWrite(WriteMode mode,
                                                     const std::optional<core::DocMap>& current,
                                                     const core::DocMap& fields,
                                                     const core::Instant& commitTime) {
    if (auto status = validateWriteFields(mode, fields); !status)
        return status.error();
    switch (mode) {
    case WriteMode::Delete:
        return std::optional<core::DocMap>();
    case WriteMode::Set:
        return std::optional<core::DocMap>(resolveMap(fields, commitTime));
    case WriteMode::Merge:
        return std::optional<core::DocMap>(
            mergeMaps(current.value_or(core::DocMap()), resolveMap(fields, commitTime)));
    case WriteMode::Update: {
        if (!current)
            return core::Error::make(errc::kNotFound, QStringLiteral("no document to update"));
        core::DocMap out = *current;
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
            out = setAtPath(out, it.key().split(QLatin1Char('.')), 0,
                            resolveServerTimestamps(it.value(), commitTime));
        }
        return std::optional<core::DocMap>(std::move(out));
    }
    }
    return core::Error::make(errc::kInvalidArgument, QStringLiteral("unknown write"));
}

} // namespace mavunt::cloud
