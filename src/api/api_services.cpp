#include "api/api_services.h"

namespace mavunt::api {

ApiServices::ApiServices(const core::DotEnv& env, db::RealmUtils& realmUtils,
                         db::AppSettings& appSettings, std::shared_ptr<wire::ChannelMaker> channels,
                         const core::Clock& clock)
    : ports{.clock = &clock},
      grpcClient(env, appSettings, ports, channels), context{.grpcClient = grpcClient,
                                                             .realmUtils = realmUtils,
                                                             .appSettings = appSettings,
                                                             .ports = ports,
                                                             .calls = calls,
                                                             .backgroundTasks = backgroundTasks},
      users(context), auth(context), meetings(context), announcements(context), inquiries(context),
      reports(context), notion(context), ai(context),
      crm(env, grpcClient, std::move(channels), &calls) {}

} // namespace mavunt::api
