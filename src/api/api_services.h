#pragma once

#include "api/ai_grpc_interface.h"
#include "api/announcement_grpc_interface.h"
#include "api/api_ports.h"
#include "api/auth_grpc_interface.h"
#include "api/crm_client_service.h"
#include "api/grpc_client.h"
#include "api/inquiry_grpc_interface.h"
#include "api/meeting_grpc_interface.h"
#include "api/notion_grpc_interface.h"
#include "api/report_grpc_interface.h"
#include "api/user_grpc_interface.h"
#include "api/user_storage_utils.h"
#include "api/wrapper_context.h"
#include "core/task_scope.h"

#include <memory>

namespace mavunt::api {

// The API layer's part of the composition root: the channels, the call wrappers and the ports
// they reach the rest of the program through. The root builds it on its database part, fills the
// ports and hands the wrappers to the layers above.
class ApiServices {
public:
    // The channels' endpoints come from `env` ("release.env", read when a channel is built),
    // the channels from `channels` (a maker of the services' own when none is given); the
    // wrappers read the time from `clock`. `env` and `clock` outlive the services.
    ApiServices(const core::DotEnv& env, db::RealmUtils& realmUtils, db::AppSettings& appSettings,
                std::shared_ptr<wire::ChannelMaker> channels = nullptr,
                const core::Clock& clock = core::Clock::system());
    ApiServices(const ApiServices&) = delete;
    ApiServices& operator=(const ApiServices&) = delete;

    // Filled by the root once the parts beside and above exist.
    ApiPorts ports;
    GrpcClient grpcClient;
    // What the wrappers below share; it names the task scopes declared after them.
    WrapperContext context;

    UserGrpcInterface users;
    AuthGrpcInterface auth;
    MeetingGrpcInterface meetings;
    AnnouncementGrpcInterface announcements;
    InquiryGrpcInterface inquiries;
    ReportGrpcInterface reports;
    NotionGrpcInterface notion;
    AIGRPCInterface ai;
    UserStorageUtils userStorageUtils{ports};

    // The work nobody awaits; declared after the parts it calls, so it is cancelled before they go.
    core::TaskScope backgroundTasks;
    // The owner of every call the wrappers make: when the services go, the calls in flight are
    // cancelled and their awaiters resume with "cancelled".
    core::TaskScope calls;
    // The CRM-integration channel; its calls belong to `calls`. Built by CrmClientService::init
    // at start-up.
    CrmClientService crm;
};

} // namespace mavunt::api
