#pragma once

#include "core/clock.h"
#include "core/doc_value.h"
#include "core/instant.h"
#include "core/result.h"
#include "models/meeting/email_follow_up.h"
#include "models/meeting/guest_profile.h"
#include "models/meeting/message_state.h"
#include "models/stored_rows_decl.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The wire types, declared here and defined in "meeting.pb.h": only the conversions need them.
// Enum fields start at zero, the first value each enum declares.
class PMeetingMessage;
class PMeetingMessage_SpeakerTag;
class PSummaryPayload;
enum PMeetingMessage_ETranscriptStatus : int;
enum PMeetingMessage_ESummaryStatus : int;
enum PMeetingMessage_EVisibilityType : int;
enum ELLMModel : int;
enum EMeetingMessageType : int;

namespace mavunt::db {
struct RMeetingMessage;
struct RSpeakerTag;
struct RSummaryPayload;
class WriteTxn;
} // namespace mavunt::db

namespace mavunt::models {

// The name given to one speaker of a recording.
class JSpeakerTag {
public:
    JSpeakerTag() = default;
    JSpeakerTag(qint64 speakerId, QString name, QString participantId)
        : m_speakerId(speakerId), m_name(std::move(name)),
          m_participantId(std::move(participantId)) {}

    qint64 speakerId() const { return m_speakerId; }
    const QString& name() const { return m_name; }
    // A participant identifier, or empty when the name is free text.
    const QString& participantId() const { return m_participantId; }

    bool operator==(const JSpeakerTag&) const = default;

    static JSpeakerTag fromProto(const PMeetingMessage_SpeakerTag& proto);
    PMeetingMessage_SpeakerTag toProto() const;
    static JSpeakerTag fromRealm(const db::RSpeakerTag& row);
    db::RSpeakerTag toRealm() const;
    // Fails when "speakerId" is present and not an integer (1.0 included).
    static core::Result<JSpeakerTag> fromFirestore(const core::DocMap& map);

    QJsonObject toJson() const;
    QString toString() const;

private:
    qint64 m_speakerId = 0;
    QString m_name;
    QString m_participantId;
};

// The text of an AI summary.
class JSummaryPayload {
public:
    JSummaryPayload() = default;
    JSummaryPayload(QString aiModel, QString markdownBody)
        : m_aiModel(std::move(aiModel)), m_markdownBody(std::move(markdownBody)) {}

    const QString& aiModel() const { return m_aiModel; }
    const QString& markdownBody() const { return m_markdownBody; }

    bool operator==(const JSummaryPayload&) const = default;

    static JSummaryPayload fromProto(const PSummaryPayload& proto);
    PSummaryPayload toProto() const;
    static JSummaryPayload fromRealm(const db::RSummaryPayload& row);
    db::RSummaryPayload toRealm() const;

    QJsonObject toJson() const;
    QString toString() const;

private:
    QString m_aiModel;
    QString m_markdownBody;
};

// One message of a meeting's conversation.
//
// `status`, `pcmPath`, `pcmTempPath` and `filePath` belong to this device only: neither the wire
// nor the documents hold them. Store a message through storeFrom(), which keeps those columns
// of the stored row; a plain toRealm() row added with update would overwrite them.
class JMeetingMessage {
public:
    struct Fields {
        QString id;
        QString meetingId;
        QString senderId; // "system" for system messages
        EMeetingMessageType type{};
        QString text;
        QString storagePath;
        QString downloadUrl;
        QString transcriptStoragePath;
        QString transcriptDownloadUrl;
        QString processedTranscriptStoragePath;
        QString processedTranscriptDownloadUrl;
        PMeetingMessage_ETranscriptStatus transcriptStatus{};
        QString mimeType;
        qint64 fileSize = 0;
        qint64 durationSeconds = 0;
        QString thumbnailUrl;
        PMeetingMessage_ESummaryStatus summaryStatus{};
        std::optional<JSummaryPayload> summary;
        std::optional<JGuestProfile> guestProfile;
        std::optional<JEmailFollowUp> emailFollowUp;
        core::Instant createdAt;
        QString status = messageStateName(EMessageState::sent); // or kPendingState
        QString pcmPath;
        QString pcmTempPath;
        QString filePath;
        QList<JSpeakerTag> speakerTags;
        PMeetingMessage_EVisibilityType visibilityType{};
        ELLMModel llmModel{};
        QString aiAnswer;

        bool operator==(const Fields&) const = default;
    };

    JMeetingMessage() = default;
    explicit JMeetingMessage(Fields fields) : m_f(std::move(fields)) {}

    const Fields& fields() const { return m_f; }
    template <class Change> JMeetingMessage copyWith(Change&& change) const {
        Fields f = m_f;
        change(f);
        return JMeetingMessage(std::move(f));
    }

    const QString& id() const { return m_f.id; }
    const QString& meetingId() const { return m_f.meetingId; }
    const QString& senderId() const { return m_f.senderId; }
    EMeetingMessageType type() const { return m_f.type; }
    const QString& text() const { return m_f.text; }
    const QString& storagePath() const { return m_f.storagePath; }
    const QString& downloadUrl() const { return m_f.downloadUrl; }
    const QString& transcriptStoragePath() const { return m_f.transcriptStoragePath; }
    const QString& transcriptDownloadUrl() const { return m_f.transcriptDownloadUrl; }
    const QString& processedTranscriptStoragePath() const {
        return m_f.processedTranscriptStoragePath;
    }
    const QString& processedTranscriptDownloadUrl() const {
        return m_f.processedTranscriptDownloadUrl;
    }
    PMeetingMessage_ETranscriptStatus transcriptStatus() const { return m_f.transcriptStatus; }
    const QString& mimeType() const { return m_f.mimeType; }
    qint64 fileSize() const { return m_f.fileSize; }
    qint64 durationSeconds() const { return m_f.durationSeconds; }
    const QString& thumbnailUrl() const { return m_f.thumbnailUrl; }
    PMeetingMessage_ESummaryStatus summaryStatus() const { return m_f.summaryStatus; }
    const std::optional<JSummaryPayload>& summary() const { return m_f.summary; }
    const std::optional<JGuestProfile>& guestProfile() const { return m_f.guestProfile; }
    const std::optional<JEmailFollowUp>& emailFollowUp() const { return m_f.emailFollowUp; }
    const core::Instant& createdAt() const { return m_f.createdAt; }
    const QString& status() const { return m_f.status; }
    const QString& pcmPath() const { return m_f.pcmPath; }
    const QString& pcmTempPath() const { return m_f.pcmTempPath; }
    const QString& filePath() const { return m_f.filePath; }
    const QList<JSpeakerTag>& speakerTags() const { return m_f.speakerTags; }
    PMeetingMessage_EVisibilityType visibilityType() const { return m_f.visibilityType; }
    ELLMModel llmModel() const { return m_f.llmModel; }
    const QString& aiAnswer() const { return m_f.aiAnswer; }

    JMeetingMessage withStatus(QString status) const {
        return copyWith([&](Fields& f) { f.status = std::move(status); });
    }

    bool operator==(const JMeetingMessage&) const = default;

    // `pcmPath` and `filePath` come from the stored row of the same id; `status` is "sent"; the
    // wire's follow-up e-mail is not read.
    static JMeetingMessage fromProto(const PMeetingMessage& proto, const StoredRows& rows);
    // Empty fields, zero numbers and ELLMM_UNSPECIFIED are left unset; the follow-up e-mail and
    // the local fields are never sent.
    PMeetingMessage toProto() const;
    static JMeetingMessage fromRealm(const db::RMeetingMessage& row);
    // A new row with all its columns from this value, the local ones included.
    db::RMeetingMessage toRealm() const;
    // toRealm() over the stored row of the same id: `pcmTempPath` (the recording engine's
    // crash-recovery segment list) is always the stored one, and `pcmPath` and `filePath` are the
    // stored ones where this value holds them empty. Without a stored row it is toRealm().
    db::RMeetingMessage toRealmOver(const std::optional<db::RMeetingMessage>& stored) const;
    // Adds the message with update inside a write body, reading the stored row in that same
    // transaction so that no column written by the recording engine in between is lost. False when
    // the change failed (see txn.error()).
    static bool storeFrom(db::WriteTxn& txn, const JMeetingMessage& message);
    // One document of "meeting/{id}/message". `pcmPath` and `filePath` come from the stored row of
    // the same id. Fails on a "fileSize" or "durationSeconds" that is neither absent, text nor a
    // number, on a speaker tag whose "speakerId" is not an integer, and on a malformed guest map.
    // A missing "createdAt" is the clock's now.
    static core::Result<JMeetingMessage>
    fromFirestore(const core::DocMap& map, const StoredRows& rows,
                  const core::Clock& clock = core::Clock::system());

    QJsonObject toJson() const;
    QString toString() const;

private:
    Fields m_f;
};

} // namespace mavunt::models
