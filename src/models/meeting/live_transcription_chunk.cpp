/*
 * Converts a piece of live caption text from the wire message, to and from the database row and
 * from a document map, and renders it as JSON and text. The wire reader takes the meeting id from
 * its caller, while the document reader checks its typed fields before it builds anything and
 * returns the first error. Of the three readers only the wire one fills updatedAt. An unset
 * isRecordingEnded stays distinct from false in memory, JSON and text, but not in the database.
 */
#include "models/meeting/live_transcription_chunk.h"

#include "db/schema/transcript_objects.h"
#include "models/document_fields.h"
#include "models/text_form.h"
#include "wire/proto_utils.h"

#include "meeting.pb.h"

namespace mavunt::models {

namespace {

constexpr QLatin1StringView kChunkDoc{"live transcription chunk"};

// Tries a timestamp first, then text, and falls back to the clock for any other kind of value.
// Only text that does not parse is an error, so a number or a flag under this key passes silently
// as the current time.
core::Result<core::Instant> chunkCreatedAt(const core::DocMap& map, const core::Clock& clock) {
    const QString key = QStringLiteral("createdAt");
    const core::DocValue value = map.value(key);
    if (auto instant = value.toTimestamp())
        return instant->toLocal();
    if (auto text = value.toString()) {
        // The parsed instant is returned as it is, whereas a timestamp is turned to local time
        // above.
        if (auto parsed = core::Instant::fromIso8601(*text))
            return *parsed;
        return doc::malformed(kChunkDoc, key, QStringLiteral("an ISO-8601 date and time"), value);
    }
    return clock.now();
}

core::Result<QMap<QString, QString>> chunkTexts(const core::DocMap& map) {
    const QString key = QStringLiteral("texts");
    const core::DocValue value = map.value(key);
    QMap<QString, QString> texts;
    if (value.isNull())
        return texts;
    // Kept in a local because the loop's iterators point into this map; calling toMap() separately
    // for the start and the end would compare iterators of two different maps.
    const auto entries = value.toMap();
    if (!entries)
        return doc::malformed(kChunkDoc, key, QStringLiteral("a map of texts"), value);
    // One bad entry fails the whole map, so a chunk never loses a translation unnoticed. The error
    // names the entry: a number under "fr" is reported for the key "texts.fr".
    for (auto it = entries->constBegin(); it != entries->constEnd(); ++it) {
        const auto text = it.value().toString();
        if (!text)
            return doc::malformed(kChunkDoc, key + QLatin1Char('.') + it.key(),
                                  QStringLiteral("text"), it.value());
        texts.insert(it.key(), *text);
    }
    return texts;
}

} // namespace

JLiveTranscriptionChunk JLiveTranscriptionChunk::fromProto(const PLiveTranscriptionChunk& proto,
                                                           const QString& meetingId) {
    Fields f;
    f.id = QString::fromStdString(proto.id());
    f.meetingId = meetingId;
    f.meetingMessageId = QString::fromStdString(proto.meetingmessageid());
    f.text = QString::fromStdString(proto.text());
    f.language = QString::fromStdString(proto.language());
    f.createdAt = wire::toDateTime(proto.createdat());
    f.startDuration = proto.startduration();
    f.endDuration = proto.endduration();
    f.isFinal = proto.isfinal();
    // Reading an absent time gives a default Timestamp of zero seconds, which would pass for a
    // real update in 1970, so presence is checked first.
    if (proto.has_updatedat())
        f.updatedAt = wire::toDateTime(proto.updatedat());
    // Without the check an absent flag would read as false and could not be told from a recording
    // that is reported as still running.
    if (proto.has_isrecordingended())
        f.isRecordingEnded = proto.isrecordingended();
    f.speaker = proto.speaker();
    f.speakerV2 = QString::fromStdString(proto.speakerv2());
    // The message's map has no fixed order; the QMap sorts by language code, which gives toString
    // a stable order.
    for (const auto& [language, text] : proto.texts())
        f.texts.insert(QString::fromStdString(language), QString::fromStdString(text));
    return JLiveTranscriptionChunk(std::move(f));
}

db::RLiveTranscriptionChunk JLiveTranscriptionChunk::toRealm() const {
    db::RLiveTranscriptionChunk row(m_f.id, m_f.meetingId, m_f.meetingMessageId, m_f.createdAt);
    row.text = m_f.text;
    row.language = m_f.language;
    row.startDuration = m_f.startDuration;
    row.endDuration = m_f.endDuration;
    row.isFinal = m_f.isFinal;
    // The row gets a plain value, so the unset state ends here: a chunk with no flag comes back
    // from fromRealm holding false and no longer compares equal to the one stored.
    row.isRecordingEnded = m_f.isRecordingEnded.value_or(false);
    row.speaker = m_f.speaker;
    row.speakerV2 = m_f.speakerV2;
    row.texts = m_f.texts;
    return row;
}

// updatedAt stays unset, since toRealm stores none.
JLiveTranscriptionChunk JLiveTranscriptionChunk::fromRealm(const db::RLiveTranscriptionChunk& row) {
    Fields f;
    f.id = row.id;
    f.meetingId = row.meetingId;
    f.meetingMessageId = row.meetingMessageId;
    f.text = row.text;
    f.language = row.language;
    f.createdAt = row.createdAt;
    f.startDuration = row.startDuration;
    f.endDuration = row.endDuration;
    f.isFinal = row.isFinal;
    f.isRecordingEnded = row.isRecordingEnded;
    f.speaker = row.speaker;
    // A row without this text reads as empty, the same as a wire message that does not set it.
    f.speakerV2 = row.speakerV2.value_or(QString());
    f.texts = row.texts;
    return JLiveTranscriptionChunk(std::move(f));
}

core::Result<JLiveTranscriptionChunk>
JLiveTranscriptionChunk::fromFirestore(const core::DocMap& map, const core::Clock& clock) {
    // The fields that can fail are read first, and the order decides which error is returned: with
    // a bad "startDuration" and a bad "speaker", the caller hears only of the duration.
    auto createdAt = chunkCreatedAt(map, clock);
    if (!createdAt)
        return createdAt.error();
    auto startDuration = doc::real(map, QStringLiteral("startDuration"), kChunkDoc);
    if (!startDuration)
        return startDuration.error();
    auto endDuration = doc::real(map, QStringLiteral("endDuration"), kChunkDoc);
    if (!endDuration)
        return endDuration.error();
    auto isFinal = doc::flag(map, QStringLiteral("isFinal"), false, kChunkDoc);
    if (!isFinal)
        return isFinal.error();
    auto isRecordingEnded = doc::optionalFlag(map, QStringLiteral("isRecordingEnded"), kChunkDoc);
    if (!isRecordingEnded)
        return isRecordingEnded.error();
    auto speaker = doc::integer(map, QStringLiteral("speaker"), kChunkDoc);
    if (!speaker)
        return speaker.error();
    auto texts = chunkTexts(map);
    if (!texts)
        return texts.error();

    // Everything checked above is now known to hold a value, so the dereferences below are valid.
    // The doc::text reads return plain text with no error to test, which is why they can wait
    // until here.
    Fields f;
    f.id = doc::text(map, QStringLiteral("id"));
    f.meetingId = doc::text(map, QStringLiteral("meetingId"));
    f.meetingMessageId = doc::text(map, QStringLiteral("meetingMessageId"));
    f.text = doc::text(map, QStringLiteral("text"));
    f.language = doc::text(map, QStringLiteral("language"));
    f.createdAt = *createdAt;
    f.startDuration = *startDuration;
    f.endDuration = *endDuration;
    f.isFinal = *isFinal;
    f.isRecordingEnded = *isRecordingEnded;
    f.speaker = *speaker;
    f.speakerV2 = doc::text(map, QStringLiteral("speakerV2"));
    f.texts = std::move(texts).value();
    return JLiveTranscriptionChunk(std::move(f));
}

// The translations become a nested object keyed by language code, and an unset isRecordingEnded is
// written as null, not left out, so the key is always present.
QJsonObject JLiveTranscriptionChunk::toJson() const {
    QJsonObject texts;
    for (auto it = m_f.texts.constBegin(); it != m_f.texts.constEnd(); ++it)
        texts.insert(it.key(), it.value());
    return QJsonObject{
        {QStringLiteral("id"), m_f.id},
        {QStringLiteral("meetingId"), m_f.meetingId},
        {QStringLiteral("meetingMessageId"), m_f.meetingMessageId},
        {QStringLiteral("text"), m_f.text},
        {QStringLiteral("language"), m_f.language},
        {QStringLiteral("createdAt"), json::instant(m_f.createdAt)},
        {QStringLiteral("startDuration"), m_f.startDuration},
        {QStringLiteral("endDuration"), m_f.endDuration},
        {QStringLiteral("isFinal"), m_f.isFinal},
        {QStringLiteral("updatedAt"), json::instant(m_f.updatedAt)},
        {QStringLiteral("isRecordingEnded"),
         m_f.isRecordingEnded ? QJsonValue(*m_f.isRecordingEnded) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("speaker"), m_f.speaker},
        {QStringLiteral("speakerV2"), m_f.speakerV2},
        {QStringLiteral("texts"), texts},
    };
}

QString JLiveTranscriptionChunk::toString() const {
    // Joins the translations in key order: "fr" with "Bonjour" and "de" with "Hallo" give {de:
    // Hallo, fr: Bonjour}. Nothing is escaped, so a text containing a comma can look like two
    // entries; this form is for reading, not parsing.
    QStringList texts;
    for (auto it = m_f.texts.constBegin(); it != m_f.texts.constEnd(); ++it)
        texts.append(it.key() + QStringLiteral(": ") + it.value());
    // The flag and the translations are already formatted here, so they are passed through raw.
    return TextForm("JLiveTranscriptionChunk")
        .field("id", m_f.id)
        .field("meetingId", m_f.meetingId)
        .field("meetingMessageId", m_f.meetingMessageId)
        .field("text", m_f.text)
        .field("language", m_f.language)
        .field("createdAt", m_f.createdAt)
        .field("startDuration", m_f.startDuration)
        .field("endDuration", m_f.endDuration)
        .field("isFinal", m_f.isFinal)
        .field("updatedAt", m_f.updatedAt)
        .raw("isRecordingEnded",
             m_f.isRecordingEnded
                 ? (*m_f.isRecordingEnded ? QStringLiteral("true") : QStringLiteral("false"))
                 : QStringLiteral("null"))
        .field("speaker", m_f.speaker)
        .field("speakerV2", m_f.speakerV2)
        .raw("texts", QLatin1Char('{') + texts.join(QStringLiteral(", ")) + QLatin1Char('}'))
        .toString();
}

} // namespace mavunt::models
