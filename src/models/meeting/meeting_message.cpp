/*
 * Converts meeting messages, with their speaker tags and summaries, between the model value and
 * its protobuf, database row, document, JSON and text forms. Data from the wire or a document is
 * collected in a Fields value, completed with two file paths of the stored row and only then
 * wrapped in a message. On the way into the database, storeFrom reads the stored row and
 * toRealmOver merges it with the new one, both within one write transaction. Enums travel as
 * values on the wire but as names in rows, documents and JSON. A new message field must be added
 * by hand to each conversion that should carry it.
 */
#include "models/meeting/meeting_message.h"

#include "db/engine/write_txn.h"
#include "db/schema/meeting_objects.h"
#include "models/document_fields.h"
#include "models/stored_rows.h"
#include "models/text_form.h"
#include "wire/proto_utils.h"

#include "meeting.pb.h"

#include <limits>

namespace mavunt::models {

namespace {

// Handed to doc::number and doc::integer as the kind of document being read.
constexpr QLatin1StringView kMessageDoc{"meeting message"};
constexpr QLatin1StringView kSpeakerTagDoc{"speaker tag"};

// Protobuf strings arrive as std::string and are decoded as UTF-8; an unset string field simply
// becomes an empty QString.
QString str(const std::string& value) {
    return QString::fromStdString(value);
}

// The wire's 32-bit fields; a larger local value is sent as the nearest one that fits.
qint32 int32Of(qint64 value) {
    // The limits are held in 64 bits so that the comparison happens before narrowing. 3000000000
    // becomes 2147483647 here, where a bare cast would turn it into -1294967296.
    constexpr qint64 kMin = std::numeric_limits<qint32>::min();
    constexpr qint64 kMax = std::numeric_limits<qint32>::max();
    return static_cast<qint32>(value < kMin ? kMin : (value > kMax ? kMax : value));
}

// The local file paths of a message only this device knows; documents and the wire never carry
// them, so a value made from either takes them from the stored row.
void takeStoredPaths(JMeetingMessage::Fields& f, const StoredRows& rows) {
    // With no stored row the paths stay as they are. With one, both are overwritten, even by empty
    // values. pcmTempPath is not fetched here because toRealmOver takes it from the stored row
    // when the message is saved.
    if (auto stored = rows.find<db::RMeetingMessage>(f.id)) {
        f.pcmPath = stored->pcmPath;
        f.filePath = stored->filePath;
    }
}

} // namespace

// ---- JSpeakerTag ----

JSpeakerTag JSpeakerTag::fromProto(const PMeetingMessage_SpeakerTag& proto) {
    return JSpeakerTag(proto.speakerid(), str(proto.name()), str(proto.participantid()));
}

PMeetingMessage_SpeakerTag JSpeakerTag::toProto() const {
    PMeetingMessage_SpeakerTag proto;
    // An id beyond 32 bits does not survive a round trip: two different ids above 2147483647 are
    // both sent as 2147483647, and fromProto can no longer tell them apart.
    proto.set_speakerid(int32Of(m_speakerId));
    proto.set_name(m_name.toStdString());
    proto.set_participantid(m_participantId.toStdString());
    return proto;
}

JSpeakerTag JSpeakerTag::fromRealm(const db::RSpeakerTag& row) {
    return JSpeakerTag(row.speakerId, row.name, row.participantId);
}

db::RSpeakerTag JSpeakerTag::toRealm() const {
    // The values are matched by position. Name and participant id are both text, so swapping them,
    // here or in the row type, would still compile and store each in the other's column.
    return db::RSpeakerTag{m_speakerId, m_name, m_participantId};
}

core::Result<JSpeakerTag> JSpeakerTag::fromFirestore(const core::DocMap& map) {
    // Only the speaker id can make a tag fail. The two texts are read with doc::text, which
    // reports no error, so a tag without a name is still accepted.
    auto speakerId = doc::integer(map, QStringLiteral("speakerId"), kSpeakerTagDoc);
    if (!speakerId)
        return speakerId.error();
    return JSpeakerTag(*speakerId, doc::text(map, QStringLiteral("name")),
                       doc::text(map, QStringLiteral("participantId")));
}

QJsonObject JSpeakerTag::toJson() const {
    return QJsonObject{
        {QStringLiteral("speakerId"), m_speakerId},
        {QStringLiteral("name"), m_name},
        {QStringLiteral("participantId"), m_participantId},
    };
}

QString JSpeakerTag::toString() const {
    return TextForm("JSpeakerTag")
        .field("speakerId", m_speakerId)
        .field("name", m_name)
        .field("participantId", m_participantId)
        .toString();
}

// ---- JSummaryPayload ----

JSummaryPayload JSummaryPayload::fromProto(const PSummaryPayload& proto) {
    return JSummaryPayload(str(proto.aimodel()), str(proto.markdownbody()));
}

PSummaryPayload JSummaryPayload::toProto() const {
    PSummaryPayload proto;
    proto.set_aimodel(m_aiModel.toStdString());
    proto.set_markdownbody(m_markdownBody.toStdString());
    return proto;
}

JSummaryPayload JSummaryPayload::fromRealm(const db::RSummaryPayload& row) {
    return JSummaryPayload(row.aiModel, row.markdownBody);
}

db::RSummaryPayload JSummaryPayload::toRealm() const {
    // Positional as in the speaker tag row: the model name comes first, then the body, and the
    // compiler would not notice them swapped.
    return db::RSummaryPayload{m_aiModel, m_markdownBody};
}

QJsonObject JSummaryPayload::toJson() const {
    return QJsonObject{
        {QStringLiteral("aiModel"), m_aiModel},
        {QStringLiteral("markdownBody"), m_markdownBody},
    };
}

QString JSummaryPayload::toString() const {
    return TextForm("JSummaryPayload")
        .field("aiModel", m_aiModel)
        .field("markdownBody", m_markdownBody)
        .toString();
}

// ---- JMeetingMessage ----

JMeetingMessage JMeetingMessage::fromProto(const PMeetingMessage& proto, const StoredRows& rows) {
    // Fields not assigned below keep their defaults. pcmTempPath therefore stays empty in a
    // message from the wire, which does not erase the stored list as long as the message is saved
    // through storeFrom.
    Fields f;
    f.id = str(proto.id());
    f.meetingId = str(proto.meetingid());
    f.senderId = str(proto.senderid());
    // A peer may send an enum number this build does not declare, so each enum passes through
    // wire::knownEnum before it enters the model, whose row and JSON forms need a name for it.
    f.type = wire::knownEnum(proto.type());
    f.text = str(proto.text());
    f.storagePath = str(proto.storagepath());
    f.downloadUrl = str(proto.downloadurl());
    f.transcriptStoragePath = str(proto.transcriptstoragepath());
    f.transcriptDownloadUrl = str(proto.transcriptdownloadurl());
    f.processedTranscriptStoragePath = str(proto.processedtranscriptstoragepath());
    f.processedTranscriptDownloadUrl = str(proto.processedtranscriptdownloadurl());
    f.transcriptStatus = wire::knownEnum(proto.transcriptstatus());
    f.mimeType = str(proto.mimetype());
    f.fileSize = proto.filesize();
    f.durationSeconds = proto.durationseconds();
    f.thumbnailUrl = str(proto.thumbnailurl());
    f.summaryStatus = wire::knownEnum(proto.summarystatus());
    // Reading an unset submessage yields protobuf's default instance, so without the has_ checks a
    // message lacking a summary or guest would get an empty one instead of none.
    if (proto.has_summary())
        f.summary = JSummaryPayload::fromProto(proto.summary());
    if (proto.has_guestprofile())
        f.guestProfile = JGuestProfile::fromProto(proto.guestprofile());
    // No clock stands in for a missing time here, unlike in fromFirestore: an unset createdAt is
    // converted from the field's default message.
    f.createdAt = wire::toDateTime(proto.createdat());
    for (const auto& tag : proto.speakertags())
        f.speakerTags.append(JSpeakerTag::fromProto(tag));
    f.visibilityType = wire::knownEnum(proto.visibilitytype());
    f.llmModel = wire::knownEnum(proto.llmmodel());
    f.aiAnswer = str(proto.aianswer());
    // Has to follow the assignment of f.id, which is the key of the lookup.
    takeStoredPaths(f, rows);
    return JMeetingMessage(std::move(f));
}

PMeetingMessage JMeetingMessage::toProto() const {
    PMeetingMessage proto;
    proto.set_id(m_f.id.toStdString());
    proto.set_meetingid(m_f.meetingId.toStdString());
    proto.set_senderid(m_f.senderId.toStdString());
    proto.set_type(m_f.type);
    proto.set_text(m_f.text.toStdString());
    // Optional texts are skipped when empty, while id, meetingId, senderId and text above are
    // written regardless. The difference is lost on fromProto, which reads an unset string as
    // empty.
    if (!m_f.storagePath.isEmpty())
        proto.set_storagepath(m_f.storagePath.toStdString());
    if (!m_f.downloadUrl.isEmpty())
        proto.set_downloadurl(m_f.downloadUrl.toStdString());
    if (!m_f.transcriptStoragePath.isEmpty())
        proto.set_transcriptstoragepath(m_f.transcriptStoragePath.toStdString());
    if (!m_f.transcriptDownloadUrl.isEmpty())
        proto.set_transcriptdownloadurl(m_f.transcriptDownloadUrl.toStdString());
    if (!m_f.processedTranscriptStoragePath.isEmpty())
        proto.set_processedtranscriptstoragepath(m_f.processedTranscriptStoragePath.toStdString());
    if (!m_f.processedTranscriptDownloadUrl.isEmpty())
        proto.set_processedtranscriptdownloadurl(m_f.processedTranscriptDownloadUrl.toStdString());
    proto.set_transcriptstatus(m_f.transcriptStatus);
    if (!m_f.mimeType.isEmpty())
        proto.set_mimetype(m_f.mimeType.toStdString());
    // Negative sizes and durations are dropped along with zero, so -5 comes back as 0. The size is
    // sent without clamping, but a duration of 5000000000 is cut to 2147483647.
    if (m_f.fileSize > 0)
        proto.set_filesize(m_f.fileSize);
    if (m_f.durationSeconds > 0)
        proto.set_durationseconds(int32Of(m_f.durationSeconds));
    if (!m_f.thumbnailUrl.isEmpty())
        proto.set_thumbnailurl(m_f.thumbnailUrl.toStdString());
    proto.set_summarystatus(m_f.summaryStatus);
    // Calling mutable_summary() marks the submessage as present even if nothing is written to it,
    // so it must be called only when there is a summary. The guest profile below follows the same
    // rule.
    if (m_f.summary)
        *proto.mutable_summary() = m_f.summary->toProto();
    if (m_f.guestProfile)
        *proto.mutable_guestprofile() = m_f.guestProfile->toProto();
    *proto.mutable_createdat() = wire::fromDateTime(m_f.createdAt);
    // Each call appends one element, so the tags keep their order on the wire.
    for (const JSpeakerTag& tag : m_f.speakerTags)
        *proto.add_speakertags() = tag.toProto();
    proto.set_visibilitytype(m_f.visibilityType);
    // The one enum that can be left out; the type, both statuses and the visibility are set
    // whatever they hold.
    if (m_f.llmModel != ELLMM_UNSPECIFIED)
        proto.set_llmmodel(m_f.llmModel);
    if (!m_f.aiAnswer.isEmpty())
        proto.set_aianswer(m_f.aiAnswer.toStdString());
    return proto;
}

JMeetingMessage JMeetingMessage::fromRealm(const db::RMeetingMessage& row) {
    Fields f;
    f.id = row.id;
    f.meetingId = row.meetingId;
    f.senderId = row.senderId;
    // Rows hold enum names rather than numbers. Renumbering an enum leaves stored rows readable,
    // but a renamed value no longer matches the rows already written.
    f.type = wire::enumFromName<EMeetingMessageType>(row.type);
    f.text = row.text;
    f.storagePath = row.storagePath;
    f.downloadUrl = row.downloadUrl;
    f.transcriptStoragePath = row.transcriptStoragePath;
    f.transcriptDownloadUrl = row.transcriptDownloadUrl;
    f.processedTranscriptStoragePath = row.processedTranscriptStoragePath;
    f.processedTranscriptDownloadUrl = row.processedTranscriptDownloadUrl;
    f.transcriptStatus =
        wire::enumFromName<PMeetingMessage_ETranscriptStatus>(row.transcriptStatus);
    f.mimeType = row.mimeType;
    f.fileSize = row.fileSize;
    f.durationSeconds = row.durationSeconds;
    f.thumbnailUrl = row.thumbnailUrl;
    f.summaryStatus = wire::enumFromName<PMeetingMessage_ESummaryStatus>(row.summaryStatus);
    if (row.summary)
        f.summary = JSummaryPayload::fromRealm(*row.summary);
    if (row.guestProfile)
        f.guestProfile = JGuestProfile::fromRealm(*row.guestProfile);
    if (row.emailFollowUp)
        f.emailFollowUp = JEmailFollowUp::fromRealm(*row.emailFollowUp);
    f.createdAt = row.createdAt;
    // The model's status lives in the column named state; toRealm maps it back the same way.
    f.status = row.state;
    // All three local paths are copied as they were at the time of reading. The pcmTempPath in a
    // message can thus be older than the one in the database, which is why toRealmOver ignores the
    // message's copy.
    f.pcmPath = row.pcmPath;
    f.pcmTempPath = row.pcmTempPath;
    f.filePath = row.filePath;
    for (const db::RSpeakerTag& tag : row.speakerTags)
        f.speakerTags.append(JSpeakerTag::fromRealm(tag));
    f.visibilityType = wire::enumFromName<PMeetingMessage_EVisibilityType>(row.visibilityType);
    f.llmModel = wire::enumFromName<ELLMModel>(row.llmModel);
    f.aiAnswer = row.aiAnswer;
    return JMeetingMessage(std::move(f));
}

db::RMeetingMessage JMeetingMessage::toRealm() const {
    // The id and creation time go in through the constructor, so they are absent from the
    // assignments below.
    db::RMeetingMessage row(m_f.id, m_f.createdAt);
    row.meetingId = m_f.meetingId;
    row.senderId = m_f.senderId;
    row.type = wire::enumName(m_f.type);
    row.text = m_f.text;
    row.storagePath = m_f.storagePath;
    row.downloadUrl = m_f.downloadUrl;
    row.transcriptStoragePath = m_f.transcriptStoragePath;
    row.transcriptDownloadUrl = m_f.transcriptDownloadUrl;
    row.processedTranscriptStoragePath = m_f.processedTranscriptStoragePath;
    row.processedTranscriptDownloadUrl = m_f.processedTranscriptDownloadUrl;
    row.transcriptStatus = wire::enumName(m_f.transcriptStatus);
    row.mimeType = m_f.mimeType;
    row.fileSize = m_f.fileSize;
    row.durationSeconds = m_f.durationSeconds;
    row.thumbnailUrl = m_f.thumbnailUrl;
    row.summaryStatus = wire::enumName(m_f.summaryStatus);
    if (m_f.summary)
        row.summary = m_f.summary->toRealm();
    if (m_f.guestProfile)
        row.guestProfile = m_f.guestProfile->toRealm();
    if (m_f.emailFollowUp)
        row.emailFollowUp = m_f.emailFollowUp->toRealm();
    row.state = m_f.status;
    row.visibilityType = wire::enumName(m_f.visibilityType);
    row.pcmPath = m_f.pcmPath;
    row.pcmTempPath = m_f.pcmTempPath;
    row.filePath = m_f.filePath;
    for (const JSpeakerTag& tag : m_f.speakerTags)
        row.speakerTags.append(tag.toRealm());
    row.llmModel = wire::enumName(m_f.llmModel);
    row.aiAnswer = m_f.aiAnswer;
    return row;
}

db::RMeetingMessage
JMeetingMessage::toRealmOver(const std::optional<db::RMeetingMessage>& stored) const {
    // Starts from this value's row and then corrects the three path columns. Every other column,
    // state included, is written from this value: a message built by fromProto stores "sent" even
    // over a row in another state.
    db::RMeetingMessage row = toRealm();
    if (!stored)
        return row;
    // The recording engine owns the segment list; no model value may replace it.
    row.pcmTempPath = stored->pcmTempPath;
    // An empty path means "not known here", not "remove". With "a.pcm" stored, an empty value
    // keeps "a.pcm" while "b.pcm" replaces it, so a stored path cannot be cleared this way. The
    // same holds for filePath.
    if (row.pcmPath.isEmpty())
        row.pcmPath = stored->pcmPath;
    if (row.filePath.isEmpty())
        row.filePath = stored->filePath;
    return row;
}

bool JMeetingMessage::storeFrom(db::WriteTxn& txn, const JMeetingMessage& message) {
    // The row looked up and the row written share the message's id, so the merge reads exactly the
    // row that the update replaces.
    return txn.addOrUpdate(message.toRealmOver(txn.find<db::RMeetingMessage>(message.id())));
}

core::Result<JMeetingMessage> JMeetingMessage::fromFirestore(const core::DocMap& map,
                                                             const StoredRows& rows,
                                                             const core::Clock& clock) {
    // The readers that can fail run before the plain fields and the database lookup, so a bad
    // document is rejected early. Only the first failure is reported, in the order file size,
    // duration, guest profile, speaker tags.
    auto fileSize = doc::number(map, QStringLiteral("fileSize"), kMessageDoc);
    if (!fileSize)
        return fileSize.error();
    auto durationSeconds = doc::number(map, QStringLiteral("durationSeconds"), kMessageDoc);
    if (!durationSeconds)
        return durationSeconds.error();

    Fields f;
    // A guest entry that is absent or not a map just leaves the message without a guest; only a
    // map that breaks the profile's own rules rejects the message. The caller's clock is passed on
    // so that both readers use the same time source.
    if (const auto guest = map.value(QStringLiteral("guestProfile")).toMap()) {
        auto profile = JGuestProfile::fromFirestore(*guest, clock);
        if (!profile)
            return profile.error();
        f.guestProfile = std::move(profile).value();
    }
    // One bad tag rejects the whole message instead of being dropped from the list.
    auto speakerTags = doc::documentList<JSpeakerTag>(map, QStringLiteral("speakerTags"),
                                                      &JSpeakerTag::fromFirestore);
    if (!speakerTags)
        return speakerTags.error();
    f.speakerTags = std::move(speakerTags).value();
    // JSummaryPayload has no document reader of its own, so its two texts are read here. Neither
    // can fail, and a map lacking both keys still produces a summary that is present.
    if (const auto summary = map.value(QStringLiteral("summary")).toMap()) {
        f.summary = JSummaryPayload(doc::text(*summary, QStringLiteral("aiModel")),
                                    doc::text(*summary, QStringLiteral("markdownBody")));
    }
    // The follow-up's reader returns no Result, so unlike the guest profile it cannot reject the
    // message.
    if (const auto email = map.value(QStringLiteral("emailFollowUp")).toMap())
        f.emailFollowUp = JEmailFollowUp::fromFirestore(*email);

    // The id comes from the document's own "id" field, whereas JMeetingJoinRequest::fromFirestore
    // gets it as an argument. The caller has to make sure the map holds it, because the stored
    // paths are looked up by it.
    f.id = doc::text(map, QStringLiteral("id"));
    f.meetingId = doc::text(map, QStringLiteral("meetingId"));
    f.senderId = doc::text(map, QStringLiteral("senderId"));
    // Documents carry enums by name. These lookups report no error, so an unfamiliar name does not
    // reject the message.
    f.type = doc::enumByName<EMeetingMessageType>(map, QStringLiteral("type"));
    f.text = doc::text(map, QStringLiteral("text"));
    f.storagePath = doc::text(map, QStringLiteral("storagePath"));
    f.downloadUrl = doc::text(map, QStringLiteral("downloadUrl"));
    f.transcriptStoragePath = doc::text(map, QStringLiteral("transcriptStoragePath"));
    f.transcriptDownloadUrl = doc::text(map, QStringLiteral("transcriptDownloadUrl"));
    f.processedTranscriptStoragePath =
        doc::text(map, QStringLiteral("processedTranscriptStoragePath"));
    f.processedTranscriptDownloadUrl =
        doc::text(map, QStringLiteral("processedTranscriptDownloadUrl"));
    f.transcriptStatus =
        doc::enumByName<PMeetingMessage_ETranscriptStatus>(map, QStringLiteral("transcriptStatus"));
    f.mimeType = doc::text(map, QStringLiteral("mimeType"));
    f.fileSize = *fileSize;
    f.durationSeconds = *durationSeconds;
    f.thumbnailUrl = doc::text(map, QStringLiteral("thumbnailUrl"));
    f.summaryStatus =
        doc::enumByName<PMeetingMessage_ESummaryStatus>(map, QStringLiteral("summaryStatus"));
    // With the time missing, reading the same document twice can give two different values of
    // createdAt, and the two messages then compare unequal.
    f.createdAt = doc::timestamp(map, QStringLiteral("createdAt")).value_or(clock.now());
    f.visibilityType =
        doc::enumByName<PMeetingMessage_EVisibilityType>(map, QStringLiteral("visibilityType"));
    f.llmModel = doc::enumByName<ELLMModel>(map, QStringLiteral("llmModel"));
    f.aiAnswer = doc::text(map, QStringLiteral("aiAnswer"));
    // Status was not assigned above, so it keeps the "sent" default of Fields even if the document
    // has a key of that name.
    takeStoredPaths(f, rows);
    return JMeetingMessage(std::move(f));
}

QJsonObject JMeetingMessage::toJson() const {
    // Holds every field, the device's own paths and state included, and writes the download links
    // out in full. QJsonObject sorts its keys, so the order of this list does not show in the
    // output.
    return QJsonObject{
        {QStringLiteral("id"), m_f.id},
        {QStringLiteral("meetingId"), m_f.meetingId},
        {QStringLiteral("senderId"), m_f.senderId},
        {QStringLiteral("type"), wire::enumName(m_f.type)},
        {QStringLiteral("text"), m_f.text},
        {QStringLiteral("storagePath"), m_f.storagePath},
        {QStringLiteral("downloadUrl"), m_f.downloadUrl},
        {QStringLiteral("transcriptStoragePath"), m_f.transcriptStoragePath},
        {QStringLiteral("transcriptDownloadUrl"), m_f.transcriptDownloadUrl},
        {QStringLiteral("processedTranscriptStoragePath"), m_f.processedTranscriptStoragePath},
        {QStringLiteral("processedTranscriptDownloadUrl"), m_f.processedTranscriptDownloadUrl},
        {QStringLiteral("transcriptStatus"), wire::enumName(m_f.transcriptStatus)},
        {QStringLiteral("mimeType"), m_f.mimeType},
        {QStringLiteral("fileSize"), m_f.fileSize},
        {QStringLiteral("durationSeconds"), m_f.durationSeconds},
        {QStringLiteral("thumbnailUrl"), m_f.thumbnailUrl},
        {QStringLiteral("summaryStatus"), wire::enumName(m_f.summaryStatus)},
        {QStringLiteral("summary"), json::optional(m_f.summary)},
        {QStringLiteral("guestProfile"), json::optional(m_f.guestProfile)},
        {QStringLiteral("emailFollowUp"), json::optional(m_f.emailFollowUp)},
        {QStringLiteral("createdAt"), json::instant(m_f.createdAt)},
        {QStringLiteral("status"), m_f.status},
        {QStringLiteral("pcmPath"), m_f.pcmPath},
        {QStringLiteral("pcmTempPath"), m_f.pcmTempPath},
        {QStringLiteral("filePath"), m_f.filePath},
        {QStringLiteral("speakerTags"), json::list(m_f.speakerTags)},
        {QStringLiteral("visibilityType"), wire::enumName(m_f.visibilityType)},
        {QStringLiteral("llmModel"), wire::enumName(m_f.llmModel)},
        {QStringLiteral("aiAnswer"), m_f.aiAnswer},
    };
}

QString JMeetingMessage::toString() const {
    // The four URL fields go through secret() rather than field(); a new link field belongs with
    // them. Nested values use raw() because TextForm::optional and TextForm::list have already
    // turned them into text.
    return TextForm("JMeetingMessage")
        .field("id", m_f.id)
        .field("meetingId", m_f.meetingId)
        .field("senderId", m_f.senderId)
        .field("type", m_f.type)
        .field("text", m_f.text)
        .field("storagePath", m_f.storagePath)
        .secret("downloadUrl", m_f.downloadUrl)
        .field("transcriptStoragePath", m_f.transcriptStoragePath)
        .secret("transcriptDownloadUrl", m_f.transcriptDownloadUrl)
        .field("processedTranscriptStoragePath", m_f.processedTranscriptStoragePath)
        .secret("processedTranscriptDownloadUrl", m_f.processedTranscriptDownloadUrl)
        .field("transcriptStatus", m_f.transcriptStatus)
        .field("mimeType", m_f.mimeType)
        .field("fileSize", m_f.fileSize)
        .field("durationSeconds", m_f.durationSeconds)
        .secret("thumbnailUrl", m_f.thumbnailUrl)
        .field("summaryStatus", m_f.summaryStatus)
        .raw("summary", TextForm::optional(m_f.summary))
        .raw("guestProfile", TextForm::optional(m_f.guestProfile))
        .raw("emailFollowUp", TextForm::optional(m_f.emailFollowUp))
        .field("createdAt", m_f.createdAt)
        .field("status", m_f.status)
        .field("pcmPath", m_f.pcmPath)
        .field("pcmTempPath", m_f.pcmTempPath)
        .field("filePath", m_f.filePath)
        .raw("speakerTags", TextForm::list(m_f.speakerTags))
        .field("visibilityType", m_f.visibilityType)
        .field("llmModel", m_f.llmModel)
        .field("aiAnswer", m_f.aiAnswer)
        .toString();
}

} // namespace mavunt::models
