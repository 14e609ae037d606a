/*
 * Flattens the typed call constants of the header into one list of plain rows that can be walked
 * in a loop, which the constants themselves cannot, as their C++ types differ. A row takes its
 * path, deadline and descriptors from its constant, so these are stated once; the streaming flag
 * is the exception and is passed by hand. The list is built on the first request and shared from
 * then on.
 */
#include "wire/method_table.h"

namespace mavunt::wire {

namespace {

// Reads the members by name, so it accepts a UnaryMethod and a StreamMethod alike.
template <class M> MethodInfo row(const M& method, bool streaming = false) {
    return MethodInfo{method.path, streaming, method.deadline, M::Request::descriptor(),
                      M::Response::descriptor()};
}

} // namespace

const std::vector<MethodInfo>& methodTable() {
    using namespace methods;
    // Built once, even if several threads make the first call together; the returned reference
    // stays valid until static objects are destroyed at exit.
    static const std::vector<MethodInfo> table = [] {
        std::vector<MethodInfo> rows;
        // Written out by hand: a constant added to the header is missing from the table until it
        // gets a row here too.
        for (const MethodInfo& info : {
                 row(addMeetingParticipants),
                 row(askAIForMeeting),
                 row(blockProfiles),
                 row(changeMeetingStatus),
                 row(changeTranscriptionDownloadUrl),
                 row(checkHandle),
                 row(createInquiry),
                 row(createMeeting),
                 row(createReport),
                 row(decideMeetingJoin),
                 row(deleteMeeting),
                 row(deleteMeetingMessage),
                 row(followUser),
                 row(genFollowUpEmail),
                 row(getAnnouncements),
                 row(getAppConfig),
                 row(getBlockedProfiles),
                 row(getFriends),
                 row(getUserWithHandle),
                 row(isBanned),
                 row(isBlockedProfile),
                 row(leaveMeeting),
                 row(notionExchangeCodeForToken),
                 row(onSignOut),
                 row(removeMeetingParticipants),
                 row(retryTranscript),
                 row(searchUsers),
                 row(sendMeetingMessage),
                 row(signInWithSocial),
                 row(startSignInWithEmail),
                 row(summarizeMeeting),
                 row(translateSummary),
                 row(unblockProfiles),
                 row(unfollowUser),
                 row(updateHandle),
                 row(updateMeetingParticipantInfo),
                 row(uploadMeetingToNotion),
                 row(upsertProfile),
                 row(upsertSpeakerTags),
                 row(upsertUserConfig),
                 row(verifySignInWithEmail),
                 row(withdraw),
                 row(getSupportedLanguages),
                 row(streamTranscribe, true),
                 row(partialTranscript),
                 row(getHubSpotAuthUrl),
                 row(getHubSpotToken),
                 row(getPropertyPreset),
                 row(getUserDefinedProperties),
                 row(savePropertyPreset),
                 row(syncContactsToHubSpot),
             })
            rows.push_back(info);
        return rows;
    }();
    return table;
}

} // namespace mavunt::wire
