/*
 * Decides what one account shows to another and keeps a stored status in step with its profile.
 * userView works on a copy of the user record, so the overwritten status, counts and relation
 * never reach the stored account; settleRegistration is the one function here that changes an
 * account.
 */
#include "user_views.h"

namespace mavunt::backend::app {

EUserStatus effectiveStatus(const Account& account) {
    const EUserStatus stored = account.user.status();
    // A stored ban that isBanned() no longer confirms is replaced by what the profile supports, in
    // the answer only; the stored status stays EUS_BANNED.
    if (stored == EUS_BANNED && !account.isBanned())
        return account.hasCompleteProfile() ? EUS_VALID : EUS_NOT_REGISTERED;
    return stored;
}

bool visibleTo(const Account& target, const QString& viewerUid) {
    return target.uid() == viewerUid || !target.isWithdrawn();
}

PUser userView(AppData& data, const Account& target, const QString& viewerUid) {
    PUser out = target.user;
    const QString uid = target.uid();
    out.set_status(effectiveStatus(target));
    out.set_followercount(quint64(data.followersOf(uid).size()));
    out.set_followingcount(quint64(data.followingOf(uid).size()));
    out.set_friendcount(quint64(data.friendsOf(uid).size()));
    if (uid == viewerUid) {
        out.set_isfollowing(false);
        out.set_isfollower(false);
        out.set_relationdegree(0);
        return out;
    }
    out.clear_email();
    out.clear_phonenumber();
    const bool following = data.follows(viewerUid, uid);
    // Having a greeting at all is what marks the target as the viewer's follower; one with an
    // empty text still counts.
    const auto greeting = data.followMessage(uid, viewerUid);
    out.set_isfollowing(following);
    out.set_isfollower(greeting.has_value());
    // 1: friends (each follows the other); 2: one follows the other; 0: no relation.
    out.set_relationdegree(following && greeting ? 1 : (following || greeting ? 2 : 0));
    if (greeting)
        out.set_followmessage(greeting->toStdString());
    return out;
}

PProfile publicProfile(const Account& account) {
    return account.user.defaultprofile();
}

void settleRegistration(Account& account) {
    if (account.user.status() == EUS_NOT_REGISTERED && account.hasCompleteProfile())
        account.user.set_status(EUS_VALID);
}

QString composeName(const QString& givenName, const QString& familyName) {
    QStringList parts;
    // Trimming comes before the empty check, so a blank part leaves no stray space: " Ann " and "
    // " give "Ann".
    for (const QString& part : {givenName.trimmed(), familyName.trimmed()}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace mavunt::backend::app
