#include "api/inquiry_grpc_interface.h"

#include "api/image_uploads.h"
#include "api/proto_utils.h"
#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "cloud/firebase_settings.h"

#include <QVariantMap>

namespace mavunt::api {

InquiryGrpcInterface inquiryGrpcInterface;

namespace {

const QString kArea = QString::fromLatin1(InquiryGrpcInterface::kArea);

} // namespace

QCoro::Task<QStringList> InquiryGrpcInterface::uploadImages(QList<QByteArray> images) {
    QString folder = userStorageUtils.inquiryImageRefPath();
    QString area = kArea;
    co_return co_await ImageUploads::upload(std::move(images), std::move(folder), std::move(area));
}

QCoro::Task<bool> InquiryGrpcInterface::createInquiry(QString content, QStringList imageUrls,
                                                      EInquiryType inquiryType, QString replyEmail,
                                                      QString title) {
    CreateInquiryRequest request;
    request.set_inquirytype(inquiryType);
    request.set_title(toStd(title));
    request.set_content(toStd(content));
    request.set_replyemail(toStd(replyEmail));
    appendAll(request.mutable_imageurilist(), imageUrls);
    logRequest(kArea, QStringLiteral("createInquiry: "), request);
    core::Result<CreateInquiryResponse> response =
        co_await callMainService(methods::createInquiry, std::move(request));
    if (!response) {
        logDebug(kArea,
                 QStringLiteral("Failed to create the inquiry: ") + response.error().toString());
        co_return false;
    }
    if (response->success()) {
        cloud::gaLogEvent(QStringLiteral("createInquiry"),
                          QVariantMap{{QStringLiteral("inquiry"), toTextFormat(response.value())}});
        logSuccess(kArea, QStringLiteral("createInquiry: sent"));
    }
    co_return response->success();
}

} // namespace mavunt::api
