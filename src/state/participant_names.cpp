/*
 * Turns a meeting's participant ids into display names or list entries by matching them against
 * the profiles the meeting carries. getParticipantDisplayName decides from guest profiles alone;
 * getParticipantDisplayNames asks the server about plain ids first and falls back to it.
 * buildParticipantsForDrawer goes its own way: it makes no request, joins user and guest profiles,
 * and merges ids that lead to the same entry. Nothing is kept between calls, and results follow
 * the order of participantIds().
 */
#include "state/participant_names.h"

#include "api/user_grpc_interface.h"

#include <QRegularExpression>
#include <QSet>

namespace mavunt::state::ParticipantNames {

namespace {

// The mid(3) calls below rely on each prefix being exactly three characters long.
constexpr QLatin1StringView kEm{"em:"};
constexpr QLatin1StringView kLi{"li:"};
constexpr QLatin1StringView kPn{"pn:"};
constexpr QLatin1StringView kNm{"nm:"};

// Cuts at the first "@": "a@b" gives "a", and text without one comes back whole.
QString beforeAt(const QString& text) {
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    return at < 0 ? text : text.left(at);
}

bool hasPrefix(const QString& id) {
    return id.startsWith(kEm) || id.startsWith(kLi) || id.startsWith(kPn) || id.startsWith(kNm);
}

} // namespace

bool isPlainUserId(const QString& participantId) {
    // Static, so the pattern is compiled once. An empty id fails because of the "+", and a
    // prefixed one because of its colon.
    static const QRegularExpression plain(QStringLiteral("^[a-zA-Z0-9]+$"));
    return plain.match(participantId).hasMatch();
}

QString getParticipantDisplayName(const QString& participantId,
                                  const QList<models::JGuestProfile>& guestProfiles,
                                  bool keepFullEmail) {
    const bool email = participantId.startsWith(kEm);
    const bool linkedIn = participantId.startsWith(kLi);
    // Meaningful only for a prefixed id; a plain "abc123" would give "123", so the branches below
    // use it only once a prefix is established.
    const QString value = participantId.mid(3);
    const models::JGuestProfile* guest = nullptr;
    for (const models::JGuestProfile& profile : guestProfiles) {
        // Ids other than "em:" and "li:" are compared whole, so a "pn:" guest is found only if its
        // profile id includes the prefix.
        const bool match = email      ? profile.email() == value
                           : linkedIn ? profile.linkedinId() == value
                                      : profile.id() == participantId;
        if (match) {
            guest = &profile;
            break;
        }
    }
    if (guest && !guest->name().isEmpty())
        return guest->name();
    if (email)
        return keepFullEmail ? value : beforeAt(value);
    if (guest && !guest->email().isEmpty())
        return beforeAt(guest->email());
    if (linkedIn)
        return value;
    // This comes before the id's own value: "pn:555" with a guest that has only the LinkedIn id
    // "x" shows "x", not "555".
    if (guest && !guest->linkedinId().isEmpty())
        return guest->linkedinId();
    if (participantId.startsWith(kNm) || participantId.startsWith(kPn))
        return value;
    return participantId;
}

// The meeting and the id are taken by value so that they live in the coroutine across its waits;
// `users` is a reference and must outlive the task.
QCoro::Task<QStringList> getParticipantDisplayNames(models::JMeeting meeting, QString selfId,
                                                    api::UserGrpcInterface& users) {
    const QString self = selfId;
    QStringList names;
    for (const QString& id : meeting.participantIds()) {
        if (id == self)
            continue;
        if (isPlainUserId(id)) {
            QStringList ids;
            ids.append(id);
            const api::FindOrFetchJUsersResult found = co_await users.findOrFetchJUsers(ids);
            if (!found.users.isEmpty()) {
                names.append(found.users.front().defaultProfile().name());
                continue;
            }
        }
        // Reached by prefixed ids, and by plain ids the lookup did not find.
        names.append(getParticipantDisplayName(id, meeting.guestProfiles(), false));
    }
    co_return names;
}

QList<models::JGuestProfile> buildParticipantsForDrawer(const models::JMeeting& meeting,
                                                        const QString& selfId,
                                                        const core::Instant& now) {
    QList<models::JGuestProfile> result;
    QSet<QString> seen;
    for (const QString& id : meeting.participantIds()) {
        if (id == selfId)
            continue;
        const QString value = id.mid(3);
        // Stays empty for ids without "em:", which the checks below read as "no address in the
        // id".
        const QString e0 = id.startsWith(kEm) ? value : QString();

        const models::JProfile* user = nullptr;
        if (!hasPrefix(id)) {
            for (const models::JProfile& profile : meeting.userProfiles()) {
                if (profile.id() == id) {
                    user = &profile;
                    break;
                }
            }
        }
        if (!user) {
            for (const models::JProfile& profile : meeting.userProfiles()) {
                // The emptiness check keeps a "pn:", "nm:" or unmatched plain id from pairing with
                // a user profile that has no address.
                const bool match = id.startsWith(kLi) ? profile.linkedinId() == value
                                                      : !e0.isEmpty() && profile.email() == e0;
                if (match) {
                    user = &profile;
                    break;
                }
            }
        }
        const QString address = (!e0.isEmpty() || !user) ? e0 : user->email();

        const models::JGuestProfile* guest = nullptr;
        for (const models::JGuestProfile& profile : meeting.guestProfiles()) {
            if (profile.id() == id) {
                guest = &profile;
                break;
            }
        }
        // A guest may be stored under another id, so the address is the second key, including one
        // that came from the matched user.
        if (!guest && !address.isEmpty()) {
            for (const models::JGuestProfile& profile : meeting.guestProfiles()) {
                if (profile.email() == address) {
                    guest = &profile;
                    break;
                }
            }
        }

        // Without guests, a plain id whose user has the address "a@b" and a later "em:a@b" both
        // give "em:a@b", so the second is skipped.
        const QString entryId = guest ? guest->id() : !address.isEmpty() ? kEm + address : id;
        if (seen.contains(entryId))
            continue;
        seen.insert(entryId);

        QString name = guest ? guest->name() : user ? user->name() : QString();
        if (name.isEmpty() && user)
            name = user->givenName().trimmed();
        // Last resort: the address, or a fixed text when neither profile nor id supplies one.
        if (name.isEmpty())
            name = !address.isEmpty() ? address : QStringLiteral("(Unknown)");

        models::JGuestProfile::Fields f;
        f.id = entryId;
        f.userId = user ? user->id() : QString();
        f.name = name;
        f.email = address;
        f.linkedinId = guest ? guest->linkedinId() : user ? user->linkedinId() : QString();
        f.profileImgUrl = guest ? guest->profileImgUrl() : QString();
        f.companyName = guest ? guest->companyName() : QString();
        f.companyPosition = guest ? guest->companyPosition() : QString();
        f.createdAt = guest ? guest->createdAt() : now;
        f.updatedAt = guest ? guest->updatedAt() : now;
        result.append(models::JGuestProfile(std::move(f)));
    }
    return result;
}

} // namespace mavunt::state::ParticipantNames
