/*
 * Turns the ids of a meeting's participants into rows with their profiles, and answers what a
 * viewer sees of a row: its name, whether it is theirs, whether it is hidden. An id is either
 * plain or starts with a prefix that says how the rest is matched. The list is built in two
 * passes, because the first can only skip ids that come after the row they repeat. The functions
 * keep no state between calls.
 */
#include "ui/meeting/room/participant_rows.h"

#include "models/user/phone_number_utils.h"

#include <QSet>

namespace mavunt::ui {

namespace {

using models::JGuestProfile;
using models::JProfile;
using models::ParticipantInfo;

// The prefixes are three characters long, which the mid(3) calls below rely on; one of another
// length would need its own cut.
bool hasGuestPrefix(const QString& id) {
    return id.startsWith(QLatin1String("li:")) || id.startsWith(QLatin1String("em:")) ||
           id.startsWith(QLatin1String("pn:")) || id.startsWith(QLatin1String("nm:"));
}

template <class T, class Pred> std::optional<T> firstOf(const QList<T>& list, Pred pred) {
    for (const T& item : list) {
        if (pred(item))
            return item;
    }
    return std::nullopt;
}

// Looks up by the kind of id: address, LinkedIn id, or the profile's own id. The first match in
// the meeting's list wins.
std::optional<JProfile> userProfileFor(const QString& id, const models::JMeeting& meeting,
                                       const ParticipantViewer& viewer) {
    const QString value = id.mid(3);
    if (id.startsWith(QLatin1String("em:")))
        return firstOf(meeting.userProfiles(),
                       [&](const JProfile& p) { return p.email() == value; });
    if (id.startsWith(QLatin1String("li:"))) {
        return firstOf(meeting.userProfiles(),
                       [&](const JProfile& p) { return p.linkedinId() == value; });
    }
    // "em:" and "li:" ids have returned above, so this stops "pn:" and "nm:" ids, which get no
    // user profile and can only find a guest.
    if (hasGuestPrefix(id))
        return std::nullopt;
    // The viewer's own profile comes from the signed-in user rather than the meeting's list;
    // without that user the id is looked up in the list like the others.
    if (!viewer.uid.isEmpty() && id == viewer.uid && viewer.me)
        return viewer.me->defaultProfile();
    return firstOf(meeting.userProfiles(), [&](const JProfile& p) { return p.id() == id; });
}

std::optional<JGuestProfile> guestProfileFor(const QString& id, const models::JMeeting& meeting) {
    const QString value = id.mid(3);
    if (id.startsWith(QLatin1String("em:"))) {
        return firstOf(meeting.guestProfiles(),
                       [&](const JGuestProfile& g) { return g.email() == value; });
    }
    if (id.startsWith(QLatin1String("li:"))) {
        return firstOf(meeting.guestProfiles(),
                       [&](const JGuestProfile& g) { return g.linkedinId() == value; });
    }
    return firstOf(meeting.guestProfiles(), [&](const JGuestProfile& g) { return g.id() == id; });
}

void addAliases(QSet<QString>& seen, const QString& email, const QString& linkedinId) {
    // An empty field must add nothing: a bare "em:" or "li:" in the set would stand for no one.
    if (!email.isEmpty())
        seen.insert(QStringLiteral("em:") + email);
    if (!linkedinId.isEmpty())
        seen.insert(QStringLiteral("li:") + linkedinId);
}

// Whether another row carries this "li:" row's LinkedIn id on the same kind of profile.
bool duplicatesAnotherRow(const ParticipantInfo& row, const QList<ParticipantInfo>& rows) {
    const QString value = row.participantId().mid(3);
    for (const ParticipantInfo& other : rows) {
        if (other.participantId() == row.participantId())
            continue;
        if (row.userProfile() && other.userProfile() && other.userProfile()->linkedinId() == value)
            return true;
        if (row.guestProfile() && other.guestProfile() &&
            other.guestProfile()->linkedinId() == value)
            return true;
    }
    return false;
}

} // namespace

QString ParticipantViewer::email() const {
    if (!me)
        return {};
    return me->email().isEmpty() ? me->defaultProfile().email() : me->email();
}

QList<ParticipantInfo> participantInfoList(const models::JMeeting& meeting,
                                           const ParticipantViewer& viewer) {
    QList<ParticipantInfo> rows;
    QSet<QString> seen;
    for (const QString& id : meeting.participantIds()) {
        // The set holds the aliases of earlier rows as well as their ids. Example: after a plain
        // id u1 whose profile has LinkedIn id x, a later "li:x" is skipped here.
        if (seen.contains(id))
            continue;
        std::optional<JProfile> user = userProfileFor(id, meeting, viewer);
        std::optional<JGuestProfile> guest = guestProfileFor(id, meeting);
        seen.insert(id);
        if (user)
            addAliases(seen, user->email(), user->linkedinId());
        else if (guest)
            addAliases(seen, guest->email(), guest->linkedinId());
        rows.append(ParticipantInfo(id, std::move(user), std::move(guest)));
    }
    // In the other order, "li:x" before u1, the first row was already added when u1 named x, so it
    // is taken out now. Two "li:" rows cannot remove each other, as each was matched by its own,
    // different LinkedIn id.
    QList<ParticipantInfo> kept;
    for (const ParticipantInfo& row : rows) {
        if (row.participantId().startsWith(QLatin1String("li:")) && duplicatesAnotherRow(row, rows))
            continue;
        kept.append(row);
    }
    return kept;
}

QString participantDisplayName(const ParticipantInfo& info) {
    if (const auto& user = info.userProfile()) {
        if (!user->name().isEmpty())
            return user->name();
        if (!user->handle().isEmpty())
            return QStringLiteral("@") + user->handle();
    }
    if (info.guestProfile() && !info.guestProfile()->name().isEmpty())
        return info.guestProfile()->name();
    const QString& id = info.participantId();
    const QString value = id.mid(3);
    if (id.startsWith(QLatin1String("li:")) || id.startsWith(QLatin1String("em:")) ||
        id.startsWith(QLatin1String("nm:")))
        return value;
    if (id.startsWith(QLatin1String("pn:"))) {
        const QString readable = models::PhoneNumberUtils::toHumanReadable(value);
        return readable.isEmpty() ? value : readable;
    }
    return QStringLiteral("(Unknown)");
}

bool isOwnRow(const ParticipantInfo& info, const ParticipantViewer& viewer) {
    if (!viewer.uid.isEmpty()) {
        if (info.participantId() == viewer.uid)
            return true;
        if (info.userProfile() && info.userProfile()->id() == viewer.uid)
            return true;
    }
    const QString email = viewer.email();
    // Without this, a viewer with no address would own each row whose profile has an empty one.
    if (email.isEmpty())
        return false;
    return (info.userProfile() && info.userProfile()->email() == email) ||
           (info.guestProfile() && info.guestProfile()->email() == email);
}

bool isHostOf(const models::JMeeting& meeting, const ParticipantViewer& viewer) {
    return !viewer.uid.isEmpty() && meeting.hostUserId() == viewer.uid;
}

// Example: with host h, viewer v and a third participant g, v finds only g's row hidden; for h no
// row is.
bool isRowHidden(const ParticipantInfo& info, const models::JMeeting& meeting,
                 const ParticipantViewer& viewer) {
    return !isHostOf(meeting, viewer) && !isOwnRow(info, viewer) &&
           info.participantId() != meeting.hostUserId();
}

} // namespace mavunt::ui
