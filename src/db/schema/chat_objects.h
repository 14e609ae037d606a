/*
 * Value structs for the chat part of the database, filled in memory and mapped to stored
 * properties by their static descriptor(). Messages hold their files, the copy of an answered
 * message and the system note as members, and a room holds its recent message the same way. The
 * structs therefore stand in order of use, with the contained types first. Default equality goes
 * down through these members, so comparing two rooms also compares their recent messages and the
 * files of those.
 */
#pragma once

#include "core/instant.h"
#include "db/engine/descriptor.h"
#include "db/engine/object_id.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mavunt::db {

// A file attached to a chat message.
struct RFile {
    ObjectId id;
    QString profileId;
    QString uri;
    QString mime;
    core::Instant createdAt;
    qint64 size = 0;
    std::optional<QString> thumbnailUri;
    std::optional<QString> roomId;
    // Empty while the file belongs to no message.
    std::optional<ObjectId> messageId;
    std::optional<QString> localPath;

    RFile() = default;
    RFile(ObjectId id, QString profileId, QString uri, QString mime, core::Instant createdAt);

    bool operator==(const RFile&) const = default;
    static const ClassDescriptor& descriptor();
};

// Embedded: a copy of the message that a chat message answers.
struct RReplyTo {
    // A string, whereas RMessage::id is an ObjectId, so matching the two needs a conversion.
    QString serverMsgId;
    QString senderProfileId;
    core::Instant msgCreatedAt;
    QString body;
    QString thumbnailUri;
    std::optional<core::Instant> readAt;

    RReplyTo() = default;
    RReplyTo(QString serverMsgId, QString senderProfileId, core::Instant msgCreatedAt);

    bool operator==(const RReplyTo&) const = default;
    static const ClassDescriptor& descriptor();
};

// Embedded: the content of a system note in a chat.
struct RSystemMessage {
    QString leftProfileId;
    QStringList joinedProfileIds;

    bool operator==(const RSystemMessage&) const = default;
    static const ClassDescriptor& descriptor();
};

// One chat message.
struct RMessage {
    ObjectId id;
    QString roomId;
    core::Instant createdAt;
    QString senderProfileId;
    QString body;
    // These are whole RFile values in memory, so two messages are unequal when a single file
    // differs, even if just in its localPath.
    QList<RFile> files; // links
    std::optional<QString> businessCard;
    // Objects made through either constructor start as "done"; a message in another state needs
    // this set explicitly.
    QString state = QStringLiteral("done");
    std::optional<RReplyTo> replyTo;
    std::optional<RSystemMessage> systemMessage;

    RMessage() = default;
    RMessage(ObjectId id, QString roomId, core::Instant createdAt, QString senderProfileId);

    bool operator==(const RMessage&) const = default;
    static const ClassDescriptor& descriptor();
};

// A chat room.
struct RRoom {
    QString id;
    QString type;
    core::Instant createdAt;
    qint64 participantCount = 0;
    std::optional<core::Instant> updatedAt;
    QString title;
    // std::optional needs the complete type, so RMessage has to stay defined above this struct.
    // Empty when the room has no recent message.
    std::optional<RMessage> recentMsg; // link
    qint64 unreadCount = 0;
    std::optional<core::Instant> lastFetchedMsgsAt;

    RRoom() = default;
    RRoom(QString id, QString type, core::Instant createdAt);

    bool operator==(const RRoom&) const = default;
    static const ClassDescriptor& descriptor();
};

// One participant of one room.
struct RParticipant {
    ObjectId id;
    QString profileId;
    QString roomId;
    core::Instant joinedAt;
    // Empty is distinct from a time: code has to test for a value before comparing it with a
    // message's createdAt.
    std::optional<core::Instant> readAt;

    RParticipant() = default;
    RParticipant(ObjectId id, QString profileId, QString roomId, core::Instant joinedAt);

    bool operator==(const RParticipant&) const = default;
    static const ClassDescriptor& descriptor();
};

// The Open Graph preview of one web address.
struct ROpenGraphCache {
    QString url;
    core::Instant createdAt;
    QString title;
    QString description;
    QString imageUrl;
    QString siteName;
    // Both sizes are 0 until set, so check for 0 before dividing one by the other to get a ratio.
    double imageWidth = 0;
    double imageHeight = 0;

    ROpenGraphCache() = default;
    ROpenGraphCache(QString url, core::Instant createdAt);

    bool operator==(const ROpenGraphCache&) const = default;
    static const ClassDescriptor& descriptor();
};

} // namespace mavunt::db
