#pragma once

#include "core/clock.h"
#include "core/doc_value.h"
#include "core/instant.h"
#include "core/result.h"

#include <QJsonObject>
#include <QString>

#include <utility>

// The wire types, declared here and defined in "user.pb.h": only the conversions need them.
class PGuestProfile;

namespace mavunt::db {
struct RGuestProfile;
} // namespace mavunt::db

namespace mavunt::models {

// A participant who is not a user of the system, known by an e-mail address, a LinkedIn id, a
// phone number or a name.
class JGuestProfile {
public:
    struct Fields {
        QString id;
        QString userId;
        QString name;
        QString email;
        QString linkedinId;
        QString profileImgUrl;
        QString companyName;
        QString companyPosition;
        core::Instant createdAt;
        core::Instant updatedAt;

        bool operator==(const Fields&) const = default;
    };

    JGuestProfile() = default;
    explicit JGuestProfile(Fields fields) : m_f(std::move(fields)) {}

    const Fields& fields() const { return m_f; }
    template <class Change> JGuestProfile copyWith(Change&& change) const {
        Fields f = m_f;
        change(f);
        return JGuestProfile(std::move(f));
    }

    const QString& id() const { return m_f.id; }
    const QString& userId() const { return m_f.userId; }
    const QString& name() const { return m_f.name; }
    const QString& email() const { return m_f.email; }
    const QString& linkedinId() const { return m_f.linkedinId; }
    const QString& profileImgUrl() const { return m_f.profileImgUrl; }
    const QString& companyName() const { return m_f.companyName; }
    const QString& companyPosition() const { return m_f.companyPosition; }
    const core::Instant& createdAt() const { return m_f.createdAt; }
    const core::Instant& updatedAt() const { return m_f.updatedAt; }

    bool operator==(const JGuestProfile&) const = default;

    static JGuestProfile fromProto(const PGuestProfile& proto);
    // `id` and both times always set; other texts only when not empty.
    PGuestProfile toProto() const;
    static JGuestProfile fromRealm(const db::RGuestProfile& row);
    db::RGuestProfile toRealm() const;
    // Fails when a text field holds something other than text, or a time something other than a
    // document timestamp. Absent times are now.
    // A missing time is the clock's now.
    static core::Result<JGuestProfile>
    fromFirestore(const core::DocMap& map, const core::Clock& clock = core::Clock::system());

    QJsonObject toJson() const;
    QString toString() const;

private:
    Fields m_f;
};

} // namespace mavunt::models
