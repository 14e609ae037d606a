/*
 * Maps the announcement and notification structs to the class descriptors that the database schema
 * is made of. Each descriptor() runs a builder chain once, pairing member pointers with property
 * names and, where needed, flags. The results live until the program ends, so the schema can hold
 * pointers to them. The constructors set the key and the Required properties and leave the rest at
 * the struct defaults.
 */
#include "db/schema/announcement_objects.h"

#include "db/engine/class_builder.h"

namespace mavunt::db {

const ClassDescriptor& RAnnouncementPopup::descriptor() {
    using C = RAnnouncementPopup;
    // Built on the first call; C++ makes this initialisation safe when several threads arrive
    // together. None of the properties is a key, as a pop-up lives in the popup list of an
    // announcement.
    static const ClassDescriptor cls = ClassBuilder<C>("RAnnouncementPopup", ClassKind::Embedded)
                                           .property<&C::title>("title")
                                           .property<&C::content>("content")
                                           .property<&C::imageUrls>("imageUrls")
                                           .build();
    return cls;
}

RAnnouncement::RAnnouncement(ObjectId id) : id(id) {}

const ClassDescriptor& RAnnouncement::descriptor() {
    using C = RAnnouncement;
    static const ClassDescriptor cls = ClassBuilder<C>("RAnnouncement", ClassKind::TopLevel)
                                           .property<&C::id>("id", PrimaryKey)
                                           .property<&C::listTitle>("listTitle")
                                           .property<&C::title>("title")
                                           .property<&C::content>("content")
                                           .property<&C::popup>("popup")
                                           .property<&C::caption>("caption")
                                           .property<&C::startDate>("startDate")
                                           .property<&C::endDate>("endDate")
                                           .property<&C::isRead>("isRead")
                                           .build();
    return cls;
}

// The type is taken by value and moved into the member, so passing a temporary costs no string
// copy. The notification starts unread.
RNotification::RNotification(ObjectId id, QString type, core::Instant createdAt)
    : id(id), type(std::move(type)), createdAt(createdAt) {}

const ClassDescriptor& RNotification::descriptor() {
    using C = RNotification;
    // Required falls on the two arguments that the constructor takes besides id, so keep both
    // lists in step when adding a Required property.
    static const ClassDescriptor cls = ClassBuilder<C>("RNotification", ClassKind::TopLevel)
                                           .property<&C::id>("id", PrimaryKey)
                                           .property<&C::type>("type", Required)
                                           .property<&C::createdAt>("createdAt", Required)
                                           .property<&C::title>("title")
                                           .property<&C::body>("body")
                                           .property<&C::isRead>("isRead")
                                           .property<&C::data>("data")
                                           .property<&C::titleParams>("titleParams")
                                           .property<&C::bodyParams>("bodyParams")
                                           .build();
    return cls;
}

} // namespace mavunt::db
