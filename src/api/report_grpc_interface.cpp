/*
 * Uploads the images of a report and sends the report itself, as two independent steps. Nothing
 * here links them: a caller that wants images in a report uploads them first and passes the links
 * on to createReport().
 */
#include "api/report_grpc_interface.h"

#include "api/image_uploads.h"
#include "api/user_storage_utils.h"

namespace mavunt::api {

namespace {

constexpr QLatin1StringView kArea{ReportGrpcInterface::kArea};

} // namespace

QCoro::Task<QStringList> ReportGrpcInterface::uploadImages(QList<QByteArray> images) {
    QString folder = UserStorageUtils(m_context.ports).reportImageRefPath();
    QString area = kArea;
    co_return co_await ImageUploads::upload(m_context.ports, std::move(images), std::move(folder),
                                            std::move(area));
}

// An empty image list is allowed and gives a report without links. The wording passed at the end
// is what sendSupportRequest() gets to describe this call.
QCoro::Task<core::Status> ReportGrpcInterface::createReport(QString detail, EReportType reportType,
                                                            QString targetId,
                                                            QStringList imageUrls) {
    CreateReportRequest request;
    request.set_reporttype(reportType);
    request.set_targettype(ETT_PROFILE);
    request.set_targetid(toStd(targetId));
    request.set_detail(toStd(detail));
    appendAll(request.mutable_imageurls(), imageUrls);
    co_return co_await sendSupportRequest(
        m_context, kArea, QStringLiteral("createReport"), QStringLiteral("request"),
        QStringLiteral("Failed to create the report: "), methods::createReport, std::move(request));
}

} // namespace mavunt::api
