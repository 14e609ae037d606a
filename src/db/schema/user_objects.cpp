/*
 * Describes profiles, users with their embedded settings, contacts and devices to the database
 * engine. A user ties three of the classes together: its descriptor lists config, held as an
 * embedded RConfig, and defaultProfile, held as an RProfile that is a top-level class with a key
 * of its own. Contacts and devices stand alone and refer to people by plain strings. Each
 * description is built when first asked for and shared by later callers.
 */
#include "db/schema/user_objects.h"

#include "db/engine/class_builder.h"

namespace mavunt::db {

// Takes four values because the descriptor marks name, gender and createdAt Required beside the
// key. Gender is text, so the compiler does not notice name and gender passed in the wrong order.
RProfile::RProfile(QString id, QString name, QString gender, core::Instant createdAt)
    : id(std::move(id)), name(std::move(name)), gender(std::move(gender)), createdAt(createdAt) {}

const ClassDescriptor& RProfile::descriptor() {
    using C = RProfile;
    // The remaining properties carry no flag and may stay at their defaults. blocked is stored
    // like the others although it is a local flag, so code that replaces a whole profile with a
    // freshly built one resets it to false unless it copies the old value over.
    static const ClassDescriptor cls = ClassBuilder<C>("RProfile", ClassKind::TopLevel)
                                           .property<&C::id>("id", PrimaryKey)
                                           .property<&C::name>("name", Required)
                                           .property<&C::gender>("gender", Required)
                                           .property<&C::createdAt>("createdAt", Required)
                                           .property<&C::handle>("handle")
                                           .property<&C::description>("description")
                                           .property<&C::profileImgUrl>("profileImgUrl")
                                           .property<&C::thumbnailImgUrl>("thumbnailImgUrl")
                                           .property<&C::coverImgUrl>("coverImgUrl")
                                           .property<&C::companyName>("companyName")
                                           .property<&C::companyPosition>("companyPosition")
                                           .property<&C::linkedinId>("linkedinId")
                                           .property<&C::publicPhoneNumber>("publicPhoneNumber")
                                           .property<&C::givenName>("givenName")
                                           .property<&C::familyName>("familyName")
                                           .property<&C::email>("email")
                                           .property<&C::blocked>("blocked")
                                           .build();
    // Returned by reference to the static, so callers can keep the address while the program runs;
    // it goes only when statics are destroyed at exit.
    return cls;
}

const ClassDescriptor& RConfig::descriptor() {
    using C = RConfig;
    // Embedded and without a PrimaryKey: settings have no identity of their own and are reached
    // through the user that holds them. No property is Required either, so a default-constructed
    // RConfig is already a usable value, which is why the struct has no constructor that takes
    // arguments.
    static const ClassDescriptor cls =
        ClassBuilder<C>("RConfig", ClassKind::Embedded)
            .property<&C::systemNoti>("systemNoti")
            .property<&C::bluetoothNoti>("bluetoothNoti")
            .property<&C::heartNoti>("heartNoti")
            .property<&C::askedToUpdateProfile>("askedToUpdateProfile")
            .property<&C::chatAllowStatus>("chatAllowStatus")
            .property<&C::shouldRequestAppReview>("shouldRequestAppReview")
            .build();
    return cls;
}

// Sets the key and the one Required field. A user built this way has no config, no defaultProfile
// and no fetchedAt, the counts are 0 and relationDegree is 4, so code that reads the optionals has
// to test them first.
RUser::RUser(QString id, core::Instant createdAt) : id(std::move(id)), createdAt(createdAt) {}

const ClassDescriptor& RUser::descriptor() {
    using C = RUser;
    // config and defaultProfile are registered with the same call as the plain values; the member
    // types RConfig and RProfile, and the ClassKind in their own descriptors, tell an embedded
    // object from a link. Adding a field to either class therefore means editing that class's
    // descriptor and not this one.
    static const ClassDescriptor cls = ClassBuilder<C>("RUser", ClassKind::TopLevel)
                                           .property<&C::id>("id", PrimaryKey)
                                           .property<&C::phoneNumber>("phoneNumber")
                                           .property<&C::phoneNumberHash>("phoneNumberHash")
                                           .property<&C::email>("email")
                                           .property<&C::emailVerified>("emailVerified")
                                           .property<&C::signInProviders>("signInProviders")
                                           .property<&C::createdAt>("createdAt", Required)
                                           .property<&C::updatedAt>("updatedAt")
                                           .property<&C::config>("config")
                                           .property<&C::status>("status")
                                           .property<&C::defaultProfile>("defaultProfile")
                                           .property<&C::followerCount>("followerCount")
                                           .property<&C::followingCount>("followingCount")
                                           .property<&C::friendCount>("friendCount")
                                           .property<&C::fetchedAt>("fetchedAt")
                                           .property<&C::isFollowing>("isFollowing")
                                           .property<&C::isFollower>("isFollower")
                                           .property<&C::relationDegree>("relationDegree")
                                           .property<&C::followMessage>("followMessage")
                                           .build();
    return cls;
}

// Phone number, hash, email and display name all start empty, so a contact can be created from its
// id and time and filled in afterwards.
RContact::RContact(QString id, core::Instant createdAt) : id(std::move(id)), createdAt(createdAt) {}

const ClassDescriptor& RContact::descriptor() {
    using C = RContact;
    // Neither phone number, hash nor email is unique or indexed here; the id is the sole key, so
    // two contacts may hold the same number.
    static const ClassDescriptor cls = ClassBuilder<C>("RContact", ClassKind::TopLevel)
                                           .property<&C::id>("id", PrimaryKey)
                                           .property<&C::createdAt>("createdAt", Required)
                                           .property<&C::phoneNumber>("phoneNumber")
                                           .property<&C::phoneNumberHash>("phoneNumberHash")
                                           .property<&C::email>("email")
                                           .property<&C::displayName>("displayName")
                                           .build();
    return cls;
}

// type and appVersion are both text and stand side by side, as do the two times, so a swapped pair
// still compiles. userIds is not a parameter: a new device starts with an empty set, and its owner
// adds the users.
RDevice::RDevice(QString id, QString type, QString appVersion, core::Instant createdAt,
                 core::Instant updatedAt)
    : id(std::move(id)), type(std::move(type)), appVersion(std::move(appVersion)),
      createdAt(createdAt), updatedAt(updatedAt) {}

const ClassDescriptor& RDevice::descriptor() {
    using C = RDevice;
    // userIds carries RequiredInEJson where its neighbours carry Required, so it is the one
    // flagged property the constructor does not fill. The last three properties are optional in
    // the struct as well and may have no value at all.
    static const ClassDescriptor cls = ClassBuilder<C>("RDevice", ClassKind::TopLevel)
                                           .property<&C::id>("id", PrimaryKey)
                                           .property<&C::type>("type", Required)
                                           .property<&C::userIds>("userIds", RequiredInEJson)
                                           .property<&C::appVersion>("appVersion", Required)
                                           .property<&C::createdAt>("createdAt", Required)
                                           .property<&C::updatedAt>("updatedAt", Required)
                                           .property<&C::fcmToken>("fcmToken")
                                           .property<&C::deviceModel>("deviceModel")
                                           .property<&C::osVersion>("osVersion")
                                           .build();
    return cls;
}

} // namespace mavunt::db
