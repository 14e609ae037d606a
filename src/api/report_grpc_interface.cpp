#include "api/report_grpc_interface.h"

#include "api/image_uploads.h"
#include "api/proto_utils.h"
#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "cloud/firebase_settings.h"

#include <QVariantMap>

namespace mavunt::api {

ReportGrpcInterface reportGrpcInterface;

namespace {

const QString kArea = QString::fromLatin1(ReportGrpcInterface::kArea);

} // namespace

QCoro::Task<QStringList> ReportGrpcInterface::uploadImages(QList<QByteArray> images) {
    QString folder = userStorageUtils.reportImageRefPath();
    QString area = kArea;
    co_return co_await ImageUploads::upload(std::move(images), std::move(folder), std::move(area));
}

QCoro::Task<bool> ReportGrpcInterface::createReport(QString detail, EReportType reportType,
                                                    QString targetId, QStringList imageUrls) {
    CreateReportRequest request;
    request.set_reporttype(reportType);
    request.set_targettype(ETT_PROFILE);
    request.set_targetid(toStd(targetId));
    request.set_detail(toStd(detail));
    appendAll(request.mutable_imageurls(), imageUrls);
    logRequest(kArea, QStringLiteral("createReport: "), request);
    core::Result<CreateReportResponse> response =
        co_await callMainService(methods::createReport, std::move(request));
    if (!response) {
        logDebug(kArea,
                 QStringLiteral("Failed to create the report: ") + response.error().toString());
        co_return false;
    }
    logResponse(kArea, QStringLiteral("createReport: answered "), response.value());
    if (response->success()) {
        cloud::gaLogEvent(QStringLiteral("createReport"),
                          QVariantMap{{QStringLiteral("request"), toTextFormat(response.value())}});
    }
    co_return response->success();
}

} // namespace mavunt::api
