/*
 * Describes remote calls as compile-time constants whose C++ type carries the request and response
 * messages, while the object carries the path and the deadline. Code that takes such a constant
 * can deduce both message types from it, and a unary call cannot stand in for a streaming one,
 * since the two templates are unrelated types. For code that must look at the calls in bulk,
 * methodTable() turns the constants into MethodInfo rows, where the message types survive only as
 * run-time descriptors. The constants are data: nothing here opens a channel or sends anything.
 */
#pragma once

#include "ai_server.pb.h"
#include "announcement.pb.h"
#include "auth.pb.h"
#include "crm_integration.pb.h"
#include "inquiry.pb.h"
#include "meeting.pb.h"
#include "report.pb.h"
#include "stt.pb.h"
#include "user.pb.h"

#include <chrono>
#include <vector>

// Every remote call of the four backend services: its full path, its message types and the
// deadline its callers give it. Calls go through unaryCall() with one of these, so a request of
// the wrong type does not compile and a path cannot be mistyped at a call site.
namespace mavunt::wire {

// An aggregate of two fields, so a constant is written as path, then deadline. Leaving the
// deadline out would still compile and give zero seconds, not an unlimited wait. Whole seconds
// convert to the milliseconds of CallSetup::timeout without a cast or loss: 10 s becomes 10'000
// ms.
template <class Req, class Resp> struct UnaryMethod {
    using Request = Req;
    using Response = Resp;
    // The gRPC form "/package.Service/Method", with no package part where the schema declares
    // none: "/crm.CrmIntegrationService/GetHubSpotToken" against "/ApiService/CheckHandle".
    const char* path;
    // What the callers pass to getCallOptions. Every call has one, the announcements and the CRM
    // calls included (the common 10 s), so that none can hang for ever on a silent server.
    std::chrono::seconds deadline;
};

// Has the same member names as UnaryMethod, so that row() can read either, but stays a separate
// type: a template written for unary methods does not accept it.
template <class Req, class Resp> struct StreamMethod {
    using Request = Req;
    using Response = Resp;
    const char* path;
    // As a gRPC deadline this bounds the whole life of the stream, not the pause between two
    // messages.
    std::chrono::seconds deadline;
};

// One row of the table, for checks over all of it.
struct MethodInfo {
    // Points at the same literal as the constant, so copying a row copies no text.
    const char* path;
    // True for the streamTranscribe row alone.
    bool streaming;
    std::chrono::seconds deadline;
    // The descriptors belong to the protobuf runtime, so a row must not delete them. Two rows that
    // use the same generated message type hold the same pointer.
    const google::protobuf::Descriptor* request;
    const google::protobuf::Descriptor* response;
};

namespace methods {

// The main API service.
inline constexpr UnaryMethod<AddMeetingParticipantsRequest, AddMeetingParticipantsResponse>
    addMeetingParticipants{"/ApiService/AddMeetingParticipants", std::chrono::seconds(10)};
// A gRPC deadline covers the server's work as well as the network: with 10 s, an answer that takes
// 12 s to produce ends in a deadline error instead.
inline constexpr UnaryMethod<AskAIForMeetingRequest, AskAIForMeetingResponse> askAIForMeeting{
    "/ApiService/AskAIForMeeting", std::chrono::seconds(10)};
// Being inline, each constant is one object shared by the source files that include this header,
// rather than a copy in each.
inline constexpr UnaryMethod<BlockProfilesRequest, BlockProfilesResponse> blockProfiles{
    "/ApiService/BlockProfiles", std::chrono::seconds(10)};
inline constexpr UnaryMethod<ChangeMeetingStatusRequest, ChangeMeetingStatusResponse>
    changeMeetingStatus{"/ApiService/ChangeMeetingStatus", std::chrono::seconds(10)};
// The compiler ties the two message types to the constant but cannot check that the path names the
// call they belong to. A misspelt path compiles and fails at run time as unimplemented; a wrong
// message type may even parse, because the wire format carries field numbers and no type names.
inline constexpr UnaryMethod<ChangeTranscriptionDownloadUrlRequest,
                             ChangeTranscriptionDownloadUrlResponse>
    changeTranscriptionDownloadUrl{"/ApiService/ChangeTranscriptionDownloadUrl",
                                   std::chrono::seconds(10)};
inline constexpr UnaryMethod<CheckHandleRequest, CheckHandleResponse> checkHandle{
    "/ApiService/CheckHandle", std::chrono::seconds(10)};
inline constexpr UnaryMethod<CreateInquiryRequest, CreateInquiryResponse> createInquiry{
    "/ApiService/CreateInquiry", std::chrono::seconds(10)};
inline constexpr UnaryMethod<CreateMeetingRequest, CreateMeetingResponse> createMeeting{
    "/ApiService/CreateMeeting", std::chrono::seconds(10)};
inline constexpr UnaryMethod<CreateReportRequest, CreateReportResponse> createReport{
    "/ApiService/CreateReport", std::chrono::seconds(10)};
inline constexpr UnaryMethod<DecideMeetingJoinRequest, DecideMeetingJoinResponse> decideMeetingJoin{
    "/ApiService/DecideMeetingJoin", std::chrono::seconds(10)};
inline constexpr UnaryMethod<DeleteMeetingRequest, DeleteMeetingResponse> deleteMeeting{
    "/ApiService/DeleteMeeting", std::chrono::seconds(10)};
inline constexpr UnaryMethod<DeleteMeetingMessageRequest, DeleteMeetingMessageResponse>
    deleteMeetingMessage{"/ApiService/DeleteMeetingMessage", std::chrono::seconds(10)};
inline constexpr UnaryMethod<FollowUserRequest, FollowUserResponse> followUser{
    "/ApiService/FollowUser", std::chrono::seconds(10)};
inline constexpr UnaryMethod<GenFollowUpEmailRequest, GenFollowUpEmailResponse> genFollowUpEmail{
    "/ApiService/GenFollowUpEmail", std::chrono::seconds(10)};
inline constexpr UnaryMethod<GetAnnouncementsRequest, GetAnnouncementsResponse> getAnnouncements{
    "/ApiService/GetAnnouncements", std::chrono::seconds(10)};
inline constexpr UnaryMethod<GetAppConfigRequest, GetAppConfigResponse> getAppConfig{
    "/ApiService/GetAppConfig", std::chrono::seconds(10)};
inline constexpr UnaryMethod<GetBlockedProfilesRequest, GetBlockedProfilesResponse>
    getBlockedProfiles{"/ApiService/GetBlockedProfiles", std::chrono::seconds(10)};
inline constexpr UnaryMethod<GetFriendsRequest, GetFriendsResponse> getFriends{
    "/ApiService/GetFriends", std::chrono::seconds(10)};
inline constexpr UnaryMethod<GetUserWithHandleRequest, GetUserWithHandleResponse> getUserWithHandle{
    "/ApiService/GetUserWithHandle", std::chrono::seconds(10)};
inline constexpr UnaryMethod<IsBannedRequest, IsBannedResponse> isBanned{"/ApiService/IsBanned",
                                                                         std::chrono::seconds(10)};
inline constexpr UnaryMethod<IsBlockedProfileRequest, IsBlockedProfileResponse> isBlockedProfile{
    "/ApiService/IsBlockedProfile", std::chrono::seconds(10)};
inline constexpr UnaryMethod<LeaveMeetingRequest, LeaveMeetingResponse> leaveMeeting{
    "/ApiService/LeaveMeeting", std::chrono::seconds(10)};
inline constexpr UnaryMethod<NotionExchangeCodeForTokenRequest, NotionExchangeCodeForTokenResponse>
    notionExchangeCodeForToken{"/ApiService/NotionExchangeCodeForToken", std::chrono::seconds(10)};
inline constexpr UnaryMethod<OnSignOutRequest, OnSignOutResponse> onSignOut{
    "/ApiService/OnSignOut", std::chrono::seconds(10)};
inline constexpr UnaryMethod<RemoveMeetingParticipantsRequest, RemoveMeetingParticipantsResponse>
    removeMeetingParticipants{"/ApiService/RemoveMeetingParticipants", std::chrono::seconds(10)};
inline constexpr UnaryMethod<RetryTranscriptRequest, RetryTranscriptResponse> retryTranscript{
    "/ApiService/RetryTranscript", std::chrono::seconds(10)};
inline constexpr UnaryMethod<SearchUsersRequest, SearchUsersResponse> searchUsers{
    "/ApiService/SearchUsers", std::chrono::seconds(10)};
// Thirty seconds, three times the usual limit. A deadline error does not prove that the server did
// nothing: it may already have handled the request, so a blind resend can repeat its effect.
inline constexpr UnaryMethod<SendMeetingMessageRequest, SendMeetingMessageResponse>
    sendMeetingMessage{"/ApiService/SendMeetingMessage", std::chrono::seconds(30)};
inline constexpr UnaryMethod<SignInWithSocialRequest, SignInWithSocialResponse> signInWithSocial{
    "/ApiService/SignInWithSocial", std::chrono::seconds(10)};
inline constexpr UnaryMethod<StartSignInWithEmailRequest, StartSignInWithEmailResponse>
    startSignInWithEmail{"/ApiService/StartSignInWithEmail", std::chrono::seconds(10)};
inline constexpr UnaryMethod<SummarizeMeetingRequest, SummarizeMeetingResponse> summarizeMeeting{
    "/ApiService/SummarizeMeeting", std::chrono::seconds(10)};
inline constexpr UnaryMethod<TranslateSummaryRequest, TranslateSummaryResponse> translateSummary{
    "/ApiService/TranslateSummary", std::chrono::seconds(10)};
inline constexpr UnaryMethod<UnblockProfilesRequest, UnblockProfilesResponse> unblockProfiles{
    "/ApiService/UnblockProfiles", std::chrono::seconds(10)};
inline constexpr UnaryMethod<UnfollowUserRequest, UnfollowUserResponse> unfollowUser{
    "/ApiService/UnfollowUser", std::chrono::seconds(10)};
inline constexpr UnaryMethod<UpdateHandleRequest, UpdateHandleResponse> updateHandle{
    "/ApiService/UpdateHandle", std::chrono::seconds(10)};
inline constexpr UnaryMethod<UpdateMeetingParticipantInfoRequest,
                             UpdateMeetingParticipantInfoResponse>
    updateMeetingParticipantInfo{"/ApiService/UpdateMeetingParticipantInfo",
                                 std::chrono::seconds(10)};
// Fifteen seconds, the one unary deadline between the usual 10 and the 30 of sendMeetingMessage.
inline constexpr UnaryMethod<UploadMeetingToNotionRequest, UploadMeetingToNotionResponse>
    uploadMeetingToNotion{"/ApiService/UploadMeetingToNotion", std::chrono::seconds(15)};
inline constexpr UnaryMethod<UpsertProfileRequest, UpsertProfileResponse> upsertProfile{
    "/ApiService/UpsertProfile", std::chrono::seconds(10)};
inline constexpr UnaryMethod<UpsertSpeakerTagsRequest, UpsertSpeakerTagsResponse> upsertSpeakerTags{
    "/ApiService/UpsertSpeakerTags", std::chrono::seconds(10)};
inline constexpr UnaryMethod<UpsertUserConfigRequest, UpsertUserConfigResponse> upsertUserConfig{
    "/ApiService/UpsertUserConfig", std::chrono::seconds(10)};
inline constexpr UnaryMethod<VerifySignInWithEmailRequest, VerifySignInWithEmailResponse>
    verifySignInWithEmail{"/ApiService/VerifySignInWithEmail", std::chrono::seconds(10)};
// The last of 42 constants for the main service; 2 for speech, 1 for the AI server and 6 for the
// CRM bring the table to 51 rows. A new call changes that total and needs its own row in
// methodTable().
inline constexpr UnaryMethod<WithdrawRequest, WithdrawResponse> withdraw{"/ApiService/Withdraw",
                                                                         std::chrono::seconds(10)};

// The speech-to-text service (built by the recording engine over its own channel).
inline constexpr UnaryMethod<GetSupportedLanguagesRequest, GetSupportedLanguagesResponse>
    getSupportedLanguages{"/STTService/GetSupportedLanguages", std::chrono::seconds(10)};
// The only StreamMethod. 7200 s is two hours for the entire stream, so a session that runs longer
// ends with a deadline error and needs a new call to go on. Its row must pass true to row()
// explicitly, since the flag defaults to false.
inline constexpr StreamMethod<StreamTranscribeRequest, StreamTranscribeResponse> streamTranscribe{
    "/STTService/StreamTranscribe", std::chrono::seconds(7200)};

// The AI server.
inline constexpr UnaryMethod<ai_server::PartialTranscriptRequest,
                             ai_server::PartialTranscriptResponse>
    partialTranscript{"/ai_server.AIServer/PartialTranscript", std::chrono::seconds(10)};

// The CRM-integration service (built by the CRM client over its own channel).
inline constexpr UnaryMethod<crm::GetHubSpotAuthUrlRequest, crm::GetHubSpotAuthUrlResponse>
    getHubSpotAuthUrl{"/crm.CrmIntegrationService/GetHubSpotAuthUrl", std::chrono::seconds(10)};
// The package crm appears twice, as the C++ namespace of the messages and as the dotted prefix of
// the path; the two have to change together.
inline constexpr UnaryMethod<crm::GetHubSpotTokenRequest, crm::GetHubSpotTokenResponse>
    getHubSpotToken{"/crm.CrmIntegrationService/GetHubSpotToken", std::chrono::seconds(10)};
inline constexpr UnaryMethod<crm::GetPropertyPresetRequest, crm::GetPropertyPresetResponse>
    getPropertyPreset{"/crm.CrmIntegrationService/GetPropertyPreset", std::chrono::seconds(10)};
inline constexpr UnaryMethod<crm::GetUserDefinedPropertiesRequest,
                             crm::GetUserDefinedPropertiesResponse>
    getUserDefinedProperties{"/crm.CrmIntegrationService/GetUserDefinedProperties",
                             std::chrono::seconds(10)};
inline constexpr UnaryMethod<crm::SavePropertyPresetRequest, crm::SavePropertyPresetResponse>
    savePropertyPreset{"/crm.CrmIntegrationService/SavePropertyPreset", std::chrono::seconds(10)};
// The limit is fixed and does not grow with the size of the request.
inline constexpr UnaryMethod<crm::SyncContactsToHubSpotRequest, crm::SyncContactsToHubSpotResponse>
    syncContactsToHubSpot{"/crm.CrmIntegrationService/SyncContactsToHubSpot",
                          std::chrono::seconds(10)};

} // namespace methods

// All 51 rows, in the order above.
const std::vector<MethodInfo>& methodTable();

} // namespace mavunt::wire
