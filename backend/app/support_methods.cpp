// Announcements, inquiries and reports.
#include "app_service.h"
#include "proto_documents.h"

#include "announcement.pb.h"
#include "inquiry.pb.h"
#include "report.pb.h"

#include <QRegularExpression>

namespace mavunt::backend::app {

namespace {

const QRegularExpression kObjectId(QStringLiteral("^[0-9a-f]{24}$"));

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

core::DocArray texts(const google::protobuf::RepeatedPtrField<std::string>& values) {
    core::DocArray out;
    for (const std::string& value : values)
        out.append(text(value));
    return out;
}

} // namespace

void registerSupportMethods(AppService& service) {
    AppData& data = service.data();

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
}

} // namespace mavunt::backend::app
