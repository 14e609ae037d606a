#pragma once

#include "api/wrapper_context.h"
#include "core/result.h"

#include "inquiry.pb.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace mavunt::api {

// Support inquiries: their images go to the user's "inquiry-image" folder first.
class InquiryGrpcInterface {
public:
    static constexpr const char* kArea = "[InquiryInterface]";

    explicit InquiryGrpcInterface(const WrapperContext& context) : m_context(context) {}

    QCoro::Task<QStringList> uploadImages(QList<QByteArray> images);
    QCoro::Task<core::Status> createInquiry(QString content, QStringList imageUrls,
                                            EInquiryType inquiryType, QString replyEmail,
                                            QString title);

private:
    WrapperContext m_context;
};

// The composition root's instance.
} // namespace mavunt::api
