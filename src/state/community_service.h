#pragma once

#include "core/result.h"
#include "models/user/user.h"

#include "inquiry.pb.h"
#include "report.pb.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::api {
class InquiryGrpcInterface;
class ReportGrpcInterface;
class UserGrpcInterface;
} // namespace mavunt::api
namespace mavunt::db {
class DbServices;
}

namespace mavunt::state {

// A subscription to one stored user's row. Each commit that changes the row reports the stored
// user; a deleted row reports nothing. Deleting the object ends the subscription.
class UserRowSubscription : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void userChanged(const mavunt::models::JUser& user);
};

// The profile pages' and the support screens' reads and calls: users by id and their stored
// rows, blocked profiles, support inquiries and user reports with their pictures.
class CommunitySource {
public:
    virtual ~CommunitySource() = default;

    // The stored copy of a user; none without a row or an open database.
    virtual std::optional<models::JUser> storedUser(const QString& userId) const = 0;
    // The server's copy of one user (stored as it arrives); an empty list when the server does
    // not have the user, an error when it could not be asked.
    virtual QCoro::Task<core::Result<QList<models::JUser>>> searchUser(QString userId) = 0;
    // Follows the stored row of the user; none while no database is open.
    virtual std::unique_ptr<UserRowSubscription> subscribeToUser(const QString& userId) = 0;

    virtual QCoro::Task<core::Result<QList<models::JProfile>>> getBlockedProfiles() = 0;
    virtual QCoro::Task<core::Status> blockProfiles(QStringList profileIds) = 0;
    virtual QCoro::Task<core::Status> unBlockProfiles(QStringList profileIds) = 0;

    // The download addresses of the uploaded pictures, in order; fewer when some failed.
    virtual QCoro::Task<QStringList> uploadInquiryImages(QList<QByteArray> images) = 0;
    virtual QCoro::Task<core::Status> createInquiry(QString content, QStringList imageUrls,
                                                    EInquiryType inquiryType, QString replyEmail,
                                                    QString title) = 0;
    virtual QCoro::Task<QStringList> uploadReportImages(QList<QByteArray> images) = 0;
    virtual QCoro::Task<core::Status> createReport(QString detail, EReportType reportType,
                                                   QString targetId, QStringList imageUrls) = 0;
};

// The source over the call wrappers and the open database.
class CommunityService : public CommunitySource {
public:
    CommunityService(api::UserGrpcInterface& users, api::InquiryGrpcInterface& inquiries,
                     api::ReportGrpcInterface& reports, db::DbServices& db);

    std::optional<models::JUser> storedUser(const QString& userId) const override;
    QCoro::Task<core::Result<QList<models::JUser>>> searchUser(QString userId) override;
    std::unique_ptr<UserRowSubscription> subscribeToUser(const QString& userId) override;

    QCoro::Task<core::Result<QList<models::JProfile>>> getBlockedProfiles() override;
    QCoro::Task<core::Status> blockProfiles(QStringList profileIds) override;
    QCoro::Task<core::Status> unBlockProfiles(QStringList profileIds) override;

    // The largest picture file a user may pick (a profile photo, an inquiry's or a report's).
    static constexpr qint64 kMaxImageBytes = 30LL * 1024 * 1024;
    // A picked picture's bytes, read off the UI thread; "out-of-range" without reading it when
    // the file is larger than maxBytes, "open-failed" when it cannot be read.
    static QCoro::Task<core::Result<QByteArray>> readImageFile(QString path, qint64 maxBytes);

    QCoro::Task<QStringList> uploadInquiryImages(QList<QByteArray> images) override;
    QCoro::Task<core::Status> createInquiry(QString content, QStringList imageUrls,
                                            EInquiryType inquiryType, QString replyEmail,
                                            QString title) override;
    QCoro::Task<QStringList> uploadReportImages(QList<QByteArray> images) override;
    QCoro::Task<core::Status> createReport(QString detail, EReportType reportType, QString targetId,
                                           QStringList imageUrls) override;

private:
    api::UserGrpcInterface& m_users;
    api::InquiryGrpcInterface& m_inquiries;
    api::ReportGrpcInterface& m_reports;
    db::DbServices& m_db;
};

} // namespace mavunt::state
