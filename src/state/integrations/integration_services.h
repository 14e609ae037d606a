#pragma once

#include "state/integrations/hubspot_auth.h"
#include "state/integrations/oauth_service.h"

#include <memory>

namespace mavunt::state {

// The program's integration parts: the app-wide HubSpot connection (the OAuth returns' handler)
// and the OAuth service; the root builds them with the browser opener and hands the program's
// deep links to `oauth`. Screens build connections of their own from `hubspotParts()`.
class IntegrationServices {
public:
    IntegrationServices(HubSpotParts parts, api::NotionGrpcInterface& notion,
                        std::function<NotionOAuthConfig()> notionConfig)
        : m_parts(parts), hubspot(std::move(parts)),
          oauth(&notion, std::move(notionConfig), m_parts.openUrl, m_parts.timers, &this->hubspot) {
    }

    const HubSpotParts& hubspotParts() const { return m_parts; }

private:
    HubSpotParts m_parts;

public:
    HubSpotConnection hubspot;
    MavuntOAuthService oauth;
};

} // namespace mavunt::state
