#pragma once

#include <QString>

namespace mavunt::backend::app {

class AppService;

// HubSpot's OAuth token endpoint and the v3 contact endpoints, in HubSpot's public wire forms,
// on the backend's loopback HTTP port. The consent page is one of the OAuth stand-ins.
inline constexpr const char* kHubSpotTokenPath = "/oauth/v1/token";
inline constexpr const char* kHubSpotPropertiesPath = "/crm/v3/properties/contacts";
inline constexpr const char* kHubSpotContactsPath = "/crm/v3/objects/contacts";
inline constexpr const char* kHubSpotSearchPath = "/crm/v3/objects/contacts/search";

// Serves them for the one registered client (its secret is made per run and known only to this
// process). The stand-in keeps only hashes of the tokens it hands out.
void registerHubSpotStandIn(AppService& service, const QString& clientSecret);

} // namespace mavunt::backend::app
