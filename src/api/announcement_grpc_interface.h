#pragma once

#include "api/wrapper_context.h"
#include "core/result.h"
#include "models/announcement/announcement.h"

#include <QCoroTask>
#include <QList>

#include <optional>

namespace mavunt::api {

// The service's announcements: fetches them and stores the ones this device has not seen.
class AnnouncementGrpcInterface {
public:
    static constexpr const char* kArea = "[AnnouncementInterface]";

    explicit AnnouncementGrpcInterface(const WrapperContext& context) : m_context(context) {}

    // The announcements of the answer that were not stored yet, now stored (unread); stored ones
    // keep their local state. None when the call or the store failed.
    QCoro::Task<core::Result<QList<models::JAnnouncement>>> getAnnouncementList();
    // Stores the announcement as read (adding or replacing the stored one of its id) through the
    // write queue; a failure is logged and given back.
    QCoro::Task<core::Status> markAsRead(models::JAnnouncement announcement);

private:
    WrapperContext m_context;
};

// The composition root's instance.
} // namespace mavunt::api
