/*
 * Describes the chat classes to the database engine: rooms, participants, messages, the files and
 * copies that messages hold, and link previews. The classes refer to one another in two ways: by
 * id, as RMessage::roomId does for a room, and by a member of the other struct's type, as
 * RRoom::recentMsg does for a message. Each constructor here takes the key and the Required
 * properties, so an object made through it has them set. The descriptors are built on first use
 * and then shared.
 */
#include "db/schema/chat_objects.h"

#include "db/engine/class_builder.h"

namespace mavunt::db {

// profileId, uri and mime are three strings in a row, so a mix-up compiles without complaint. The
// size stays 0 and the optional fields stay empty until the caller sets them.
RFile::RFile(ObjectId id, QString profileId, QString uri, QString mime, core::Instant createdAt)
    : id(id), profileId(std::move(profileId)), uri(std::move(uri)), mime(std::move(mime)),
      createdAt(createdAt) {}

const ClassDescriptor& RFile::descriptor() {
    using C = RFile;
    // roomId and messageId are not Required, so a file can be stored without belonging to a room
    // or a message.
    static const ClassDescriptor cls = ClassBuilder<C>("RFile", ClassKind::TopLevel)
                                           .property<&C::id>("id", PrimaryKey)
                                           .property<&C::profileId>("profileId", Required)
                                           .property<&C::uri>("uri", Required)
                                           .property<&C::mime>("mime", Required)
                                           .property<&C::createdAt>("createdAt", Required)
                                           .property<&C::size>("size")
                                           .property<&C::thumbnailUri>("thumbnailUri")
                                           .property<&C::roomId>("roomId")
                                           .property<&C::messageId>("messageId")
                                           .property<&C::localPath>("localPath")
                                           .build();
    return cls;
}

// The text and thumbnail are not arguments; a copy made here has an empty body until the caller
// fills it in.
RReplyTo::RReplyTo(QString serverMsgId, QString senderProfileId, core::Instant msgCreatedAt)
    : serverMsgId(std::move(serverMsgId)), senderProfileId(std::move(senderProfileId)),
      msgCreatedAt(msgCreatedAt) {}

const ClassDescriptor& RReplyTo::descriptor() {
    using C = RReplyTo;
    // serverMsgId is an ordinary property and not a key, so several messages can answer the same
    // one, each with its own copy.
    static const ClassDescriptor cls =
        ClassBuilder<C>("RReplyTo", ClassKind::Embedded)
            .property<&C::serverMsgId>("serverMsgId", Required)
            .property<&C::senderProfileId>("senderProfileId", Required)
            .property<&C::msgCreatedAt>("msgCreatedAt", Required)
            .property<&C::body>("body")
            .property<&C::thumbnailUri>("thumbnailUri")
            .property<&C::readAt>("readAt")
            .build();
    return cls;
}

const ClassDescriptor& RSystemMessage::descriptor() {
    using C = RSystemMessage;
    // Neither property is flagged, so a note may fill just one of them, for instance leftProfileId
    // with an empty joinedProfileIds.
    static const ClassDescriptor cls = ClassBuilder<C>("RSystemMessage", ClassKind::Embedded)
                                           .property<&C::leftProfileId>("leftProfileId")
                                           .property<&C::joinedProfileIds>("joinedProfileIds")
                                           .build();
    return cls;
}

// Inside the parentheses the names mean the parameters, not the members, so each move empties the
// argument. The state keeps its default, "done", and the body stays empty.
RMessage::RMessage(ObjectId id, QString roomId, core::Instant createdAt, QString senderProfileId)
    : id(id), roomId(std::move(roomId)), createdAt(createdAt),
      senderProfileId(std::move(senderProfileId)) {}

const ClassDescriptor& RMessage::descriptor() {
    using C = RMessage;
    // Flags are joined with |, so roomId and createdAt are both mandatory and indexed, which suits
    // reading one room's messages in time order. The body has a full-text index for searching
    // words, while state has a regular index for matching whole values. Removing an index leaves
    // the data the same but takes away the fast path for such queries.
    static const ClassDescriptor cls =
        ClassBuilder<C>("RMessage", ClassKind::TopLevel)
            .property<&C::id>("id", PrimaryKey)
            .property<&C::roomId>("roomId", Required | RegularIndex)
            .property<&C::createdAt>("createdAt", Required | RegularIndex)
            .property<&C::senderProfileId>("senderProfileId", Required)
            .property<&C::body>("body", FullTextIndex)
            .property<&C::files>("files", RequiredInEJson)
            .property<&C::businessCard>("businessCard")
            .property<&C::state>("state", RegularIndex)
            .property<&C::replyTo>("replyTo")
            .property<&C::systemMessage>("systemMessage")
            .build();
    return cls;
}

// The key is a string here, unlike the ObjectId of messages and participants, which lets it be
// compared directly with their roomId.
RRoom::RRoom(QString id, QString type, core::Instant createdAt)
    : id(std::move(id)), type(std::move(type)), createdAt(createdAt) {}

const ClassDescriptor& RRoom::descriptor() {
    using C = RRoom;
    // participantCount and unreadCount are stored numbers. Nothing here derives them from the
    // participants or messages, so the code that writes those has to keep the counts in step.
    static const ClassDescriptor cls = ClassBuilder<C>("RRoom", ClassKind::TopLevel)
                                           .property<&C::id>("id", PrimaryKey)
                                           .property<&C::type>("type", Required)
                                           .property<&C::createdAt>("createdAt", Required)
                                           .property<&C::participantCount>("participantCount")
                                           .property<&C::updatedAt>("updatedAt")
                                           .property<&C::title>("title")
                                           .property<&C::recentMsg>("recentMsg")
                                           .property<&C::unreadCount>("unreadCount")
                                           .property<&C::lastFetchedMsgsAt>("lastFetchedMsgsAt")
                                           .build();
    return cls;
}

// readAt is left empty, meaning that no read time is recorded yet, rather than being set to
// joinedAt.
RParticipant::RParticipant(ObjectId id, QString profileId, QString roomId, core::Instant joinedAt)
    : id(id), profileId(std::move(profileId)), roomId(std::move(roomId)), joinedAt(joinedAt) {}

const ClassDescriptor& RParticipant::descriptor() {
    using C = RParticipant;
    // The key is the participant's own id and not the pair of profile and room. It does not keep
    // one profile from being entered twice in a room, so a writer that must avoid this has to look
    // up the pair first.
    static const ClassDescriptor cls = ClassBuilder<C>("RParticipant", ClassKind::TopLevel)
                                           .property<&C::id>("id", PrimaryKey)
                                           .property<&C::profileId>("profileId", Required)
                                           .property<&C::roomId>("roomId", Required)
                                           .property<&C::joinedAt>("joinedAt", Required)
                                           .property<&C::readAt>("readAt")
                                           .build();
    return cls;
}

ROpenGraphCache::ROpenGraphCache(QString url, core::Instant createdAt)
    : url(std::move(url)), createdAt(createdAt) {}

const ClassDescriptor& ROpenGraphCache::descriptor() {
    using C = ROpenGraphCache;
    // The address itself is the key, so a preview is found by its exact text, and two spellings of
    // one address make two entries.
    static const ClassDescriptor cls = ClassBuilder<C>("ROpenGraphCache", ClassKind::TopLevel)
                                           .property<&C::url>("url", PrimaryKey)
                                           .property<&C::createdAt>("createdAt", Required)
                                           .property<&C::title>("title")
                                           .property<&C::description>("description")
                                           .property<&C::imageUrl>("imageUrl")
                                           .property<&C::siteName>("siteName")
                                           .property<&C::imageWidth>("imageWidth")
                                           .property<&C::imageHeight>("imageHeight")
                                           .build();
    return cls;
}

} // namespace mavunt::db
