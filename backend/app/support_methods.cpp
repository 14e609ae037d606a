// Announcements, inquiries and reports.
#include "app_service.h"
#include "input_checks.h"
#include "message_rules.h"
#include "proto_documents.h"

#include "announcement.pb.h"
#include "inquiry.pb.h"
#include "report.pb.h"

#include <QRegularExpression>

namespace mavunt::backend::app {

namespace {

// Anchored at both ends and lower case only, so "0123456789abcdef01234567" matches while
// upper-case digits or a shorter id do not. GetAnnouncements takes an id from a record's path only
// in this form.
const QRegularExpression kObjectId(QStringLiteral("^[0-9a-f]{24}$"));

// Reads the bytes as UTF-8 and yields UTF-16, so the length limits below count UTF-16 units, not
// bytes: "é" is two bytes but counts as one, and an emoji of four bytes counts as two.
QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Keeps the order and any duplicates; an empty field gives an empty array.
core::DocArray texts(const google::protobuf::RepeatedPtrField<std::string>& values) {
    core::DocArray out;
    for (const std::string& value : values)
        out.append(text(value));
    return out;
}

// Images the program uploaded for the request: at most limits::kImageUrls, each the backend's
// current address of an object the caller may use.
bool imagesUsable(AppData& data, const AppCall& call,
                  const google::protobuf::RepeatedPtrField<std::string>& urls) {
    // The count comes first, so that an overlong list costs no look-ups.
    if (urls.size() > limits::kImageUrls)
        return false;
    for (const std::string& url : urls) {
        // One address that leads to no object, or to one the caller may not read, refuses the
        // whole list. An empty list passes, since images are optional.
        const auto object = objectOfDownloadUrl(data, text(url));
        if (!object || !data.server().rules().canReadObject(call.caller, *object))
            return false;
    }
    return true;
}

// The limits are inclusive. The images stand last in the chain, so their look-ups run only once
// the texts and the reply address have passed.
bool inquiryUsable(AppData& data, const AppCall& call, const CreateInquiryRequest& req) {
    return text(req.title()).size() <= limits::kShortTextLength &&
           text(req.content()).size() <= limits::kLongTextLength &&
           isEmailAddress(text(req.replyemail())) && imagesUsable(data, call, req.imageurilist());
}

bool reportUsable(AppData& data, const AppCall& call, const CreateReportRequest& req) {
    const QString target = text(req.targetid());
    return target.size() <= limits::kShortTextLength && !hasControlCharacters(target) &&
           text(req.detail()).size() <= limits::kLongTextLength &&
           imagesUsable(data, call, req.imageurls());
}

} // namespace

void registerSupportMethods(AppService& service) {
    // The handlers outlive this function and hold references to the data and the rate limits
    // themselves, so both must live as long as the service can call them.
    AppData& data = service.data();
    RateLimits& rates = service.rates();

    service.unary<GetAnnouncementsRequest, GetAnnouncementsResponse>(
        "/ApiService/GetAnnouncements", Access::Open,
        [&data](const AppCall&, const GetAnnouncementsRequest&, GetAnnouncementsResponse& res) {
            // Published as records "announcements/{24-digit id}" in the form of the wire record.
            res.set_success(true);
            for (const auto& doc : data.records(QStringLiteral("announcements"))) {
                PAnnouncement announcement = fromDocument<PAnnouncement>(doc.fields);
                // The second segment of the path: "announcements/0123456789abcdef01234567" gives
                // the 24 digits. It is only a fallback, as an id among the record's own fields
                // wins.
                const QString id = doc.path.section(QLatin1Char('/'), 1, 1);
                if (!announcement.has_id() && kObjectId.match(id).hasMatch())
                    announcement.set_id(id.toStdString());
                *res.add_announcements() = announcement;
            }
            return grpc::Status::OK;
        });

    service.unary<CreateInquiryRequest, CreateInquiryResponse>(
        "/ApiService/CreateInquiry", Access::SignedIn,
        [&data, &rates](const AppCall& call, const CreateInquiryRequest& req,
                        CreateInquiryResponse& res) {
            // Asked before the request is checked, so that invalid requests go through the limit
            // too.
            if (!rates.inquiries.admit(call.uid()))
                return tooManyRequests();
            // A title or a content is enough: a title "Login" with an empty content passes, both
            // empty do not.
            if (req.inquirytype() == EIT_UNSPECIFIED ||
                (req.title().empty() && req.content().empty()) || !inquiryUsable(data, call, req)) {
                res.set_success(false);
                res.set_error(EE_INVALID_PARAMS);
                return grpc::Status::OK;
            }
            core::DocMap record = toDocument(req);
            // The author is taken from the signed-in call, not from what the client wrote.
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
        [&data, &rates](const AppCall& call, const CreateReportRequest& req,
                        CreateReportResponse& res) {
            if (!rates.reports.admit(call.uid()))
                return tooManyRequests();
            // The type and the target are required; the detail may be empty.
            if (req.reporttype() == EREPORT_UNSPECIFIED || req.targetid().empty() ||
                !reportUsable(data, call, req)) {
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
