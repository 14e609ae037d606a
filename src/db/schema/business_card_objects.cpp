/*
 * Describes business cards, their details in one language and periodic events to the database
 * engine. A card keeps its details as a list of embedded objects, so the schema lists the
 * descriptors of both classes. The descriptors are function-local statics, and later calls return
 * the same object.
 */
#include "db/schema/business_card_objects.h"

#include "db/engine/class_builder.h"

namespace mavunt::db {

const ClassDescriptor& RBusinessCardInformation::descriptor() {
    using C = RBusinessCardInformation;
    // The language is an ordinary property and not a key, so this descriptor does not stop a card
    // from holding two entries in the same language.
    static const ClassDescriptor cls =
        ClassBuilder<C>("RBusinessCardInformation", ClassKind::Embedded)
            .property<&C::language>("language")
            .property<&C::familyName>("familyName")
            .property<&C::givenName>("givenName")
            .property<&C::fullName>("fullName")
            .property<&C::email>("email")
            .property<&C::linkedinId>("linkedinId")
            .property<&C::phoneNumber>("phoneNumber")
            .property<&C::mobileNumber>("mobileNumber")
            .property<&C::faxNumber>("faxNumber")
            .property<&C::address>("address")
            .property<&C::website>("website")
            .property<&C::companyName>("companyName")
            .property<&C::companyPosition>("companyPosition")
            .build();
    return cls;
}

// Both times have the same type and stand side by side, so swapped arguments would still compile.
// The owner and the lists stay empty until the caller fills them.
RBusinessCard::RBusinessCard(ObjectId id, core::Instant createdAt, core::Instant updatedAt)
    : id(id), createdAt(createdAt), updatedAt(updatedAt) {}

const ClassDescriptor& RBusinessCard::descriptor() {
    using C = RBusinessCard;
    // informationList carries RequiredInEJson, a different flag from the Required on the two
    // times. The two string lists carry neither.
    static const ClassDescriptor cls =
        ClassBuilder<C>("RBusinessCard", ClassKind::TopLevel)
            .property<&C::id>("id", PrimaryKey)
            .property<&C::ownerUserId>("ownerUserId")
            .property<&C::createdAt>("createdAt", Required)
            .property<&C::updatedAt>("updatedAt", Required)
            .property<&C::imgUrls>("imgUrls")
            .property<&C::informationList>("informationList", RequiredInEJson)
            .property<&C::imagePathListNotUploaded>("imagePathListNotUploaded")
            .build();
    return cls;
}

// The start and end are stored as given and not compared, so the caller has to pass them in the
// right order.
RPeriodicEvent::RPeriodicEvent(ObjectId id, QString uploaderId, QString type, core::Instant startAt,
                               core::Instant endAt)
    : id(id), uploaderId(std::move(uploaderId)), type(std::move(type)), startAt(startAt),
      endAt(endAt) {}

const ClassDescriptor& RPeriodicEvent::descriptor() {
    using C = RPeriodicEvent;
    // doNotShowUntil is optional in the struct and has no flag here, so an event without such a
    // time is valid.
    static const ClassDescriptor cls = ClassBuilder<C>("RPeriodicEvent", ClassKind::TopLevel)
                                           .property<&C::id>("id", PrimaryKey)
                                           .property<&C::uploaderId>("uploaderId", Required)
                                           .property<&C::type>("type", Required)
                                           .property<&C::title>("title")
                                           .property<&C::content>("content")
                                           .property<&C::imageUrls>("imageUrls")
                                           .property<&C::startAt>("startAt", Required)
                                           .property<&C::endAt>("endAt", Required)
                                           .property<&C::externalLink>("externalLink")
                                           .property<&C::sliderImageUrl>("sliderImageUrl")
                                           .property<&C::doNotShowUntil>("doNotShowUntil")
                                           .build();
    return cls;
}

} // namespace mavunt::db
