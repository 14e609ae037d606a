/*
 * Binds four plain structs to the database engine: a live transcript piece, a meeting guest, one
 * user's meeting defaults and an embedded message preview. Each descriptor() pairs member pointers
 * with property names and flags, builds the result on its first call and hands out that same
 * object afterwards. The constructors take just the key and the Required fields, so a descriptor's
 * flags and its constructor's parameters have to change together.
 */
#include "db/schema/transcript_objects.h"

#include "db/engine/class_builder.h"

namespace mavunt::db {

// What is not passed in keeps its header default: a new chunk has empty text, both durations at 0,
// isFinal false and no updatedAt. In the initializers the name in parentheses is the parameter,
// which hides the member, so id(std::move(id)) moves from the argument.
RLiveTranscriptionChunk::RLiveTranscriptionChunk(QString id, QString meetingId,
                                                 QString meetingMessageId, core::Instant createdAt)
    : id(std::move(id)), meetingId(std::move(meetingId)),
      meetingMessageId(std::move(meetingMessageId)), createdAt(createdAt) {}

const ClassDescriptor& RLiveTranscriptionChunk::descriptor() {
    using C = RLiveTranscriptionChunk;
    // A function-local static is initialised once even when several threads arrive together. The
    // template argument ties a property to its member at compile time, so removing the member
    // breaks the build, but the quoted name is a separate string that a rename of the member
    // leaves as it was.
    static const ClassDescriptor cls =
        ClassBuilder<C>("RLiveTranscriptionChunk", ClassKind::TopLevel)
            .property<&C::id>("id", PrimaryKey)
            .property<&C::meetingId>("meetingId", Required)
            .property<&C::meetingMessageId>("meetingMessageId", Required)
            // Walked newest first by a question's context, which stops at 50 final chunks.
            .property<&C::createdAt>("createdAt", Required | RegularIndex)
            .property<&C::updatedAt>("updatedAt")
            // The meeting list's search looks for any part of a word in both.
            .property<&C::text>("text", SubstringIndex)
            .property<&C::language>("language")
            .property<&C::startDuration>("startDuration")
            .property<&C::endDuration>("endDuration")
            .property<&C::isFinal>("isFinal")
            .property<&C::remoteSynced>("remoteSynced")
            .property<&C::isRecordingEnded>("isRecordingEnded")
            .property<&C::speaker>("speaker")
            .property<&C::speakerV2>("speakerV2", SubstringIndex)
            .property<&C::texts>("texts")
            .build();
    return cls;
}

RGuestProfile::RGuestProfile(QString id, core::Instant createdAt, core::Instant updatedAt)
    : id(std::move(id)), createdAt(createdAt), updatedAt(updatedAt) {}

const ClassDescriptor& RGuestProfile::descriptor() {
    using C = RGuestProfile;
    // userId is neither the key nor Required: a guest is identified by id alone, and userId can
    // stay empty.
    static const ClassDescriptor cls = ClassBuilder<C>("RGuestProfile", ClassKind::TopLevel)
                                           .property<&C::id>("id", PrimaryKey)
                                           .property<&C::userId>("userId")
                                           .property<&C::name>("name")
                                           .property<&C::email>("email")
                                           .property<&C::linkedinId>("linkedinId")
                                           .property<&C::profileImgUrl>("profileImgUrl")
                                           .property<&C::companyName>("companyName")
                                           .property<&C::companyPosition>("companyPosition")
                                           .property<&C::createdAt>("createdAt", Required)
                                           .property<&C::updatedAt>("updatedAt", Required)
                                           .build();
    return cls;
}

// The user id is the only thing needed; translation starts off and the language and keyword lists
// start empty.
RUserMeetingSetting::RUserMeetingSetting(QString userId) : userId(std::move(userId)) {}

const ClassDescriptor& RUserMeetingSetting::descriptor() {
    using C = RUserMeetingSetting;
    // The user id itself is the primary key, so the settings need no id of their own and one user
    // has one such object.
    static const ClassDescriptor cls =
        ClassBuilder<C>("RUserMeetingSetting", ClassKind::TopLevel)
            .property<&C::userId>("userId", PrimaryKey)
            .property<&C::originalLanguages>("originalLanguages")
            .property<&C::viewLanguage>("viewLanguage")
            .property<&C::translationEnabled>("translationEnabled")
            .property<&C::translationLanguages>("translationLanguages")
            .property<&C::contextualKeywords>("contextualKeywords")
            .build();
    return cls;
}

RLastMessagePreview::RLastMessagePreview(QString messageId, core::Instant createdAt)
    : messageId(std::move(messageId)), createdAt(createdAt) {}

const ClassDescriptor& RLastMessagePreview::descriptor() {
    using C = RLastMessagePreview;
    // messageId is Required but not PrimaryKey: it names the message and does not identify the
    // preview, unlike the keys of the TopLevel classes above.
    static const ClassDescriptor cls = ClassBuilder<C>("RLastMessagePreview", ClassKind::Embedded)
                                           .property<&C::messageId>("messageId", Required)
                                           .property<&C::type>("type")
                                           .property<&C::textPreview>("textPreview")
                                           .property<&C::senderId>("senderId")
                                           .property<&C::createdAt>("createdAt", Required)
                                           .build();
    return cls;
}

} // namespace mavunt::db
