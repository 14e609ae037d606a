// The CRM-integration service: HubSpot's OAuth client and the user's way to its contacts. HubSpot
// itself is the stand-in on the backend's own HTTP port, reached over HTTP in HubSpot's wire forms;
// nothing leaves the machine. The refresh token stays here; the app gets short-lived access tokens.
//
// Every call must carry the caller's ID token, and the user a request names must be the caller:
// the service would otherwise hand one user's connection and contacts to anybody who names them.
#include "app_service.h"
#include "backend_server.h"
#include "hubspot_client.h"
#include "hubspot_stand_in.h"
#include "oauth_stand_ins.h"

#include "crm_integration.pb.h"

#include "core/logger.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrlQuery>

namespace mavunt::backend::app {

namespace {

// 600 seconds between asking for the authorisation address and coming back to the callback. It is
// added to nowSeconds(), so it has to stay in seconds.
constexpr qint64 kStateLifetimeSeconds = 10 * 60;
// Tokens handed out earlier stay usable until they expire; at most this many are kept.
constexpr int kMaxLiveTokens = 8;
// Used both to check the provider in a request and to build the preset's record path; changing it
// would leave stored presets under the old path.
const char* const kProvider = "hubspot";
const QRegularExpression kEmailRule(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Path of the user's connection record. Its fields are connected, connectedAt, refreshToken and
// tokens, the last a list of hashes with their expiry times. The methods of Connections write it
// and holdsToken() reads it.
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
    // Returns true when it has refused, with the response already filled in; the caller then only
    // has to return OK.
    if (req.provider() == kProvider)
        return false;
    res.set_success(false);
    res.set_errormessage("unknown provider");
    return true;
}

// Used wherever a request's user differs from the signed-in one. This is a gRPC error status,
// unlike the failures that travel inside a response with success set to false.
grpc::Status otherUser() {
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "the request names another user");
}

// Whole seconds, rounded down. Token and state expiry times are stored and compared in this unit,
// so the two sides must not mix in microseconds.
qint64 nowSeconds() {
    return core::Instant::nowUtc().micros() / 1000000;
}

// The token hashes that are still valid, from the connection record.
core::DocArray liveTokens(const core::DocMap& connection) {
    // Works on a copy and does not change the record; expired entries leave storage when
    // remember() writes the filtered list back. An entry without an expiry reads as 0 and is
    // dropped. One that expires at this very second is dropped as well, since the comparison is
    // strict.
    core::DocArray out;
    for (const core::DocValue& entry : connection.value(QStringLiteral("tokens")).array()) {
        if (entry[QStringLiteral("expiresAt")].toInt().value_or(0) > nowSeconds())
            out.append(entry);
    }
    return out;
}

// Tells whether this access token was handed to this user, is unexpired and belongs to a
// connection that is still on. The record holds only hashes, so the incoming token is hashed and
// compared with each live entry. A missing record, or a token of another user, gives false.
bool holdsToken(AppData& data, const QString& uid, const std::string& token) {
    if (token.empty())
        return false;
    const auto connection = data.record(hubspotRecord(uid));
    if (!connection || !connection->value(QStringLiteral("connected")).toBool().value_or(false))
        return false;
    // Hashed once before the loop, in the same way as remember() does it; the two must keep using
    // the same function or no token would be recognised.
    const QByteArray hash = AppData::hashSecret(text(token)).toLatin1();
    for (const core::DocValue& entry : liveTokens(*connection)) {
        if (AppData::sameSecret(
                entry[QStringLiteral("hash")].toString().value_or(QString()).toLatin1(), hash))
            return true;
    }
    return false;
}

// One HubSpot property as the app reads it.
crm::ContactProperty property(const QJsonObject& json) {
    crm::ContactProperty out;
    // A key that is missing or is not a string gives an empty string, so an incomplete property is
    // passed on with blank fields instead of failing the list.
    const auto field = [&json](const char* name) {
        return json.value(QLatin1String(name)).toString().toStdString();
    };
    out.set_name(field("name"));
    out.set_label(field("label"));
    out.set_type(field("type"));
    out.set_fieldtype(field("fieldType"));
    out.set_description(field("description"));
    out.set_groupname(field("groupName"));
    out.set_ishidden(json.value(QStringLiteral("hidden")).toBool());
    // An account's own properties come without HubSpot's mark.
    out.set_iscustom(!json.value(QStringLiteral("hubspotDefined")).toBool());
    // Properties without a list of choices have no options array, or an empty one; both leave the
    // options empty.
    for (const QJsonValue& entry : json.value(QStringLiteral("options")).toArray()) {
        crm::PropertyOption* option = out.add_options();
        option->set_label(entry[QStringLiteral("label")].toString().toStdString());
        option->set_value(entry[QStringLiteral("value")].toString().toStdString());
    }
    return out;
}

// One text for two cases: a token that holdsToken() does not know, and a 401 from HubSpot. The app
// sees the same message for both.
const char* const kTokenRefused = "The HubSpot access token is not valid";

// The user's HubSpot connection as a run of callbacks: every step re-reads the record, since
// other calls may have changed it meanwhile.
class Connections {
public:
    // Both references are kept, and the callbacks below capture a plain this. The object must
    // therefore outlive every HTTP request it has started; the handlers that hold it by shared_ptr
    // see to that.
    Connections(AppData& data, HubSpotClient& client) : m_data(data), m_client(client) {}

    // After the consent: the code for the tokens; done(true) once the refresh token is kept.
    void connect(const QString& uid, const QString& code, std::function<void(bool)> done) {
        // Nothing is written until HubSpot has answered. An error, or an answer without a refresh
        // token, leaves an existing connection as it was and reports false.
        m_client.exchangeCode(code, [this, uid, done = std::move(done)](const HubSpotAnswer& a) {
            const QString refresh = a.body.value(QStringLiteral("refresh_token")).toString();
            if (!a.ok() || refresh.isEmpty())
                return done(false);
            // Starts from the stored record, so fields not set here survive a reconnect.
            core::DocMap connection = m_data.record(hubspotRecord(uid)).value_or(core::DocMap());
            connection.insert(QStringLiteral("connected"), true);
            connection.insert(QStringLiteral("connectedAt"), core::Instant::nowUtc());
            connection.insert(QStringLiteral("refreshToken"), refresh);
            // Reconnecting drops the hashes of earlier access tokens. holdsToken() refuses those
            // tokens from then on, and the app has to ask for a new one.
            connection.insert(QStringLiteral("tokens"), core::DocArray());
            const auto stored = m_data.putRecord(hubspotRecord(uid), connection);
            if (!stored)
                core::logger.error(QStringLiteral("[backend] HubSpot connection not stored"),
                                   stored.error().toString());
            done(bool(stored));
        });
    }

    // A fresh access token for the app through the refresh grant; only its hash is kept, to
    // know it when it comes back. A refused refresh token ends the connection.
    void freshToken(const QString& uid, AppService::Reply<crm::GetHubSpotTokenResponse> reply) {
        // Success is preset to true because having no connection is a normal answer: the app then
        // sees isconnected false without an error.
        crm::GetHubSpotTokenResponse res;
        res.set_success(true);
        res.set_needsreauth(false);
        const auto connection = m_data.record(hubspotRecord(uid));
        const QString refresh =
            connection
                ? connection->value(QStringLiteral("refreshToken")).toString().value_or(QString())
                : QString();
        // The order of the two conditions matters. Without a record the refresh token is empty, so
        // the test stops there and the empty optional is never dereferenced.
        if (refresh.isEmpty() ||
            !connection->value(QStringLiteral("connected")).toBool().value_or(false)) {
            res.set_isconnected(false);
            return reply(grpc::Status::OK, res);
        }
        // The prepared response is copied into the callback and completed there. The lambda is
        // mutable because it changes that copy.
        m_client.refresh(refresh, [this, uid, res,
                                   reply = std::move(reply)](const HubSpotAnswer& answer) mutable {
            const QString token = answer.body.value(QStringLiteral("access_token")).toString();
            // Only status 400, the token endpoint's answer to a bad grant, is taken as a refused
            // refresh token. The user then has to go through the consent page again, which
            // needsreauth tells the app.
            if (answer.status == 400) {
                forget(uid);
                res.set_isconnected(false);
                res.set_needsreauth(true);
                return reply(grpc::Status::OK, res);
            }
            // Any other failure, such as a 500, keeps the connection and its refresh token, so a
            // later call can succeed without a new consent.
            if (!answer.ok() || token.isEmpty()) {
                res.set_success(false);
                res.set_errormessage(answer.problem().toStdString());
                return reply(grpc::Status::OK, res);
            }
            // HubSpot gives a lifetime, the record needs a point in time: 1800 received at second
            // 1,000,000 becomes 1,001,800. A missing lifetime counts as 0, and liveTokens() then
            // treats the token as already expired.
            const qint64 expiresAt =
                nowSeconds() + answer.body.value(QStringLiteral("expires_in")).toInteger();
            // The hash has to be stored before the token goes out; a token the record does not
            // know would be refused by holdsToken() on its first use.
            if (auto status = remember(uid, token, expiresAt); !status)
                return reply(internalError(status.error()), res);
            res.set_isconnected(true);
            res.set_accesstoken(token.toStdString());
            res.set_expiresat(expiresAt);
            reply(grpc::Status::OK, res);
        });
    }

private:
    // Adds one token hash to the record as it is now, not as it was before the HTTP request. It
    // leaves the connected flag alone, so if the connection was ended in the meantime the new hash
    // does not bring it back.
    core::Status remember(const QString& uid, const QString& token, qint64 expiresAt) {
        core::DocMap connection = m_data.record(hubspotRecord(uid)).value_or(core::DocMap());
        core::DocArray tokens = liveTokens(connection);
        tokens.append(core::DocMap{{QStringLiteral("hash"), AppData::hashSecret(token)},
                                   {QStringLiteral("expiresAt"), expiresAt}});
        // New entries go to the end, so the first is the one handed out earliest. With eight live
        // tokens a ninth pushes out the first, which stops being accepted even if its time is not
        // up.
        while (tokens.size() > kMaxLiveTokens)
            tokens.removeFirst();
        connection.insert(QStringLiteral("tokens"), tokens);
        return m_data.putRecord(hubspotRecord(uid), connection);
    }

    // Keeps the record but switches it off: without the refresh token no new access token can be
    // fetched, and with an empty list the ones already handed out are refused as well.
    void forget(const QString& uid) {
        core::DocMap connection = m_data.record(hubspotRecord(uid)).value_or(core::DocMap());
        connection.insert(QStringLiteral("connected"), false);
        connection.remove(QStringLiteral("refreshToken"));
        connection.insert(QStringLiteral("tokens"), core::DocArray());
        // Only logged, because the caller's answer is the same either way: the refresh token was
        // refused and the user must authorise again.
        if (auto status = m_data.putRecord(hubspotRecord(uid), connection); !status)
            core::logger.error(QStringLiteral("[backend] HubSpot connection not ended"),
                               status.error().toString());
    }

    AppData& m_data;
    HubSpotClient& m_client;
};

// One sync: each contact is looked up by address, then updated or created, one after another.
class SyncRun : public std::enable_shared_from_this<SyncRun> {
public:
    // Copies the token and the contacts, since the run goes on after the call's handler has
    // returned. Create it with std::make_shared only: next() calls shared_from_this(), which needs
    // an owning shared_ptr.
    SyncRun(HubSpotClient& client, const crm::SyncContactsToHubSpotRequest& request,
            AppService::Reply<crm::SyncContactsToHubSpotResponse> reply)
        : m_client(client), m_token(text(request.accesstoken())),
          m_contacts(request.contacts().begin(), request.contacts().end()),
          m_reply(std::move(reply)) {}

    // Takes the next contact, or sends the reply when none is left. Each contact ends in written()
    // or failed(), which both come back here, so one contact is in work at a time and the m_result
    // and m_properties members can be reused.
    void next() {
        // An empty request lands here at once and succeeds with both counts at 0. Success says
        // that the run reached its end; single failures are in failedcount and in the results.
        if (m_next >= m_contacts.size()) {
            m_response.set_success(true);
            m_response.set_syncedcount(m_synced);
            m_response.set_failedcount(m_failed);
            return m_reply(grpc::Status::OK, m_response);
        }
        // The index moves on as the contact is taken, so a failed contact is not tried again and
        // cannot hold up the rest.
        const crm::ContactData& contact = m_contacts[m_next++];
        const QString email = text(contact.email()).trimmed();
        // Reset for each contact; otherwise an error text or contact ID of the previous one could
        // show up in this result.
        m_result = crm::SyncResult();
        m_result.set_email(email.toStdString());
        if (!kEmailRule.match(email).hasMatch())
            return failed(QStringLiteral("invalid e-mail address"));
        m_properties = QJsonObject{{QStringLiteral("email"), email}};
        for (const auto& [key, value] : contact.properties())
            m_properties.insert(text(key), text(value));
        // The callback's shared_ptr is what keeps the run alive while HubSpot is being asked.
        m_client.findContactByEmail(
            m_token, email,
            [self = shared_from_this()](const HubSpotAnswer& answer) { self->found(answer); });
    }

private:
    // Handles the lookup's answer. refused() has to be asked first: a 401 is also a failed answer,
    // and failed() would go on to the next contact with the same token.
    void found(const HubSpotAnswer& answer) {
        if (refused(answer))
            return;
        if (!answer.ok())
            return failed(answer.problem());
        const QJsonArray results = answer.body.value(QStringLiteral("results")).toArray();
        // The first match is the one that gets updated. No match, or one without an ID, leaves the
        // ID empty, which leads to a new contact.
        const QString id = results.isEmpty()
                               ? QString()
                               : results[0].toObject().value(QStringLiteral("id")).toString();
        // Whether the contact is new is fixed here, because the answers to creating and updating
        // end in the same method.
        auto written = [self = shared_from_this(), created = id.isEmpty()](
                           const HubSpotAnswer& answer) { self->written(answer, created); };
        if (id.isEmpty())
            m_client.createContact(m_token, m_properties, std::move(written));
        else
            m_client.updateContact(m_token, id, m_properties, std::move(written));
    }

    // Handles the answer to the create or update. The token is checked again, since it may have
    // expired after the lookup.
    void written(const HubSpotAnswer& answer, bool created) {
        if (refused(answer))
            return;
        if (!answer.ok())
            return failed(answer.problem());
        m_result.set_success(true);
        m_result.set_hubspotcontactid(
            answer.body.value(QStringLiteral("id")).toString().toStdString());
        // Success and the new-contact flag are set only now that HubSpot has confirmed the write;
        // the finished result is then copied into the response, and next() may overwrite the
        // member.
        m_result.set_creatednewcontact(created);
        *m_response.add_results() = m_result;
        ++m_synced;
        next();
    }

    // Records why this contact was not synced and carries on. The address is already in the result
    // from next(), so the app can tell which contact it was. Results and counters move together:
    // each result is counted as either synced or failed.
    void failed(const QString& why) {
        m_result.set_success(false);
        m_result.set_errormessage(why.toStdString());
        *m_response.add_results() = m_result;
        ++m_failed;
        next();
    }

    // A token HubSpot no longer takes ends the whole sync.
    bool refused(const HubSpotAnswer& answer) {
        // True means that the reply has been sent, and the caller must return without calling
        // next() or failed(); otherwise a second reply would follow.
        if (answer.status != 401)
            return false;
        // A fresh response, so the results gathered so far are not reported. Contacts already
        // written to HubSpot stay there: after a 401 on the third contact, the first two remain
        // synced although the answer says failure.
        crm::SyncContactsToHubSpotResponse refusal;
        refusal.set_success(false);
        refusal.set_errormessage(kTokenRefused);
        m_reply(grpc::Status::OK, refusal);
        return true;
    }

    // A reference, so the client has to outlive any run still waiting for an answer.
    HubSpotClient& m_client;
    QString m_token;
    QList<crm::ContactData> m_contacts;
    AppService::Reply<crm::SyncContactsToHubSpotResponse> m_reply;
    // Collects the results over the whole run and is sent once, when the last contact is done.
    crm::SyncContactsToHubSpotResponse m_response;
    crm::SyncResult m_result;
    QJsonObject m_properties;
    // Index of the next contact to take, not of the one in work, which is one lower.
    qsizetype m_next = 0;
    int m_synced = 0;
    int m_failed = 0;
};

// Starts the connection: stores a one-time state for the caller and returns the consent page's
// address. The callback later finds the user through that state alone, since the browser arrives
// there without the app's ID token.
void registerAuthUrl(AppService& service) {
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
            // The record is filed under the state's hash, so the callback can look it up by
            // hashing what the browser brings.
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
            // Encoded by hand because QUrlQuery takes its values as already encoded. The address
            // is built from the same parts as the one given to HubSpotClient in
            // registerCrmMethods(); OAuth expects the same redirect address at authorisation and
            // at the code exchange.
            query.addQueryItem(QStringLiteral("redirect_uri"),
                               QString::fromLatin1(QUrl::toPercentEncoding(
                                   localOrigin(server) + QLatin1String(kHubSpotCallbackPath))));
            // Three scopes separated by "%20", the encoded space, for the same reason.
            query.addQueryItem(QStringLiteral("scope"),
                               QStringLiteral("crm.objects.contacts.read%20crm.objects.contacts."
                                              "write%20crm.schemas.contacts.read"));
            query.addQueryItem(QStringLiteral("state"), state);
            url.setQuery(query);
            res.set_authorizationurl(url.toString(QUrl::FullyEncoded).toStdString());
            // The callback puts this state into the link that opens the app, so the app can match
            // the return with the request it started.
            res.set_state(state.toStdString());
            return grpc::Status::OK;
        });
}

// Our OAuth callback: the one-time state names the user who asked; the code is exchanged with
// HubSpot over HTTP and the browser goes on to the app with the state alone.
void registerCallback(AppService& service, std::shared_ptr<Connections> connections) {
    // The route checks path, rate and state in that order, deletes the state record, and only then
    // looks at HubSpot's answer. With the record gone before the exchange begins, opening the same
    // link again finds nothing and gets the expired page.
    AppData& data = service.data();
    RateLimiter& pages = service.rates().pages;
    service.server().downloadServer()->addLaterRoute(
        [&data, &pages, connections](const HttpRequest& request, const HttpRespond& respond) {
            // False leaves the request to other routes. Every later exit returns true, as the
            // request has been claimed and respond is called now or afterwards.
            if (request.url.path() != QLatin1String(kHubSpotCallbackPath))
                return false;
            // Anybody's browser may land here: each address has its own rate.
            if (!pages.admit(clientAddressKey(request.peer))) {
                respond(htmlPage(429, "Too Many Requests", QStringLiteral("HubSpot"),
                                 QStringLiteral("Too many requests from here. Try again in a "
                                                "minute.")));
                return true;
            }
            const QUrlQuery query(request.url);
            const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
            // Hashed just as in registerAuthUrl(); path prefix and hash function must stay the
            // same in both places.
            const QString statePath = QStringLiteral("hubspotStates/") + AppData::hashSecret(state);
            const auto record = state.isEmpty() ? std::nullopt : data.record(statePath);
            const QString uid =
                record ? record->value(QStringLiteral("uid")).toString().value_or(QString())
                       : QString();
            // An empty uid also covers a missing state or record, so the dereference after it is
            // reached only with a record. A state created at second 1000 expires at 1600: it works
            // at 1599 and not at 1600.
            if (uid.isEmpty() ||
                record->value(QStringLiteral("expiresAt")).toInt().value_or(0) <= nowSeconds()) {
                respond(htmlPage(400, "Bad Request", QStringLiteral("HubSpot"),
                                 QStringLiteral("This link has expired.")));
                return true;
            }
            (void)data.deleteRecord(statePath);
            QUrl back(QStringLiteral("mavunt://hubspot/oauth"));
            QUrlQuery backQuery;
            // Reached when the consent was not given. The app gets "access_denied" whatever error
            // HubSpot named, together with the state, and no code is exchanged.
            if (query.hasQueryItem(QStringLiteral("error"))) {
                backQuery.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
                backQuery.addQueryItem(QStringLiteral("state"), state);
                back.setQuery(backQuery);
                respond(redirectTo(back, QStringLiteral("HubSpot"),
                                   QStringLiteral("HubSpot was not connected.")));
                return true;
            }
            backQuery.addQueryItem(QStringLiteral("state"), state);
            back.setQuery(backQuery);
            const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
            // The browser waits until the exchange is over. respond and back are captured by copy,
            // because this handler returns long before the callback runs.
            connections->connect(uid, code, [respond, back](bool connected) {
                // Only success leads back to the app; a failed exchange ends on a page in the
                // browser, and the app is not called.
                respond(connected ? redirectTo(back, QStringLiteral("HubSpot"),
                                               QStringLiteral("HubSpot is connected. You can "
                                                              "close this window."))
                                  : htmlPage(400, "Bad Request", QStringLiteral("HubSpot"),
                                             QStringLiteral("The authorisation code is not "
                                                            "valid.")));
            });
            // Tells the server that the request is taken, although the answer may still be on its
            // way.
            return true;
        });
}

void registerPresets(AppService& service) {
    AppData& data = service.data();
    service.unary<crm::GetPropertyPresetRequest, crm::GetPropertyPresetResponse>(
        "/crm.CrmIntegrationService/GetPropertyPreset", Access::SignedIn,
        [&data](const AppCall& call, const crm::GetPropertyPresetRequest& req,
                crm::GetPropertyPresetResponse& res) {
            if (text(req.userid()) != call.uid())
                return otherUser();
            if (refuseOtherProvider(req, res))
                return grpc::Status::OK;
            res.set_success(true);
            // A user who has saved nothing gets a successful answer with no mappings.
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
            // The whole list is checked and built before anything is written, so one incomplete
            // mapping refuses the request and leaves the stored preset unchanged.
            core::DocArray mappings;
            for (const crm::PropertyMapping& mapping : req.mappings()) {
                // Trimmed before the check, so a field of nothing but spaces counts as missing.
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
            // Replaces the preset as a whole: mappings left out of the request are gone, and an
            // empty list clears it.
            const core::DocMap preset{{QStringLiteral("mappings"), mappings},
                                      {QStringLiteral("updatedAt"), core::Instant::nowUtc()}};
            if (auto status = data.putRecord(presetRecord(call.uid()), preset); !status)
                return internalError(status.error());
            res.set_success(true);
            return grpc::Status::OK;
        });
}

// The two methods that use an access token from the app. Both ask holdsToken() before HubSpot is
// contacted, so a token issued to another user is refused here even if HubSpot would accept it.
void registerContactMethods(AppService& service, HubSpotClient& client) {
    AppData& data = service.data();
    service.deferred<crm::GetUserDefinedPropertiesRequest, crm::GetUserDefinedPropertiesResponse>(
        "/crm.CrmIntegrationService/GetUserDefinedProperties", Access::SignedIn,
        [&data, &client](const AppCall& call, const crm::GetUserDefinedPropertiesRequest& req,
                         AppService::Reply<crm::GetUserDefinedPropertiesResponse> reply) {
            // Starts as a failure and is moved into the client's callback by copy; only a good
            // answer from HubSpot turns it into a success.
            crm::GetUserDefinedPropertiesResponse res;
            res.set_success(false);
            // The request names no user: the token must be one handed to the caller.
            if (!holdsToken(data, call.uid(), req.accesstoken())) {
                res.set_errormessage(kTokenRefused);
                return reply(grpc::Status::OK, res);
            }
            client.contactProperties(
                text(req.accesstoken()),
                [res, reply = std::move(reply)](const HubSpotAnswer& answer) mutable {
                    // A 401 here means that HubSpot no longer takes a token which the record still
                    // lists as live; other failures pass on HubSpot's own problem text.
                    if (!answer.ok()) {
                        res.set_errormessage(answer.status == 401 ? std::string(kTokenRefused)
                                                                  : answer.problem().toStdString());
                        return reply(grpc::Status::OK, res);
                    }
                    res.set_success(true);
                    for (const QJsonValue& entry :
                         answer.body.value(QStringLiteral("results")).toArray())
                        *res.add_properties() = property(entry.toObject());
                    reply(grpc::Status::OK, res);
                });
        });

    service.deferred<crm::SyncContactsToHubSpotRequest, crm::SyncContactsToHubSpotResponse>(
        "/crm.CrmIntegrationService/SyncContactsToHubSpot", Access::SignedIn,
        [&data, &client](const AppCall& call, const crm::SyncContactsToHubSpotRequest& req,
                         AppService::Reply<crm::SyncContactsToHubSpotResponse> reply) {
            if (text(req.userid()) != call.uid())
                return reply(otherUser(), {});
            // Checked once for the whole sync. If the token expires during the run, HubSpot's 401
            // ends it in refused().
            if (!holdsToken(data, call.uid(), req.accesstoken())) {
                crm::SyncContactsToHubSpotResponse res;
                res.set_success(false);
                res.set_errormessage(kTokenRefused);
                return reply(grpc::Status::OK, res);
            }
            // Nothing here keeps the pointer. The run lives on through its pending callbacks and
            // is destroyed after the last one; when no contact has a valid address it finishes
            // within this statement.
            std::make_shared<SyncRun>(client, req, std::move(reply))->next();
        });
}

} // namespace

// Puts the service together. The secret comes first because the HubSpot side and the client both
// need it, then the client, then the connections built on it, and last the methods that use them.
void registerCrmMethods(AppService& service) {
    BackendServer& server = service.server();
    // The client's secret is made per run: only this process knows it, as stand-in and client.
    const QString secret = server.options().hubspotClientSecret.isEmpty()
                               ? AppData::newSecret()
                               : server.options().hubspotClientSecret;
    // Must get the same secret as the client below, or the token requests of connect() and
    // freshToken() would not match what the other side expects.
    registerHubSpotStandIn(service, secret);
    // The origin is passed as a function and can be asked for at each use, while the callback
    // address is worked out once, here. The connections and the contact methods keep references to
    // this client, so it has to last as long as they do.
    auto* client =
        new HubSpotClient([&server] { return localOrigin(server); }, secret,
                          localOrigin(server) + QLatin1String(kHubSpotCallbackPath), &service);
    // Shared by the callback route and GetHubSpotToken; their copies of the pointer keep it alive
    // after this function returns.
    auto connections = std::make_shared<Connections>(service.data(), *client);
    registerAuthUrl(service);
    registerCallback(service, connections);
    service.deferred<crm::GetHubSpotTokenRequest, crm::GetHubSpotTokenResponse>(
        "/crm.CrmIntegrationService/GetHubSpotToken", Access::SignedIn,
        [connections](const AppCall& call, const crm::GetHubSpotTokenRequest& req,
                      AppService::Reply<crm::GetHubSpotTokenResponse> reply) {
            // Checked before the connection is touched, so naming another user neither refreshes
            // that user's token nor reveals whether a connection exists.
            if (text(req.userid()) != call.uid())
                return reply(otherUser(), {});
            connections->freshToken(call.uid(), std::move(reply));
        });
    registerPresets(service);
    registerContactMethods(service, *client);
}

} // namespace mavunt::backend::app
