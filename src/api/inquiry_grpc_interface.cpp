/*
 * Sends a support inquiry in two separate steps. The caller first uploads the images and then
 * passes the resulting URLs to the call that creates the inquiry; nothing here links the two. Both
 * tasks use m_context by reference, so this object must outlive them.
 */
#include "api/inquiry_grpc_interface.h"

#include "api/image_uploads.h"
#include "api/user_storage_utils.h"

namespace mavunt::api {

namespace {

constexpr QLatin1StringView kArea{InquiryGrpcInterface::kArea};

} // namespace

QCoro::Task<QStringList> InquiryGrpcInterface::uploadImages(QList<QByteArray> images) {
    QString folder = UserStorageUtils(m_context.ports).inquiryImageRefPath();
    QString area = kArea;
    co_return co_await ImageUploads::upload(m_context.ports, std::move(images), std::move(folder),
                                            std::move(area));
}

QCoro::Task<core::Status> InquiryGrpcInterface::createInquiry(QString content,
                                                              QStringList imageUrls,
                                                              EInquiryType inquiryType,
                                                              QString replyEmail, QString title) {
    CreateInquiryRequest request;
    request.set_inquirytype(inquiryType);
    request.set_title(toStd(title));
    request.set_content(toStd(content));
    request.set_replyemail(toStd(replyEmail));
    appendAll(request.mutable_imageurilist(), imageUrls);
    // The word "inquiry" serves twice: as the analytics key and in the refusal text, which reads
    // "the server did not take the inquiry".
    co_return co_await sendSupportRequest(m_context, kArea, QStringLiteral("createInquiry"),
                                          QStringLiteral("inquiry"),
                                          QStringLiteral("Failed to create the inquiry: "),
                                          methods::createInquiry, std::move(request));
}

} // namespace mavunt::api
