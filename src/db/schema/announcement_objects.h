#pragma once

#include "core/instant.h"
#include "db/engine/descriptor.h"
#include "db/engine/object_id.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mavunt::db {

// Embedded: one pop-up page of an announcement.
struct RAnnouncementPopup {
    QString title;
    QString content;
    QStringList imageUrls;

    bool operator==(const RAnnouncementPopup&) const = default;
    static const ClassDescriptor& descriptor();
};

// One announcement of the backend, keyed by the backend's id as an object id.
struct RAnnouncement {
    ObjectId id;
    QString listTitle;
    QString title;
    QString content;
    QList<RAnnouncementPopup> popup;
    QString caption;
    QString startDate; // the backend's text, not a date-time
    QString endDate;
    bool isRead = false;

    RAnnouncement() = default;
    explicit RAnnouncement(ObjectId id);

    bool operator==(const RAnnouncement&) const = default;
    static const ClassDescriptor& descriptor();
};

struct RNotification {
    ObjectId id;
    QString type;
    core::Instant createdAt;
    QString title;
    QString body;
    bool isRead = false;
    std::optional<QString> data;
    QString titleParams;
    QString bodyParams;

    RNotification() = default;
    RNotification(ObjectId id, QString type, core::Instant createdAt);

    bool operator==(const RNotification&) const = default;
    static const ClassDescriptor& descriptor();
};

} // namespace mavunt::db
