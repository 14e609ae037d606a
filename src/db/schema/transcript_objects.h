#pragma once

#include "core/instant.h"
#include "db/engine/descriptor.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace mavunt::db {

// One piece of the live transcript of a recording.
struct RLiveTranscriptionChunk {
    QString id;
    QString meetingId;
    QString meetingMessageId;
    core::Instant createdAt;
    std::optional<core::Instant> updatedAt;
    QString text;
    QString language;
    double startDuration = 0;
    double endDuration = 0;
    bool isFinal = false;
    bool remoteSynced = false;
    bool isRecordingEnded = false;
    qint64 speaker = 0;
    std::optional<QString> speakerV2;
    QMap<QString, QString> texts; // language code to translated text

    RLiveTranscriptionChunk() = default;
    RLiveTranscriptionChunk(QString id, QString meetingId, QString meetingMessageId,
                            core::Instant createdAt);

    bool operator==(const RLiveTranscriptionChunk&) const = default;
    static const ClassDescriptor& descriptor();
};

// A guest of a meeting; shared by every meeting and message that links to it.
struct RGuestProfile {
    QString id;
    QString userId;
    QString name;
    QString email;
    QString linkedinId;
    QString profileImgUrl;
    QString companyName;
    QString companyPosition;
    core::Instant createdAt;
    core::Instant updatedAt;

    RGuestProfile() = default;
    RGuestProfile(QString id, core::Instant createdAt, core::Instant updatedAt);

    bool operator==(const RGuestProfile&) const = default;
    static const ClassDescriptor& descriptor();
};

// The local copy of one user's meeting defaults.
struct RUserMeetingSetting {
    QString userId;
    QStringList originalLanguages;
    QString viewLanguage;
    bool translationEnabled = false;
    QStringList translationLanguages;
    QStringList contextualKeywords;

    RUserMeetingSetting() = default;
    explicit RUserMeetingSetting(QString userId);

    bool operator==(const RUserMeetingSetting&) const = default;
    static const ClassDescriptor& descriptor();
};

// Embedded; part of the schema although no class holds one.
struct RLastMessagePreview {
    QString messageId;
    QString type = QStringLiteral("MT_UNSPECIFIED");
    QString textPreview;
    QString senderId;
    core::Instant createdAt;

    RLastMessagePreview() = default;
    RLastMessagePreview(QString messageId, core::Instant createdAt);

    bool operator==(const RLastMessagePreview&) const = default;
    static const ClassDescriptor& descriptor();
};

} // namespace mavunt::db
