#pragma once

#include <QString>

namespace mavunt::backend::app {

class AppService;

// Notion's OAuth token endpoint and its page creation, in Notion's public wire forms, on the
// backend's loopback HTTP port, and the pages it made, readable in a browser. The consent page is
// one of the OAuth stand-ins.
inline constexpr const char* kNotionTokenPath = "/v1/oauth/token";
inline constexpr const char* kNotionPagesPath = "/v1/pages";
// Where a page made through the API is shown: this prefix and the page's id without dashes.
inline constexpr const char* kNotionPageViewPrefix = "/notion/pages/";
// The API version the stand-in speaks (the "Notion-Version" header).
inline constexpr const char* kNotionVersion = "2022-06-28";

// Serves them for the one registered public integration (its secret is made per run and known
// only to this process). The stand-in keeps only hashes of the tokens it hands out.
void registerNotionStandIn(AppService& service, const QString& clientSecret);

} // namespace mavunt::backend::app
