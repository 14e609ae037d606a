#include "api/api_services.h"

#include "core/service_locator.h"

namespace mavunt::api {

ApiServices::ApiServices() {
    core::ServiceLocator::instance().putBorrowed(*this);
}

ApiServices::~ApiServices() {
    core::ServiceLocator::instance().unregister(*this);
}

ApiServices& ApiServices::current() {
    return core::ServiceLocator::instance().required<ApiServices>();
}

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
