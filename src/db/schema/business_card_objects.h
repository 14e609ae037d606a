/*
 * Plain value structs for business cards and periodic events, in the shape the database stores.
 * Code fills them in memory, and the static descriptor() of each tells the engine which field
 * belongs to which property. Equality covers all the fields, so two copies of a card with the same
 * id but different updatedAt values are unequal.
 */
#pragma once

#include "core/instant.h"
#include "db/engine/descriptor.h"
#include "db/engine/object_id.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mavunt::db {

// Embedded: the details of a business card in one language.
struct RBusinessCardInformation {
    // An entry made without naming a language counts as "en", so set this for details in another
    // language.
    QString language = QStringLiteral("en");
    QString familyName;
    QString givenName;
    QString fullName;
    QString email;
    QString linkedinId;
    QString phoneNumber;
    QString mobileNumber;
    QString faxNumber;
    QString address;
    QString website;
    QString companyName;
    QString companyPosition;

    bool operator==(const RBusinessCardInformation&) const = default;
    static const ClassDescriptor& descriptor();
};

struct RBusinessCard {
    ObjectId id;
    QString ownerUserId;
    core::Instant createdAt;
    core::Instant updatedAt;
    QStringList imgUrls;
    // Order counts in comparisons: the same entries in another order make two cards unequal.
    QList<RBusinessCardInformation> informationList;
    QStringList imagePathListNotUploaded;

    RBusinessCard() = default;
    RBusinessCard(ObjectId id, core::Instant createdAt, core::Instant updatedAt);

    bool operator==(const RBusinessCard&) const = default;
    static const ClassDescriptor& descriptor();
};

struct RPeriodicEvent {
    ObjectId id;
    QString uploaderId;
    QString type;
    QString title;
    QString content;
    QStringList imageUrls;
    core::Instant startAt;
    core::Instant endAt;
    QString externalLink;
    QString sliderImageUrl;
    // Empty means that no such time is set.
    std::optional<core::Instant> doNotShowUntil;

    RPeriodicEvent() = default;
    RPeriodicEvent(ObjectId id, QString uploaderId, QString type, core::Instant startAt,
                   core::Instant endAt);

    bool operator==(const RPeriodicEvent&) const = default;
    static const ClassDescriptor& descriptor();
};

} // namespace mavunt::db
