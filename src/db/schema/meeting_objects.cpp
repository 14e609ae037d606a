/*
 * Describes meetings, their messages and the small objects embedded in those messages to the
 * database engine. A message belongs to a meeting through the string meetingId, while speaker
 * tags, the summary and the follow-up e-mail are held inside the message itself. Statuses and
 * types are stored as text, and their starting values come from the structs and not from the
 * builder chains. Each descriptor is built once, on first use, and shared afterwards.
 */
#include "db/schema/meeting_objects.h"

#include "db/engine/class_builder.h"

namespace mavunt::db {

const ClassDescriptor& RSpeakerTag::descriptor() {
    using C = RSpeakerTag;
    // speakerId is a plain number that starts at 0, so a tag whose id was not set looks the same
    // as one for speaker 0.
    static const ClassDescriptor cls = ClassBuilder<C>("RSpeakerTag", ClassKind::Embedded)
                                           .property<&C::speakerId>("speakerId")
                                           .property<&C::name>("name")
                                           .property<&C::participantId>("participantId")
                                           .build();
    return cls;
}

const ClassDescriptor& RSummaryPayload::descriptor() {
    using C = RSummaryPayload;
    // Has no key of its own; the summary is reached through the message that carries it.
    static const ClassDescriptor cls = ClassBuilder<C>("RSummaryPayload", ClassKind::Embedded)
                                           .property<&C::aiModel>("aiModel")
                                           .property<&C::markdownBody>("markdownBody")
                                           .build();
    return cls;
}

const ClassDescriptor& REmailFollowUp::descriptor() {
    using C = REmailFollowUp;
    // emailLength is stored as the text of a value name, so renaming that value would leave stored
    // objects with the old text.
    static const ClassDescriptor cls = ClassBuilder<C>("REmailFollowUp", ClassKind::Embedded)
                                           .property<&C::subject>("subject")
                                           .property<&C::bodyHtml>("bodyHtml")
                                           .property<&C::emailLength>("emailLength")
                                           .build();
    return cls;
}

// Three arguments of the same type follow the id, in the order start, creation, update; swapping
// them would still compile. The status stays "EMS_UNSPECIFIED", and endAt and deletedAt stay
// empty.
RMeeting::RMeeting(QString id, core::Instant startAt, core::Instant createdAt,
                   core::Instant updatedAt)
    : id(std::move(id)), startAt(startAt), createdAt(createdAt), updatedAt(updatedAt) {}

const ClassDescriptor& RMeeting::descriptor() {
    using C = RMeeting;
    // deletedAt is an ordinary optional property, so a meeting can carry a deletion time and still
    // be a stored object; code that wants live meetings has to test it. userSetTitle is kept apart
    // from title and is optional too, so a missing value can be told from an empty text.
    static const ClassDescriptor cls =
        ClassBuilder<C>("RMeeting", ClassKind::TopLevel)
            .property<&C::id>("id", PrimaryKey)
            .property<&C::hostUserId>("hostUserId")
            .property<&C::participantIds>("participantIds")
            .property<&C::startAt>("startAt", Required)
            .property<&C::endAt>("endAt")
            .property<&C::status>("status")
            .property<&C::title>("title")
            .property<&C::tags>("tags")
            .property<&C::createdAt>("createdAt", Required)
            .property<&C::updatedAt>("updatedAt", Required)
            .property<&C::deletedAt>("deletedAt")
            .property<&C::guestProfiles>("guestProfiles")
            .property<&C::language>("language")
            .property<&C::languages>("languages")
            .property<&C::translationEnabled>("translationEnabled")
            .property<&C::translationLanguages>("translationLanguages")
            .property<&C::userProfiles>("userProfiles")
            .property<&C::invitationLinkExpiresAt>("invitationLinkExpiresAt")
            .property<&C::anonymousParticipantIds>("anonymousParticipantIds")
            .property<&C::userSetTitle>("userSetTitle")
            .build();
    return cls;
}

// meetingId is not an argument and stays empty, so the caller has to set it to tie the message to
// its meeting. The state starts as "sent", so a message still waiting to go out needs its state
// changed before it is stored.
RMeetingMessage::RMeetingMessage(QString id, core::Instant createdAt)
    : id(std::move(id)), createdAt(createdAt) {}

const ClassDescriptor& RMeetingMessage::descriptor() {
    using C = RMeetingMessage;
    // Only createdAt is Required, so a message can be stored without files, transcript or summary.
    // The index on state serves lookups such as finding the "pending" messages. durationSeconds is
    // a whole number: a minute and a half is 90, and fractions of a second are not kept.
    static const ClassDescriptor cls =
        ClassBuilder<C>("RMeetingMessage", ClassKind::TopLevel)
            .property<&C::id>("id", PrimaryKey)
            .property<&C::meetingId>("meetingId")
            .property<&C::senderId>("senderId")
            .property<&C::type>("type")
            .property<&C::text>("text")
            .property<&C::storagePath>("storagePath")
            .property<&C::downloadUrl>("downloadUrl")
            .property<&C::transcriptStoragePath>("transcriptStoragePath")
            .property<&C::transcriptDownloadUrl>("transcriptDownloadUrl")
            .property<&C::processedTranscriptStoragePath>("processedTranscriptStoragePath")
            .property<&C::processedTranscriptDownloadUrl>("processedTranscriptDownloadUrl")
            .property<&C::transcriptStatus>("transcriptStatus")
            .property<&C::mimeType>("mimeType")
            .property<&C::fileSize>("fileSize")
            .property<&C::durationSeconds>("durationSeconds")
            .property<&C::thumbnailUrl>("thumbnailUrl")
            .property<&C::summaryStatus>("summaryStatus")
            .property<&C::summary>("summary")
            .property<&C::guestProfile>("guestProfile")
            .property<&C::emailFollowUp>("emailFollowUp")
            .property<&C::createdAt>("createdAt", Required)
            .property<&C::state>("state", RegularIndex)
            .property<&C::visibilityType>("visibilityType")
            .property<&C::pcmPath>("pcmPath")
            .property<&C::pcmTempPath>("pcmTempPath")
            .property<&C::filePath>("filePath")
            .property<&C::speakerTags>("speakerTags")
            .property<&C::llmModel>("llmModel")
            .property<&C::aiAnswer>("aiAnswer")
            .build();
    return cls;
}

} // namespace mavunt::db
