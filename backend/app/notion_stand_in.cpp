// Notion as far as the program's notes integration speaks to it: the OAuth token endpoint of a
// public integration (Basic client authentication, JSON body, OAuth error bodies), page creation
// under a bearer token and a "Notion-Version" header (Notion's error objects), and the made pages
// as a browser shows them. One workspace stands behind every consent; its pages are records of
// the backend's store.
#include "notion_stand_in.h"

#include "app_service.h"
#include "oauth_stand_ins.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <memory>
#include <variant>

namespace mavunt::backend::app {

namespace {

// Records are documents: a collection, then an id.
const QString kTokenRecords = QStringLiteral("notionTokens/");
// Keyed by the id without dashes, the form in which pages are written and looked up. The dashed
// form appears in the API's JSON alone.
const QString kPageRecords = QStringLiteral("notionPages/");
// A fixed path, not a collection with many ids: there is a single workspace record.
const QString kWorkspaceRecord = QStringLiteral("notionMeta/workspace");
// Notion's limits on what one request may write.
constexpr qsizetype kMaxTextLength = 2000;
// Used for two arrays: the items of one rich text and the blocks of one page.
constexpr qsizetype kMaxArrayLength = 100;
// Held against an id from a request before the id becomes part of a record's path.
const QRegularExpression kPageIdRule(QStringLiteral("^[0-9a-f]{32}$"));
// The versions a request may name. The second is the one the backend's own client sends, so the
// two stay in step through the shared constant.
const QStringList kVersions{QStringLiteral("2022-02-22"), QLatin1String(kNotionVersion)};
// The blocks a page may hold here: text blocks, and the divider.
const QStringList kTextBlocks{QStringLiteral("paragraph"),
                              QStringLiteral("heading_1"),
                              QStringLiteral("heading_2"),
                              QStringLiteral("heading_3"),
                              QStringLiteral("bulleted_list_item"),
                              QStringLiteral("numbered_list_item"),
                              QStringLiteral("quote")};
// Kept apart from the text blocks because it carries no rich text and is stored by its type alone.
const QString kDivider = QStringLiteral("divider");

// The token endpoint's error body.
HttpResponse oauthError(int status, const QByteArray& reason, const QString& error,
                        const QString& description) {
    return jsonResponse(status, reason,
                        {{QStringLiteral("error"), error},
                         {QStringLiteral("error_description"), description},
                         {QStringLiteral("request_id"), AppData::newUuid()}});
}

// The API's error object.
HttpResponse apiError(int status, const QByteArray& reason, const QString& code,
                      const QString& message) {
    // The status stands in the HTTP line and again in the body, so both come from the same
    // argument.
    return jsonResponse(status, reason,
                        {{QStringLiteral("object"), QStringLiteral("error")},
                         {QStringLiteral("status"), status},
                         {QStringLiteral("code"), code},
                         {QStringLiteral("message"), message},
                         {QStringLiteral("request_id"), AppData::newUuid()}});
}

HttpResponse invalid(const QString& message) {
    return apiError(400, "Bad Request", QStringLiteral("validation_error"),
                    QStringLiteral("body failed validation: ") + message);
}

// A page id as the API writes it: 8-4-4-4-12 hexadecimal digits.
QString dashed(const QString& id) {
    // The form of arg with several strings fills the places in one pass. The id
    // "0123456789abcdef0123456789abcdef" becomes "01234567-89ab-cdef-0123-456789abcdef". The id
    // has to be 32 digits without dashes already; nothing is checked here.
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(id.left(8), id.mid(8, 4), id.mid(12, 4), id.mid(16, 4), id.mid(20));
}

// The plain text of a rich-text array (text items only); an error answer when it is not one.
std::variant<QString, HttpResponse> plainText(const QJsonValue& value, const QString& where) {
    // A missing value is not an array either, so a text block without "rich_text" is refused and
    // not taken as empty. `where` is the path of the value in the request and is there for the
    // error message.
    if (!value.isArray())
        return invalid(QStringLiteral("%1 should be an array").arg(where));
    const QJsonArray items = value.toArray();
    if (items.size() > kMaxArrayLength)
        return invalid(QStringLiteral("%1.length should be ≤ `%2`, instead was `%3`.")
                           .arg(where)
                           .arg(kMaxArrayLength)
                           .arg(items.size()));
    QString out;
    for (const QJsonValue& item : items) {
        // An item that is not an object turns into an empty one, which has no content and is
        // refused by the check below.
        const QJsonObject object = item.toObject();
        // The type may be left out and then means "text"; a type that is named has to be "text".
        const QString type = object.value(QStringLiteral("type")).toString(QStringLiteral("text"));
        const QJsonValue content =
            object.value(QStringLiteral("text")).toObject().value(QStringLiteral("content"));
        if (type != QLatin1String("text") || !content.isString())
            return invalid(
                QStringLiteral("%1 should hold text items with text.content").arg(where));
        // The limit holds for one item, not for the sum: 100 items of 2000 characters pass and
        // give a text of 200000.
        if (content.toString().size() > kMaxTextLength)
            return invalid(QStringLiteral("%1[].text.content.length should be ≤ `%2`, instead was "
                                          "`%3`.")
                               .arg(where)
                               .arg(kMaxTextLength)
                               .arg(content.toString().size()));
        // Joined with nothing in between, which puts a text that the sender had to split into
        // items together again as it was.
        out += content.toString();
    }
    return out;
}

// The blocks of a page as they are kept (type and plain text); an error answer when a block is
// not one of the kinds above.
std::variant<core::DocArray, HttpResponse> pageBlocks(const QJsonValue& children) {
    // A page without "children" is an empty page. An explicit null is not the same as a missing
    // key and is refused as not being an array.
    if (children.isUndefined())
        return core::DocArray();
    if (!children.isArray())
        return invalid(QStringLiteral("body.children should be an array"));
    const QJsonArray blocks = children.toArray();
    if (blocks.size() > kMaxArrayLength)
        return invalid(QStringLiteral("body.children.length should be ≤ `%1`, instead was `%2`.")
                           .arg(kMaxArrayLength)
                           .arg(blocks.size()));
    core::DocArray out;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QJsonObject block = blocks[i].toObject();
        const QString type = block.value(QStringLiteral("type")).toString();
        // Names the place for error messages. A text of 2500 characters in the fourth paragraph is
        // reported as "body.children[3].paragraph.rich_text[].text.content.length", with 2000
        // allowed and 2500 found.
        const QString where = QStringLiteral("body.children[%1].%2").arg(i).arg(type);
        // Comes before the test for text blocks, which would refuse a divider. What the divider
        // holds is not looked at.
        if (type == kDivider) {
            out.append(core::DocMap{{QStringLiteral("type"), type}});
            continue;
        }
        if (!kTextBlocks.contains(type) || !block.value(type).isObject())
            return invalid(QStringLiteral("body.children[%1] should be a text block or a "
                                          "divider, with its type named")
                               .arg(i));
        auto text = plainText(block.value(type).toObject().value(QStringLiteral("rich_text")),
                              where + QStringLiteral(".rich_text"));
        // The first bad block ends the work and refuses the whole page; the blocks collected so
        // far are thrown away with the local array.
        if (auto* refused = std::get_if<HttpResponse>(&text))
            return *refused;
        out.append(core::DocMap{{QStringLiteral("type"), type},
                                {QStringLiteral("text"), std::get<QString>(text)}});
    }
    return out;
}

// The title of a page under a page or the workspace: "title" is its only property.
std::variant<QString, HttpResponse> pageTitle(const QJsonValue& properties) {
    // No properties, or properties without a title, give an empty title. The page is still made,
    // and the browser view shows it as "Untitled".
    if (properties.isUndefined())
        return QString();
    if (!properties.isObject())
        return invalid(QStringLiteral("body.properties should be an object"));
    const QJsonObject object = properties.toObject();
    // An unknown property is refused and not skipped, so the sender learns that it would not be
    // kept.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != QLatin1String("title"))
            return invalid(QStringLiteral("%1 is not a property that exists.").arg(it.key()));
    }
    const QJsonValue title = object.value(QStringLiteral("title"));
    if (title.isUndefined())
        return QString();
    // Written as the property value, or as its rich text alone.
    return plainText(title.isObject() ? title.toObject().value(QStringLiteral("title")) : title,
                     QStringLiteral("body.properties.title.title"));
}

// The way back from plainText, for the answer: the kept text as one item. An empty text gives an
// empty array instead of an item without content.
QJsonArray richText(const QString& text) {
    if (text.isEmpty())
        return {};
    return {
        QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                    {QStringLiteral("text"), QJsonObject{{QStringLiteral("content"), text},
                                                         {QStringLiteral("link"), QJsonValue()}}},
                    {QStringLiteral("plain_text"), text},
                    {QStringLiteral("href"), QJsonValue()}}};
}

// A page as a browser shows it: its title and its blocks, every text HTML-escaped.
HttpResponse pageView(const core::DocMap& page) {
    // The heading is replaced for the view alone; the stored title stays empty.
    QString title = page.value(QStringLiteral("title")).toString().value_or(QString());
    if (title.isEmpty())
        title = QStringLiteral("Untitled");
    // One arg call fills both places of %1, the window title and the heading, with the same
    // escaped text.
    QString body =
        QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title>"
                       "<style>p,li,blockquote{white-space:pre-wrap}</style></head><body><article>"
                       "<h1>%1</h1>")
            .arg(title.toHtmlEscaped());
    // The tag of the list that is open at this point, empty when none is. Blocks are stored flat,
    // while HTML wants list items inside a list, so the loop opens and closes lists as the kind of
    // block changes.
    QString openList;
    for (const core::DocValue& block : page.value(QStringLiteral("blocks")).array()) {
        const QString type = block[QStringLiteral("type")].toString().value_or(QString());
        const QString text =
            block[QStringLiteral("text")].toString().value_or(QString()).toHtmlEscaped();
        const QString list = type == QLatin1String("bulleted_list_item")   ? QStringLiteral("ul")
                             : type == QLatin1String("numbered_list_item") ? QStringLiteral("ol")
                                                                           : QString();
        // Neighbouring items of one kind share a list. Two bulleted items, a numbered one and a
        // paragraph give a "ul" with two items, an "ol" with one, and then the paragraph: the old
        // list is closed before the new one opens.
        if (list != openList) {
            if (!openList.isEmpty())
                body += QStringLiteral("</%1>").arg(openList);
            if (!list.isEmpty())
                body += QStringLiteral("<%1>").arg(list);
            openList = list;
        }
        // A heading moves down one level, so "heading_2" becomes "h3". Its number is filled in
        // before the text, because a second arg call would also replace a place marker that stood
        // in the text.
        if (!list.isEmpty())
            body += QStringLiteral("<li>%1</li>").arg(text);
        else if (type.startsWith(QLatin1String("heading_")))
            // The page's title is the first heading.
            body += QStringLiteral("<h%1>%2</h%1>").arg(type.right(1).toInt() + 1).arg(text);
        else if (type == QLatin1String("quote"))
            body += QStringLiteral("<blockquote>%1</blockquote>").arg(text);
        else if (type == kDivider)
            body += QStringLiteral("<hr>");
        else
            body += QStringLiteral("<p>%1</p>").arg(text);
    }
    // A page that ends with a list item leaves the loop with the list still open.
    if (!openList.isEmpty())
        body += QStringLiteral("</%1>").arg(openList);
    body += QStringLiteral("</article></body></html>");
    return HttpResponse{200, "OK", "text/html; charset=utf-8", body.toUtf8(), {}};
}

// Answers the HTTP requests for the token endpoint, the page creation and the page view. The three
// are linked through the store: the token endpoint writes a record for the new token, page
// creation finds the workspace through that record and writes the page, and the view reads the
// page. The object itself holds no state of a request, so the order of calls matters through the
// records alone.
class StandIn {
public:
    StandIn(AppData& data, QString clientSecret, std::function<QString()> origin)
        : m_data(data), m_clientSecret(std::move(clientSecret)), m_origin(std::move(origin)) {}

    // No value means that the path is not one of these three. A known path with the wrong method
    // is answered here with an error instead.
    std::optional<HttpResponse> route(const HttpRequest& request) {
        const QString path = request.url.path();
        if (path == QLatin1String(kNotionTokenPath))
            return request.method == "POST" ? token(request) : methodNotAllowed();
        if (path == QLatin1String(kNotionPagesPath))
            return request.method == "POST" ? createPage(request) : methodNotAllowed();
        // What follows the prefix is taken as the id without further splitting; the view refuses
        // it if anything but an id stands there.
        if (path.startsWith(QLatin1String(kNotionPageViewPrefix)))
            return view(request, path.mid(qsizetype(qstrlen(kNotionPageViewPrefix))));
        return std::nullopt;
    }

private:
    // For the two JSON endpoints. The page view has its own refusal, written as HTML for a
    // browser.
    static HttpResponse methodNotAllowed() {
        return apiError(405, "Method Not Allowed", QStringLiteral("invalid_request"),
                        QStringLiteral("Unsupported request method."));
    }

    // Built anew for each check from the present origin. It has to match, character by character,
    // what the client sends and what the code was issued for.
    QString redirectUri() const { return m_origin() + QLatin1String(kNotionCallbackPath); }

    HttpResponse token(const HttpRequest& request);
    HttpResponse createPage(const HttpRequest& request);
    HttpResponse view(const HttpRequest& request, const QString& id);
    // Empty when the workspace could not be stored; the token endpoint turns that into a 500.
    std::optional<core::DocMap> workspace();
    std::variant<QJsonObject, HttpResponse> parent(const QJsonValue& value,
                                                   const QString& workspaceId);

    // A reference: the data must outlive this object, which the registered route keeps alive.
    AppData& m_data;
    QString m_clientSecret;
    // Asked again whenever an address is built, so that page addresses and the redirect URI follow
    // the server's present one.
    std::function<QString()> m_origin;
};

// The one workspace behind every consent, made on first use.
std::optional<core::DocMap> StandIn::workspace() {
    // The ids are made once and read from then on, so tokens issued at different times share a
    // workspace, and a page made with one can be the parent of a page made with another.
    if (auto existing = m_data.record(kWorkspaceRecord))
        return existing;
    const core::DocMap made{{QStringLiteral("id"), AppData::newUuid()},
                            {QStringLiteral("name"), QStringLiteral("Local workspace")},
                            {QStringLiteral("ownerId"), AppData::newUuid()}};
    if (!m_data.putRecord(kWorkspaceRecord, made))
        return std::nullopt;
    return made;
}

HttpResponse StandIn::token(const HttpRequest& request) {
    // The integration authenticates with HTTP Basic: its id and its secret.
    const QByteArray header = request.headers.value("authorization");
    // A header of another scheme, or none, gives an empty pair. That has no colon and falls into
    // the same refusal as a wrong secret.
    const QByteArray pair = header.startsWith("Basic ")
                                ? QByteArray::fromBase64(header.mid(6).trimmed())
                                : QByteArray();
    // The first colon divides the pair, so the secret may hold colons itself: "id:a:b" gives the
    // id "id" and the secret "a:b".
    const qsizetype colon = pair.indexOf(':');
    // The order matters: without a colon the position is -1 and the two parts mean nothing, so
    // that test comes first. Wrong id and wrong secret get one and the same answer.
    if (colon < 0 || pair.left(colon) != kNotionClientId ||
        !AppData::sameSecret(pair.mid(colon + 1), m_clientSecret.toUtf8()))
        return oauthError(401, "Unauthorized", QStringLiteral("invalid_client"),
                          QStringLiteral("Client authentication failed."));
    const auto body = jsonRequestBody(request);
    if (!body)
        return oauthError(400, "Bad Request", QStringLiteral("invalid_request"),
                          QStringLiteral("The request body must be a JSON object."));
    const auto field = [&body](const char* name) {
        // A field that is missing or not a string reads as empty and then fails the check it is
        // used in.
        return body->value(QLatin1String(name)).toString();
    };
    if (field("grant_type") != QLatin1String("authorization_code"))
        return oauthError(400, "Bad Request", QStringLiteral("unsupported_grant_type"),
                          QStringLiteral("grant_type must be authorization_code."));
    // Checked before the code, which then stays good for the right request.
    if (field("redirect_uri") != redirectUri())
        return oauthError(400, "Bad Request", QStringLiteral("invalid_grant"),
                          QStringLiteral("redirect_uri does not match the authorization."));
    // The last check of the request, after the client, the body, the grant type and the redirect
    // URI, so a request wrong in one of those does not get as far as using the code.
    if (!redeemCode(m_data, QStringLiteral("notion"), field("code"), redirectUri()))
        return oauthError(400, "Bad Request", QStringLiteral("invalid_grant"),
                          QStringLiteral("Invalid code."));
    const auto space = workspace();
    const QString access = AppData::newSecret();
    const QString botId = AppData::newUuid();
    const QString workspaceId =
        space ? space->value(QStringLiteral("id")).toString().value_or(QString()) : QString();
    // The record is filed under the token's hash; the token itself goes out in the answer and is
    // not written here. Page creation hashes the token it is given and looks for the same path.
    // Without a workspace the first test already fails and no token record is written.
    if (!space || !m_data.putRecord(kTokenRecords + AppData::hashSecret(access),
                                    {{QStringLiteral("botId"), botId},
                                     {QStringLiteral("workspaceId"), workspaceId}}))
        return oauthError(500, "Internal Server Error", QStringLiteral("server_error"),
                          QStringLiteral("The token was not stored."));
    // The owner is a user and not the workspace, with the same id for each token, since it comes
    // from the workspace record.
    const QJsonObject owner{
        {QStringLiteral("type"), QStringLiteral("user")},
        {QStringLiteral("user"),
         QJsonObject{{QStringLiteral("object"), QStringLiteral("user")},
                     {QStringLiteral("id"),
                      space->value(QStringLiteral("ownerId")).toString().value_or(QString())}}}};
    // Sent after the token's record is in place, so the client can use the token at once. The icon
    // and the template are there as null, not left out.
    return jsonResponse(200, "OK",
                        {{QStringLiteral("access_token"), access},
                         {QStringLiteral("token_type"), QStringLiteral("bearer")},
                         {QStringLiteral("bot_id"), botId},
                         {QStringLiteral("workspace_id"), workspaceId},
                         {QStringLiteral("workspace_name"),
                          space->value(QStringLiteral("name")).toString().value_or(QString())},
                         {QStringLiteral("workspace_icon"), QJsonValue()},
                         {QStringLiteral("owner"), owner},
                         {QStringLiteral("duplicated_template_id"), QJsonValue()},
                         {QStringLiteral("request_id"), AppData::newUuid()}});
}

// The parent of a new page as the answer names it: the workspace, or a page of the token's
// workspace.
std::variant<QJsonObject, HttpResponse> StandIn::parent(const QJsonValue& value,
                                                        const QString& workspaceId) {
    // A missing parent, or one that is not an object, becomes an empty object here and ends in the
    // refusal at the bottom. The tests below go by the keys and do not read "type"; when several
    // keys are given, "page_id" wins over "database_id", and that over "workspace".
    const QJsonObject parent = value.toObject();
    if (parent.contains(QStringLiteral("page_id"))) {
        const QString asked = parent.value(QStringLiteral("page_id")).toString();
        // Ids are taken with or without dashes and in either case, then brought to the stored
        // form. The error message below quotes the id as it was asked for.
        const QString id = QString(asked).remove(QLatin1Char('-')).toLower();
        const auto page =
            kPageIdRule.match(id).hasMatch() ? m_data.record(kPageRecords + id) : std::nullopt;
        // A page of another workspace gets the same answer as one that does not exist. A record
        // without a workspace id does not match either, because an empty optional differs from any
        // string.
        if (!page || page->value(QStringLiteral("workspaceId")).toString() != workspaceId)
            return apiError(404, "Not Found", QStringLiteral("object_not_found"),
                            QStringLiteral("Could not find page with ID: %1. Make sure the "
                                           "relevant pages and databases are shared with your "
                                           "integration.")
                                .arg(asked));
        // The answer names the parent in the dashed form, however the request wrote it.
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("page_id")},
                           {QStringLiteral("page_id"), dashed(id)}};
    }
    // There are no databases here, so a database as parent ends in "not found" whatever its id.
    if (parent.contains(QStringLiteral("database_id")))
        return apiError(404, "Not Found", QStringLiteral("object_not_found"),
                        QStringLiteral("Could not find database with ID: %1.")
                            .arg(parent.value(QStringLiteral("database_id")).toString()));
    // Needs a real JSON true: false, or the string "true", falls through to the refusal.
    if (parent.value(QStringLiteral("workspace")).toBool())
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("workspace")},
                           {QStringLiteral("workspace"), true}};
    return invalid(QStringLiteral("body.parent should be a page_id, a database_id or the "
                                  "workspace."));
}

// Checks the request from the outside in: token, version, JSON, parent, title, blocks. Nothing is
// written before the last of these has passed, so a refused request leaves no page behind, and the
// first problem found is the one reported.
HttpResponse StandIn::createPage(const HttpRequest& request) {
    const QByteArray header = request.headers.value("authorization");
    // A header of another scheme gives an empty token, for which the store is not asked.
    const QByteArray token = header.startsWith("Bearer ") ? header.mid(7).trimmed() : QByteArray();
    // The lookup by hash is the whole check of the token: a record under that path means it was
    // issued here. The record also gives the bot and the workspace that the page will belong to.
    const auto bot =
        token.isEmpty()
            ? std::nullopt
            : m_data.record(kTokenRecords + AppData::hashSecret(QString::fromLatin1(token)));
    if (!bot)
        return apiError(401, "Unauthorized", QStringLiteral("unauthorized"),
                        QStringLiteral("API token is invalid."));
    const QByteArray version = request.headers.value("notion-version");
    // A missing header reads as empty and is not in the list either, so both cases share the error
    // code; the message tells them apart.
    if (!kVersions.contains(QString::fromLatin1(version)))
        return apiError(400, "Bad Request", QStringLiteral("missing_version"),
                        version.isEmpty()
                            ? QStringLiteral("Notion-Version header failed validation: "
                                             "Notion-Version header should be defined.")
                            : QStringLiteral("Notion-Version header failed validation: the "
                                             "version is not supported."));
    const auto body = jsonRequestBody(request);
    if (!body)
        return apiError(400, "Bad Request", QStringLiteral("invalid_json"),
                        QStringLiteral("Error parsing JSON body."));
    const QString workspaceId =
        bot->value(QStringLiteral("workspaceId")).toString().value_or(QString());
    // Parent, title and blocks each come back as a value or as a finished error answer. Once the
    // get_if tests have passed, the std::get calls further down cannot throw.
    auto under = parent(body->value(QStringLiteral("parent")), workspaceId);
    if (auto* refused = std::get_if<HttpResponse>(&under))
        return *refused;
    auto title = pageTitle(body->value(QStringLiteral("properties")));
    if (auto* refused = std::get_if<HttpResponse>(&title))
        return *refused;
    auto blocks = pageBlocks(body->value(QStringLiteral("children")));
    if (auto* refused = std::get_if<HttpResponse>(&blocks))
        return *refused;

    // The view and the parent lookup accept ids that match kPageIdRule, so the new id has to be 32
    // lower-case hexadecimal digits; otherwise the page would be stored but not found.
    const QString id = AppData::newId();
    // Taken once, so the record, the creation time and the time of the last edit agree to the
    // digit.
    const QString created = isoNow();
    const QString botId = bot->value(QStringLiteral("botId")).toString().value_or(QString());
    const QJsonObject parentJson = std::get<QJsonObject>(under);
    // The parent page's id is kept in its dashed form, unlike the key of the record. It is empty
    // for a page at the top of the workspace, whose parent has no "page_id".
    const core::DocMap record{
        {QStringLiteral("workspaceId"), workspaceId},
        {QStringLiteral("botId"), botId},
        {QStringLiteral("parentPageId"), parentJson.value(QStringLiteral("page_id")).toString()},
        {QStringLiteral("title"), std::get<QString>(title)},
        {QStringLiteral("blocks"), std::get<core::DocArray>(blocks)},
        {QStringLiteral("createdTime"), created}};
    // The answer with the page's address is given after the record is written, so that address can
    // be opened as soon as the client has it.
    if (!m_data.putRecord(kPageRecords + id, record))
        return apiError(500, "Internal Server Error", QStringLiteral("internal_server_error"),
                        QStringLiteral("The page was not stored."));
    const QJsonObject author{{QStringLiteral("object"), QStringLiteral("user")},
                             {QStringLiteral("id"), botId}};
    // The page as the API describes it. "id" is dashed, while "url" ends in the plain id, because
    // the view looks it up as it stands in the path. The blocks are not repeated here.
    return jsonResponse(
        200, "OK",
        {{QStringLiteral("object"), QStringLiteral("page")},
         {QStringLiteral("id"), dashed(id)},
         {QStringLiteral("created_time"), created},
         {QStringLiteral("last_edited_time"), created},
         {QStringLiteral("created_by"), author},
         {QStringLiteral("last_edited_by"), author},
         {QStringLiteral("cover"), QJsonValue()},
         {QStringLiteral("icon"), QJsonValue()},
         {QStringLiteral("parent"), parentJson},
         {QStringLiteral("archived"), false},
         {QStringLiteral("in_trash"), false},
         {QStringLiteral("properties"),
          QJsonObject{
              {QStringLiteral("title"),
               QJsonObject{{QStringLiteral("id"), QStringLiteral("title")},
                           {QStringLiteral("type"), QStringLiteral("title")},
                           {QStringLiteral("title"), richText(std::get<QString>(title))}}}}},
         {QStringLiteral("url"), m_origin() + QLatin1String(kNotionPageViewPrefix) + id},
         {QStringLiteral("public_url"), QJsonValue()},
         {QStringLiteral("request_id"), AppData::newUuid()}});
}

HttpResponse StandIn::view(const HttpRequest& request, const QString& id) {
    // HEAD takes the same way as GET and gets the same answer object.
    if (request.method != "GET" && request.method != "HEAD")
        return htmlPage(405, "Method Not Allowed", QStringLiteral("Notion"),
                        QStringLiteral("Pages are read here, not written."));
    // Stricter than the parent lookup: the id is not cleaned up first, so a dashed or upper-case
    // id is answered as a missing page.
    const auto page =
        kPageIdRule.match(id).hasMatch() ? m_data.record(kPageRecords + id) : std::nullopt;
    if (!page)
        return htmlPage(404, "Not Found", QStringLiteral("Notion"),
                        QStringLiteral("This page does not exist."));
    return pageView(*page);
}

} // namespace

void registerNotionStandIn(AppService& service, const QString& clientSecret) {
    BackendServer& server = service.server();
    auto standIn = std::make_shared<StandIn>(service.data(), clientSecret,
                                             [&server] { return localOrigin(server); });
    // The limiter belongs to the service, not to this route, and is held by reference.
    RateLimiter& pages = service.rates().pages;
    server.downloadServer()->addRoute(
        [standIn, &pages](const HttpRequest& request) -> std::optional<HttpResponse> {
            // The pages' view needs no sign-in: each address has its own rate.
            if (request.url.path().startsWith(QLatin1String("/notion/pages/")) &&
                !pages.admit(clientAddressKey(request.peer)))
                return htmlPage(429, "Too Many Requests", QStringLiteral("Notion"),
                                QStringLiteral("Too many requests from here. Try again in a "
                                               "minute."));
            return standIn->route(request);
        });
}

} // namespace mavunt::backend::app
