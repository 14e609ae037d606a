// HubSpot as far as the program's CRM integration speaks to it: the OAuth token endpoint
// (form-encoded request, JSON answer, HubSpot's error bodies), the contact property list, and
// contact search, create and update under bearer tokens. One HubSpot account stands behind every
// consent; its contacts are records of the backend's store.
#include "hubspot_stand_in.h"

#include "app_service.h"
#include "oauth_stand_ins.h"

#include "core/instant.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

#include <memory>
#include <variant>

namespace mavunt::backend::app {

namespace {

// Records are documents: a collection, then an id.
const QString kTokenRecords = QStringLiteral("hubspotTokens/");
// Keyed by the contact's decimal id, as "hubspotContacts/101". A record holds the "properties" map
// with "createdAt" and "updatedAt" beside it.
const QString kContactRecords = QStringLiteral("hubspotContacts/");
// An index from e-mail address to contact id, since contacts are stored by id. create() and
// update() must keep it in step with the contacts, because search and the duplicate check look
// here and not through the contact records.
const QString kEmailRecords = QStringLiteral("hubspotContactEmails/");
// Holds "next", the id the next created contact gets.
const QString kCounterRecord = QStringLiteral("hubspotMeta/contactIds");
// Used while the counter record does not exist yet, so the first contact of an empty store is 101.
constexpr qint64 kFirstContactId = 101;
// Access tokens kept per connection (refresh token); a newer one replaces the oldest.
constexpr qsizetype kAccessTokensPerGrant = 4;
// Applied to the id taken from a request path before it is joined to a record path, so that text
// such as "a/b" is not looked up as a contact. Eighteen digits stay within the qint64 the counter
// uses.
const QRegularExpression kContactIdRule(QStringLiteral("^[0-9]{1,18}$"));
const QRegularExpression kEmailRule(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));

// Whole seconds since the epoch, rounded down. Token expiry is stored and compared in this unit,
// so both sides must come from here.
qint64 nowSeconds() {
    return core::Instant::nowUtc().micros() / 1000000;
}

// The API's error body.
HttpResponse apiError(int status, const QByteArray& reason, const QString& category,
                      const QString& message) {
    // Every call makes a fresh correlationId, so two answers to the same faulty request differ in
    // that field.
    return jsonResponse(status, reason,
                        {{QStringLiteral("status"), QStringLiteral("error")},
                         {QStringLiteral("message"), message},
                         {QStringLiteral("correlationId"), AppData::newUuid()},
                         {QStringLiteral("category"), category}});
}

// The token endpoint's error body: its status names the fault.
HttpResponse oauthError(const QString& status, const QString& message) {
    // The HTTP status is 400 for every fault reported here, wrong client credentials included, so
    // a caller has to read the "status" field to tell them apart.
    return jsonResponse(400, "Bad Request",
                        {{QStringLiteral("status"), status},
                         {QStringLiteral("message"), message},
                         {QStringLiteral("correlationId"), AppData::newUuid()}});
}

// One row of the property table below. The pointers are to string literals, which live as long as
// the program, so rows can be constexpr and are not copied or freed.
struct Property {
    const char* name;
    const char* label;
    const char* type;
    const char* fieldType;
    const char* group;
    bool hubspotDefined;
};

// The account's contact properties; "full_name" is one of its own.
constexpr Property kProperties[] = {
    {"email", "Email", "string", "text", "contactinformation", true},
    {"firstname", "First Name", "string", "text", "contactinformation", true},
    {"lastname", "Last Name", "string", "text", "contactinformation", true},
    {"full_name", "Full Name", "string", "text", "contactinformation", false},
    {"company", "Company Name", "string", "text", "contactinformation", true},
    {"jobtitle", "Job Title", "string", "text", "contactinformation", true},
    {"phone", "Phone Number", "string", "phonenumber", "contactinformation", true},
    {"mobilephone", "Mobile Phone Number", "string", "phonenumber", "contactinformation", true},
    {"hs_linkedin_url", "LinkedIn URL", "string", "text", "social_media", true},
    {"lifecyclestage", "Lifecycle Stage", "enumeration", "select", "contactinformation", true},
};

// The comparison is case-sensitive: "email" is known, "Email" is not. This table is what limits
// the names a create or update can store.
bool isKnownProperty(const QString& name) {
    for (const Property& property : kProperties) {
        if (name == QLatin1String(property.name))
            return true;
    }
    return false;
}

// Builds one entry of the property list. The order is the row's position in kProperties, so moving
// a row changes the displayOrder that clients see.
QJsonObject propertyJson(const Property& property, int order) {
    QJsonObject out{{QStringLiteral("name"), QLatin1String(property.name)},
                    {QStringLiteral("label"), QLatin1String(property.label)},
                    {QStringLiteral("type"), QLatin1String(property.type)},
                    {QStringLiteral("fieldType"), QLatin1String(property.fieldType)},
                    {QStringLiteral("description"),
                     QStringLiteral("%1 of the contact").arg(QLatin1String(property.label))},
                    {QStringLiteral("groupName"), QLatin1String(property.group)},
                    {QStringLiteral("displayOrder"), order},
                    {QStringLiteral("hidden"), false},
                    {QStringLiteral("formField"), true},
                    {QStringLiteral("options"), QJsonArray()}};
    // HubSpot marks its own properties; an account's own ones come without the mark.
    if (property.hubspotDefined)
        out.insert(QStringLiteral("hubspotDefined"), true);
    // The one enumeration in the table; its choices replace the empty "options" array inserted
    // above. The other properties keep that empty array.
    if (QLatin1String(property.name) == QLatin1String("lifecyclestage")) {
        QJsonArray options;
        int position = 0;
        // The position counts up as the options are appended, so Lead gets displayOrder 0 and
        // Customer 1.
        for (const auto& [label, value] :
             {std::pair{"Lead", "lead"}, std::pair{"Customer", "customer"}}) {
            options.append(QJsonObject{{QStringLiteral("label"), QLatin1String(label)},
                                       {QStringLiteral("value"), QLatin1String(value)},
                                       {QStringLiteral("displayOrder"), position++},
                                       {QStringLiteral("hidden"), false}});
        }
        out.insert(QStringLiteral("options"), options);
    }
    return out;
}

QString emailRecord(const QString& email) {
    return kEmailRecords + AppData::hashSecret(email.trimmed().toLower());
}

// The property values of a create or update: strings of known properties only. An error answer
// when they are not.
std::variant<core::DocMap, HttpResponse> propertyValues(const QJsonObject& body) {
    const QJsonValue properties = body.value(QStringLiteral("properties"));
    // A missing key reads as an undefined value, which is no object either, so an absent
    // "properties" and one of the wrong type get the same answer.
    if (!properties.isObject())
        return apiError(400, "Bad Request", QStringLiteral("VALIDATION_ERROR"),
                        QStringLiteral("Invalid input JSON: \"properties\" is required"));
    core::DocMap out;
    const QJsonObject values = properties.toObject();
    for (auto it = values.begin(); it != values.end(); ++it) {
        // One unknown name refuses the whole request. Both callers run this before they write, so
        // nothing of a refused request is stored.
        if (!isKnownProperty(it.key()))
            return apiError(
                400, "Bad Request", QStringLiteral("VALIDATION_ERROR"),
                QStringLiteral("Property values were not valid: Property \"%1\" does not exist")
                    .arg(it.key()));
        // Null, arrays and objects are refused, so a property cannot be cleared with null. An
        // empty string does pass, except for "email", which is checked again below.
        if (!it.value().isString() && !it.value().isDouble() && !it.value().isBool())
            return apiError(400, "Bad Request", QStringLiteral("VALIDATION_ERROR"),
                            QStringLiteral("Property values were not valid: \"%1\" needs a value")
                                .arg(it.key()));
        // Numbers and booleans are kept as text: true becomes "true" and 5 becomes "5". Readers
        // can therefore take each stored value as a string.
        out.insert(it.key(), it.value().toVariant().toString());
    }
    const QString email = out.value(QStringLiteral("email")).toString().value_or(QString());
    // The contains() test separates an absent address, which is allowed, from an empty one, which
    // fails the rule. An update therefore cannot blank an address, and update() relies on that
    // when it moves the index entry.
    if (out.contains(QStringLiteral("email")) && !kEmailRule.match(email).hasMatch())
        return apiError(400, "Bad Request", QStringLiteral("VALIDATION_ERROR"),
                        QStringLiteral("Property values were not valid: Email address %1 is "
                                       "invalid")
                            .arg(email));
    return out;
}

// Answers one request at a time from what the store holds. The object itself keeps just its
// settings; tokens, contacts, index and counter are records reached through m_data. route() is the
// single way in, and it checks the bearer token before it calls any of the contact or property
// methods, which do not check it themselves.
class StandIn {
public:
    // The redirect address must equal, character for character, the one sent with the
    // authorization code. The token lifetime is in seconds and is used both for the stored expiry
    // and for the "expires_in" a client is told.
    StandIn(AppData& data, QString clientSecret, QString redirectUri, qint64 tokenSeconds)
        : m_data(data), m_clientSecret(std::move(clientSecret)),
          m_redirectUri(std::move(redirectUri)), m_tokenSeconds(tokenSeconds) {}

    std::optional<HttpResponse> route(const HttpRequest& request) {
        const QString path = request.url.path();
        if (path == QLatin1String(kHubSpotTokenPath))
            return request.method == "POST" ? token(request) : methodNotAllowed();
        if (!path.startsWith(QLatin1String("/crm/v3/")))
            return std::nullopt;
        // This comes before path and method are looked at, so a request without a live token gets
        // 401 even for a path that does not exist. The token endpoint is handled above because a
        // client has no access token yet when it calls it.
        if (auto refused = refuseBearer(request))
            return refused;
        if (path == QLatin1String(kHubSpotPropertiesPath))
            return request.method == "GET" ? properties() : methodNotAllowed();
        // The search path also begins with the contacts path and a slash. Matching it before the
        // prefix test below gives a PATCH here a 405, instead of treating "search" as a contact
        // id.
        if (path == QLatin1String(kHubSpotSearchPath))
            return request.method == "POST" ? search(request) : methodNotAllowed();
        if (path == QLatin1String(kHubSpotContactsPath))
            return request.method == "POST" ? create(request) : methodNotAllowed();
        // With the slash included, what follows the prefix is the id:
        // "/crm/v3/objects/contacts/101" leaves "101".
        const QString prefix = QLatin1String(kHubSpotContactsPath) + QLatin1Char('/');
        if (path.startsWith(prefix) && request.method == "PATCH")
            return update(request, path.mid(prefix.size()));
        // Other methods on a single contact end here too, so reading one by id with GET is
        // answered with 404 and not 405.
        return apiError(404, "Not Found", QStringLiteral("OBJECT_NOT_FOUND"),
                        QStringLiteral("resource not found"));
    }

private:
    static HttpResponse methodNotAllowed() {
        return apiError(405, "Method Not Allowed", QStringLiteral("VALIDATION_ERROR"),
                        QStringLiteral("method not allowed"));
    }

    HttpResponse token(const HttpRequest& request);
    HttpResponse issueTokens(const QString& refreshToken);
    std::optional<HttpResponse> refuseBearer(const HttpRequest& request);
    HttpResponse properties();
    HttpResponse search(const HttpRequest& request);
    HttpResponse create(const HttpRequest& request);
    HttpResponse update(const HttpRequest& request, const QString& id);
    std::optional<QString> contactIdByEmail(const QString& email);
    // An empty list of wanted names means every stored property. The answers to create and update
    // rely on this default.
    QJsonObject contactJson(const QString& id, const core::DocMap& record,
                            const QStringList& wanted = {});

    // Held by reference, so the store must outlive this object and the route that keeps it.
    AppData& m_data;
    QString m_clientSecret;
    QString m_redirectUri;
    qint64 m_tokenSeconds;
};

// Checks the form, then the client, then the grant, and stops at the first fault. A code leads to
// a new connection; a refresh token leads to another access token on the connection it belongs to.
HttpResponse StandIn::token(const HttpRequest& request) {
    // A prefix test, because a client may add a parameter such as "; charset=utf-8" after the
    // type.
    if (!request.headers.value("content-type").startsWith("application/x-www-form-urlencoded"))
        return oauthError(QStringLiteral("BAD_REQUEST"),
                          QStringLiteral("the request must be form-encoded"));
    // A form writes spaces as '+'.
    QByteArray form = request.body;
    // QUrlQuery leaves '+' as it is, so it is turned into an encoded space before parsing. A real
    // plus sign arrives as "%2B" and is not touched: "a+b%2Bc" is read as "a b+c".
    form.replace('+', "%20");
    const QUrlQuery query(QString::fromLatin1(form));
    // A field the form does not have comes back as an empty string, so the checks below need no
    // separate test for a missing one.
    const auto field = [&query](const char* name) {
        return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    };
    // A wrong id and a wrong secret get the same answer. The secrets are compared through
    // sameSecret and as UTF-8 bytes on both sides.
    if (field("client_id") != QLatin1String(kHubSpotClientId) ||
        !AppData::sameSecret(field("client_secret").toUtf8(), m_clientSecret.toUtf8()))
        return oauthError(QStringLiteral("BAD_CLIENT_ID"),
                          QStringLiteral("missing or invalid client id or secret"));
    const QString grant = field("grant_type");
    if (grant == QLatin1String("authorization_code")) {
        // Compared before the code is handed to redeemCode, so a request with the wrong redirect
        // address does not reach the redemption.
        if (field("redirect_uri") != m_redirectUri)
            return oauthError(QStringLiteral("BAD_REDIRECT_URI"),
                              QStringLiteral("redirect_uri does not match"));
        if (!redeemCode(m_data, QStringLiteral("hubspot"), field("code"), m_redirectUri))
            return oauthError(QStringLiteral("BAD_AUTH_CODE"),
                              QStringLiteral("missing or unknown auth code"));
        // The empty string tells issueTokens to start a new connection with a refresh token of its
        // own.
        return issueTokens(QString());
    }
    if (grant == QLatin1String("refresh_token")) {
        const QString refresh = field("refresh_token");
        // An empty token is not looked up at all; it falls into the same refusal as an unknown
        // one.
        const auto record = refresh.isEmpty()
                                ? std::nullopt
                                : m_data.record(kTokenRecords + AppData::hashSecret(refresh));
        // Access and refresh tokens share one collection, so the kind must be checked. Without it
        // an access token could be sent here and renew itself.
        if (!record ||
            record->value(QStringLiteral("kind")).toString() != QStringLiteral("refresh"))
            return oauthError(QStringLiteral("BAD_REFRESH_TOKEN"),
                              QStringLiteral("missing or unknown refresh token"));
        // The same refresh token goes back to the client: refreshing does not replace it, and its
        // record is updated in place.
        return issueTokens(refresh);
    }
    return oauthError(QStringLiteral("BAD_GRANT_TYPE"),
                      QStringLiteral("grant_type must be authorization_code or refresh_token"));
}

// A new access token, and with a code a new refresh token; only their hashes are kept. The
// refresh token's record is the connection: it lists the access tokens made from it, the few
// newest only (an older one is removed when a new one comes, so that refreshing does not add
// records without end; the newest stay usable until they expire, as HubSpot's do).
HttpResponse StandIn::issueTokens(const QString& refreshToken) {
    // Either makes a refresh token with an empty grant, or loads the grant of the given one so
    // that its list of access tokens is carried on. The empty grant is also the fallback if the
    // record cannot be read.
    QString refresh = refreshToken;
    core::DocMap grant{{QStringLiteral("kind"), QStringLiteral("refresh")}};
    if (refresh.isEmpty())
        refresh = AppData::newSecret();
    else
        grant = m_data.record(kTokenRecords + AppData::hashSecret(refresh)).value_or(grant);
    const QString grantPath = kTokenRecords + AppData::hashSecret(refresh);
    const QString access = AppData::newSecret();
    // The hash serves twice: as the id of the access token's record, and as the entry in the
    // connection's list by which that record is later found and deleted.
    const QString accessHash = AppData::hashSecret(access);
    // Stored before the connection lists it. The token's own text leaves in the answer at the end,
    // which is reached when both writes have succeeded. With a lifetime of 1800, a token made at
    // second 1000 gets expiresAt 2800.
    if (!m_data.putRecord(kTokenRecords + accessHash,
                          {{QStringLiteral("kind"), QStringLiteral("access")},
                           {QStringLiteral("grant"), AppData::hashSecret(refresh)},
                           {QStringLiteral("expiresAt"), nowSeconds() + m_tokenSeconds}}))
        return apiError(500, "Internal Server Error", QStringLiteral("INTERNAL_ERROR"),
                        QStringLiteral("the token was not stored"));
    // The list is kept oldest first: the new hash is appended, and the surplus is taken from the
    // front. With h1 to h4 stored, adding h5 makes five, so h1 is removed and h2 to h5 remain.
    // Once its record is deleted, h1 is refused by refuseBearer even before its expiry time.
    QStringList made;
    for (const core::DocValue& hash : grant.value(QStringLiteral("accessTokens")).array())
        made.append(hash.toString().value_or(QString()));
    made.append(accessHash);
    while (made.size() > kAccessTokensPerGrant)
        (void)m_data.deleteRecord(kTokenRecords + made.takeFirst());
    grant.insert(QStringLiteral("accessTokens"), core::DocValue(made));
    if (!m_data.putRecord(grantPath, grant))
        return apiError(500, "Internal Server Error", QStringLiteral("INTERNAL_ERROR"),
                        QStringLiteral("the token was not stored"));
    // "expires_in" is the same number of seconds that was added to the stored expiry, so client
    // and server agree on when the token ends.
    return jsonResponse(200, "OK",
                        {{QStringLiteral("token_type"), QStringLiteral("bearer")},
                         {QStringLiteral("refresh_token"), refresh},
                         {QStringLiteral("access_token"), access},
                         {QStringLiteral("expires_in"), m_tokenSeconds}});
}

// None when the request carries a live access token; a 401 otherwise.
std::optional<HttpResponse> StandIn::refuseBearer(const HttpRequest& request) {
    const QByteArray header = request.headers.value("authorization");
    // "Bearer " is seven characters long and is matched with its case. Another scheme, or no
    // header at all, gives an empty token and so the 401 below.
    const QByteArray token = header.startsWith("Bearer ") ? header.mid(7).trimmed() : QByteArray();
    const auto record =
        token.isEmpty()
            ? std::nullopt
            : m_data.record(kTokenRecords + AppData::hashSecret(QString::fromLatin1(token)));
    // The kind is checked so that a refresh token, whose record is in the same collection, does
    // not open the contact endpoints.
    if (!record || record->value(QStringLiteral("kind")).toString() != QStringLiteral("access"))
        return apiError(401, "Unauthorized", QStringLiteral("INVALID_AUTHENTICATION"),
                        QStringLiteral("Authentication credentials not found. This API supports "
                                       "OAuth 2.0 authentication."));
    // Seconds since expiry, negative while the token lives. With expiresAt 2800, second 2799 gives
    // -1 and passes, and second 2800 gives 0 and is refused. A record without the field reads as 0
    // and counts as expired long ago.
    const qint64 expiredFor =
        nowSeconds() - record->value(QStringLiteral("expiresAt")).toInt().value_or(0);
    if (expiredFor >= 0)
        return apiError(401, "Unauthorized", QStringLiteral("EXPIRED_AUTHENTICATION"),
                        QStringLiteral("The OAuth token used to make this call expired %1 "
                                       "second(s) ago.")
                            .arg(expiredFor));
    return std::nullopt;
}

// Answers with the whole table in its own order. The list is fixed and the same for each
// connection.
HttpResponse StandIn::properties() {
    QJsonArray results;
    int order = 0;
    for (const Property& property : kProperties)
        results.append(propertyJson(property, order++));
    return jsonResponse(200, "OK", {{QStringLiteral("results"), results}});
}

// Reads the index alone and does not look whether the contact itself exists; search() does that
// with a second lookup. No value means the address has no entry, or an entry without an id.
std::optional<QString> StandIn::contactIdByEmail(const QString& email) {
    const auto entry = m_data.record(emailRecord(email));
    if (!entry)
        return std::nullopt;
    return entry->value(QStringLiteral("id")).toString();
}

// Shapes a stored record into the API's contact object. The two timestamps appear twice, as
// properties and at the top level, from the same stored values.
QJsonObject StandIn::contactJson(const QString& id, const core::DocMap& record,
                                 const QStringList& wanted) {
    const core::DocMap stored = record.value(QStringLiteral("properties")).map();
    const QString created =
        record.value(QStringLiteral("createdAt")).toString().value_or(QString());
    const QString updated =
        record.value(QStringLiteral("updatedAt")).toString().value_or(QString());
    // These three come from the id and the record. A stored property cannot replace them in the
    // loop below, because propertyValues lets none of these names in.
    QJsonObject properties{{QStringLiteral("hs_object_id"), id},
                           {QStringLiteral("createdate"), created},
                           {QStringLiteral("lastmodifieddate"), updated}};
    // A search gives the default properties and those it names; a write gives what it wrote.
    static const QStringList kDefaults{QStringLiteral("email"), QStringLiteral("firstname"),
                                       QStringLiteral("lastname")};
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // With "phone" wanted, the answer has email, firstname, lastname and phone, as far as the
        // contact has them. A property that was not stored is left out rather than given as null.
        if (wanted.isEmpty() || kDefaults.contains(it.key()) || wanted.contains(it.key()))
            properties.insert(it.key(), it.value().toString().value_or(QString()));
    }
    return {{QStringLiteral("id"), id},
            {QStringLiteral("properties"), properties},
            {QStringLiteral("createdAt"), created},
            {QStringLiteral("updatedAt"), updated},
            {QStringLiteral("archived"), false}};
}

// Searches by e-mail address only ("EQ"), the one search the integration makes.
HttpResponse StandIn::search(const HttpRequest& request) {
    const auto body = jsonRequestBody(request);
    if (!body)
        return apiError(400, "Bad Request", QStringLiteral("VALIDATION_ERROR"),
                        QStringLiteral("Invalid input JSON"));
    // Exactly one group with exactly one filter is accepted. Any other shape leaves an empty
    // filter object, which fails the name test below and gives the 400.
    const QJsonArray groups = body->value(QStringLiteral("filterGroups")).toArray();
    const QJsonArray filters = groups.size() == 1
                                   ? groups[0].toObject().value(QStringLiteral("filters")).toArray()
                                   : QJsonArray();
    const QJsonObject filter = filters.size() == 1 ? filters[0].toObject() : QJsonObject();
    if (filter.value(QStringLiteral("propertyName")).toString() != QLatin1String("email") ||
        filter.value(QStringLiteral("operator")).toString() != QLatin1String("EQ"))
        return apiError(400, "Bad Request", QStringLiteral("VALIDATION_ERROR"),
                        QStringLiteral("this account searches contacts by one email EQ filter"));
    QStringList wanted;
    for (const QJsonValue& name : body->value(QStringLiteral("properties")).toArray())
        wanted.append(name.toString());
    // An empty list would make contactJson return every property. Adding "email", which is a
    // default anyway, limits the answer to the defaults when the search names nothing.
    if (wanted.isEmpty())
        wanted.append(QStringLiteral("email"));
    // Two steps, index and then record. If either finds nothing, the answer is still 200, with
    // total 0 and an empty list, so a client must look at the total and not at the status.
    QJsonArray results;
    if (const auto id = contactIdByEmail(filter.value(QStringLiteral("value")).toString())) {
        if (const auto record = m_data.record(kContactRecords + *id))
            results.append(contactJson(*id, *record, wanted));
    }
    return jsonResponse(
        200, "OK",
        {{QStringLiteral("total"), results.size()}, {QStringLiteral("results"), results}});
}

// Validates, refuses a duplicate address, takes an id from the counter, then writes. All refusals
// come before the first write.
HttpResponse StandIn::create(const HttpRequest& request) {
    const auto body = jsonRequestBody(request);
    if (!body)
        return apiError(400, "Bad Request", QStringLiteral("VALIDATION_ERROR"),
                        QStringLiteral("Invalid input JSON"));
    auto values = propertyValues(*body);
    if (auto* refused = std::get_if<HttpResponse>(&values))
        return *refused;
    const core::DocMap properties = std::get<core::DocMap>(values);
    const QString email = properties.value(QStringLiteral("email")).toString().value_or(QString());
    // The address is optional. A contact without one skips the duplicate check and gets no index
    // entry, so a search cannot find it, but an update by id can.
    if (!email.isEmpty()) {
        // The message carries the id of the contact that has the address, so a client can go on
        // with an update of that one.
        if (const auto existing = contactIdByEmail(email))
            return apiError(
                409, "Conflict", QStringLiteral("CONFLICT"),
                QStringLiteral("Contact already exists. Existing ID: %1").arg(*existing));
    }
    // Each step has a fallback: no counter record gives an empty map, which has no "next", which
    // gives kFirstContactId.
    const qint64 next = m_data.record(kCounterRecord)
                            .value_or(core::DocMap())
                            .value(QStringLiteral("next"))
                            .toInt()
                            .value_or(kFirstContactId);
    const QString id = QString::number(next);
    const core::DocMap record{{QStringLiteral("properties"), properties},
                              {QStringLiteral("createdAt"), isoNow()},
                              {QStringLiteral("updatedAt"), isoNow()}};
    // The order matters, and && stops at the first failure. The counter moves first, so a failed
    // later write leaves an id unused instead of giving it out twice. The index comes last, so it
    // does not point to a contact that was not written. For id 101: the counter becomes 102, then
    // contact 101 is stored, then its address.
    if (!m_data.putRecord(kCounterRecord, {{QStringLiteral("next"), next + 1}}) ||
        !m_data.putRecord(kContactRecords + id, record) ||
        (!email.isEmpty() && !m_data.putRecord(emailRecord(email), {{QStringLiteral("id"), id}})))
        return apiError(500, "Internal Server Error", QStringLiteral("INTERNAL_ERROR"),
                        QStringLiteral("the contact was not stored"));
    return jsonResponse(201, "Created", contactJson(id, record));
}

// Merges the given properties into the stored contact and moves its index entry if the address
// changed. An unknown id is answered before the body is read, so it gives 404 even with a faulty
// body.
HttpResponse StandIn::update(const HttpRequest& request, const QString& id) {
    const auto record =
        kContactIdRule.match(id).hasMatch() ? m_data.record(kContactRecords + id) : std::nullopt;
    if (!record)
        return apiError(404, "Not Found", QStringLiteral("OBJECT_NOT_FOUND"),
                        QStringLiteral("resource not found"));
    const auto body = jsonRequestBody(request);
    if (!body)
        return apiError(400, "Bad Request", QStringLiteral("VALIDATION_ERROR"),
                        QStringLiteral("Invalid input JSON"));
    auto values = propertyValues(*body);
    if (auto* refused = std::get_if<HttpResponse>(&values))
        return *refused;
    core::DocMap properties = record->value(QStringLiteral("properties")).map();
    const QString oldEmail =
        properties.value(QStringLiteral("email")).toString().value_or(QString());
    const core::DocMap changes = std::get<core::DocMap>(values);
    // A body without "email" falls back to the old address, so the comparisons below see no change
    // and the index is left alone.
    const QString newEmail = changes.value(QStringLiteral("email")).toString().value_or(oldEmail);
    if (newEmail.compare(oldEmail, Qt::CaseInsensitive) != 0 && contactIdByEmail(newEmail))
        return apiError(409, "Conflict", QStringLiteral("CONFLICT"),
                        QStringLiteral("A contact with the email %1 already exists").arg(newEmail));
    // Names in the request overwrite or add; stored properties it does not name keep their values.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        properties.insert(it.key(), it.value());
    // Starting from a copy keeps "createdAt" and whatever else the record holds.
    core::DocMap updated = *record;
    updated.insert(QStringLiteral("properties"), properties);
    updated.insert(QStringLiteral("updatedAt"), isoNow());
    if (!m_data.putRecord(kContactRecords + id, updated))
        return apiError(500, "Internal Server Error", QStringLiteral("INTERNAL_ERROR"),
                        QStringLiteral("the contact was not stored"));
    // The index follows after the contact is stored, so a failed write above leaves the old entry
    // in place. Removing the old entry frees that address for another contact. A contact made
    // without an address has no old entry to remove, and the new address is not empty here,
    // because propertyValues refuses an empty one.
    if (newEmail.compare(oldEmail, Qt::CaseInsensitive) != 0) {
        if (!oldEmail.isEmpty())
            (void)m_data.deleteRecord(emailRecord(oldEmail));
        (void)m_data.putRecord(emailRecord(newEmail), {{QStringLiteral("id"), id}});
    }
    // The answer holds the merged properties, including those that this request did not change.
    return jsonResponse(200, "OK", contactJson(id, updated));
}

} // namespace

// Adds the endpoints to the server's HTTP routes. The redirect address is worked out once, here,
// from the server's local origin, so a later change of origin would not reach the token check.
void registerHubSpotStandIn(AppService& service, const QString& clientSecret) {
    BackendServer& server = service.server();
    auto standIn = std::make_shared<StandIn>(
        service.data(), clientSecret, localOrigin(server) + QLatin1String(kHubSpotCallbackPath),
        server.options().hubspotTokenSeconds);
    server.downloadServer()->addRoute(
        [standIn](const HttpRequest& request) { return standIn->route(request); });
}

} // namespace mavunt::backend::app
