#include "api/api_services.h"

namespace mavunt::api {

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
