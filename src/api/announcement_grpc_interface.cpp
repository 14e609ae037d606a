#include "api/announcement_grpc_interface.h"

#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "core/logger.h"
#include "db/realm_utils.h"
#include "db/schema/announcement_objects.h"

#include <memory>
#include <vector>

namespace mavunt::api {

namespace {

constexpr QLatin1StringView kArea{AnnouncementGrpcInterface::kArea};

} // namespace

QCoro::Task<core::Result<QList<models::JAnnouncement>>>
AnnouncementGrpcInterface::getAnnouncementList() {
    GetAnnouncementsRequest request;
    logRequest(kArea, QStringLiteral("getAnnouncementList: "), request);
    // Announcements are the same for everyone: no credentials. The deadline keeps a server that
    // never answers from holding the start-up's announcement check for ever.
    CallOptions options;
    options.timeout = methods::getAnnouncements.deadline;
    ServiceClient client = m_context.grpcClient.serviceClientStub();
    core::Result<GetAnnouncementsResponse> response =
        co_await unaryCall(std::move(client), methods::getAnnouncements, std::move(request),
                           std::move(options), &m_context.calls);
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to get announcements: "), response.error());
        co_return response.error();
    }
    if (!response->success()) {
        logFailure(kArea, QStringLiteral("Failed to get announcements: the server said no"));
        co_return refusedByServer(QStringLiteral("the server gave no announcements"));
    }
    if (response->announcements().empty())
        co_return QList<models::JAnnouncement>{};

    std::vector<db::RAnnouncement> received;
    for (const PAnnouncement& proto : response->announcements()) {
        core::Result<models::JAnnouncement> announcement = models::JAnnouncement::fromProto(proto);
        if (!announcement) {
            logFailure(kArea, QStringLiteral("Failed to read an announcement: "),
                       announcement.error());
            co_return announcement.error();
        }
        received.push_back(announcement->toRealm());
    }

    // Only announcements this device has not stored are added: a stored one keeps its local
    // state (above all whether it was read). The check runs inside the write, so two overlapping
    // refreshes cannot add the same announcement twice or reset its read flag.
    auto added = std::make_shared<QList<models::JAnnouncement>>();
    const db::RealmUtils::Body store = [received = std::move(received), added](db::WriteTxn& txn) {
        added->clear();
        for (const db::RAnnouncement& row : received) {
            if (txn.find<db::RAnnouncement>(row.id))
                continue;
            if (!txn.addOrUpdate(row))
                return;
            added->append(models::JAnnouncement::fromRealm(row));
        }
    };
    const core::Status stored = co_await m_context.realmUtils.write(store);
    if (!stored) {
        logFailure(kArea, QStringLiteral("Failed to store announcements: "), stored.error());
        co_return stored.error();
    }
    logSuccess(kArea, QStringLiteral("getAnnouncementList: %1 new").arg(added->size()));
    co_return *added;
}

QCoro::Task<core::Status>
AnnouncementGrpcInterface::markAsRead(models::JAnnouncement announcement) {
    db::RAnnouncement row = announcement.toRealm();
    row.isRead = true;
    const db::RealmUtils::Body markRead = [row](db::WriteTxn& txn) { txn.addOrUpdate(row); };
    const core::Status stored = co_await m_context.realmUtils.write(markRead);
    if (!stored)
        core::logger.error(
            QStringLiteral("[AnnouncementView] Failed to mark the announcement read"),
            stored.error().toString());
    co_return stored;
}

} // namespace mavunt::api
