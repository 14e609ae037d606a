#include "state/audio_player/transcript_file.h"

#include "core/error_code.h"
#include "core/logger.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace mavunt::state {

using core::logger;

namespace {

core::Error malformed(const QString& why) {
    return core::Error::make(core::errc::kInvalidArgument, why);
}

// A number field: absent or null is 0.
core::Result<double> numberField(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return 0.0;
    if (!value.isDouble())
        return malformed(QStringLiteral("\"%1\" is not a number").arg(key));
    return value.toDouble();
}

core::Result<PUtterance> utteranceOf(const QJsonValue& element) {
    if (!element.isObject())
        return malformed(QStringLiteral("an utterance is not an object"));
    const QJsonObject object = element.toObject();
    PUtterance utterance;

    const QJsonValue speaker = object.value(QStringLiteral("speaker"));
    qint32 speakerNumber = 0;
    if (!speaker.isUndefined() && !speaker.isNull()) {
        const double number = speaker.isDouble() ? speaker.toDouble() : std::nan("");
        if (!std::isfinite(number) || std::floor(number) != number ||
            number < double(std::numeric_limits<qint32>::min()) ||
            number > double(std::numeric_limits<qint32>::max()))
            return malformed(QStringLiteral("\"speaker\" is not an integer"));
        speakerNumber = qint32(number);
    }
    utterance.set_speaker(speakerNumber);

    const auto start = numberField(object, QStringLiteral("start_seconds"));
    if (!start)
        return start.error();
    const auto end = numberField(object, QStringLiteral("end_seconds"));
    if (!end)
        return end.error();
    const auto confidence = numberField(object, QStringLiteral("confidence"));
    if (!confidence)
        return confidence.error();
    utterance.set_startseconds(*start);
    utterance.set_endseconds(*end);
    utterance.set_confidence(float(*confidence));

    const QJsonValue transcript = object.value(QStringLiteral("transcript"));
    if (!transcript.isUndefined() && !transcript.isNull() && !transcript.isString())
        return malformed(QStringLiteral("\"transcript\" is not text"));
    utterance.set_transcript(transcript.toString().toStdString());
    return utterance;
}

core::Error tooLarge() {
    return core::Error::make(core::errc::kOutOfRange,
                             QStringLiteral("the transcript file is larger than %1 MB")
                                 .arg(kMaxTranscriptFileBytes / (1024 * 1024)));
}

} // namespace

core::Result<TranscriptFile> parseTranscriptFile(const QByteArray& json) {
    if (json.size() > kMaxTranscriptFileBytes)
        return tooLarge();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return malformed(QStringLiteral("not JSON: ") + error.errorString());
    if (!document.isObject())
        return malformed(QStringLiteral("not a JSON object"));
    const QJsonObject root = document.object();
    TranscriptFile file;

    const QJsonValue metadata = root.value(QStringLiteral("metadata"));
    if (!metadata.isUndefined() && !metadata.isNull()) {
        if (!metadata.isObject())
            return malformed(QStringLiteral("\"metadata\" is not an object"));
        const QJsonValue language = metadata.toObject().value(QStringLiteral("language"));
        if (!language.isUndefined() && !language.isNull() && !language.isString())
            return malformed(QStringLiteral("\"language\" is not text"));
        file.language = language.toString();
    }

    const QJsonValue utterances = root.value(QStringLiteral("utterances"));
    if (utterances.isUndefined() || utterances.isNull())
        return file;
    if (!utterances.isArray())
        return malformed(QStringLiteral("\"utterances\" is not an array"));
    const QJsonArray elements = utterances.toArray();
    QList<PUtterance> parsed;
    parsed.reserve(elements.size());
    QString firstError;
    for (const QJsonValue& element : elements) {
        auto utterance = utteranceOf(element);
        if (!utterance) {
            if (file.skipped++ == 0)
                firstError = utterance.error().message;
            continue;
        }
        parsed.append(std::move(*utterance));
    }
    // A hostile file can hold a million bad elements: one line for the file, not one each.
    if (file.skipped > 0)
        logger.warning(QStringLiteral("Failed to parse utterance: ") + firstError +
                       QStringLiteral(" (%1 of %2 utterances skipped)")
                           .arg(file.skipped)
                           .arg(elements.size()));
    file.utterances = std::move(parsed);
    return file;
}

core::Result<TranscriptFile> readTranscriptFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return core::Error::make(core::errc::kNotFound,
                                 QStringLiteral("cannot read the file: ") + file.errorString());
    // Refused before a byte is read: the file may be anything a server sent.
    if (file.size() > kMaxTranscriptFileBytes)
        return tooLarge();
    const QByteArray json = file.read(kMaxTranscriptFileBytes + 1);
    if (json.size() > kMaxTranscriptFileBytes)
        return tooLarge();
    return parseTranscriptFile(json);
}

} // namespace mavunt::state
