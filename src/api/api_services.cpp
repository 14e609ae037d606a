#include "api/api_services.h"

namespace mavunt::api {

ApiServices::ApiServices(db::RealmUtils& realmUtils, db::AppSettings& appSettings,
                         std::shared_ptr<wire::ChannelMaker> channels)
    : grpcClient(appSettings, ports, std::move(channels)), context{.grpcClient = grpcClient,
                                                                   .realmUtils = realmUtils,
                                                                   .appSettings = appSettings,
                                                                   .ports = ports,
                                                                   .calls = calls,
                                                                   .backgroundTasks =
                                                                       backgroundTasks},
      users(context), auth(context), meetings(context), announcements(context), inquiries(context),
      reports(context), notion(context), ai(context) {}

GrpcClient& grpcClient() {
    return ApiServices::current().grpcClient;
}
UserGrpcInterface& userGrpcInterface() {
    return ApiServices::current().users;
}
AuthGrpcInterface& authGrpcInterface() {
    return ApiServices::current().auth;
}
MeetingGrpcInterface& meetingGrpcInterface() {
    return ApiServices::current().meetings;
}
AnnouncementGrpcInterface& announcementGrpcInterface() {
    return ApiServices::current().announcements;
}
InquiryGrpcInterface& inquiryGrpcInterface() {
    return ApiServices::current().inquiries;
}
ReportGrpcInterface& reportGrpcInterface() {
    return ApiServices::current().reports;
}
NotionGrpcInterface& notionGrpcInterface() {
    return ApiServices::current().notion;
}
AIGRPCInterface& aiGrpcInterface() {
    return ApiServices::current().ai;
}
UserStorageUtils& userStorageUtils() {
    return ApiServices::current().userStorageUtils;
}

} // namespace mavunt::api
