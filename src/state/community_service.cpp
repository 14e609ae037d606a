/*
 * Serves user data from two sides: the open database gives stored rows, once or as a live
 * subscription, and the gRPC wrappers carry the calls to the server. Except for searchUser, which
 * unpacks its reply, the server calls hand the wrapper's task straight back, results and errors
 * unchanged. Pictures take three steps: readImageFile loads the bytes, an upload method turns them
 * into addresses, and createInquiry or createReport takes those.
 */
#include "state/community_service.h"

#include "api/inquiry_grpc_interface.h"
#include "api/report_grpc_interface.h"
#include "api/user_grpc_interface.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "db/db_services.h"
#include "db/queries/user_queries.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent>

namespace mavunt::state {

namespace {

constexpr QLatin1StringView kArea{"[CommunityService]"};

// The live result of one user row, reporting the row as a JUser after each change.
class LiveUserRow final : public UserRowSubscription {
public:
    // A changed row that cannot be converted is logged and dropped, but the query stays live, so a
    // later readable change is still reported.
    LiveUserRow(db::Database& database, const QString& userId)
        : m_live(database.live(db::queries::userById(userId))) {
        connect(m_live.get(), &db::LiveResultsBase::changed, this, [this] {
            if (m_live->isEmpty())
                return;
            core::Result<models::JUser> user = models::JUser::fromRealm(m_live->at(0));
            if (!user) {
                core::logger.warning(kArea + QStringLiteral(" A changed user row was not read"),
                                     user.error().toString());
                return;
            }
            emit userChanged(*user);
        });
    }

private:
    std::unique_ptr<db::LiveResults<db::RUser>> m_live;
};

} // namespace

// Keeps references only: the wrappers and the database services must outlive this object.
CommunityService::CommunityService(api::UserGrpcInterface& users,
                                   api::InquiryGrpcInterface& inquiries,
                                   api::ReportGrpcInterface& reports, db::DbServices& db)
    : m_users(users), m_inquiries(inquiries), m_reports(reports), m_db(db) {}

// Reads on the calling thread. A row that cannot be converted is logged and then looks like a
// missing one, so nullopt does not prove that no row exists.
std::optional<models::JUser> CommunityService::storedUser(const QString& userId) const {
    if (userId.isEmpty() || !m_db.realm || !m_db.realm->isOpen())
        return std::nullopt;
    const std::optional<db::RUser> row = m_db.realm->find<db::RUser>(userId);
    if (!row)
        return std::nullopt;
    core::Result<models::JUser> user = models::JUser::fromRealm(*row);
    if (!user) {
        core::logger.warning(kArea + QStringLiteral(" A stored user was not read"),
                             user.error().toString());
        return std::nullopt;
    }
    return *user;
}

// Sends a list of one id. An error set in the reply wins over any users that came with it.
QCoro::Task<core::Result<QList<models::JUser>>> CommunityService::searchUser(QString userId) {
    QCoro::Task<api::TSearchUsersRes> search = m_users.searchUsers({std::move(userId)}, {});
    api::TSearchUsersRes found = co_await std::move(search);
    if (found.error)
        co_return *found.error;
    co_return std::move(found.users);
}

// Null is a normal answer here, so test it before connecting to userChanged.
std::unique_ptr<UserRowSubscription> CommunityService::subscribeToUser(const QString& userId) {
    if (!m_db.realm || !m_db.realm->isOpen())
        return nullptr;
    return std::make_unique<LiveUserRow>(*m_db.realm, userId);
}

QCoro::Task<core::Result<QList<models::JProfile>>> CommunityService::getBlockedProfiles() {
    return m_users.getBlockedProfiles();
}

QCoro::Task<core::Status> CommunityService::blockProfiles(QStringList profileIds) {
    return m_users.blockProfiles(std::move(profileIds));
}

QCoro::Task<core::Status> CommunityService::unBlockProfiles(QStringList profileIds) {
    return m_users.unBlockProfiles(std::move(profileIds));
}

QCoro::Task<core::Result<QByteArray>> CommunityService::readImageFile(QString path,
                                                                      qint64 maxBytes) {
    // The job runs on a pool thread, so it captures path and maxBytes by copy.
    QFuture<core::Result<QByteArray>> reading =
        QtConcurrent::run([path, maxBytes]() -> core::Result<QByteArray> {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return core::Error::make(core::errc::kOpenFailed, file.errorString());
            if (file.size() > maxBytes)
                return core::Error::make(core::errc::kOutOfRange, QStringLiteral("too large"));
            // The file may have grown since its size was checked, so one byte beyond the limit is
            // asked for. With maxBytes 10, a file of 10 bytes passes, while one grown to 25 gives
            // 11 bytes and is refused.
            QByteArray bytes = file.read(maxBytes + 1);
            if (bytes.size() > maxBytes)
                return core::Error::make(core::errc::kOutOfRange, QStringLiteral("too large"));
            return bytes;
        });
    co_return co_await reading;
}

QCoro::Task<QStringList> CommunityService::uploadInquiryImages(QList<QByteArray> images) {
    return m_inquiries.uploadImages(std::move(images));
}

// Takes addresses, not picture bytes, so uploadInquiryImages has to finish first. Its list can be
// shorter than the pictures given; a caller that needs them all compares the counts before this
// call.
QCoro::Task<core::Status> CommunityService::createInquiry(QString content, QStringList imageUrls,
                                                          EInquiryType inquiryType,
                                                          QString replyEmail, QString title) {
    return m_inquiries.createInquiry(std::move(content), std::move(imageUrls), inquiryType,
                                     std::move(replyEmail), std::move(title));
}

QCoro::Task<QStringList> CommunityService::uploadReportImages(QList<QByteArray> images) {
    return m_reports.uploadImages(std::move(images));
}

// Needs the same order as an inquiry: uploadReportImages first, then its addresses here.
QCoro::Task<core::Status> CommunityService::createReport(QString detail, EReportType reportType,
                                                         QString targetId, QStringList imageUrls) {
    return m_reports.createReport(std::move(detail), reportType, std::move(targetId),
                                  std::move(imageUrls));
}

} // namespace mavunt::state
