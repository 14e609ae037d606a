/*
 * Does the run-time half of the header's enum templates, converts timestamps to and from
 * microseconds, and prints messages as text. The enum functions take descriptors and plain ints,
 * so they are compiled once instead of once per enum. Log text is made from a private copy:
 * toLogText() copies the message, redactSecrets() overwrites strings in the copy, and
 * toTextFormat() prints it. toTextFormat() on its own hides nothing.
 */
#include "wire/proto_utils.h"

#include "core/log_masking.h"

#include <google/protobuf/reflection.h>
#include <google/protobuf/text_format.h>

#include <limits>
#include <memory>
#include <string>

namespace mavunt::wire {

namespace gp = google::protobuf;

namespace detail {

bool enumHasNumber(const gp::EnumDescriptor* descriptor, int number) {
    return descriptor->FindValueByNumber(number) != nullptr;
}

// When two names share a number, the one declared first is returned.
QString enumNameOf(const gp::EnumDescriptor* descriptor, int number) {
    const gp::EnumValueDescriptor* value = descriptor->FindValueByNumber(number);
    if (value == nullptr)
        value = descriptor->FindValueByNumber(0);
    // Reached only for an enum without a value 0, which proto2 allows and proto3 does not.
    if (value == nullptr)
        return {};
    return QString::fromStdString(value->name());
}

// The match is exact and case-sensitive. A miss is nullopt rather than 0, because 0 can be a real
// value: enumFromName() then falls back to the first declared value, while enumsFromNames() drops
// the entry.
std::optional<int> enumNumberOf(const gp::EnumDescriptor* descriptor, const QString& name) {
    const gp::EnumValueDescriptor* value = descriptor->FindValueByName(name.toStdString());
    if (value == nullptr)
        return std::nullopt;
    return value->number();
}

int firstDeclaredNumber(const gp::EnumDescriptor* descriptor) {
    return descriptor->value_count() > 0 ? descriptor->value(0)->number() : 0;
}

// Walks by position, so the numbers may be out of order, and a number with an alias appears twice.
std::vector<int> declaredNumbers(const gp::EnumDescriptor* descriptor) {
    std::vector<int> numbers;
    numbers.reserve(static_cast<size_t>(descriptor->value_count()));
    for (int i = 0; i < descriptor->value_count(); ++i)
        numbers.push_back(descriptor->value(i)->number());
    return numbers;
}

} // namespace detail

namespace {

constexpr qint64 kMicrosPerSecond = 1'000'000;
constexpr qint64 kNanosPerMicro = 1'000;

constexpr char kRedacted[] = "<redacted>";

// Credentials, signed links and what identifies a person: phone numbers, their hashes (a hash
// of a phone number is as good as the number) and e-mail addresses.
bool isSecretField(const gp::FieldDescriptor* field) {
    // Lowered once here, so the literals compared below must be lower case too: "idToken" becomes
    // "idtoken" and matches "token".
    const QString name = QString::fromStdString(field->name()).toLower();
    // A guest is known by nothing but what identifies the person.
    if (field->containing_type()->name() == "PGuestProfile" &&
        (name == QLatin1String("name") || name == QLatin1String("linkedinid")))
        return true;
    // "code" has to be the whole name, so a field called "languageCode" would stay readable, while
    // "token" or "url" may sit anywhere in it.
    return name.contains(QLatin1String("token")) || name.contains(QLatin1String("url")) ||
           name.contains(QLatin1String("uri")) || name == QLatin1String("code") ||
           name == QLatin1String("verificationcode") || name.contains(QLatin1String("hash")) ||
           name.contains(QLatin1String("phonenumber")) || name.contains(QLatin1String("email"));
}

// Changes the message in place and calls itself for nested ones, so it must be given a copy.
void redactSecrets(gp::Message* message) {
    const gp::Reflection* reflection = message->GetReflection();
    std::vector<const gp::FieldDescriptor*> fields;
    // Lists only fields that are set, so MutableMessage() below never adds a nested message that
    // was absent.
    reflection->ListFields(*message, &fields);
    for (const gp::FieldDescriptor* field : fields) {
        if (field->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE) {
            if (field->is_map())
                continue; // our maps hold plain texts (transcripts, contact properties)
            if (field->is_repeated()) {
                for (int i = 0; i < reflection->FieldSize(*message, field); ++i)
                    redactSecrets(reflection->MutableRepeatedMessage(message, field, i));
            } else {
                redactSecrets(reflection->MutableMessage(message, field));
            }
            continue;
        }
        // Tests the declared type, since cpp_type() would not tell strings from bytes.
        if (field->type() != gp::FieldDescriptor::TYPE_STRING)
            continue;
        // A guest's participant id is the guest's address, number or name behind a prefix,
        // under whatever field name holds it.
        const bool secret = isSecretField(field);
        // Empty stays empty, so the log does not suggest a value where there was none.
        const auto shown = [secret](const std::string& value) -> std::string {
            if (value.empty())
                return value;
            if (secret)
                return kRedacted;
            return core::maskParticipantId(QString::fromStdString(value)).toStdString();
        };
        if (field->is_repeated()) {
            for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
                const std::string& value = reflection->GetRepeatedString(*message, field, i);
                if (std::string masked = shown(value); masked != value)
                    reflection->SetRepeatedString(message, field, i, std::move(masked));
            }
        } else {
            const std::string value = reflection->GetString(*message, field);
            if (std::string masked = shown(value); masked != value)
                reflection->SetString(message, field, std::move(masked));
        }
    }
}

} // namespace

gp::Timestamp fromDateTime(const core::Instant& instant) {
    const qint64 micros = instant.micros();
    qint64 seconds = micros / kMicrosPerSecond;
    qint64 remainder = micros % kMicrosPerSecond;
    // Division truncates toward zero, so negative instants need a step down: -1'500'000 gives -1 s
    // and -500'000, which becomes -2 s and 500'000, or 500'000'000 nanos.
    if (remainder < 0) {
        seconds -= 1;
        remainder += kMicrosPerSecond;
    }
    gp::Timestamp timestamp;
    timestamp.set_seconds(seconds);
    // At most 999'999 * 1'000 = 999'999'000, which fits in 32 bits.
    timestamp.set_nanos(static_cast<int32_t>(remainder * kNanosPerMicro));
    return timestamp;
}

core::Instant toDateTime(const gp::Timestamp& timestamp) {
    qint64 micros = 0;
    const qint64 seconds = timestamp.seconds();
    // The builtins return true when the result does not fit. 9'223'372'036'854 s still fits and
    // one second more does not; the sign of the seconds then picks the limit.
    if (__builtin_mul_overflow(seconds, kMicrosPerSecond, &micros) ||
        __builtin_add_overflow(micros, static_cast<qint64>(timestamp.nanos() / kNanosPerMicro),
                               &micros)) {
        micros =
            seconds < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    return core::Instant::fromMicros(micros, true);
}

QString toTextFormat(const gp::Message& message) {
    gp::TextFormat::Printer printer;
    printer.SetUseUtf8StringEscaping(true);
    std::string text;
    printer.PrintToString(message, &text);
    return QString::fromStdString(text);
}

QString toLogText(const gp::Message& message) {
    // New() makes an empty message of the same concrete type, owned by the caller; the original is
    // left untouched.
    std::unique_ptr<gp::Message> copy(message.New());
    copy->CopyFrom(message);
    redactSecrets(copy.get());
    return toTextFormat(*copy);
}

} // namespace mavunt::wire
