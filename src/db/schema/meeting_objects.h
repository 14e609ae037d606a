#pragma once

#include "core/instant.h"
#include "db/engine/descriptor.h"
#include "db/schema/transcript_objects.h"
#include "db/schema/user_objects.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mavunt::db {

// Embedded: the name given to one speaker of a recording's transcript.
struct RSpeakerTag {
    qint64 speakerId = 0;
    QString name;
    QString participantId;

    bool operator==(const RSpeakerTag&) const = default;
    static const ClassDescriptor& descriptor();
};

// Embedded: the AI summary that a summary message carries.
struct RSummaryPayload {
    QString aiModel;
    QString markdownBody;

    bool operator==(const RSummaryPayload&) const = default;
    static const ClassDescriptor& descriptor();
};

// Embedded: the AI-written follow-up e-mail of a message.
struct REmailFollowUp {
    QString subject;
    QString bodyHtml;
    QString emailLength = QStringLiteral("FUEL_UNSPECIFIED"); // an EFollowUpEmailLength name

    bool operator==(const REmailFollowUp&) const = default;
    static const ClassDescriptor& descriptor();
};

// One meeting of the signed-in user's meeting list.
struct RMeeting {
    QString id;
    QString hostUserId;
    QStringList participantIds;
    core::Instant startAt;
    std::optional<core::Instant> endAt;
    QString status = QStringLiteral("EMS_UNSPECIFIED"); // an EMeetingStatus value name
    QString title;
    QStringList tags;
    core::Instant createdAt;
    core::Instant updatedAt;
    std::optional<core::Instant> deletedAt;
    QList<RGuestProfile> guestProfiles; // links
    std::optional<QString> language;
    QStringList languages;
    bool translationEnabled = false;
    QStringList translationLanguages;
    QList<RProfile> userProfiles; // links
    std::optional<core::Instant> invitationLinkExpiresAt;
    QStringList anonymousParticipantIds;
    std::optional<QString> userSetTitle;

    RMeeting() = default;
    RMeeting(QString id, core::Instant startAt, core::Instant createdAt, core::Instant updatedAt);

    bool operator==(const RMeeting&) const = default;
    static const ClassDescriptor& descriptor();
};

// One message of a meeting, with the device's own copy of its files.
struct RMeetingMessage {
    QString id;
    QString meetingId;
    QString senderId;
    QString type = QStringLiteral("MT_UNSPECIFIED");
    QString text;
    QString storagePath;
    QString downloadUrl;
    QString transcriptStoragePath;
    QString transcriptDownloadUrl;
    QString processedTranscriptStoragePath;
    QString processedTranscriptDownloadUrl;
    QString transcriptStatus = QStringLiteral("ETS_UNSPECIFIED");
    QString mimeType;
    qint64 fileSize = 0;
    qint64 durationSeconds = 0;
    QString thumbnailUrl;
    QString summaryStatus = QStringLiteral("ESS_UNSPECIFIED");
    std::optional<RSummaryPayload> summary;
    std::optional<RGuestProfile> guestProfile; // link
    std::optional<REmailFollowUp> emailFollowUp;
    core::Instant createdAt;
    QString state = QStringLiteral("sent"); // an EMessageState value name, or "pending"
    QString visibilityType = QStringLiteral("EVT_SHARED");
    QString pcmPath;
    QString pcmTempPath;
    QString filePath;
    QList<RSpeakerTag> speakerTags;
    QString llmModel = QStringLiteral("ELLMM_UNSPECIFIED");
    QString aiAnswer;

    RMeetingMessage() = default;
    RMeetingMessage(QString id, core::Instant createdAt);

    bool operator==(const RMeetingMessage&) const = default;
    static const ClassDescriptor& descriptor();
};

} // namespace mavunt::db
