#pragma once

#include "core/instant.h"

#include <QString>
#include <QStringList>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/generated_enum_reflection.h>
#include <google/protobuf/generated_enum_util.h>
#include <google/protobuf/message.h>
#include <google/protobuf/repeated_field.h>
#include <google/protobuf/timestamp.pb.h>

#include <optional>
#include <vector>

// Helpers around the generated wire messages: enum reads, timestamps, the stored (by name) form of
// enum values, and text forms of messages.
namespace mavunt::wire {

// A generated protobuf enum (top level or nested).
template <typename E>
concept ProtoEnum = google::protobuf::is_proto_enum<E>::value;

namespace detail {

bool enumHasNumber(const google::protobuf::EnumDescriptor* descriptor, int number);
QString enumNameOf(const google::protobuf::EnumDescriptor* descriptor, int number);
std::optional<int> enumNumberOf(const google::protobuf::EnumDescriptor* descriptor,
                                const QString& name);
int firstDeclaredNumber(const google::protobuf::EnumDescriptor* descriptor);
std::vector<int> declaredNumbers(const google::protobuf::EnumDescriptor* descriptor);

} // namespace detail

// ---- Reading enum fields ----
//
// C++ proto3 enums are open: a number that our schema does not list (a newer server's code, or a
// gap inside an error block) survives parsing and comes back from the getter as an out-of-range
// enum. The rest of the app only ever deals in listed values, so EVERY read of an enum field
// goes through knownEnum()/knownEnums(): `knownEnum(response.error())`,
// `knownEnums<ESignInProvider>(user.signinproviders())`. An unlisted number reads as the enum's
// value numbered 0 (EE_UNSPECIFIED, MT_UNSPECIFIED, EVT_SHARED, ...).

template <ProtoEnum E> E enumFromNumber(int number) {
    const auto* descriptor = google::protobuf::GetEnumDescriptor<E>();
    return detail::enumHasNumber(descriptor, number) ? static_cast<E>(number) : static_cast<E>(0);
}

template <ProtoEnum E> E knownEnum(E value) {
    return enumFromNumber<E>(static_cast<int>(value));
}

// A repeated enum field holds raw numbers. Unlisted numbers are dropped rather than turned into
// the zero value: an element the schema does not know is not an element of the list.
template <ProtoEnum E>
std::vector<E> knownEnums(const google::protobuf::RepeatedField<int>& numbers) {
    const auto* descriptor = google::protobuf::GetEnumDescriptor<E>();
    std::vector<E> values;
    values.reserve(numbers.size());
    for (const int number : numbers) {
        if (detail::enumHasNumber(descriptor, number))
            values.push_back(static_cast<E>(number));
    }
    return values;
}

// ---- Stored form of enum values ----
//
// The database and the cloud documents hold enum values by their value names, spelled exactly as
// the schema spells them (MS_LIVE included).

// The value's name; a value the enum does not list is named as the value numbered 0, since that is
// what it reads as.
template <ProtoEnum E> QString enumName(E value) {
    return detail::enumNameOf(google::protobuf::GetEnumDescriptor<E>(), static_cast<int>(value));
}

// A stored name the enum does not hold (renamed, removed, or from a newer build) reads as the
// enum's first declared value.
template <ProtoEnum E> E enumFromName(const QString& name) {
    const auto* descriptor = google::protobuf::GetEnumDescriptor<E>();
    return static_cast<E>(
        detail::enumNumberOf(descriptor, name).value_or(detail::firstDeclaredNumber(descriptor)));
}

// A stored list drops the names the enum does not hold, keeping the order of the rest.
template <ProtoEnum E> std::vector<E> enumsFromNames(const QStringList& names) {
    const auto* descriptor = google::protobuf::GetEnumDescriptor<E>();
    std::vector<E> values;
    values.reserve(names.size());
    for (const QString& name : names) {
        if (const auto number = detail::enumNumberOf(descriptor, name))
            values.push_back(static_cast<E>(*number));
    }
    return values;
}

template <ProtoEnum E> QStringList enumNames(const std::vector<E>& values) {
    QStringList names;
    names.reserve(static_cast<qsizetype>(values.size()));
    for (const E value : values)
        names.append(enumName(value));
    return names;
}

// Every value in declaration order (EError lists 10016 before 10015, as the server declares).
template <ProtoEnum E> std::vector<E> enumValues() {
    std::vector<E> values;
    for (const int number : detail::declaredNumbers(google::protobuf::GetEnumDescriptor<E>()))
        values.push_back(static_cast<E>(number));
    return values;
}

// ---- Timestamps ----

// The instant's zone does not matter. Whole seconds are floored so that nanos stay within
// [0, 999'999'999] before 1970 too.
google::protobuf::Timestamp fromDateTime(const core::Instant& instant);

// A UTC instant; nanos below a microsecond are truncated. An absent timestamp (all zero) gives
// the epoch, which callers take as "no time" where the field is optional in meaning. Values
// beyond the range of microseconds in 64 bits saturate instead of wrapping around.
core::Instant toDateTime(const google::protobuf::Timestamp& timestamp);

// ---- Text forms ----

// The readable protobuf text form: one line per present field, nested messages indented.
// UTF-8 text stays readable rather than octal-escaped.
QString toTextFormat(const google::protobuf::Message& message);

// The text form for log lines: credentials, signed links and what names a person ("token", "url",
// "uri", "code", "hash", phone and e-mail fields, a guest's name) become "<redacted>" when not
// empty, and any guest participant id keeps only its prefix.
QString toLogText(const google::protobuf::Message& message);

} // namespace mavunt::wire
