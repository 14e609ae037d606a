// The CRM-integration service of the local backend: only the signed-in user's own connection,
// the authorisation page on the backend's HTTP server, tokens, presets and the contact sync; and
// the HubSpot stand-in it speaks to over HTTP (token grants, bearer rules, the contact endpoints).
// The notes service the same way: the Notion stand-in (token grant, page creation, the readable
// pages) and the backend's exchange and upload, which speak to it; and what the backend logged.
#include "backend_test_support.h"
#include "support/test_browser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

const QString kSecret = QStringLiteral("test-client-secret");
// Used like kSecret, but it travels to the token endpoint inside the Basic header that basic()
// builds, not as a field of the body.
const QString kNotionSecret = QStringLiteral("test-notion-secret");
// No option passes this id to the backend, so it has to equal the client id the backend itself
// registers. Change it on one side alone and the consent pages and code grants here stop working.
const QString kNotionClientId = QStringLiteral("c4e9a1f0-7d3b-4e62-a8c5-3f1b9d0e6a24");

// An HTTP answer: its status (0: none) and its JSON body.
struct Answer {
    // Stays 0 when the reply does not finish in time, so a comparison with a real HTTP status
    // fails instead of passing by accident.
    int status = 0;
    // Empty when the reply is not JSON or its top level is not an object, because
    // QJsonDocument::object() then gives an empty object.
    QJsonObject body;

    // Gives an empty string for a missing key and also for a value that is not a string. Numbers
    // have to be read through body: expires_in, for one, is read there with toInt().
    QString field(const char* name) const { return body.value(QLatin1String(name)).toString(); }
};

// One request over HTTP; a body goes as the given content type, `authorization` as that header.
Answer send(const QByteArray& verb, const QString& url, const QByteArray& body = {},
            const QByteArray& contentType = "application/json", const QString& authorization = {},
            const QList<std::pair<QByteArray, QByteArray>>& headers = {}) {
    // Each request gets a manager of its own, so no cookie or open connection carries over between
    // requests. It is declared before the reply and therefore outlives it.
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    // A request without a body carries no Content-Type, whatever the caller passed or left at the
    // default.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // The test is for null, not empty: a default QString leaves the header out altogether, which
    // is how the "no header" and "no client authentication" rows ask for a request without
    // credentials.
    if (!authorization.isNull())
        request.setRawHeader("Authorization", authorization.toLatin1());
    // These come last, and setRawHeader replaces a header of the same name, so a caller's extra
    // header wins over the ones set above.
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // sendCustomRequest takes the verb as data, so GET, POST and PATCH share this one path. The
    // caller owns the reply it returns, hence the unique_ptr.
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, verb, body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // isFinished() is asked first because a signal that has already fired would not come again and
    // the wait would run its full 10 s. A timeout gives the default Answer with status 0.
    if (!reply->isFinished() && !finished.wait(10000))
        return {};
    // A 4xx reply still carries its body, so the refusal tests can read the error object from the
    // same Answer as a success.
    return Answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  QJsonDocument::fromJson(reply->readAll()).object()};
}

// The compact form has no line breaks or indentation. Rows that need a malformed body write their
// bytes by hand instead of going through here.
QByteArray jsonText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class BackendCrmTest : public QObject {
    Q_OBJECT

private:
    // Declared before m_client, which is built from it: members are destroyed in reverse order, so
    // the client goes first while its backend still exists.
    std::unique_ptr<LocalBackend> m_backend;
    std::unique_ptr<BackendClient> m_client;
    // The user that connectThenSync connects to HubSpot. That test begins by checking that there
    // is no connection yet, so a test that runs earlier must connect a different user, as the
    // refusal test does with "crm-refuser".
    Caller m_me;

    crm::CrmIntegrationService::Stub& crm() { return m_client->crm(); }

    // GET of a URL; gives the HTTP status (0 when there is no answer).
    int get(const QString& url) {
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // The timeout gives 0, which matches neither the 200 nor the 400 that callers compare
        // with.
        if (!reply->isFinished() && !finished.wait(5000))
            return 0;
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // The HubSpot stand-in's address: the test's backend's HTTP port.
    QString m_origin;

    // The HTTP helpers build their addresses from this value, so changing m_origin points all of
    // them at another backend at once. expiredTokenIsRefused relies on that.
    QString origin() const { return m_origin; }
    QString callbackUri() const { return origin() + QStringLiteral("/crm/hubspot/callback"); }

    // A one-time code from a consent page: the page itself issues none; its Allow (a form sent
    // with POST) answers with the redirect that carries it, read off without following it.
    QString consentCode(const QString& path, const QString& clientId, const QString& redirectUri) {
        // The same fields serve twice: as the query of the consent page and as the body of the
        // Allow form, so both steps name the same client, redirect and state.
        QUrlQuery fields;
        fields.addQueryItem(QStringLiteral("client_id"), clientId);
        fields.addQueryItem(QStringLiteral("redirect_uri"),
                            QString::fromLatin1(QUrl::toPercentEncoding(redirectUri)));
        // The redirect that carries this state back is not followed here, so no callback compares
        // it with a state the backend handed out, and a fixed word will do.
        fields.addQueryItem(QStringLiteral("state"), QStringLiteral("any"));
        QUrl page(origin() + path);
        page.setQuery(fields);
        TestBrowser browser({});
        // The browser only loads the page and leaves the form alone. The Allow is posted by hand
        // below, because the test wants the redirect itself and not what lies behind it.
        browser.setAnswer(TestBrowser::Answer::Ignore);
        QSignalSpy idle(&browser, &TestBrowser::idle);
        // The spy exists before open(), so an early idle signal is not missed. The page must hold
        // a POST form aimed at its own path plus "/allow", and must not show a code yet. If any of
        // this fails the result is an empty string, which callers check for.
        if (!browser.open(page) || !idle.wait(5000) ||
            !browser.lastPage().contains(
                QStringLiteral("<form id=\"allow\" method=\"post\" action=\"") + path +
                QStringLiteral("/allow\"")) ||
            browser.lastPage().contains(QStringLiteral("code=")))
            return {};
        QNetworkAccessManager network;
        // Qt would otherwise follow the Location header to the callback, which would receive the
        // code in place of the test. With the manual policy the redirect reply stays the final one
        // and its header can be read.
        network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        QNetworkRequest request{QUrl(origin() + path + QStringLiteral("/allow"))};
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        std::unique_ptr<QNetworkReply> reply(
            network.post(request, fields.toString(QUrl::FullyEncoded).toLatin1()));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished() && !finished.wait(5000))
            return {};
        // Without a Location header this is an empty URL, the code comes out empty, and remember()
        // passes it on without storing it.
        const QUrl allowed(QString::fromLatin1(reply->rawHeader("Location")));
        return remember(
            QUrlQuery(allowed).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded));
    }

    // The client id here has to be the one grant() fills in by default, as a code belongs to the
    // client that asked for it.
    QString consentCode() {
        return consentCode(QStringLiteral("/hubspot/oauth/authorize"),
                           QStringLiteral("mavunt-local-crm"), callbackUri());
    }

    // A form to the token endpoint; the client's own id and secret unless the fields name them.
    Answer grant(QList<std::pair<QString, QString>> fields) {
        // The fields come in by value, so the defaults appended below do not reach the caller's
        // list. tokenGrants can therefore send the same list twice.
        QUrlQuery form;
        const auto named = [&fields](const char* key) {
            return std::any_of(fields.begin(), fields.end(),
                               [key](const auto& f) { return f.first == QLatin1String(key); });
        };
        // A default is added only when the caller has not named that field, so the form never
        // carries two. For the "wrong secret" row client_secret=nope stays as it is and only
        // client_id is appended.
        if (!named("client_id"))
            fields.append({QStringLiteral("client_id"), QStringLiteral("mavunt-local-crm")});
        if (!named("client_secret"))
            fields.append({QStringLiteral("client_secret"), kSecret});
        // A form reader takes a bare "+" as a space, and "&" would end the value. Percent-encoding
        // each value first keeps codes, tokens and addresses intact.
        for (const auto& [key, value] : fields)
            form.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        const Answer answer =
            send("POST", origin() + QStringLiteral("/oauth/v1/token"),
                 form.toString(QUrl::FullyEncoded).toLatin1(), "application/x-www-form-urlencoded");
        // Notes whatever tokens came back. A refusal has none, so these lines then add nothing to
        // the list.
        remember(answer.field("access_token"));
        remember(answer.field("refresh_token"));
        return answer;
    }

    // A fresh access token of the stand-in's, by the code grant.
    QString accessToken() {
        // Each call goes through a new consent, because a code works only once. A failure at any
        // step ends in an empty string, which callers check before they use the token.
        return grant({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                      {QStringLiteral("redirect_uri"), callbackUri()},
                      {QStringLiteral("code"), consentCode()}})
            .field("access_token");
    }

    Answer api(const QByteArray& verb, const QString& path, const QString& token,
               const QJsonObject& body = {}) {
        // An empty object is sent as no body at all, so this helper cannot send "{}". The "no
        // properties" row calls send() directly for that reason.
        return send(verb, origin() + path, body.isEmpty() ? QByteArray() : jsonText(body),
                    "application/json", QStringLiteral("Bearer ") + token);
    }

    // The stand-in's contact with that address, as a search finds it; empty when none.
    QJsonObject findContact(const QString& token, const QString& email,
                            const QStringList& properties = {}) {
        // The filter has to be on email: a search by company is answered with a validation error
        // in contactWritesRefused.
        const QJsonObject filter{{QStringLiteral("propertyName"), QStringLiteral("email")},
                                 {QStringLiteral("operator"), QStringLiteral("EQ")},
                                 {QStringLiteral("value"), email}};
        const Answer found =
            api("POST", QStringLiteral("/crm/v3/objects/contacts/search"), token,
                {{QStringLiteral("filterGroups"),
                  QJsonArray{QJsonObject{{QStringLiteral("filters"), QJsonArray{filter}}}}},
                 {QStringLiteral("properties"), QJsonArray::fromStringList(properties)}});
        // An answer without a results array, a refusal among them, also ends as an empty object.
        const QJsonArray results = found.body.value(QStringLiteral("results")).toArray();
        return results.isEmpty() ? QJsonObject() : results[0].toObject();
    }

    crm::GetHubSpotTokenResponse token(const Caller& who) {
        crm::GetHubSpotTokenRequest req;
        req.set_userid(who.uid.toStdString());
        crm::GetHubSpotTokenResponse res;
        m_client->as(who,
                     [&](grpc::ClientContext* c) { return crm().GetHubSpotToken(c, req, &res); });
        // The token the backend hands to the app counts as a secret too and joins the list that
        // the log is searched for.
        remember(text(res.accesstoken()));
        return res;
    }

    // Every code and token the test saw; none may show in the backend's log.
    QStringList m_secrets;
    // Made with the test object, before initTestCase gives the path to the backend. QTemporaryDir
    // deletes the directory and the log with it when the object goes away.
    QTemporaryDir m_logDir;

    QString remember(const QString& secret) {
        if (!secret.isEmpty())
            m_secrets.append(secret);
        return secret;
    }

    // The backend is told to write here and the last test reads from here, so both take the path
    // from this one place.
    QString logPath() const { return m_logDir.filePath(QStringLiteral("backend.log")); }

    // ---- Notion

    QString notionCallbackUri() const {
        // As with HubSpot, the consent and the grant must name the same address. A code sent with
        // another redirect_uri is refused as invalid_grant.
        return origin() + QStringLiteral("/oauth/notion/callback");
    }

    // Uses the same walk as HubSpot's: the page at this path is loaded, then its form is posted to
    // the path with "/allow" added.
    QString notionConsentCode() {
        return consentCode(QStringLiteral("/v1/oauth/authorize"), kNotionClientId,
                           notionCallbackUri());
    }

    // Joins id and secret with a colon and encodes the whole in base64, as HTTP Basic
    // authentication requires. For id "a" and secret "b" the text "a:b" becomes "Basic YTpi".
    static QString basic(const QString& clientId, const QString& secret) {
        return QStringLiteral("Basic ") +
               QString::fromLatin1((clientId + QLatin1Char(':') + secret).toUtf8().toBase64());
    }

    // The token endpoint with a JSON body, authenticated as `authorization` says.
    Answer notionGrant(const QJsonObject& body,
                       const QString& authorization = basic(kNotionClientId, kNotionSecret)) {
        // A null authorization passes through to send() and means no header, so a refusal row can
        // leave the client's identity out while the body stays valid.
        const Answer answer = send("POST", origin() + QStringLiteral("/v1/oauth/token"),
                                   jsonText(body), "application/json", authorization);
        remember(answer.field("access_token"));
        return answer;
    }

    // Builds only the body. The code in it is used up by the first grant that succeeds, so a
    // second successful grant needs a new consent.
    QJsonObject notionCodeGrant(const QString& code) {
        return {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                {QStringLiteral("code"), code},
                {QStringLiteral("redirect_uri"), notionCallbackUri()}};
    }

    // Each call is a consent of its own and so a bot of its own in the same workspace. The result
    // is empty when the consent or the grant failed.
    QString notionToken() {
        return notionGrant(notionCodeGrant(notionConsentCode())).field("access_token");
    }

    Answer createPage(const QString& token, const QByteArray& body,
                      const QByteArray& version = "2022-06-28") {
        // An empty version leaves the Notion-Version header out, which is what the "no version"
        // row needs. An unknown version is sent as given.
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (!version.isEmpty())
            headers.append({"Notion-Version", version});
        // A null token sends no Authorization header, while "made-up" goes out as "Bearer
        // made-up". Both are refused with 401, but they are different requests.
        return send("POST", origin() + QStringLiteral("/v1/pages"), body, "application/json",
                    token.isNull() ? QString() : QStringLiteral("Bearer ") + token, headers);
    }

    // A page's body: the title, and text blocks of the given types and texts.
    static QJsonObject pageBody(const QJsonObject& parent, const QString& title,
                                const QList<std::pair<QString, QString>>& blocks = {}) {
        // Notion's texts are lists of pieces. This wraps one plain string as a list with a single
        // piece, the same shape for titles and blocks.
        const auto rich = [](const QString& text) {
            return QJsonArray{QJsonObject{
                {QStringLiteral("type"), QStringLiteral("text")},
                {QStringLiteral("text"), QJsonObject{{QStringLiteral("content"), text}}}}};
        };
        QJsonArray children;
        for (const auto& [type, text] : blocks)
            children.append(
                QJsonObject{{QStringLiteral("object"), QStringLiteral("block")},
                            {QStringLiteral("type"), type},
                            {type, QJsonObject{{QStringLiteral("rich_text"), rich(text)}}}});
        // The outer "title" is the property's name and the inner one its value. With no blocks,
        // "children" is still sent, as an empty array.
        return {{QStringLiteral("parent"), parent},
                {QStringLiteral("properties"),
                 QJsonObject{{QStringLiteral("title"),
                              QJsonObject{{QStringLiteral("title"), rich(title)}}}}},
                {QStringLiteral("children"), children}};
    }

    static QJsonObject inWorkspace() {
        return {{QStringLiteral("type"), QStringLiteral("workspace")},
                {QStringLiteral("workspace"), true}};
    }

    // A page as the browser gets it: the HTTP status and the HTML.
    std::pair<int, QString> read(const QString& url) {
        // The page is loaded in the test browser without a token, as anyone holding the url would
        // open it. Status 0 with an empty text means it did not come to rest within 5 s.
        TestBrowser reader({});
        QSignalSpy idle(&reader, &TestBrowser::idle);
        if (!reader.open(QUrl(url)) || !idle.wait(5000))
            return {0, QString()};
        return {reader.lastStatus(), reader.lastPage()};
    }

private slots:
    // Qt Test runs this before the other slots and skips them if it fails, so they can use
    // m_backend, m_client and m_origin without checking them.
    void initTestCase() {
        QString error;
        LocalBackend::Options options;
        options.extraArguments = {QStringLiteral("--hubspot-client-secret"), kSecret,
                                  QStringLiteral("--notion-client-secret"), kNotionSecret};
        QVERIFY(m_logDir.isValid());
        // Set before start(), since the options are read when the backend is launched.
        options.logFile = logPath();
        m_backend = LocalBackend::start(options, &error);
        QVERIFY2(m_backend, qPrintable(error));
        // The port is known only once the backend runs, so the address cannot be a constant.
        m_origin = QStringLiteral("http://127.0.0.1:%1").arg(m_backend->httpPort());
        m_client = std::make_unique<BackendClient>(*m_backend);
        m_me = m_client->caller(QStringLiteral("crm-user"));
    }

    void requestsForAnotherUserAreRefused_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("named");
        QTest::addColumn<int>("code");
        // The name is the right one here, so only the missing sign-in can cause the refusal. The
        // next two rows turn that round: signed in, but with a wrong or an empty name.
        QTest::newRow("nobody") << false << "crm-user" << int(grpc::StatusCode::UNAUTHENTICATED);
        QTest::newRow("another user")
            << true << "victim" << int(grpc::StatusCode::PERMISSION_DENIED);
        // An empty user id is not read as "the caller". It is refused like somebody else's.
        QTest::newRow("no user named") << true << "" << int(grpc::StatusCode::PERMISSION_DENIED);
    }

    void requestsForAnotherUserAreRefused() {
        QFETCH(bool, signedIn);
        QFETCH(QString, named);
        QFETCH(int, code);
        // nullopt makes the call without a signed-in user.
        const std::optional<Caller> who = signedIn ? std::optional(m_me) : std::nullopt;
        const std::string user = named.toStdString();

        crm::GetHubSpotAuthUrlRequest url;
        url.set_userid(user);
        crm::GetHubSpotAuthUrlResponse urlRes;
        // The codes are compared as int because the data column holds them as int.
        QCOMPARE(
            int(m_client->as(who, [&](auto* c) { return crm().GetHubSpotAuthUrl(c, url, &urlRes); })
                    .error_code()),
            code);
        crm::GetHubSpotTokenRequest tokenReq;
        tokenReq.set_userid(user);
        crm::GetHubSpotTokenResponse tokenRes;
        QCOMPARE(
            int(m_client
                    ->as(who,
                         [&](auto* c) { return crm().GetHubSpotToken(c, tokenReq, &tokenRes); })
                    .error_code()),
            code);
        // The provider is a valid one, so the user is the only thing left to refuse.
        crm::GetPropertyPresetRequest preset;
        preset.set_userid(user);
        preset.set_provider("hubspot");
        crm::GetPropertyPresetResponse presetRes;
        QCOMPARE(
            int(m_client
                    ->as(who,
                         [&](auto* c) { return crm().GetPropertyPreset(c, preset, &presetRes); })
                    .error_code()),
            code);
        // The request has neither a token nor contacts, yet the same code is expected. The user
        // therefore has to be checked before the rest of the request is looked at.
        crm::SyncContactsToHubSpotRequest sync;
        sync.set_userid(user);
        crm::SyncContactsToHubSpotResponse syncRes;
        QCOMPARE(
            int(m_client
                    ->as(who,
                         [&](auto* c) { return crm().SyncContactsToHubSpot(c, sync, &syncRes); })
                    .error_code()),
            code);
    }

    // A refused consent connects nothing and tells the app so; a forged state is refused.
    void refusedOrForgedConsentConnectsNothing_data() {
        // The two rows end at different places: a denial still reaches the app, carrying an error,
        // while a forged state stops at the backend's callback.
        QTest::addColumn<bool>("forgeState");
        QTest::newRow("deny") << false;
        QTest::newRow("forged state") << true;
    }

    void refusedOrForgedConsentConnectsNothing() {
        QFETCH(bool, forgeState);
        // A user of its own keeps m_me unconnected for connectThenSync. Both rows can share it
        // because neither may leave a connection behind.
        const Caller who = m_client->caller(QStringLiteral("crm-refuser"));
        crm::GetHubSpotAuthUrlRequest urlReq;
        urlReq.set_userid(who.uid.toStdString());
        crm::GetHubSpotAuthUrlResponse url;
        QVERIFY(m_client->as(who, [&](auto* c) { return crm().GetHubSpotAuthUrl(c, urlReq, &url); })
                    .ok());
        QUrl page(QString::fromStdString(url.authorizationurl()));
        if (forgeState) {
            QUrlQuery query(page);
            // The real state has to go first. addQueryItem only appends, and with two items of the
            // same name a reader could pick the genuine one.
            query.removeAllQueryItems(QStringLiteral("state"));
            query.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
            page.setQuery(query);
        }
        TestBrowser browser({});
        // The forged request is allowed on the consent page, so nothing but the state can be the
        // reason it fails.
        browser.setAnswer(forgeState ? TestBrowser::Answer::Allow : TestBrowser::Answer::Deny);
        QSignalSpy idle(&browser, &TestBrowser::idle);
        QVERIFY(browser.open(page));
        QVERIFY(idle.wait(5000));
        if (forgeState) {
            // Nothing may be handed to the app, and the last page the browser saw is the 400.
            QVERIFY(browser.handedOff().isEmpty());
            QCOMPARE(browser.lastStatus(), 400);
        } else {
            // A denial is a regular answer: the app is opened once, with error=access_denied, so
            // it can stop waiting.
            QCOMPARE(browser.handedOff().size(), 1);
            QCOMPARE(
                QUrlQuery(browser.handedOff().constFirst()).queryItemValue(QStringLiteral("error")),
                QStringLiteral("access_denied"));
        }
        // Asked of the backend itself, since what the browser saw does not prove that no
        // connection was stored.
        QVERIFY(!token(who).isconnected());
    }

    // ---- The HubSpot stand-in over HTTP

    // The code grant gives HubSpot's token set, once; the refresh grant a new access token.
    void tokenGrants() {
        const QString code = consentCode();
        QVERIFY(!code.isEmpty());
        // Kept in a constant so that the second request below is the same as the first. Its
        // refusal can then only come from the code having been used.
        const QList<std::pair<QString, QString>> byCode{
            {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("redirect_uri"), callbackUri()},
            {QStringLiteral("code"), code}};
        const Answer tokens = grant(byCode);
        QCOMPARE(tokens.status, 200);
        QCOMPARE(tokens.field("token_type"), QStringLiteral("bearer"));
        QVERIFY(!tokens.field("access_token").isEmpty());
        QVERIFY(!tokens.field("refresh_token").isEmpty());
        // This is a JSON number, so field() would give an empty string for it.
        QCOMPARE(tokens.body.value(QStringLiteral("expires_in")).toInt(), 1800);
        const Answer again = grant(byCode);
        QCOMPARE(again.status, 400);
        QCOMPARE(again.field("status"), QStringLiteral("BAD_AUTH_CODE"));

        // A refresh needs no code and no redirect, only the refresh token and the client's
        // identity, which grant() adds.
        const Answer refreshed =
            grant({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                   {QStringLiteral("refresh_token"), tokens.field("refresh_token")}});
        QCOMPARE(refreshed.status, 200);
        // The access token changes but the refresh token stays the same, so a client may go on
        // using the one it stored.
        QVERIFY(refreshed.field("access_token") != tokens.field("access_token"));
        QCOMPARE(refreshed.field("refresh_token"), tokens.field("refresh_token"));
        // The earlier access token serves on until it expires.
        for (const QString& token : {tokens.field("access_token"), refreshed.field("access_token")})
            QCOMPARE(api("GET", QStringLiteral("/crm/v3/properties/contacts"), token).status, 200);
    }

    void tokenEndpointRefusals_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("status");
        // Each row names one field and the value to put in its place. The rest of the request
        // stays valid, so the expected status can only come from that field.
        QTest::newRow("wrong secret") << "client_secret"
                                      << "nope"
                                      << "BAD_CLIENT_ID";
        QTest::newRow("another client") << "client_id"
                                        << "other-app"
                                        << "BAD_CLIENT_ID";
        QTest::newRow("another redirect") << "redirect_uri"
                                          << "http://evil.example/cb"
                                          << "BAD_REDIRECT_URI";
        QTest::newRow("made-up code") << "code"
                                      << "made-up"
                                      << "BAD_AUTH_CODE";
        QTest::newRow("made-up refresh token") << "refresh_token"
                                               << "made-up"
                                               << "BAD_REFRESH_TOKEN";
        QTest::newRow("access token as refresh token") << "refresh_token"
                                                       << "<access>"
                                                       << "BAD_REFRESH_TOKEN";
        QTest::newRow("password grant") << "grant_type"
                                        << "password"
                                        << "BAD_GRANT_TYPE";
        // An empty key is the sign to send otherwise good fields as a JSON body.
        QTest::newRow("JSON instead of a form") << ""
                                                << ""
                                                << "BAD_REQUEST";
    }

    // Each refusal is HubSpot's error body: a 400 whose status names the fault.
    void tokenEndpointRefusals() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, status);
        QList<std::pair<QString, QString>> fields{
            {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("redirect_uri"), callbackUri()},
            {QStringLiteral("code"), consentCode()}};
        // The refresh rows need the other grant. The token itself is added further down, so
        // "made-up refresh token" ends as grant_type=refresh_token and refresh_token=made-up.
        if (key == QLatin1String("refresh_token"))
            fields = {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")}};
        if (value == QLatin1String("<access>"))
            value = accessToken();
        // Removing before appending makes the row's value replace the good one. For key "code" the
        // consent's code goes and code=made-up comes in, while grant_type and redirect_uri stay.
        // For client_secret nothing is removed, and grant() then sees the field named and adds no
        // default.
        fields.removeIf([&key](const auto& field) { return field.first == key; });
        if (!key.isEmpty())
            fields.append({key, value});
        Answer refused;
        if (key.isEmpty()) {
            QJsonObject json;
            for (const auto& [name, text] : fields)
                json.insert(name, text);
            // Sent directly because grant() can only send a form.
            refused = send("POST", origin() + QStringLiteral("/oauth/v1/token"), jsonText(json));
        } else {
            refused = grant(fields);
        }
        QCOMPARE(refused.status, 400);
        QCOMPARE(refused.field("status"), status);
        QVERIFY(!refused.field("message").isEmpty());
        QVERIFY(!refused.field("correlationId").isEmpty());
        // A refusal must not hand out a token along with its error.
        QVERIFY(!refused.body.contains(QStringLiteral("access_token")));
    }

    void bearerRules_data() {
        QTest::addColumn<QString>("authorization");
        QTest::addColumn<int>("status");
        QTest::newRow("no header") << QString() << 401;
        QTest::newRow("made-up token") << "Bearer made-up" << 401;
        // The token is live and only the scheme is wrong, so this row shows that the word before
        // the token is checked as well.
        QTest::newRow("another scheme") << "Basic <access>" << 401;
        QTest::newRow("refresh token") << "Bearer <refresh>" << 401;
        QTest::newRow("access token") << "Bearer <access>" << 200;
    }

    // Every contact endpoint wants a live access token as a bearer.
    void bearerRules() {
        QFETCH(QString, authorization);
        QFETCH(int, status);
        const Answer tokens =
            grant({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                   {QStringLiteral("redirect_uri"), callbackUri()},
                   {QStringLiteral("code"), consentCode()}});
        QCOMPARE(tokens.status, 200);
        // Only the rows that hold a placeholder change here. The made-up token and the missing
        // header go out as they are.
        authorization.replace(QStringLiteral("<access>"), tokens.field("access_token"));
        authorization.replace(QStringLiteral("<refresh>"), tokens.field("refresh_token"));
        // No test here creates this address. A search that finds nothing still answers 200, so the
        // status depends on the token alone.
        const QJsonObject search{
            {QStringLiteral("filterGroups"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("filters"),
                  QJsonArray{QJsonObject{{QStringLiteral("propertyName"), QStringLiteral("email")},
                                         {QStringLiteral("operator"), QStringLiteral("EQ")},
                                         {QStringLiteral("value"), QStringLiteral("a@b.co")}}}}}}}};
        // One reading and one searching endpoint, each called with the same header, so the rule is
        // shown for GET and for POST.
        for (const auto& [verb, path, body] :
             {std::tuple{QByteArray("GET"), QStringLiteral("/crm/v3/properties/contacts"),
                         QByteArray()},
              std::tuple{QByteArray("POST"), QStringLiteral("/crm/v3/objects/contacts/search"),
                         jsonText(search)}}) {
            const Answer answer =
                send(verb, origin() + path, body, "application/json", authorization);
            QCOMPARE(answer.status, status);
            if (status == 401)
                QCOMPARE(answer.field("category"), QStringLiteral("INVALID_AUTHENTICATION"));
        }
    }

    // An access token past its lifetime is refused as expired (a backend whose tokens last 1 s).
    void expiredTokenIsRefused() {
        // A second backend is started for this, so the short lifetime does not affect the tokens
        // of the other tests.
        LocalBackend::Options options;
        options.extraArguments = {QStringLiteral("--hubspot-client-secret"), kSecret,
                                  QStringLiteral("--hubspot-token-ttl"), QStringLiteral("1")};
        QString error;
        const auto shortLived = LocalBackend::start(options, &error);
        QVERIFY2(shortLived, qPrintable(error));
        // exchange() puts the new address in place and returns the old one for later. From here
        // the consent, the grant and the API call all speak to the short-lived backend.
        const QString ours = std::exchange(
            m_origin, QStringLiteral("http://127.0.0.1:%1").arg(shortLived->httpPort()));
        const QString token = accessToken();
        QVERIFY(!token.isEmpty());
        Answer answer;
        // Asks again until the answer is no longer 200, for at most 20 s, as a 1 s token may still
        // be good on the first try. A request without an answer (status 0) also ends the wait, and
        // the check for 401 then catches it.
        const bool refused = QTest::qWaitFor(
            [&] {
                answer = api("GET", QStringLiteral("/crm/v3/properties/contacts"), token);
                return answer.status != 200;
            },
            20000);
        // Put back before the checks below: a failing QVERIFY leaves the function at once, and the
        // later tests would go on speaking to a backend that is gone.
        m_origin = ours;
        QVERIFY(refused);
        QCOMPARE(answer.status, 401);
        QCOMPARE(answer.field("category"), QStringLiteral("EXPIRED_AUTHENTICATION"));
    }

    // Create, search and update keep one contact per address, in any letter case.
    void contactRoundTrip() {
        const QString token = accessToken();
        QVERIFY(!token.isEmpty());
        const QString contacts = QStringLiteral("/crm/v3/objects/contacts");
        const auto properties = [](const QJsonObject& contact) {
            return contact.value(QStringLiteral("properties")).toObject();
        };
        // The address is in mixed case on purpose. The steps below use it in lower and upper case
        // and must meet this same contact.
        const Answer created =
            api("POST", contacts, token,
                {{QStringLiteral("properties"),
                  QJsonObject{{QStringLiteral("email"), QStringLiteral("Round@Example.com")},
                              {QStringLiteral("firstname"), QStringLiteral("Ro")},
                              {QStringLiteral("company"), QStringLiteral("Acme")}}}});
        QCOMPARE(created.status, 201);
        const QString id = created.field("id");
        QVERIFY(!id.isEmpty());
        QCOMPARE(properties(created.body).value(QStringLiteral("firstname")).toString(),
                 QStringLiteral("Ro"));
        const Answer twice =
            api("POST", contacts, token,
                {{QStringLiteral("properties"),
                  QJsonObject{{QStringLiteral("email"), QStringLiteral("round@example.com")}}}});
        QCOMPARE(twice.status, 409);
        QCOMPARE(twice.field("category"), QStringLiteral("CONFLICT"));
        // The conflict message ends with the id of the contact that already exists, so a client
        // can go on to update that one.
        QVERIFY(twice.field("message").endsWith(id));

        // Company is asked for by name in the search. What comes back shows that the create stored
        // it.
        QJsonObject found =
            findContact(token, QStringLiteral("ROUND@example.com"), {QStringLiteral("company")});
        QCOMPARE(found.value(QStringLiteral("id")).toString(), id);
        QCOMPARE(properties(found).value(QStringLiteral("company")).toString(),
                 QStringLiteral("Acme"));
        // Only jobtitle is sent. The company checked further down must survive, so an update
        // changes the properties it names and leaves the others.
        const Answer updated =
            api("PATCH", contacts + QLatin1Char('/') + id, token,
                {{QStringLiteral("properties"),
                  QJsonObject{{QStringLiteral("jobtitle"), QStringLiteral("CTO")}}}});
        QCOMPARE(updated.status, 200);
        found = findContact(token, QStringLiteral("round@example.com"),
                            {QStringLiteral("company"), QStringLiteral("jobtitle")});
        QCOMPARE(found.value(QStringLiteral("id")).toString(), id);
        QCOMPARE(properties(found).value(QStringLiteral("jobtitle")).toString(),
                 QStringLiteral("CTO"));
        QCOMPARE(properties(found).value(QStringLiteral("company")).toString(),
                 QStringLiteral("Acme"));
        QVERIFY(findContact(token, QStringLiteral("nobody@example.com")).isEmpty());
    }

    void contactWritesRefused_data() {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("category");
        const QString contacts = QStringLiteral("/crm/v3/objects/contacts");
        // A valid address stands beside the property that is not known, so the unknown name alone
        // makes the write fail.
        QTest::newRow("unknown property")
            << QByteArray("POST") << contacts
            << QByteArray(R"({"properties":{"email":"p@example.com","shoe_size":"42"}})") << 400
            << "VALIDATION_ERROR";
        QTest::newRow("invalid address")
            << QByteArray("POST") << contacts
            << QByteArray(R"({"properties":{"email":"not an address"}})") << 400
            << "VALIDATION_ERROR";
        QTest::newRow("no properties")
            << QByteArray("POST") << contacts << QByteArray("{}") << 400 << "VALIDATION_ERROR";
        QTest::newRow("not JSON") << QByteArray("POST") << contacts << QByteArray("nope") << 400
                                  << "VALIDATION_ERROR";
        QTest::newRow("unknown contact")
            << QByteArray("PATCH") << contacts + QStringLiteral("/999999")
            << QByteArray(R"({"properties":{"firstname":"X"}})") << 404 << "OBJECT_NOT_FOUND";
        // "%2F" is an encoded slash, so the last part of the path decodes to "../101". It must be
        // taken as an id nobody has, and not lead to another contact.
        QTest::newRow("a path for an id")
            << QByteArray("PATCH") << contacts + QStringLiteral("/..%2F101")
            << QByteArray(R"({"properties":{"firstname":"X"}})") << 404 << "OBJECT_NOT_FOUND";
        // The two raw strings are joined by the compiler into one well-formed JSON text. The
        // property searched by is the reason for the refusal, not the syntax.
        QTest::newRow("search by another property")
            << QByteArray("POST") << contacts + QStringLiteral("/search")
            << QByteArray(R"({"filterGroups":[{"filters":[{"propertyName":"company",)"
                          R"("operator":"EQ","value":"Acme"}]}]})")
            << 400 << "VALIDATION_ERROR";
    }

    void contactWritesRefused() {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, category);
        // A live token, so that each refusal concerns the content and does not end earlier as a
        // 401.
        const QString token = accessToken();
        QVERIFY(!token.isEmpty());
        // The body goes out byte for byte through send(), because api() takes only JSON objects
        // and drops empty ones.
        const Answer answer = send(verb, origin() + path, body, "application/json",
                                   QStringLiteral("Bearer ") + token);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.field("status"), QStringLiteral("error"));
        QCOMPARE(answer.field("category"), category);
    }

    void connectThenSync() {
        // The starting point: no earlier test may have connected this user, or the change to
        // connected further down would prove nothing.
        QVERIFY(!token(m_me).isconnected());

        crm::GetHubSpotAuthUrlRequest urlReq;
        urlReq.set_userid(m_me.uid.toStdString());
        crm::GetHubSpotAuthUrlResponse url;
        QVERIFY(
            m_client->as(m_me, [&](auto* c) { return crm().GetHubSpotAuthUrl(c, urlReq, &url); })
                .ok());
        const QString page = QString::fromStdString(url.authorizationurl());
        QVERIFY(page.startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(m_backend->httpPort())));
        // The consent page in HubSpot's form; only the registered client and callback get one.
        const QUrlQuery asked{QUrl(page)};
        QCOMPARE(asked.queryItemValue(QStringLiteral("client_id")),
                 QStringLiteral("mavunt-local-crm"));
        QVERIFY(!asked.queryItemValue(QStringLiteral("scope")).isEmpty());
        // The state given apart in the response is the one inside the URL, so the app can compare
        // it with what the browser brings back.
        QCOMPARE(asked.queryItemValue(QStringLiteral("state")),
                 QString::fromStdString(url.state()));
        // A copy of the real page with only the redirect exchanged. Client, scope and state stay
        // good, so the 400 is about the address the code would be sent to.
        QUrl forged(page);
        QUrlQuery forgedQuery(asked);
        forgedQuery.removeAllQueryItems(QStringLiteral("redirect_uri"));
        forgedQuery.addQueryItem(QStringLiteral("redirect_uri"),
                                 QStringLiteral("http://evil.example/cb"));
        forged.setQuery(forgedQuery);
        QCOMPARE(get(forged.toString()), 400);
        // Loading the page does not use up the request: the browser opens the same URL next and
        // completes it.
        QCOMPARE(get(page), 200);

        // No answer is set here, unlike in the refusal test. The browser's default carries the
        // consent through to the callback.
        TestBrowser browser({});
        QSignalSpy idle(&browser, &TestBrowser::idle);
        QVERIFY(browser.open(QUrl(page)));
        QVERIFY(idle.wait(5000));
        // The browser comes back to the app with the state alone: no code, no token.
        QCOMPARE(browser.handedOff().size(), 1);
        const QUrl back = browser.handedOff().constFirst();
        QCOMPARE(back.toString(QUrl::RemoveQuery), QStringLiteral("mavunt://hubspot/oauth"));
        // One item in all, so the check fails if a code or token ever travels beside the state.
        QCOMPARE(QUrlQuery(back).queryItems().size(), 1);
        QCOMPARE(QUrlQuery(back).queryItemValue(QStringLiteral("state")),
                 QString::fromStdString(url.state()));
        // The callback works once.
        const QUrl callback = browser.visited().last();
        QVERIFY(callback.path().endsWith(QLatin1String("/crm/hubspot/callback")));
        QCOMPARE(get(callback.toString()), 400);

        const auto connected = token(m_me);
        QVERIFY(connected.success());
        QVERIFY(connected.isconnected());
        QVERIFY(!connected.accesstoken().empty());
        // Both sides are in seconds since the epoch, so a value given in milliseconds or as a
        // duration would not be caught as wrong unless it fell below the current time.
        QVERIFY(connected.expiresat() > QDateTime::currentSecsSinceEpoch());
        // An earlier token stays good while it lasts; somebody else's token is not the caller's.
        const auto second = token(m_me);
        QVERIFY(second.accesstoken() != connected.accesstoken());

        crm::GetUserDefinedPropertiesRequest props;
        // This is the first of the two tokens, used after the second was issued. It shows that
        // issuing a new one does not end the old one.
        props.set_accesstoken(connected.accesstoken());
        crm::GetUserDefinedPropertiesResponse properties;
        QVERIFY(
            m_client
                ->as(m_me,
                     [&](auto* c) { return crm().GetUserDefinedProperties(c, props, &properties); })
                .ok());
        QVERIFY(properties.success());
        QVERIFY(properties.properties_size() > 5);
        // The same token from a different signed-in user: the call itself returns OK, and the
        // refusal shows as success=false with a message.
        const Caller other = m_client->caller(QStringLiteral("crm-other"));
        QVERIFY(
            m_client
                ->as(other,
                     [&](auto* c) { return crm().GetUserDefinedProperties(c, props, &properties); })
                .ok());
        QVERIFY(!properties.success());
        QVERIFY(!properties.errormessage().empty());

        crm::SavePropertyPresetRequest save;
        save.set_userid(m_me.uid.toStdString());
        save.set_provider("hubspot");
        auto* mapping = save.add_mappings();
        // The spaces are deliberate. The preset is expected to come back as "first_name", so the
        // name is trimmed on the way.
        mapping->set_appfield(" first_name ");
        mapping->set_crmfield("firstname");
        crm::SavePropertyPresetResponse saved;
        QVERIFY(
            m_client->as(m_me, [&](auto* c) { return crm().SavePropertyPreset(c, save, &saved); })
                .ok());
        QVERIFY(saved.success());
        crm::GetPropertyPresetRequest presetReq;
        presetReq.set_userid(m_me.uid.toStdString());
        presetReq.set_provider("hubspot");
        crm::GetPropertyPresetResponse preset;
        QVERIFY(
            m_client
                ->as(m_me, [&](auto* c) { return crm().GetPropertyPreset(c, presetReq, &preset); })
                .ok());
        QCOMPARE(preset.mappings_size(), 1);
        QCOMPARE(preset.mappings(0).appfield(), std::string("first_name"));

        crm::SyncContactsToHubSpotRequest sync;
        sync.set_userid(m_me.uid.toStdString());
        sync.set_accesstoken(connected.accesstoken());
        sync.set_meetingid("m-1");
        auto* good = sync.add_contacts();
        good->set_email("lead@example.com");
        (*good->mutable_properties())["firstname"] = "Lea";
        // One bad address beside a good one. The call succeeds as a whole and counts 1 synced and
        // 1 failed, with results in the order of the contacts.
        sync.add_contacts()->set_email("not an address");
        crm::SyncContactsToHubSpotResponse synced;
        QVERIFY(
            m_client
                ->as(m_me, [&](auto* c) { return crm().SyncContactsToHubSpot(c, sync, &synced); })
                .ok());
        QVERIFY(synced.success());
        QCOMPARE(synced.syncedcount(), 1);
        QCOMPARE(synced.failedcount(), 1);
        QVERIFY(synced.results(0).creatednewcontact());
        QVERIFY(!synced.results(1).success());
        QVERIFY(
            m_client
                ->as(m_me, [&](auto* c) { return crm().SyncContactsToHubSpot(c, sync, &synced); })
                .ok());
        QVERIFY(!synced.results(0).creatednewcontact()); // the same contact, updated
        // The stand-in holds the contact the sync wrote, under the id the sync gave.
        const QJsonObject stored =
            findContact(QString::fromStdString(connected.accesstoken()),
                        QStringLiteral("lead@example.com"), {QStringLiteral("firstname")});
        QCOMPARE(stored.value(QStringLiteral("id")).toString(),
                 QString::fromStdString(synced.results(0).hubspotcontactid()));
        QCOMPARE(stored.value(QStringLiteral("properties"))
                     .toObject()
                     .value(QStringLiteral("firstname"))
                     .toString(),
                 QStringLiteral("Lea"));
        // A property the account does not have fails that contact with HubSpot's words.
        (*sync.mutable_contacts(0)->mutable_properties())["shoe_size"] = "42";
        QVERIFY(
            m_client
                ->as(m_me, [&](auto* c) { return crm().SyncContactsToHubSpot(c, sync, &synced); })
                .ok());
        // A failing contact does not fail the call. success stays true and the error stands in
        // that contact's result.
        QVERIFY(synced.success());
        QVERIFY(!synced.results(0).success());
        QVERIFY(QString::fromStdString(synced.results(0).errormessage()).contains("shoe_size"));

        // Here the token is at fault, not a contact, so the whole response reports success=false
        // while the RPC still returns OK.
        sync.set_accesstoken("made-up");
        QVERIFY(
            m_client
                ->as(m_me, [&](auto* c) { return crm().SyncContactsToHubSpot(c, sync, &synced); })
                .ok());
        QVERIFY(!synced.success());
    }

    // ---- The Notion stand-in over HTTP

    // The code grant gives Notion's token answer, once.
    void notionTokenGrant() {
        const QString code = notionConsentCode();
        QVERIFY(!code.isEmpty());
        const Answer tokens = notionGrant(notionCodeGrant(code));
        QCOMPARE(tokens.status, 200);
        QVERIFY(!tokens.field("access_token").isEmpty());
        QCOMPARE(tokens.field("token_type"), QStringLiteral("bearer"));
        // The ids are only checked for being there. Their equality or difference between two
        // consents is tested at the end.
        QVERIFY(!tokens.field("bot_id").isEmpty());
        QVERIFY(!tokens.field("workspace_id").isEmpty());
        QCOMPARE(tokens.field("workspace_name"), QStringLiteral("Local workspace"));
        QCOMPARE(tokens.body.value(QStringLiteral("owner"))
                     .toObject()
                     .value(QStringLiteral("type"))
                     .toString(),
                 QStringLiteral("user"));
        // Only the presence of these keys is checked, because they may hold null and field() could
        // not tell that from a missing key.
        for (const char* key : {"workspace_icon", "duplicated_template_id"})
            QVERIFY2(tokens.body.contains(QLatin1String(key)), key);
        const Answer again = notionGrant(notionCodeGrant(code));
        QCOMPARE(again.status, 400);
        QCOMPARE(again.field("error"), QStringLiteral("invalid_grant"));
        // Every consent is the same workspace, through a bot of its own.
        const Answer other = notionGrant(notionCodeGrant(notionConsentCode()));
        // Same workspace but another bot, so code that stores a connection must not take the bot
        // id for the id of the workspace.
        QCOMPARE(other.field("workspace_id"), tokens.field("workspace_id"));
        QVERIFY(other.field("bot_id") != tokens.field("bot_id"));
    }

    void notionTokenRefusals_data() {
        QTest::addColumn<QString>("authorization");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The correct header, used by the rows that change the body, so those get past client
        // authentication and fail on the field they name.
        const QString right = basic(kNotionClientId, kNotionSecret);
        QTest::newRow("no client authentication") << QString() << ""
                                                  << "" << 401 << "invalid_client";
        QTest::newRow("wrong secret") << basic(kNotionClientId, QStringLiteral("nope")) << ""
                                      << "" << 401 << "invalid_client";
        // The secret is right but belongs to another id, so the pair has to be checked together.
        QTest::newRow("another client") << basic(QStringLiteral("other-app"), kNotionSecret) << ""
                                        << "" << 401 << "invalid_client";
        QTest::newRow("bearer instead of basic") << QStringLiteral("Bearer ") + kNotionSecret << ""
                                                 << "" << 401 << "invalid_client";
        QTest::newRow("another redirect") << right << "redirect_uri"
                                          << "http://evil.example/cb" << 400 << "invalid_grant";
        QTest::newRow("made-up code") << right << "code"
                                      << "made-up" << 400 << "invalid_grant";
        QTest::newRow("refresh grant") << right << "grant_type"
                                       << "refresh_token" << 400 << "unsupported_grant_type";
        // "<form>" is a marker the test looks for, not a field under test. It switches the request
        // to form encoding.
        QTest::newRow("a form instead of JSON") << right << "<form>"
                                                << "" << 400 << "invalid_request";
    }

    // Each refusal is an OAuth error body; a refusal before the code was looked at leaves the
    // code good for the right request.
    void notionTokenRefusals() {
        QFETCH(QString, authorization);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QString code = notionConsentCode();
        QJsonObject body = notionCodeGrant(code);
        // insert() replaces a value that stands under the same key: the row for "code" puts
        // made-up where the consent's code was and leaves the other two fields. The authentication
        // rows have an empty key and keep the body whole.
        if (!key.isEmpty())
            body.insert(key, value);
        Answer refused;
        if (key == QLatin1String("<form>")) {
            QUrlQuery form;
            for (auto it = body.begin(); it != body.end(); ++it)
                form.addQueryItem(
                    it.key(), QString::fromLatin1(QUrl::toPercentEncoding(it.value().toString())));
            // The correct Basic header goes along, so the encoding of the body is the only thing
            // wrong.
            refused = send("POST", origin() + QStringLiteral("/v1/oauth/token"),
                           form.toString(QUrl::FullyEncoded).toLatin1(),
                           "application/x-www-form-urlencoded", authorization);
        } else {
            refused = notionGrant(body, authorization);
        }
        QCOMPARE(refused.status, status);
        QCOMPARE(refused.field("error"), error);
        QVERIFY(!refused.field("error_description").isEmpty());
        QVERIFY(!refused.body.contains(QStringLiteral("access_token")));
        // Left out for the "code" row, which never sent the real code, so a retry would say
        // nothing about whether a refusal uses it up.
        if (key != QLatin1String("code"))
            QCOMPARE(notionGrant(notionCodeGrant(code)).status, 200);
    }

    void notionPageRefusals_data() {
        QTest::addColumn<QString>("token"); // "<token>": a live one
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        const QByteArray good = jsonText(pageBody(inWorkspace(), QStringLiteral("Plan")));
        // Starts from a good page and replaces one top-level key, so each row that uses it is
        // wrong in one place.
        const auto with = [](const QString& key, const QJsonValue& value) {
            QJsonObject body = pageBody(inWorkspace(), QStringLiteral("Plan"));
            body.insert(key, value);
            return jsonText(body);
        };
        QJsonArray tooMany;
        // 101 blocks are one more than the 100 children Notion takes in a request. Parent and
        // title stay empty, as only the one child of each body is kept.
        for (int i = 0; i < 101; ++i)
            tooMany.append(pageBody({}, {}, {{QStringLiteral("paragraph"), QStringLiteral("x")}})
                               .value(QStringLiteral("children"))
                               .toArray()
                               .first());
        // The null token sends no header at all, which differs from the made-up token of the next
        // row although both give 401.
        QTest::newRow("no token") << QString() << QByteArray("2022-06-28") << good << 401
                                  << "unauthorized";
        QTest::newRow("made-up token")
            << "made-up" << QByteArray("2022-06-28") << good << 401 << "unauthorized";
        QTest::newRow("no version")
            << "<token>" << QByteArray() << good << 400 << "missing_version";
        // An unknown version gets the same code as a missing one, so a client cannot tell the two
        // apart by the code.
        QTest::newRow("unknown version")
            << "<token>" << QByteArray("1999-01-01") << good << 400 << "missing_version";
        QTest::newRow("not JSON") << "<token>" << QByteArray("2022-06-28") << QByteArray("{parent")
                                  << 400 << "invalid_json";
        QTest::newRow("no parent")
            << "<token>" << QByteArray("2022-06-28")
            << with(QStringLiteral("parent"), QJsonObject()) << 400 << "validation_error";
        QTest::newRow("a database parent")
            << "<token>" << QByteArray("2022-06-28")
            << with(QStringLiteral("parent"),
                    QJsonObject{{QStringLiteral("database_id"), QStringLiteral("d1")}})
            << 404 << "object_not_found";
        QTest::newRow("an unknown page parent")
            << "<token>" << QByteArray("2022-06-28")
            << with(QStringLiteral("parent"),
                    QJsonObject{{QStringLiteral("page_id"),
                                 QStringLiteral("00000000-0000-0000-0000-000000000000")}})
            << 404 << "object_not_found";
        QTest::newRow("a property a page has not")
            << "<token>" << QByteArray("2022-06-28")
            << with(QStringLiteral("properties"),
                    QJsonObject{{QStringLiteral("Status"), QJsonObject()}})
            << 400 << "validation_error";
        // 2001 characters are one over the limit. They stand in the title, so the limit on text
        // holds there as well as in blocks.
        QTest::newRow("a text over 2000 characters")
            << "<token>" << QByteArray("2022-06-28")
            << jsonText(pageBody(inWorkspace(), QString(2001, QLatin1Char('a')))) << 400
            << "validation_error";
        QTest::newRow("101 blocks")
            << "<token>" << QByteArray("2022-06-28") << with(QStringLiteral("children"), tooMany)
            << 400 << "validation_error";
        // The block is shaped like the good ones and only its type is wrong.
        QTest::newRow("an unknown block")
            << "<token>" << QByteArray("2022-06-28")
            << jsonText(pageBody(inWorkspace(), QStringLiteral("Plan"),
                                 {{QStringLiteral("image"), QStringLiteral("x")}}))
            << 400 << "validation_error";
    }

    // Each refusal is Notion's error object.
    void notionPageRefusals() {
        QFETCH(QString, token);
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        if (token == QLatin1String("<token>"))
            token = notionToken();
        const Answer refused = createPage(token, body, version);
        QCOMPARE(refused.status, status);
        QCOMPARE(refused.field("object"), QStringLiteral("error"));
        // Notion's error object repeats the HTTP status as a number, so it is read from the body
        // with toInt().
        QCOMPARE(refused.body.value(QStringLiteral("status")).toInt(), status);
        QCOMPARE(refused.field("code"), code);
        QVERIFY(!refused.field("message").isEmpty());
    }

    // A made page answers as Notion's page object; its url shows it, every text escaped; a page
    // may stand under it.
    void notionPageIsReadable() {
        const QString token = notionToken();
        QVERIFY(!token.isEmpty());
        // Markup in the title as well as in a block below, since a page could escape the one and
        // forget the other.
        const QString title = QStringLiteral("Plan <b>&</b> more");
        const Answer made = createPage(
            token, jsonText(pageBody(inWorkspace(), title,
                                     {{QStringLiteral("heading_2"), QStringLiteral("Agenda")},
                                      {QStringLiteral("paragraph"), QStringLiteral("a < b")},
                                      {QStringLiteral("bulleted_list_item"),
                                       QStringLiteral("<script>x</script>")}})));
        QCOMPARE(made.status, 200);
        QCOMPARE(made.field("object"), QStringLiteral("page"));
        const QString id = made.field("id");
        // The id has the usual dashed form with groups of 8, 4, 4, 4 and 12 lower-case hex digits,
        // 36 characters with the dashes.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"))
                    .match(id)
                    .hasMatch());
        // The API answer gives the title as it was sent. Escaping belongs to the HTML page alone,
        // and doing it here too would show the entities to a reader.
        QCOMPARE(made.body.value(QStringLiteral("properties"))
                     .toObject()
                     .value(QStringLiteral("title"))
                     .toObject()
                     .value(QStringLiteral("title"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("plain_text"))
                     .toString(),
                 title);
        const QString url = made.field("url");
        // The address uses the id without dashes, 32 characters in place of 36. The copy is needed
        // because remove() changes the string it is called on and id is const.
        QCOMPARE(url, origin() + QStringLiteral("/notion/pages/") + QString(id).remove('-'));
        const auto [status, html] = read(url);
        QCOMPARE(status, 200);
        // Each text is searched for in its escaped form, which proves both that it is shown and
        // that it is shown as text.
        for (const char* shown : {"Plan &lt;b&gt;&amp;&lt;/b&gt; more", "Agenda", "a &lt; b",
                                  "&lt;script&gt;x&lt;/script&gt;"})
            QVERIFY2(html.contains(QLatin1String(shown)), shown);
        // No raw tag may appear anywhere, so the page's own template must not use <script> or <b>
        // either.
        QVERIFY(!html.contains(QLatin1String("<script>")));
        QVERIFY(!html.contains(QLatin1String("<b>")));

        // The parent is named by the dashed id from the API answer, not by the shortened form in
        // the url.
        const Answer child =
            createPage(token, jsonText(pageBody(QJsonObject{{QStringLiteral("page_id"), id}},
                                                QStringLiteral("Notes"))));
        QCOMPARE(child.status, 200);
        QCOMPARE(child.body.value(QStringLiteral("parent"))
                     .toObject()
                     .value(QStringLiteral("page_id"))
                     .toString(),
                 id);
        QCOMPARE(
            read(origin() + QStringLiteral("/notion/pages/") + QString(32, QLatin1Char('0'))).first,
            404);
    }

    // ---- The backend's exchange and upload, through the stand-in

    // Only a participant uploads a meeting, and only once Notion is connected: the consent's
    // code, once, gives the backend the token (the app sees the workspace, never the token); each
    // upload then makes a page that opens with the meeting's title.
    void notionConnectThenUpload() {
        // A user apart from the HubSpot ones, not connected to Notion when the test begins.
        const Caller me = m_client->caller(QStringLiteral("notion-user"));
        CreateMeetingRequest create;
        // The caller is one participant. The second is named by an address behind "em:", and the
        // uploaded page must show that address.
        create.add_participantids("notion-user");
        create.add_participantids("em:dan@example.com");
        *create.mutable_startat() = google::protobuf::Timestamp();
        CreateMeetingResponse created;
        QVERIFY(
            m_client
                ->as(me,
                     [&](auto* c) { return m_client->api().CreateMeeting(c, create, &created); })
                .ok());
        const QString meetingId = text(created.meeting().id());
        QVERIFY(!meetingId.isEmpty());
        // The title is written straight into the stored meeting. Merge adds it and keeps the
        // fields CreateMeeting wrote, among them the participants the upload needs.
        QVERIFY(
            m_backend->control()
                .writeDocument(QStringLiteral("meeting/") + meetingId, cloud::WriteMode::Merge,
                               {{QStringLiteral("title"), QStringLiteral("Q3 <plan> & budget")}})
                .ok());

        UploadMeetingToNotionRequest upload;
        upload.set_meetingid(meetingId.toStdString());
        UploadMeetingToNotionResponse uploaded;
        // The response is shared between the calls and cleared before each one, so a check cannot
        // read a value left by the call before. The result tells only whether the RPC went
        // through; success is a field of the response.
        const auto uploadAs = [&](const Caller& who) {
            uploaded.Clear();
            return m_client
                ->as(who,
                     [&](auto* c) {
                         return m_client->api().UploadMeetingToNotion(c, upload, &uploaded);
                     })
                .ok();
        };
        // Not being connected is no RPC error. The call returns OK and asks the app to start the
        // connection.
        QVERIFY(uploadAs(me));
        QVERIFY(uploaded.shouldconnectnotion());
        QVERIFY(!uploaded.success());

        NotionExchangeCodeForTokenRequest exchange;
        NotionExchangeCodeForTokenResponse exchanged;
        // Gives the status code and not just ok(), because the two kinds of refusal differ: a bad
        // code returns OK with success=false, a foreign user id PERMISSION_DENIED.
        const auto exchangeAs = [&](const Caller& who) {
            exchanged.Clear();
            return m_client
                ->as(who,
                     [&](auto* c) {
                         return m_client->api().NotionExchangeCodeForToken(c, exchange, &exchanged);
                     })
                .error_code();
        };
        QCOMPARE(exchangeAs(me), grpc::StatusCode::OK);
        QVERIFY(!exchanged.success()); // no code
        exchange.set_code("made-up");
        QCOMPARE(exchangeAs(me), grpc::StatusCode::OK);
        QVERIFY(!exchanged.success());
        QCOMPARE(text(exchanged.errormessage()), QStringLiteral("Invalid code."));

        // Notion's consent page in its public form; the product's page forwards its answer (code
        // and state) to the app.
        QUrl authorize(origin() + QStringLiteral("/v1/oauth/authorize"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("client_id"), kNotionClientId);
        query.addQueryItem(QStringLiteral("redirect_uri"), notionCallbackUri());
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("owner"), QStringLiteral("user"));
        query.addQueryItem(QStringLiteral("state"), QStringLiteral("st-1"));
        authorize.setQuery(query);
        TestBrowser browser({});
        QSignalSpy idle(&browser, &TestBrowser::idle);
        QVERIFY(browser.open(authorize));
        QVERIFY(idle.wait(5000));
        QCOMPARE(browser.handedOff().size(), 1);
        // Unlike the HubSpot flow, the code itself reaches the app here, and the app passes it on
        // in the exchange call.
        const QUrl back = browser.handedOff().constFirst();
        QCOMPARE(back.toString(QUrl::RemoveQuery), QStringLiteral("mavunt://notion/oauth"));
        QCOMPARE(QUrlQuery(back).queryItemValue(QStringLiteral("state")), QStringLiteral("st-1"));
        // This code did not come through consentCode(), so it has to be noted by hand for the
        // search of the log.
        exchange.set_code(
            remember(QUrlQuery(back).queryItemValue(QStringLiteral("code"))).toStdString());
        // Tried with the real code before it is used. The exchange two lines further on succeeds
        // with the same code, so this refusal must not have spent it.
        exchange.set_userid("somebody-else");
        QCOMPARE(exchangeAs(me), grpc::StatusCode::PERMISSION_DENIED);
        // A request without a user id counts as the caller's own, unlike in the HubSpot calls,
        // where an empty id is refused.
        exchange.clear_userid();
        QCOMPARE(exchangeAs(me), grpc::StatusCode::OK);
        QVERIFY(exchanged.success());
        QCOMPARE(text(exchanged.tokendata().workspacename()), QStringLiteral("Local workspace"));
        QVERIFY(!exchanged.tokendata().botid().empty());
        QVERIFY(!exchanged.tokendata().workspaceid().empty());
        // Both token fields must be empty: the token stays with the backend, and the app learns
        // only the workspace and the bot.
        QVERIFY(exchanged.tokendata().accesstoken().empty());
        QVERIFY(exchanged.tokendata().refreshtoken().empty());
        // The code worked once.
        QCOMPARE(exchangeAs(me), grpc::StatusCode::OK);
        QVERIFY(!exchanged.success());

        // The same request that asked for a connection before now succeeds, with nothing changed
        // but the stored token.
        QVERIFY(uploadAs(me));
        QVERIFY2(uploaded.success(), uploaded.errormessage().c_str());
        QVERIFY(!uploaded.shouldconnectnotion());
        const QString page = text(uploaded.notionpageurl());
        QVERIFY(page.startsWith(origin() + QStringLiteral("/notion/pages/")));
        const auto [status, html] = read(page);
        QCOMPARE(status, 200);
        // The title must be the page's heading, with its markup escaped. The participant appears
        // by address, without the "em:" prefix of the id.
        for (const char* shown :
             {"<h1>Q3 &lt;plan&gt; &amp; budget</h1>", "Participants", "dan@example.com"})
            QVERIFY2(html.contains(QLatin1String(shown)), shown);
        // Each upload makes a page of its own, as Notion does.
        QVERIFY(uploadAs(me));
        QVERIFY(uploaded.success());
        QVERIFY(text(uploaded.notionpageurl()) != page);

        // The token is this user's: another user connects for themselves.
        const Caller other = m_client->caller(QStringLiteral("notion-other"));
        // A second user asks for the same meeting and is told to connect, although the first
        // user's token is already stored.
        QVERIFY(uploadAs(other));
        QVERIFY(uploaded.shouldconnectnotion());
        // Connected, but not a participant of the meeting.
        upload.set_meetingid(meetingId.toStdString());
        // Now the second user connects too, so the refusal that follows cannot be put down to a
        // missing connection.
        exchange.set_code(notionConsentCode().toStdString());
        QCOMPARE(exchangeAs(other), grpc::StatusCode::OK);
        QVERIFY(exchanged.success());
        QVERIFY(uploadAs(other));
        QVERIFY(!uploaded.success());
        // False, because connecting again would not help. The app can tell this refusal from the
        // one before by this flag.
        QVERIFY(!uploaded.shouldconnectnotion());
    }

    // ---- Last: what the backend logged through all of the above

    void noSecretInTheBackendLog() {
        // The backend is still running and writing at this point, so the file is read as it stands
        // after the tests above.
        QFile file(logPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        // The log is the backend's: the refused exchange above was written to it.
        QVERIFY2(log.contains(QLatin1String("Notion call failed")), qPrintable(log.left(2000)));
        // An empty list would let the loop below pass without checking anything. It also means
        // this test needs the earlier ones: run alone it fails here.
        QVERIFY(m_secrets.size() > 10);
        // The message shows only the first 4 characters, so a failing run does not print the
        // secret into the test output.
        for (const QString& secret : std::as_const(m_secrets))
            QVERIFY2(!log.contains(secret), qPrintable(secret.left(4)));
        for (const char* marker :
             {"code=", "state=", "access_token", "refresh_token", "Bearer ", "Basic "})
            QVERIFY2(!log.contains(QLatin1String(marker)), marker);
        // The client secrets are constants and never pass through remember(), so they are searched
        // for on their own.
        QVERIFY(!log.contains(kSecret));
        QVERIFY(!log.contains(kNotionSecret));
    }
};

// The guiless main still creates a QCoreApplication, whose event loop the network replies and
// signal spies need, and it runs without a display.
QTEST_GUILESS_MAIN(BackendCrmTest)
#include "test_backend_crm.moc"
