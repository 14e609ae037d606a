#pragma once

#include "core/clock.h"
#include "core/doc_value.h"
#include "core/instant.h"
#include "core/result.h"
#include "models/meeting/guest_profile.h"
#include "models/stored_rows_decl.h"
#include "models/user/user.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The wire types, declared here and defined in "meeting.pb.h": only the conversions need them.
// Enum fields start at zero, the first value each enum declares.
class PMeeting;
enum EMeetingStatus : int;

namespace mavunt::db {
struct RMeeting;
class WriteTxn;
} // namespace mavunt::db

namespace mavunt::models {

// One meeting of the signed-in user's meeting list.
class JMeeting {
public:
    struct Fields {
        QString id;
        QString hostUserId;
        QStringList participantIds; // user ids, or guest ids prefixed "em:", "li:", "pn:", "nm:"
        core::Instant startAt;
        std::optional<core::Instant> endAt;
        EMeetingStatus status{};
        QString title;
        QStringList tags;
        core::Instant createdAt;
        core::Instant updatedAt;
        std::optional<core::Instant> deletedAt;
        QList<JGuestProfile> guestProfiles;
        QString language;
        QStringList languages;
        bool translationEnabled = false;
        QStringList translationLanguages;
        QList<JProfile> userProfiles;
        std::optional<core::Instant> invitationLinkExpiresAt;
        QStringList anonymousParticipantIds;
        QString userSetTitle;
        bool isCustomTitle = false; // held by neither the database nor the backend

        bool operator==(const Fields&) const = default;
    };

    JMeeting() = default;
    explicit JMeeting(Fields fields) : m_f(std::move(fields)) {}

    const Fields& fields() const { return m_f; }
    template <class Change> JMeeting copyWith(Change&& change) const {
        Fields f = m_f;
        change(f);
        return JMeeting(std::move(f));
    }

    const QString& id() const { return m_f.id; }
    const QString& hostUserId() const { return m_f.hostUserId; }
    const QStringList& participantIds() const { return m_f.participantIds; }
    const core::Instant& startAt() const { return m_f.startAt; }
    const std::optional<core::Instant>& endAt() const { return m_f.endAt; }
    EMeetingStatus status() const { return m_f.status; }
    const QString& title() const { return m_f.title; }
    const QStringList& tags() const { return m_f.tags; }
    const core::Instant& createdAt() const { return m_f.createdAt; }
    const core::Instant& updatedAt() const { return m_f.updatedAt; }
    const std::optional<core::Instant>& deletedAt() const { return m_f.deletedAt; }
    const QList<JGuestProfile>& guestProfiles() const { return m_f.guestProfiles; }
    const QString& language() const { return m_f.language; }
    const QStringList& languages() const { return m_f.languages; }
    bool translationEnabled() const { return m_f.translationEnabled; }
    const QStringList& translationLanguages() const { return m_f.translationLanguages; }
    const QList<JProfile>& userProfiles() const { return m_f.userProfiles; }
    const std::optional<core::Instant>& invitationLinkExpiresAt() const {
        return m_f.invitationLinkExpiresAt;
    }
    const QStringList& anonymousParticipantIds() const { return m_f.anonymousParticipantIds; }
    const QString& userSetTitle() const { return m_f.userSetTitle; }
    bool isCustomTitle() const { return m_f.isCustomTitle; }

    bool operator==(const JMeeting&) const = default;

    // User profiles read the stored profiles for their `blocked` flag.
    static JMeeting fromProto(const PMeeting& proto, const StoredRows& rows);
    static JMeeting fromRealm(const db::RMeeting& row);
    // A new row. A user profile that is already stored is linked as it is stored (storing the
    // meeting leaves it unchanged); any other is written from the model. Inside a write body pass
    // the transaction, or use storeFrom.
    db::RMeeting toRealm(const StoredRows& rows) const;
    // Builds the row inside the write body (so the stored profiles it links are the ones this
    // transaction sees) and adds it with update. False when the change failed (see txn.error()).
    static bool storeFrom(db::WriteTxn& txn, const JMeeting& meeting);
    // `id` is the document's id. A member profile whose id is stored is taken from the database.
    // Fails when "translationEnabled" is not a flag, or a guest or member map breaks its rules.
    // A missing time is the clock's now.
    static core::Result<JMeeting> fromFirestore(const QString& id, const core::DocMap& map,
                                                const StoredRows& rows,
                                                const core::Clock& clock = core::Clock::system());

    QJsonObject toJson() const;
    QString toString() const;

private:
    Fields m_f;
};

} // namespace mavunt::models
