// The notes service (Notion): the public integration's OAuth client and the upload of a meeting as
// a page. Notion itself is the stand-in on the backend's own HTTP port, reached over HTTP in
// Notion's wire forms; nothing leaves the machine. The access token stays here, per user: the
// program gets to know the workspace, never the token.
#include "app_service.h"
#include "backend_server.h"
#include "meetings.h"
#include "notion_client.h"
#include "notion_stand_in.h"
#include "oauth_stand_ins.h"

#include "meeting.pb.h"

#include "core/logger.h"

#include <QDateTime>
#include <QJsonArray>

namespace mavunt::backend::app {

namespace {

// Notion's limits on one write: blocks per request, characters per text item.
constexpr qsizetype kMaxBlocks = 100;
constexpr qsizetype kMaxTextLength = 2000;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// One record per user, so the exchange, the upload and forget have to build the same path from the
// same uid.
QString notionRecord(const QString& uid) {
    return QStringLiteral("accounts/%1/integrations/notion").arg(uid);
}

grpc::Status otherUser() {
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "the request names another user");
}

// Rich text of plain text, in pieces Notion takes (a surrogate pair stays whole).
QJsonArray richText(const QString& value) {
    // A text of 4500 characters becomes items of 2000, 2000 and 500. An empty text gives an empty
    // array, not an item with empty content.
    QJsonArray out;
    for (qsizetype at = 0; at < value.size();) {
        qsizetype length = std::min(kMaxTextLength, value.size() - at);
        // When more text follows and the piece would end on the first half of a pair, that half
        // moves to the next piece: 1999 units here, and the next piece starts with the whole
        // character. The piece is 2000 long in that case, so taking one off cannot leave it empty
        // and stall the loop.
        if (at + length < value.size() && value.at(at + length - 1).isHighSurrogate())
            --length;
        out.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                               {QStringLiteral("text"),
                                QJsonObject{{QStringLiteral("content"), value.mid(at, length)}}}});
        at += length;
    }
    return out;
}

QJsonObject block(const QString& type, const QString& value) {
    return {{QStringLiteral("object"), QStringLiteral("block")},
            {QStringLiteral("type"), type},
            {type, QJsonObject{{QStringLiteral("rich_text"), richText(value)}}}};
}

// A title set by the user goes before the meeting's other title, and the start time serves when
// both are empty. A start at 1700000000 seconds gives "Meeting in 23-11-14 22:13", in UTC. Without
// a start time the seconds read as 0, which gives "70-01-01 00:00".
QString meetingTitle(const PMeeting& meeting) {
    if (!meeting.usersettitle().empty())
        return text(meeting.usersettitle());
    if (!meeting.title().empty())
        return text(meeting.title());
    return QStringLiteral("Meeting in ") +
           QDateTime::fromSecsSinceEpoch(meeting.startat().seconds(), Qt::UTC)
               .toString(QStringLiteral("yy-MM-dd HH:mm"));
}

// The page of a meeting, at the top of the user's workspace: its title, when it started, who
// took part, and its latest summary.
QJsonObject meetingPage(AppData& data, const PMeeting& meeting) {
    QJsonArray children;
    // Blocks beyond the limit are dropped without an error, so the order of the calls decides what
    // survives. With a start line, ten participants and the two headings, 13 blocks are taken and
    // 87 summary lines still fit.
    const auto add = [&children](const QString& type, const QString& value) {
        if (children.size() < kMaxBlocks)
            children.append(block(type, value));
    };
    if (meeting.has_startat())
        add(QStringLiteral("paragraph"),
            QStringLiteral("Started ") +
                QDateTime::fromSecsSinceEpoch(meeting.startat().seconds(), Qt::UTC)
                    .toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")));
    if (meeting.participantids_size() > 0) {
        add(QStringLiteral("heading_2"), QStringLiteral("Participants"));
        for (const std::string& id : meeting.participantids())
            add(QStringLiteral("bulleted_list_item"), participantName(data, meeting, text(id)));
    }
    if (meeting.currentsummary().text_size() > 0) {
        add(QStringLiteral("heading_2"), QStringLiteral("Summary"));
        for (const std::string& line : meeting.currentsummary().text())
            add(QStringLiteral("paragraph"), text(line));
    }
    // The property and its value are both called "title", hence the nesting:
    // properties.title.title holds the rich text.
    const QJsonObject title{{QStringLiteral("title"), richText(meetingTitle(meeting))}};
    return {{QStringLiteral("parent"),
             QJsonObject{{QStringLiteral("type"), QStringLiteral("workspace")},
                         {QStringLiteral("workspace"), true}}},
            {QStringLiteral("properties"), QJsonObject{{QStringLiteral("title"), title}}},
            {QStringLiteral("children"), children}};
}

// A token Notion no longer takes ends the connection: the user connects again.
void forget(AppData& data, const QString& uid) {
    // A failed deletion is logged and goes no further: the upload still tells the user to connect
    // again, and a new exchange writes to the same record.
    if (auto status = data.deleteRecord(notionRecord(uid)); !status)
        core::logger.error(QStringLiteral("[notion] Notion connection not ended"),
                           status.error().toString());
}

// Registers the call that trades the authorization code for a token and keeps it. The handler
// returns before Notion has answered; the reply is sent from the client's callback. Both lambdas
// hold references to the service's data, and the outer one to the client, so these must live as
// long as the calls can come in.
void registerExchange(AppService& service, NotionClient& client) {
    AppData& data = service.data();
    service.deferred<NotionExchangeCodeForTokenRequest, NotionExchangeCodeForTokenResponse>(
        "/ApiService/NotionExchangeCodeForToken", Access::SignedIn,
        [&data, &client](const AppCall& call, const NotionExchangeCodeForTokenRequest& req,
                         AppService::Reply<NotionExchangeCodeForTokenResponse> reply) {
            NotionExchangeCodeForTokenResponse res;
            // Set at the start, so that the early returns below already say failure. A refusal by
            // Notion travels as an OK status with an error message in the response; a gRPC error
            // is kept for a wrong user and for a record that could not be written.
            res.set_success(false);
            // The user is the one of the credentials; a request naming another is refused.
            if (!req.userid().empty() && text(req.userid()) != call.uid())
                return reply(otherUser(), res);
            if (req.code().empty()) {
                res.set_errormessage("missing authorization code");
                return reply(grpc::Status::OK, res);
            }
            const QString uid = call.uid();
            // The callback runs after this handler has returned, so it takes copies of the uid and
            // the response and owns the reply, instead of pointing into the call or the request.
            client.exchangeCode(text(req.code()), [&data, uid, res, reply = std::move(reply)](
                                                      const JsonAnswer& answer) mutable {
                const QString token = answer.body.value(QStringLiteral("access_token")).toString();
                // An answer with a good status but no token counts as a failure too, since an
                // empty token would later read as "not connected".
                if (!answer.ok() || token.isEmpty()) {
                    res.set_errormessage(answer.problem().toStdString());
                    return reply(grpc::Status::OK, res);
                }
                const auto field = [&answer](const char* name) {
                    return answer.body.value(QLatin1String(name)).toString();
                };
                const core::DocMap record{
                    {QStringLiteral("connected"), true},
                    {QStringLiteral("accessToken"), token},
                    {QStringLiteral("botId"), field("bot_id")},
                    {QStringLiteral("workspaceId"), field("workspace_id")},
                    {QStringLiteral("workspaceName"), field("workspace_name")},
                    {QStringLiteral("connectedAt"), core::Instant::nowUtc()}};
                // The record is written before success is reported, so the program does not hear
                // of a connection whose token was not kept.
                if (auto status = data.putRecord(notionRecord(uid), record); !status)
                    return reply(internalError(status.error()), res);
                res.set_success(true);
                // What the workspace is; the tokens stay here.
                PNotionTokenData* tokenData = res.mutable_tokendata();
                tokenData->set_botid(field("bot_id").toStdString());
                tokenData->set_duplicatedtemplateid(field("duplicated_template_id").toStdString());
                tokenData->mutable_owner()->set_workspace(answer.body.value(QStringLiteral("owner"))
                                                              .toObject()
                                                              .value(QStringLiteral("type"))
                                                              .toString() ==
                                                          QLatin1String("workspace"));
                tokenData->set_workspaceicon(field("workspace_icon").toStdString());
                tokenData->set_workspaceid(field("workspace_id").toStdString());
                tokenData->set_workspacename(field("workspace_name").toStdString());
                reply(grpc::Status::OK, res);
            });
        });
}

// Registers the upload of a meeting as a page. It runs in two steps: the stored token and the
// meeting are read at once, then the page is sent and the reply waits for Notion's answer. Two
// outcomes ask the user to connect: no stored token, and a token that Notion refuses.
void registerUpload(AppService& service, NotionClient& client) {
    AppData& data = service.data();
    service.deferred<UploadMeetingToNotionRequest, UploadMeetingToNotionResponse>(
        "/ApiService/UploadMeetingToNotion", Access::SignedIn,
        [&data, &client](const AppCall& call, const UploadMeetingToNotionRequest& req,
                         AppService::Reply<UploadMeetingToNotionResponse> reply) {
            UploadMeetingToNotionResponse res;
            res.set_success(false);
            if (!req.userid().empty() && text(req.userid()) != call.uid())
                return reply(otherUser(), res);
            const QString uid = call.uid();
            // No record, a record without the field and a field that is not a string all end as an
            // empty token, and so in the request to connect.
            const auto connection = data.record(notionRecord(uid));
            const QString token = connection ? connection->value(QStringLiteral("accessToken"))
                                                   .toString()
                                                   .value_or(QString())
                                             : QString();
            if (token.isEmpty()) {
                res.set_shouldconnectnotion(true);
                res.set_errormessage("Connect Notion first");
                return reply(grpc::Status::OK, res);
            }
            // Said outright from here on: the failures that follow are not cured by connecting
            // again, except the 401 in the callback, which turns the flag back.
            res.set_shouldconnectnotion(false);
            const auto meeting = participantMeeting(data, text(req.meetingid()), *call.caller);
            if (!meeting) {
                res.set_errormessage("meeting not found");
                return reply(grpc::Status::OK, res);
            }
            // The page is built now, from the meeting as it is at the time of the call; changes
            // made while the request is under way do not reach it.
            client.createPage(
                token, meetingPage(data, *meeting),
                [&data, uid, res, reply = std::move(reply)](const JsonAnswer& answer) mutable {
                    // Tested before the general failure, because a 401 alone says that the token
                    // is no longer taken. Other errors leave the stored connection alone, so a
                    // later try can use it.
                    if (answer.status == 401) {
                        forget(data, uid);
                        res.set_shouldconnectnotion(true);
                        res.set_errormessage("Connect Notion again");
                        return reply(grpc::Status::OK, res);
                    }
                    const QString url = answer.body.value(QStringLiteral("url")).toString();
                    // The page's address is what the program gets from the upload, so an answer
                    // without one is a failure whatever its status.
                    if (!answer.ok() || url.isEmpty()) {
                        res.set_errormessage(answer.problem().toStdString());
                        return reply(grpc::Status::OK, res);
                    }
                    res.set_success(true);
                    res.set_notionpageurl(url.toStdString());
                    reply(grpc::Status::OK, res);
                });
        });
}

} // namespace

void registerNotionMethods(AppService& service) {
    BackendServer& server = service.server();
    // The integration's secret is made per run: only this process knows it, as stand-in and
    // client.
    const QString secret = server.options().notionClientSecret.isEmpty()
                               ? AppData::newSecret()
                               : server.options().notionClientSecret;
    registerNotionStandIn(service, secret);
    auto* client =
        new NotionClient([&server] { return localOrigin(server); }, secret,
                         localOrigin(server) + QLatin1String(kNotionCallbackPath), &service);
    registerExchange(service, *client);
    registerUpload(service, *client);
}

} // namespace mavunt::backend::app
