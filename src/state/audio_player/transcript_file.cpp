/*
 * Turns the bytes of a JSON transcript into a language and a list of utterances, or into an error
 * that says why not. A path first goes through a size limit and one bounded read, then takes the
 * same road as bytes already in memory. A reader used once moves a cursor over them and keeps the
 * first syntax error, which ends the reading and outranks its other findings. An array element is
 * gathered into loose fields, then turned into an utterance; wrong fields cost that element alone,
 * while bad syntax, a wrong top-level type or too many utterances refuse the file.
 */
#include "state/audio_player/transcript_file.h"

#include "core/error_code.h"
#include "core/logger.h"

#include <QFile>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace mavunt::state {

using core::logger;

namespace {

core::Error malformed(const QString& why) {
    return core::Error::make(core::errc::kInvalidArgument, why);
}

// Containers inside one another, anywhere in the file: the format needs three.
constexpr int kMaxNesting = 64;

// A value of a field the format names: its type, and its content where the format reads it.
struct Field {
    // Absent is the default, so a key that does not turn up needs no handling. Other covers
    // booleans, containers and numbers too large for a double: a value was there, but
    // utteranceOf() and metadata() accept it for none of their fields.
    enum class Kind { Absent, Null, Number, Text, Other };
    Kind kind = Kind::Absent;
    double number = 0;
    std::string text;

    // Null counts like a missing key, so "speaker": null gives speaker 0 and no error.
    bool absentOrNull() const { return kind == Kind::Absent || kind == Kind::Null; }
};

// One element of "utterances": an object's fields, or why it is no utterance.
struct Element {
    bool isObject = false;
    Field speaker;
    Field start;
    Field end;
    Field confidence;
    Field transcript;
};

// A number field: absent or null is 0.
core::Result<double> numberField(const Field& field, const char* key) {
    if (field.absentOrNull())
        return 0.0;
    if (field.kind != Field::Kind::Number)
        return malformed(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    return field.number;
}

// Takes the element by reference because the transcript's text is moved out of it, so an element
// can be converted once. The first wrong field decides the error, and the half-filled utterance is
// dropped.
core::Result<PUtterance> utteranceOf(Element& element) {
    if (!element.isObject)
        return malformed(QStringLiteral("an utterance is not an object"));
    PUtterance utterance;

    qint32 speakerNumber = 0;
    if (!element.speaker.absentOrNull()) {
        const double number =
            element.speaker.kind == Field::Kind::Number ? element.speaker.number : std::nan("");
        // A value that is no number arrives here as NaN and fails isfinite(). The range is checked
        // while the number is still a double, since casting one outside qint32 is undefined
        // behaviour. 2 and 2.0 both give speaker 2; 2.5 and 3000000000 are refused.
        if (!std::isfinite(number) || std::floor(number) != number ||
            number < double(std::numeric_limits<qint32>::min()) ||
            number > double(std::numeric_limits<qint32>::max()))
            return malformed(QStringLiteral("\"speaker\" is not an integer"));
        speakerNumber = qint32(number);
    }
    utterance.set_speaker(speakerNumber);

    const auto start = numberField(element.start, "start_seconds");
    if (!start)
        return start.error();
    const auto end = numberField(element.end, "end_seconds");
    if (!end)
        return end.error();
    const auto confidence = numberField(element.confidence, "confidence");
    if (!confidence)
        return confidence.error();
    utterance.set_startseconds(*start);
    utterance.set_endseconds(*end);
    utterance.set_confidence(float(*confidence));

    // An absent or null transcript passes and leaves an empty text.
    if (!element.transcript.absentOrNull() && element.transcript.kind != Field::Kind::Text)
        return malformed(QStringLiteral("\"transcript\" is not text"));
    utterance.set_transcript(std::move(element.transcript.text));
    return utterance;
}

core::Error tooLarge() {
    return core::Error::make(core::errc::kOutOfRange,
                             QStringLiteral("the transcript file is larger than %1 MB")
                                 .arg(kMaxTranscriptFileBytes / (1024 * 1024)));
}

// Reads the file in one pass, keeping only what the format names: values it does not read are
// checked and passed over, never built, so neither the time nor the memory depend on how the
// file nests (a tree of a 20 MB file of brackets takes gigabytes). A key named twice counts
// with its last value, as JSON readers do.
class Reader {
public:
    // Keeps pointers into json's buffer and makes no copy, so the array must outlive the reader
    // and stay unchanged.
    explicit Reader(const QByteArray& json)
        : m_begin(json.constData()), m_at(m_begin), m_end(m_begin + json.size()) {}

    // Runs once per reader, as the cursor and the error are not reset. Wrong types of the two
    // known keys are only noted in the states and judged after the last byte, since a later key of
    // the same name may replace them and a syntax error goes first.
    core::Result<TranscriptFile> read() {
        space();
        if (!eat('{'))
            return fault(QStringLiteral("not a JSON object"));
        Metadata metadataState = Metadata::Absent;
        QString language;
        Utterances utterancesState = Utterances::Absent;
        bool first = true;
        while (ok()) {
            space();
            // Only an empty object may close here. After a comma a key must follow, so {"a":1,}
            // fails in string().
            if (first && eat('}'))
                break;
            std::string key;
            if (!string(&key) || !colon())
                break;
            if (key == "metadata") {
                // Drops the language of an earlier "metadata", so that a later "metadata": null
                // leaves none behind.
                language.clear();
                if (peek('{'))
                    metadataState = metadata(language);
                else
                    metadataState = scalar(1).absentOrNull() ? Metadata::Absent : Metadata::Wrong;
            } else if (key == "utterances") {
                // A repeated "utterances" starts over: the list, the counts and the too-many mark
                // of the earlier one must not leak into the later.
                m_parsed.clear();
                m_skipped = 0;
                m_tooMany = false;
                m_firstError.clear();
                if (peek('[')) {
                    utterancesState = Utterances::Array;
                    utterances();
                } else {
                    utterancesState =
                        scalar(1).absentOrNull() ? Utterances::Absent : Utterances::Wrong;
                }
            } else {
                // Depth 1 is a value directly in the root object; the root itself does not count
                // towards kMaxNesting.
                skip(1);
            }
            first = false;
            space();
            if (eat('}'))
                break;
            if (!eat(','))
                fail("a ',' or '}'");
        }
        if (ok()) {
            space();
            if (m_at != m_end)
                fail("the end of the file");
        }
        // Must come before the checks below: after a syntax error the states and the list describe
        // only the part read so far.
        if (!ok())
            return fault(m_error);
        if (m_tooMany)
            return core::Error::make(core::errc::kOutOfRange,
                                     QStringLiteral("the transcript holds more than %1 utterances")
                                         .arg(kMaxTranscriptUtterances));

        TranscriptFile file;
        switch (metadataState) {
        case Metadata::Absent:
            break;
        case Metadata::Wrong:
            return malformed(QStringLiteral("\"metadata\" is not an object"));
        case Metadata::BadLanguage:
            return malformed(QStringLiteral("\"language\" is not text"));
        case Metadata::Read:
            file.language = std::move(language);
            break;
        }
        if (utterancesState == Utterances::Absent)
            return file;
        if (utterancesState == Utterances::Wrong)
            return malformed(QStringLiteral("\"utterances\" is not an array"));
        file.skipped = m_skipped;
        // A hostile file can hold a million bad elements: one line for the file, not one each.
        if (m_skipped > 0)
            logger.warning(QStringLiteral("Failed to parse utterance: ") + m_firstError +
                           QStringLiteral(" (%1 of %2 utterances skipped)")
                               .arg(m_skipped)
                               .arg(qsizetype(m_skipped) + m_parsed.size()));
        file.utterances = std::move(m_parsed);
        return file;
    }

private:
    enum class Metadata { Absent, Read, BadLanguage, Wrong };
    enum class Utterances { Absent, Array, Wrong };

    bool ok() const { return m_error.isEmpty(); }

    core::Error fault(const QString& why) const {
        return malformed(QStringLiteral("not JSON: ") + why);
    }

    // Records the first failure only. read() can get here again after a value has already failed,
    // and the later message must not hide the place where the trouble began.
    void fail(const char* expected) {
        if (ok())
            m_error = QStringLiteral("%1 expected at byte %2")
                          .arg(QLatin1String(expected))
                          .arg(qsizetype(m_at - m_begin));
    }

    void tooDeep() {
        if (ok())
            m_error = QStringLiteral("nested deeper than %1 levels at byte %2")
                          .arg(kMaxNesting)
                          .arg(qsizetype(m_at - m_begin));
    }

    void space() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    // Skips white space before looking, which eat() does not do, and leaves the character itself
    // unread.
    bool peek(char c) {
        space();
        return m_at != m_end && *m_at == c;
    }

    bool eat(char c) {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    bool colon() {
        space();
        if (!eat(':')) {
            fail("a ':'");
            return false;
        }
        space();
        return true;
    }

    // The "metadata" object: its "language" ("" when absent or null); the rest is passed over.
    Metadata metadata(QString& language) {
        Field field;
        members(1, [&](const std::string& key) {
            if (key == "language")
                field = scalar(2);
            else
                skip(2);
        });
        if (field.absentOrNull())
            return Metadata::Read;
        if (field.kind != Field::Kind::Text)
            return Metadata::BadLanguage;
        language = QString::fromStdString(field.text);
        return Metadata::Read;
    }

    void utterances() {
        ++m_at; // '['
        space();
        if (eat(']'))
            return;
        while (ok()) {
            Element element;
            if (peek('{')) {
                element.isObject = true;
                members(2, [&](const std::string& key) {
                    if (key == "speaker")
                        element.speaker = scalar(3);
                    else if (key == "start_seconds")
                        element.start = scalar(3);
                    else if (key == "end_seconds")
                        element.end = scalar(3);
                    else if (key == "confidence")
                        element.confidence = scalar(3);
                    else if (key == "transcript")
                        element.transcript = scalar(3);
                    else
                        skip(3);
                });
            } else {
                // The value is still checked as JSON: [5] costs one skipped element, [5x] the
                // whole file.
                skip(2);
            }
            if (!ok())
                return;
            auto utterance = utteranceOf(element);
            if (!utterance) {
                if (m_skipped++ == 0)
                    m_firstError = utterance.error().message;
            } else if (m_parsed.size() < kMaxTranscriptUtterances) {
                m_parsed.append(std::move(*utterance));
            } else {
                // Marks the list as too long but reads on, so the list stops growing while a
                // syntax error further on is still found. Skipped elements do not count towards
                // the limit.
                m_tooMany = true;
            }
            space();
            if (eat(']'))
                return;
            if (!eat(','))
                fail("a ',' or ']'");
            space();
        }
    }

    // An object whose members `member` reads (it must read or pass over the value).
    template <class Member> void members(int depth, Member&& member) {
        // Checked before the '{' is consumed, so the error names that byte. This and the same
        // check in skip() bound the recursion, and with it the stack: a container at depth 64 is
        // read, one at 65 refused.
        if (depth > kMaxNesting) {
            tooDeep();
            return;
        }
        ++m_at; // '{'
        space();
        if (eat('}'))
            return;
        while (ok()) {
            space();
            std::string key;
            if (!string(&key) || !colon())
                return;
            member(key);
            if (!ok())
                return;
            space();
            if (eat('}'))
                return;
            if (!eat(','))
                fail("a ',' or '}'");
        }
    }

    // A value read as a field: numbers and text kept, containers passed over as "other".
    Field scalar(int depth) {
        space();
        Field field;
        if (m_at == m_end) {
            fail("a value");
            return field;
        }
        switch (*m_at) {
        case '"':
            field.kind = Field::Kind::Text;
            string(&field.text);
            return field;
        case '{':
        case '[':
            field.kind = Field::Kind::Other;
            skip(depth);
            return field;
        case 'n':
            field.kind = Field::Kind::Null;
            word("null");
            return field;
        case 't':
        case 'f':
            field.kind = Field::Kind::Other;
            word(*m_at == 't' ? "true" : "false");
            return field;
        default: {
            const std::optional<double> value = number();
            // No value means either a syntax error, which is already recorded, or a number like
            // 1e400, which is valid JSON but fits no double. The latter becomes Other, so in an
            // utterance's field it costs that utterance and not the file.
            field.kind = value ? Field::Kind::Number : Field::Kind::Other;
            field.number = value.value_or(0);
            return field;
        }
        }
    }

    // Checks and passes over one value of any type.
    void skip(int depth) {
        space();
        if (m_at == m_end) {
            fail("a value");
            return;
        }
        if (*m_at == '{') {
            members(depth, [&](const std::string&) { skip(depth + 1); });
            return;
        }
        // scalar() hands containers back to skip(), so only other values may go to it, or the two
        // would call each other without end.
        if (*m_at != '[') {
            (void)scalar(depth);
            return;
        }
        if (depth > kMaxNesting) {
            tooDeep();
            return;
        }
        ++m_at;
        space();
        if (eat(']'))
            return;
        while (ok()) {
            skip(depth + 1);
            space();
            if (eat(']'))
                return;
            if (!eat(','))
                fail("a ',' or ']'");
        }
    }

    void word(const char* literal) {
        const std::size_t length = std::strlen(literal);
        // The length is compared first so that memcmp() does not read past the end. What follows
        // the word is left to the caller: nullx fails there on the x.
        if (std::size_t(m_end - m_at) < length || std::memcmp(m_at, literal, length) != 0) {
            fail("a value");
            return;
        }
        m_at += length;
    }

    // A number as JSON writes it; none (after consuming it) when it lies outside a double's range.
    std::optional<double> number() {
        const char* from = m_at;
        eat('-');
        // A leading 0 ends the integer part, so in 01 the number is 0 and the caller fails on the
        // 1.
        if (!eat('0') && !digits()) {
            fail("a value");
            return std::nullopt;
        }
        if (eat('.') && !digits()) {
            fail("a digit");
            return std::nullopt;
        }
        bool negativeExponent = false;
        if (eat('e') || eat('E')) {
            negativeExponent = eat('-');
            if (!negativeExponent)
                eat('+');
            if (!digits()) {
                fail("a digit");
                return std::nullopt;
            }
        }
        double value = 0;
        // The grammar is checked above because from_chars() also takes forms JSON forbids, such as
        // inf or .5; here it only converts the span already found.
        const auto [end, error] = std::from_chars(from, m_at, value);
        // from_chars() reports too large and too small alike, so the exponent's sign tells them
        // apart: 1e-400 becomes 0, 1e400 no value.
        if (error == std::errc::result_out_of_range)
            return negativeExponent ? std::optional<double>(0.0) : std::nullopt;
        if (error != std::errc() || end != m_at) {
            fail("a number");
            return std::nullopt;
        }
        return value;
    }

    bool digits() {
        const char* from = m_at;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        return m_at != from;
    }

    // A string, its text appended to `out` as UTF-8 (escapes decoded, a lone surrogate as
    // U+FFFD). Fails on a control character, a bad escape or bytes that are not UTF-8.
    bool string(std::string* out) {
        if (!eat('"')) {
            fail("a string");
            return false;
        }
        while (m_at != m_end) {
            // Unsigned, because plain char may be signed, and bytes from 0x80 up would then count
            // as below 0x20.
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20) {
                fail("a string without control characters");
                return false;
            }
            if (c == '\\') {
                ++m_at;
                if (!escape(*out))
                    return false;
                continue;
            }
            const int length = utf8Length(m_at, m_end);
            if (length == 0) {
                fail("UTF-8 text");
                return false;
            }
            out->append(m_at, std::size_t(length));
            m_at += length;
        }
        fail("the string's end");
        return false;
    }

    // Expects the cursor just behind the backslash. The character is consumed before it is judged,
    // so an unknown escape is reported at the byte after it.
    bool escape(std::string& out) {
        if (m_at == m_end) {
            fail("an escape");
            return false;
        }
        const char c = *m_at++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            fail("an escape");
            return false;
        }
        std::optional<char32_t> unit = hex4();
        if (!unit)
            return false;
        char32_t code = *unit;
        if (code >= 0xD800 && code <= 0xDBFF && m_end - m_at >= 6 && m_at[0] == '\\' &&
            m_at[1] == 'u') {
            const char* back = m_at;
            m_at += 2;
            const std::optional<char32_t> low = hex4();
            if (!low)
                return false;
            if (*low >= 0xDC00 && *low <= 0xDFFF)
                code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            else
                m_at = back;
        }
        // Must come after the join: a code still in this range has no partner, and UTF-8 cannot
        // encode it.
        if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        appendUtf8(out, code);
        return true;
    }

    std::optional<char32_t> hex4() {
        if (m_end - m_at < 4) {
            fail("four hex digits");
            return std::nullopt;
        }
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = *m_at++;
            const int digit = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                fail("four hex digits");
                return std::nullopt;
            }
            value = value * 16 + char32_t(digit);
        }
        return value;
    }

    // Expects no surrogates and nothing above 0x10FFFF, which escape() ensures, so four bytes are
    // enough. 0xE9 becomes C3 A9, 0x1F600 becomes F0 9F 98 80.
    static void appendUtf8(std::string& out, char32_t code) {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    // The length of the well-formed UTF-8 sequence at `at`, or 0.
    static int utf8Length(const char* at, const char* end) {
        // The lead byte is read without a check, so at must lie before end; the later bytes are
        // read only once left has shown that they exist.
        const auto byte = [&](int i) { return static_cast<unsigned char>(at[i]); };
        const auto continuation = [&](int i) { return (byte(i) & 0xC0) == 0x80; };
        const unsigned char lead = byte(0);
        if (lead < 0x80)
            return 1;
        const std::ptrdiff_t left = end - at;
        if (lead >= 0xC2 && lead <= 0xDF)
            return left >= 2 && continuation(1) ? 2 : 0;
        if (lead >= 0xE0 && lead <= 0xEF) {
            if (left < 3 || !continuation(1) || !continuation(2))
                return 0;
            // No overlong forms, no surrogates.
            if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F))
                return 0;
            return 3;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3))
                return 0;
            // F0 followed by less than 90 would be an overlong form of a character below U+10000;
            // F4 followed by more than 8F would lie beyond U+10FFFF.
            if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))
                return 0;
            return 4;
        }
        return 0;
    }

    const char* m_begin;
    const char* m_at;
    const char* m_end;
    // Empty means no error so far. ok() rests on this, so an error must not be recorded with an
    // empty text.
    QString m_error;
    QList<PUtterance> m_parsed;
    int m_skipped = 0;
    bool m_tooMany = false;
    QString m_firstError;
};

} // namespace

core::Result<TranscriptFile> parseTranscriptFile(const QByteArray& json) {
    if (json.size() > kMaxTranscriptFileBytes)
        return tooLarge();
    return Reader(json).read();
}

core::Result<TranscriptFile> readTranscriptFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return core::Error::make(core::errc::kNotFound,
                                 QStringLiteral("cannot read the file: ") + file.errorString());
    // Refused before a byte is read: the file may be anything a server sent.
    if (file.size() > kMaxTranscriptFileBytes)
        return tooLarge();
    // One byte more than allowed is asked for, so a file that grew after the size check is still
    // caught. A failed read gives an empty array, which the parser refuses as no JSON object.
    const QByteArray json = file.read(kMaxTranscriptFileBytes + 1);
    if (json.size() > kMaxTranscriptFileBytes)
        return tooLarge();
    return parseTranscriptFile(json);
}

} // namespace mavunt::state
