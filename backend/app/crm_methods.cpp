// The CRM-integration service (HubSpot). Nothing leaves the machine: the authorisation page is
// served by the backend's own HTTP server, access tokens are the backend's own, and synced contacts
// are kept as records.
//
// Every call must carry the caller's ID token, and the user a request names must be the caller:
// the service would otherwise hand one user's connection and contacts to anybody who names them.
#include "app_service.h"
#include "backend_server.h"
#include "oauth_stand_ins.h"

#include "crm_integration.pb.h"

#include "core/logger.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrlQuery>

namespace mavunt::backend::app {

namespace {

constexpr qint64 kTokenLifetimeSeconds = 30 * 60;
constexpr qint64 kStateLifetimeSeconds = 10 * 60;
// Tokens handed out earlier stay usable until they expire; at most this many are kept.
constexpr int kMaxLiveTokens = 8;
const char* const kProvider = "hubspot";
const QRegularExpression kEmailRule(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QString hubspotRecord(const QString& uid) {
    return QStringLiteral("accounts/%1/integrations/hubspot").arg(uid);
}

// The user's property mappings; reading and saving must agree on where they live.
QString presetRecord(const QString& uid) {
    return QStringLiteral("accounts/%1/crmPresets/%2").arg(uid, kProvider);
}

// Presets exist for one provider; another is a failed answer, not an error status.
template <typename Request, typename Response>
bool refuseOtherProvider(const Request& req, Response& res) {
    if (req.provider() == kProvider)
        return false;
    res.set_success(false);
    res.set_errormessage("unknown provider");
    return true;
}

grpc::Status otherUser() {
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "the request names another user");
}

qint64 nowSeconds() {
    return core::Instant::nowUtc().micros() / 1000000;
}

// The token hashes that are still valid, from the connection record.
core::DocArray liveTokens(const core::DocMap& connection) {
    core::DocArray out;
    for (const core::DocValue& entry : connection.value(QStringLiteral("tokens")).array()) {
        if (entry[QStringLiteral("expiresAt")].toInt().value_or(0) > nowSeconds())
            out.append(entry);
    }
    return out;
}

bool holdsToken(AppData& data, const QString& uid, const std::string& token) {
    if (token.empty())
        return false;
    const auto connection = data.record(hubspotRecord(uid));
    if (!connection || !connection->value(QStringLiteral("connected")).toBool().value_or(false))
        return false;
    const QByteArray hash = AppData::hashSecret(text(token)).toLatin1();
    for (const core::DocValue& entry : liveTokens(*connection)) {
        if (AppData::sameSecret(
                entry[QStringLiteral("hash")].toString().value_or(QString()).toLatin1(), hash))
            return true;
    }
    return false;
}

crm::ContactProperty property(const char* name, const char* label, const char* type,
                              const char* fieldType, const char* group, bool custom = false) {
    crm::ContactProperty out;
    out.set_name(name);
    out.set_label(label);
    out.set_type(type);
    out.set_fieldtype(fieldType);
    out.set_description(std::string(label) + " of the contact");
    out.set_groupname(group);
    out.set_ishidden(false);
    out.set_iscustom(custom);
    return out;
}

} // namespace

void registerCrmMethods(AppService& service) {
    AppData& data = service.data();
    BackendServer& server = service.server();

    service.unary<crm::GetHubSpotAuthUrlRequest, crm::GetHubSpotAuthUrlResponse>(
        "/crm.CrmIntegrationService/GetHubSpotAuthUrl", Access::SignedIn,
        [&data, &server](const AppCall& call, const crm::GetHubSpotAuthUrlRequest& req,
                         crm::GetHubSpotAuthUrlResponse& res) {
            if (text(req.userid()) != call.uid())
                return otherUser();
            // The state is the one-time key of the authorisation page; only its hash is kept.
            const QString state = AppData::newSecret();
            const core::DocMap record{
                {QStringLiteral("uid"), call.uid()},
                {QStringLiteral("expiresAt"), nowSeconds() + kStateLifetimeSeconds}};
            if (auto status = data.putRecord(
                    QStringLiteral("hubspotStates/") + AppData::hashSecret(state), record);
                !status)
                return internalError(status.error());
            // HubSpot's consent page in its public form; its answer comes back to our callback.
            QUrl url(localOrigin(server) + QStringLiteral("/hubspot/oauth/authorize"));
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("client_id"), QString::fromLatin1(kHubSpotClientId));
            query.addQueryItem(QStringLiteral("redirect_uri"),
                               QString::fromLatin1(QUrl::toPercentEncoding(
                                   localOrigin(server) + QLatin1String(kHubSpotCallbackPath))));
            query.addQueryItem(QStringLiteral("scope"),
                               QStringLiteral("crm.objects.contacts.read%20crm.objects.contacts."
                                              "write%20crm.schemas.contacts.read"));
            query.addQueryItem(QStringLiteral("state"), state);
            url.setQuery(query);
            res.set_authorizationurl(url.toString(QUrl::FullyEncoded).toStdString());
            res.set_state(state.toStdString());
            return grpc::Status::OK;
        });

    // Our OAuth callback: the one-time state names the user who asked; the code is exchanged
    // with the HubSpot stand-in and the browser goes on to the app with the state alone.
    server.downloadServer()->addRoute(
        [&data, &server](const HttpRequest& request) -> std::optional<HttpResponse> {
            if (request.url.path() != QLatin1String(kHubSpotCallbackPath))
                return std::nullopt;
            const QUrlQuery query(request.url);
            const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
            const QString statePath = QStringLiteral("hubspotStates/") + AppData::hashSecret(state);
            const auto record = state.isEmpty() ? std::nullopt : data.record(statePath);
            const QString uid =
                record ? record->value(QStringLiteral("uid")).toString().value_or(QString())
                       : QString();
            if (uid.isEmpty() ||
                record->value(QStringLiteral("expiresAt")).toInt().value_or(0) <= nowSeconds())
                return htmlPage(400, "Bad Request", QStringLiteral("HubSpot"),
                                QStringLiteral("This link has expired."));
            (void)data.deleteRecord(statePath);
            QUrl back(QStringLiteral("mavunt://hubspot/oauth"));
            QUrlQuery backQuery;
            if (query.hasQueryItem(QStringLiteral("error"))) {
                backQuery.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
                backQuery.addQueryItem(QStringLiteral("state"), state);
                back.setQuery(backQuery);
                return redirectTo(back, QStringLiteral("HubSpot"),
                                  QStringLiteral("HubSpot was not connected."));
            }
            const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
            if (!redeemCode(data, QStringLiteral("hubspot"), code,
                            localOrigin(server) + QLatin1String(kHubSpotCallbackPath)))
                return htmlPage(400, "Bad Request", QStringLiteral("HubSpot"),
                                QStringLiteral("The authorisation code is not valid."));
            core::DocMap connection = data.record(hubspotRecord(uid)).value_or(core::DocMap());
            connection.insert(QStringLiteral("connected"), true);
            connection.insert(QStringLiteral("connectedAt"), core::Instant::nowUtc());
            if (auto status = data.putRecord(hubspotRecord(uid), connection); !status) {
                core::logger.error(QStringLiteral("[backend] HubSpot connection not stored"),
                                   status.error().toString());
                return htmlPage(500, "Internal Server Error", QStringLiteral("HubSpot"),
                                QStringLiteral("The connection failed."));
            }
            backQuery.addQueryItem(QStringLiteral("state"), state);
            back.setQuery(backQuery);
            return redirectTo(back, QStringLiteral("HubSpot"),
                              QStringLiteral("HubSpot is connected. You can close this window."));
        });

    service.unary<crm::GetHubSpotTokenRequest, crm::GetHubSpotTokenResponse>(
        "/crm.CrmIntegrationService/GetHubSpotToken", Access::SignedIn,
        [&data](const AppCall& call, const crm::GetHubSpotTokenRequest& req,
                crm::GetHubSpotTokenResponse& res) {
            if (text(req.userid()) != call.uid())
                return otherUser();
            res.set_success(true);
            res.set_needsreauth(false);
            auto connection = data.record(hubspotRecord(call.uid()));
            if (!connection ||
                !connection->value(QStringLiteral("connected")).toBool().value_or(false)) {
                res.set_isconnected(false);
                return grpc::Status::OK;
            }
            // A fresh token per request; only its hash is kept, to check it when it comes back.
            const QString token = AppData::newSecret();
            const qint64 expiresAt = nowSeconds() + kTokenLifetimeSeconds;
            core::DocArray tokens = liveTokens(*connection);
            tokens.append(core::DocMap{{QStringLiteral("hash"), AppData::hashSecret(token)},
                                       {QStringLiteral("expiresAt"), expiresAt}});
            while (tokens.size() > kMaxLiveTokens)
                tokens.removeFirst();
            connection->insert(QStringLiteral("tokens"), tokens);
            if (auto status = data.putRecord(hubspotRecord(call.uid()), *connection); !status)
                return internalError(status.error());
            res.set_isconnected(true);
            res.set_accesstoken(token.toStdString());
            res.set_expiresat(expiresAt);
            return grpc::Status::OK;
        });

    service.unary<crm::GetPropertyPresetRequest, crm::GetPropertyPresetResponse>(
        "/crm.CrmIntegrationService/GetPropertyPreset", Access::SignedIn,
        [&data](const AppCall& call, const crm::GetPropertyPresetRequest& req,
                crm::GetPropertyPresetResponse& res) {
            if (text(req.userid()) != call.uid())
                return otherUser();
            if (refuseOtherProvider(req, res))
                return grpc::Status::OK;
            res.set_success(true);
            const auto preset = data.record(presetRecord(call.uid()));
            for (const core::DocValue& entry :
                 preset.value_or(core::DocMap()).value(QStringLiteral("mappings")).array()) {
                crm::PropertyMapping* mapping = res.add_mappings();
                mapping->set_appfield(
                    entry[QStringLiteral("appField")].toString().value_or(QString()).toStdString());
                mapping->set_crmfield(
                    entry[QStringLiteral("crmField")].toString().value_or(QString()).toStdString());
            }
            return grpc::Status::OK;
        });

    service.unary<crm::SavePropertyPresetRequest, crm::SavePropertyPresetResponse>(
        "/crm.CrmIntegrationService/SavePropertyPreset", Access::SignedIn,
        [&data](const AppCall& call, const crm::SavePropertyPresetRequest& req,
                crm::SavePropertyPresetResponse& res) {
            if (text(req.userid()) != call.uid())
                return otherUser();
            if (refuseOtherProvider(req, res))
                return grpc::Status::OK;
            core::DocArray mappings;
            for (const crm::PropertyMapping& mapping : req.mappings()) {
                const QString app = text(mapping.appfield()).trimmed();
                const QString crmField = text(mapping.crmfield()).trimmed();
                if (app.isEmpty() || crmField.isEmpty()) {
                    res.set_success(false);
                    res.set_errormessage("a mapping needs both fields");
                    return grpc::Status::OK;
                }
                mappings.append(core::DocMap{{QStringLiteral("appField"), app},
                                             {QStringLiteral("crmField"), crmField}});
            }
            const core::DocMap preset{{QStringLiteral("mappings"), mappings},
                                      {QStringLiteral("updatedAt"), core::Instant::nowUtc()}};
            if (auto status = data.putRecord(presetRecord(call.uid()), preset); !status)
                return internalError(status.error());
            res.set_success(true);
            return grpc::Status::OK;
        });

    service.unary<crm::GetUserDefinedPropertiesRequest, crm::GetUserDefinedPropertiesResponse>(
        "/crm.CrmIntegrationService/GetUserDefinedProperties", Access::SignedIn,
        [&data](const AppCall& call, const crm::GetUserDefinedPropertiesRequest& req,
                crm::GetUserDefinedPropertiesResponse& res) {
            // The request names no user: the token must be one handed to the caller.
            if (!holdsToken(data, call.uid(), req.accesstoken())) {
                res.set_success(false);
                res.set_errormessage("The HubSpot access token is not valid");
                return grpc::Status::OK;
            }
            res.set_success(true);
            *res.add_properties() =
                property("email", "Email", "string", "text", "contactinformation");
            *res.add_properties() =
                property("firstname", "First Name", "string", "text", "contactinformation");
            *res.add_properties() =
                property("lastname", "Last Name", "string", "text", "contactinformation");
            *res.add_properties() =
                property("full_name", "Full Name", "string", "text", "contactinformation", true);
            *res.add_properties() =
                property("company", "Company Name", "string", "text", "contactinformation");
            *res.add_properties() =
                property("jobtitle", "Job Title", "string", "text", "contactinformation");
            *res.add_properties() =
                property("phone", "Phone Number", "string", "phonenumber", "contactinformation");
            *res.add_properties() =
                property("hs_linkedin_url", "LinkedIn URL", "string", "text", "social_media");
            crm::ContactProperty stage = property("lifecyclestage", "Lifecycle Stage",
                                                  "enumeration", "select", "contactinformation");
            for (const auto& [label, value] :
                 {std::pair{"Lead", "lead"}, std::pair{"Customer", "customer"}}) {
                crm::PropertyOption* option = stage.add_options();
                option->set_label(label);
                option->set_value(value);
            }
            *res.add_properties() = stage;
            return grpc::Status::OK;
        });

    service.unary<crm::SyncContactsToHubSpotRequest, crm::SyncContactsToHubSpotResponse>(
        "/crm.CrmIntegrationService/SyncContactsToHubSpot", Access::SignedIn,
        [&data](const AppCall& call, const crm::SyncContactsToHubSpotRequest& req,
                crm::SyncContactsToHubSpotResponse& res) {
            if (text(req.userid()) != call.uid())
                return otherUser();
            if (!holdsToken(data, call.uid(), req.accesstoken())) {
                res.set_success(false);
                res.set_errormessage("The HubSpot access token is not valid");
                return grpc::Status::OK;
            }
            int synced = 0;
            int failed = 0;
            for (const crm::ContactData& contact : req.contacts()) {
                crm::SyncResult* result = res.add_results();
                const QString email = text(contact.email()).trimmed();
                result->set_email(email.toStdString());
                if (!kEmailRule.match(email).hasMatch()) {
                    result->set_success(false);
                    result->set_errormessage("invalid e-mail address");
                    ++failed;
                    continue;
                }
                // Contacts are keyed by address, so a second sync updates the same contact.
                const QString contactId = QString::fromLatin1(
                    QCryptographicHash::hash(email.toLower().toUtf8(), QCryptographicHash::Sha1)
                        .toHex()
                        .left(16));
                const QString path =
                    QStringLiteral("accounts/%1/crmContacts/%2").arg(call.uid(), contactId);
                const bool existed = data.record(path).has_value();
                core::DocMap properties;
                for (const auto& [key, value] : contact.properties())
                    properties.insert(text(key), text(value));
                if (auto status = data.putRecord(
                        path, {{QStringLiteral("email"), email},
                               {QStringLiteral("properties"), properties},
                               {QStringLiteral("meetingId"), text(req.meetingid())},
                               {QStringLiteral("updatedAt"), core::Instant::nowUtc()}});
                    !status)
                    return internalError(status.error());
                result->set_success(true);
                result->set_hubspotcontactid(contactId.toStdString());
                result->set_creatednewcontact(!existed);
                ++synced;
            }
            res.set_success(true);
            res.set_syncedcount(synced);
            res.set_failedcount(failed);
            return grpc::Status::OK;
        });
}

} // namespace mavunt::backend::app
