// Announcements, inquiries, reports and the notes service (Notion).
#include "app_service.h"
#include "backend_server.h"
#include "meetings.h"
#include "oauth_stand_ins.h"
#include "proto_documents.h"

#include "announcement.pb.h"
#include "inquiry.pb.h"
#include "meeting.pb.h"
#include "report.pb.h"

#include <QRegularExpression>

namespace mavunt::backend::app {

namespace {

const QRegularExpression kObjectId(QStringLiteral("^[0-9a-f]{24}$"));
const QRegularExpression kNotionPage(QStringLiteral("^[0-9a-f]{32}$"));

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

core::DocArray texts(const google::protobuf::RepeatedPtrField<std::string>& values) {
    core::DocArray out;
    for (const std::string& value : values)
        out.append(text(value));
    return out;
}

QString notionRecord(const QString& uid) {
    return QStringLiteral("accounts/%1/integrations/notion").arg(uid);
}

} // namespace

void registerSupportMethods(AppService& service) {
    AppData& data = service.data();
    BackendServer& server = service.server();

    service.unary<GetAnnouncementsRequest, GetAnnouncementsResponse>(
        "/ApiService/GetAnnouncements", Access::Open,
        [&data](const AppCall&, const GetAnnouncementsRequest&, GetAnnouncementsResponse& res) {
            // Published as records "announcements/{24-digit id}" in the form of the wire record.
            res.set_success(true);
            for (const auto& doc : data.records(QStringLiteral("announcements"))) {
                PAnnouncement announcement = fromDocument<PAnnouncement>(doc.fields);
                const QString id = doc.path.section(QLatin1Char('/'), 1, 1);
                if (!announcement.has_id() && kObjectId.match(id).hasMatch())
                    announcement.set_id(id.toStdString());
                *res.add_announcements() = announcement;
            }
            return grpc::Status::OK;
        });

    service.unary<CreateInquiryRequest, CreateInquiryResponse>(
        "/ApiService/CreateInquiry", Access::SignedIn,
        [&data](const AppCall& call, const CreateInquiryRequest& req, CreateInquiryResponse& res) {
            if (req.inquirytype() == EIT_UNSPECIFIED ||
                (req.title().empty() && req.content().empty())) {
                res.set_success(false);
                res.set_error(EE_INVALID_PARAMS);
                return grpc::Status::OK;
            }
            core::DocMap record = toDocument(req);
            record.insert(QStringLiteral("uid"), call.uid());
            record.insert(QStringLiteral("createdAt"), core::Instant::nowUtc());
            if (auto status =
                    data.putRecord(QStringLiteral("inquiries/") + AppData::newObjectId(), record);
                !status)
                return internalError(status.error());
            res.set_success(true);
            return grpc::Status::OK;
        });

    service.unary<CreateReportRequest, CreateReportResponse>(
        "/ApiService/CreateReport", Access::SignedIn,
        [&data](const AppCall& call, const CreateReportRequest& req, CreateReportResponse& res) {
            if (req.reporttype() == EREPORT_UNSPECIFIED || req.targetid().empty()) {
                res.set_success(false);
                res.set_error(EE_INVALID_PARAMS);
                return grpc::Status::OK;
            }
            core::DocMap record = toDocument(req);
            record.insert(QStringLiteral("imageUrls"), texts(req.imageurls()));
            record.insert(QStringLiteral("uid"), call.uid());
            record.insert(QStringLiteral("createdAt"), core::Instant::nowUtc());
            if (auto status =
                    data.putRecord(QStringLiteral("reports/") + AppData::newObjectId(), record);
                !status)
                return internalError(status.error());
            res.set_success(true);
            return grpc::Status::OK;
        });

    service.unary<NotionExchangeCodeForTokenRequest, NotionExchangeCodeForTokenResponse>(
        "/ApiService/NotionExchangeCodeForToken", Access::SignedIn,
        [&data, &server](const AppCall& call, const NotionExchangeCodeForTokenRequest& req,
                         NotionExchangeCodeForTokenResponse& res) {
            res.set_success(false);
            // The user is the one of the credentials; a request naming another is refused.
            if (!req.userid().empty() && text(req.userid()) != call.uid())
                return grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                                    "the request names another user");
            if (req.code().empty()) {
                res.set_errormessage("missing authorization code");
                return grpc::Status::OK;
            }
            // The code must be one the Notion stand-in issued for the product's callback.
            if (!redeemCode(data, QStringLiteral("notion"), text(req.code()),
                            localOrigin(server) + QLatin1String(kNotionCallbackPath))) {
                res.set_errormessage("invalid_grant");
                return grpc::Status::OK;
            }
            const QString workspaceId = AppData::newId();
            const QString botId = AppData::newId();
            const QString workspaceName = QStringLiteral("Local workspace");
            // The tokens are handed out once and never kept: nothing here calls the notes service.
            const core::DocMap record{{QStringLiteral("connected"), true},
                                      {QStringLiteral("workspaceId"), workspaceId},
                                      {QStringLiteral("workspaceName"), workspaceName},
                                      {QStringLiteral("botId"), botId},
                                      {QStringLiteral("connectedAt"), core::Instant::nowUtc()}};
            if (auto status = data.putRecord(notionRecord(call.uid()), record); !status)
                return internalError(status.error());
            res.set_success(true);
            PNotionTokenData* token = res.mutable_tokendata();
            token->set_accesstoken(AppData::newSecret().toStdString());
            token->set_refreshtoken(AppData::newSecret().toStdString());
            token->set_botid(botId.toStdString());
            token->set_duplicatedtemplateid("");
            token->mutable_owner()->set_workspace(true);
            token->set_workspaceicon("");
            token->set_workspaceid(workspaceId.toStdString());
            token->set_workspacename(workspaceName.toStdString());
            return grpc::Status::OK;
        });

    service.unary<UploadMeetingToNotionRequest, UploadMeetingToNotionResponse>(
        "/ApiService/UploadMeetingToNotion", Access::SignedIn,
        [&data, &server](const AppCall& call, const UploadMeetingToNotionRequest& req,
                         UploadMeetingToNotionResponse& res) {
            res.set_success(false);
            if (!req.userid().empty() && text(req.userid()) != call.uid())
                return grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                                    "the request names another user");
            const auto connection = data.record(notionRecord(call.uid()));
            if (!connection ||
                !connection->value(QStringLiteral("connected")).toBool().value_or(false)) {
                res.set_shouldconnectnotion(true);
                res.set_errormessage("Connect Notion first");
                return grpc::Status::OK;
            }
            res.set_shouldconnectnotion(false);
            const auto meeting = participantMeeting(data, text(req.meetingid()), *call.caller);
            if (!meeting) {
                res.set_errormessage("meeting not found");
                return grpc::Status::OK;
            }
            // The same meeting always lands on the same page.
            const QString page =
                AppData::hashSecret(call.uid() + QLatin1Char('/') + text(meeting->id())).left(32);
            const core::DocMap record{{QStringLiteral("uid"), call.uid()},
                                      {QStringLiteral("meetingId"), text(meeting->id())},
                                      {QStringLiteral("page"), page},
                                      {QStringLiteral("title"), text(meeting->title())},
                                      {QStringLiteral("uploadedAt"), core::Instant::nowUtc()}};
            if (auto status = data.putRecord(QStringLiteral("notionUploads/") + page, record);
                !status)
                return internalError(status.error());
            res.set_success(true);
            res.set_notionpageurl(
                (localOrigin(server) + QStringLiteral("/notion/pages/") + page).toStdString());
            return grpc::Status::OK;
        });

    // The pages the uploads wrote, readable as the notes service shows them.
    server.downloadServer()->addRoute(
        [&data](const HttpRequest& request) -> std::optional<HttpResponse> {
            const QString path = request.url.path();
            const QLatin1String prefix("/notion/pages/");
            if (!path.startsWith(prefix))
                return std::nullopt;
            const QString page = path.mid(prefix.size());
            const auto record = kNotionPage.match(page).hasMatch()
                                    ? data.record(QStringLiteral("notionUploads/") + page)
                                    : std::nullopt;
            if (!record)
                return htmlPage(404, "Not Found", QStringLiteral("Notion"),
                                QStringLiteral("This page does not exist."));
            const QString title =
                record->value(QStringLiteral("title")).toString().value_or(QString());
            return htmlPage(200, "OK", title.isEmpty() ? QStringLiteral("Untitled") : title,
                            QStringLiteral("Saved from Mavunt."));
        });
}

} // namespace mavunt::backend::app
