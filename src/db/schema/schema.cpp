/*
 * Gathers the class descriptors into the one schema object that describes the local database. The
 * first call runs the descriptor() of each listed class, which builds those not built yet, and
 * stores their addresses with the version number. Later calls return the same schema.
 */
#include "db/schema/schema.h"

namespace mavunt::db {

// The reference stays valid until the program's statics are destroyed, so callers can keep it and
// must not delete it.
const Schema& mavuntSchema() {
    // Embedded classes are listed beside the top-level ones, so a new class of either kind needs
    // its own entry. The descriptors are complete before this object is, and C++ destroys statics
    // in reverse order, so the pointers outlive the schema that holds them.
    static const Schema schema{kSchemaVersion,
                               {
                                   &RNotification::descriptor(),
                                   &RUser::descriptor(),
                                   &RProfile::descriptor(),
                                   &RRoom::descriptor(),
                                   &RParticipant::descriptor(),
                                   &RMessage::descriptor(),
                                   &RConfig::descriptor(),
                                   &RContact::descriptor(),
                                   &RDevice::descriptor(),
                                   &RFile::descriptor(),
                                   &RReplyTo::descriptor(),
                                   &RSystemMessage::descriptor(),
                                   &RAnnouncement::descriptor(),
                                   &RAnnouncementPopup::descriptor(),
                                   &RBusinessCard::descriptor(),
                                   &RBusinessCardInformation::descriptor(),
                                   &RPeriodicEvent::descriptor(),
                                   &ROpenGraphCache::descriptor(),
                                   &RGuestProfile::descriptor(),
                                   &RMeeting::descriptor(),
                                   &RLastMessagePreview::descriptor(),
                                   &RMeetingMessage::descriptor(),
                                   &RSummaryPayload::descriptor(),
                                   &REmailFollowUp::descriptor(),
                                   &RLiveTranscriptionChunk::descriptor(),
                                   &RSpeakerTag::descriptor(),
                                   &RUserMeetingSetting::descriptor(),
                               }};
    return schema;
}

} // namespace mavunt::db
