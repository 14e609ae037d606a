#pragma once

#include "api/ai_grpc_interface.h"
#include "api/announcement_grpc_interface.h"
#include "api/api_ports.h"
#include "api/auth_grpc_interface.h"
#include "api/grpc_client.h"
#include "api/inquiry_grpc_interface.h"
#include "api/meeting_grpc_interface.h"
#include "api/notion_grpc_interface.h"
#include "api/report_grpc_interface.h"
#include "api/user_grpc_interface.h"
#include "api/user_storage_utils.h"
#include "core/service_locator.h"
#include "core/task_scope.h"

#include <memory>

namespace mavunt::api {

// The API layer's part of the composition root: the channels, the call wrappers and the ports
// they reach the rest of the program through. The root owns one and fills the ports; while it
// lives it is the instance behind grpcClient(), userGrpcInterface() and the other accessors.
class ApiServices {
public:
    // The channels come from `channels` (a maker of the services' own when none is given).
    explicit ApiServices(std::shared_ptr<wire::ChannelMaker> channels = nullptr)
        : grpcClient(std::move(channels)) {}
    ApiServices(const ApiServices&) = delete;
    ApiServices& operator=(const ApiServices&) = delete;

    // The registered instance; stops the process when there is none (a wiring fault).
    static ApiServices& current() { return core::LocatorRegistration<ApiServices>::current(); }

    GrpcClient grpcClient;
    UserGrpcInterface users;
    AuthGrpcInterface auth;
    MeetingGrpcInterface meetings;
    AnnouncementGrpcInterface announcements;
    InquiryGrpcInterface inquiries;
    ReportGrpcInterface reports;
    NotionGrpcInterface notion;
    AIGRPCInterface ai;
    UserStorageUtils userStorageUtils;

    std::shared_ptr<SessionInfo> session;
    std::shared_ptr<IdTokenSource> tokens;
    std::shared_ptr<CallEvents> events;
    std::shared_ptr<FileUploads> uploads;
    EventLogger logEvent;

    // The work nobody awaits; declared after the parts it calls, so it is cancelled before they go.
    core::TaskScope backgroundTasks;
    // The owner of every call the wrappers make: when the services go, the calls in flight are
    // cancelled and their awaiters resume with "cancelled".
    core::TaskScope calls;

private:
    core::LocatorRegistration<ApiServices> m_registration{*this};
};

} // namespace mavunt::api
