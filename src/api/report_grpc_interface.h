#pragma once

#include "api/wrapper_context.h"
#include "core/result.h"

#include "report.pb.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace mavunt::api {

// Reports about other users' profiles: their images go to the user's "report-image" folder.
class ReportGrpcInterface {
public:
    static constexpr const char* kArea = "[ReportInterface]";

    explicit ReportGrpcInterface(const WrapperContext& context) : m_context(context) {}

    QCoro::Task<QStringList> uploadImages(QList<QByteArray> images);
    // Every report of the app is about a profile: the target is always a profile id.
    QCoro::Task<core::Status> createReport(QString detail, EReportType reportType, QString targetId,
                                           QStringList imageUrls = {});

private:
    WrapperContext m_context;
};

// The composition root's instance.
} // namespace mavunt::api
