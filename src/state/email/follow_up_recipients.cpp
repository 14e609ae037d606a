/*
 * Turns a meeting's participant ids into mail recipients, each with an address, a chip label and a
 * greeting name. build() walks the ids and asks the three resolve functions, which look first for
 * a matching user profile, then for a guest profile, and finally use what the id itself carries.
 * The first three characters of an id decide which profile field it is compared with. Participants
 * without an address are dropped, and the sender stands in if nobody is left.
 */
#include "state/email/follow_up_recipients.h"

#include "core/logger.h"
#include "state/signature_block.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace mavunt::state::FollowUpRecipients {

namespace {

// Names and the rule taken are worth seeing when a greeting looks wrong, but addresses are
// personal data: the debug lines name the rule and the name fields, never the address.
constexpr QLatin1StringView kDebugTag{"[EMAIL_NAME_DEBUG] "};

void logRule(const QString& who, const QString& rule, const QString& value) {
    core::logger.debug(kDebugTag + who + QStringLiteral(": ") + rule + QStringLiteral(" \"") +
                       value + QStringLiteral("\""));
}

QString prefixOf(const QString& id) {
    return id.left(3);
}

QString restOf(const QString& id) {
    return id.mid(3);
}

// The comparison is case-sensitive and includes the colon. An id shorter than three characters
// can't match and so counts as a regular user id.
bool hasGuestPrefix(const QString& id) {
    const QString prefix = prefixOf(id);
    return prefix == QLatin1String("li:") || prefix == QLatin1String("em:") ||
           prefix == QLatin1String("pn:") || prefix == QLatin1String("nm:");
}

// An "li:" id is compared by its remainder with linkedinId, a regular id as a whole with the
// profile's id. The other three prefixes never match a user, so callers go on to the guests.
const models::JProfile* matchingUser(const QString& id, const models::JMeeting& meeting) {
    const bool linkedIn = id.startsWith(QLatin1String("li:"));
    if (!linkedIn && !isRegularUserId(id))
        return nullptr;
    for (const models::JProfile& profile : meeting.userProfiles()) {
        if (linkedIn ? profile.linkedinId() == restOf(id) : profile.id() == id)
            return &profile;
    }
    return nullptr;
}

// Here "em:" ids are compared by address and "li:" ids by linkedinId, both without the prefix; any
// other id, "pn:" and "nm:" included, must equal the guest's id with its prefix.
const models::JGuestProfile* findGuestProfile(const QString& id, const models::JMeeting& meeting) {
    for (const models::JGuestProfile& guest : meeting.guestProfiles()) {
        if (id.startsWith(QLatin1String("em:"))) {
            if (guest.email() == restOf(id))
                return &guest;
        } else if (id.startsWith(QLatin1String("li:"))) {
            if (guest.linkedinId() == restOf(id))
                return &guest;
        } else if (guest.id() == id) {
            return &guest;
        }
    }
    return nullptr;
}

// Tries the given name, family name, first word of the full name, handle and address in that
// order. Empty means the profile offers nothing, and resolvePersonalName() goes on to the guest
// profiles.
QString bestNameFromUser(const models::JProfile& user) {
    const QString who = QStringLiteral("user name=\"%1\" given=\"%2\" family=\"%3\"")
                            .arg(user.name(), user.givenName(), user.familyName());
    if (!user.givenName().isEmpty()) {
        logRule(who, QStringLiteral("Using givenName:"), user.givenName());
        return user.givenName();
    }
    if (!user.familyName().isEmpty()) {
        logRule(who, QStringLiteral("Using familyName:"), user.familyName());
        return user.familyName();
    }
    if (const QString guess = guessGivenFromFullName(user.name()); !guess.isEmpty()) {
        logRule(who, QStringLiteral("Using the first word of name:"), guess);
        return guess;
    }
    if (!user.handle().isEmpty()) {
        logRule(who, QStringLiteral("Using handle:"), QLatin1Char('@') + user.handle());
        return QLatin1Char('@') + user.handle();
    }
    if (!user.email().isEmpty()) {
        // The value is left out of the log line because it would be part of the address.
        logRule(who, QStringLiteral("Using the address's local part"), QString());
        return emailLocalPart(user.email());
    }
    logRule(who, QStringLiteral("No name"), QString());
    return {};
}

QString bestNameFromGuest(const models::JGuestProfile& guest) {
    const QString who = QStringLiteral("guest name=\"%1\"").arg(guest.name());
    if (const QString guess = guessGivenFromFullName(guest.name()); !guess.isEmpty()) {
        logRule(who, QStringLiteral("Using the first word of name:"), guess);
        return guess;
    }
    if (!guest.email().isEmpty()) {
        logRule(who, QStringLiteral("Using the address's local part"), QString());
        return emailLocalPart(guest.email());
    }
    logRule(who, QStringLiteral("No name"), QString());
    return {};
}

// Trims and splits at runs of white space, so "  Ann  Lee" gives "Ann". Blank text gives an empty
// string, which callers take as no name.
QString firstWord(const QString& text) {
    static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
    const QStringList words = text.trimmed().split(kSpaces, Qt::SkipEmptyParts);
    return words.isEmpty() ? QString() : words.first();
}

} // namespace

bool isRegularUserId(const QString& id) {
    return !hasGuestPrefix(id);
}

QString guessGivenFromFullName(const QString& name) {
    return firstWord(name);
}

QString emailLocalPart(const QString& email) {
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at >= 1 ? email.left(at) : email;
}

QString resolveEmail(const QString& id, const models::JMeeting& meeting) {
    // Such an id carries the address itself, so no profile is needed. A bare "em:" gives an empty
    // address, and build() then skips the participant.
    if (id.startsWith(QLatin1String("em:")))
        return restOf(id);
    // A user profile without an address doesn't end the search: a guest profile matching the same
    // id may still have one.
    if (const models::JProfile* user = matchingUser(id, meeting); user && !user->email().isEmpty())
        return user->email();
    if (const models::JGuestProfile* guest = findGuestProfile(id, meeting);
        guest && !guest->email().isEmpty())
        return guest->email();
    return {};
}

QString resolveDisplayLabel(const QString& id, const models::JMeeting& meeting) {
    if (const models::JProfile* user = matchingUser(id, meeting)) {
        if (!user->name().isEmpty())
            return user->name();
        // Trimming removes the joining space when one of the two names is missing, and leaves
        // nothing when both are.
        const QString full = (user->givenName() + QLatin1Char(' ') + user->familyName()).trimmed();
        if (!full.isEmpty())
            return full;
        if (!user->email().isEmpty())
            return user->email();
        if (!user->handle().isEmpty())
            return QLatin1Char('@') + user->handle();
    }
    if (const models::JGuestProfile* guest = findGuestProfile(id, meeting)) {
        if (!guest->name().isEmpty())
            return guest->name();
        if (!guest->email().isEmpty())
            return guest->email();
    }
    // With no usable profile, the text after the prefix serves as label: "nm:Ann Lee" shows "Ann
    // Lee". A regular user id would mean nothing to a reader, so it is replaced.
    return hasGuestPrefix(id) ? restOf(id) : QStringLiteral("(Unknown)");
}

QString resolvePersonalName(const QString& id, const models::JMeeting& meeting) {
    if (const models::JProfile* user = matchingUser(id, meeting)) {
        if (QString name = bestNameFromUser(*user); !name.isEmpty())
            return name;
    }
    if (const models::JGuestProfile* guest = findGuestProfile(id, meeting)) {
        if (QString name = bestNameFromGuest(*guest); !name.isEmpty())
            return name;
    }
    // Comes after both profile lookups, so a real name is preferred to the local part of the
    // address.
    if (id.startsWith(QLatin1String("em:")))
        return emailLocalPart(restOf(id));
    const QString word = firstWord(resolveDisplayLabel(id, meeting));
    // The first word of the label is the last source: "nm:Ann Lee" without a profile greets "Ann".
    // If the label is blank too, the Korean word for "customer" keeps the greeting from being
    // empty.
    return word.isEmpty() ? QStringLiteral("고객") : word;
}

models::RecipientTag meRecipient(const std::optional<models::JUser>& me) {
    const models::JProfile profile = me ? me->defaultProfile() : models::JProfile();
    // The trimmed copies only decide whether a field is blank; the recipient gets the profile's
    // own text. A user with a given name but no full name is labelled with the given name, and one
    // with neither is "Me" in both places.
    const QString name = profile.name().trimmed();
    const QString given = profile.givenName().trimmed();
    const QString email = profile.email().trimmed();
    return {QString::fromLatin1(kMeId),
            !name.isEmpty()    ? profile.name()
            : !given.isEmpty() ? profile.givenName()
                               : QStringLiteral("Me"),
            !email.isEmpty() ? profile.email()
                             : QString::fromLatin1(SignatureBlock::kPlaceholderEmail),
            !given.isEmpty() ? profile.givenName() : QStringLiteral("Me")};
}

QList<models::RecipientTag> build(const std::optional<models::JMeeting>& meeting,
                                  const std::optional<models::JUser>& me) {
    if (!meeting)
        return {};
    // Insertion order by address; a later participant replaces the content in place.
    std::vector<std::pair<QString, models::RecipientTag>> byAddress;
    for (const QString& id : meeting->participantIds()) {
        // The host is left out before any lookup, so a meeting with only the host ends in the
        // sender-only entry below.
        if (id == meeting->hostUserId())
            continue;
        const QString email = resolveEmail(id, *meeting);
        if (email.isEmpty())
            continue;
        models::RecipientTag tag(id, resolveDisplayLabel(id, *meeting), email,
                                 resolvePersonalName(id, *meeting));
        // A linear search over a vector keeps the order of first appearance, which a sorted map
        // would lose. If A and C share an address and B has another, the result is C, B: C takes
        // A's place.
        auto found = std::find_if(byAddress.begin(), byAddress.end(),
                                  [&](const auto& entry) { return entry.first == email; });
        if (found != byAddress.end())
            found->second = std::move(tag);
        else
            byAddress.emplace_back(email, std::move(tag));
    }
    QList<models::RecipientTag> out;
    for (auto& entry : byAddress)
        out.append(std::move(entry.second));
    // Reached only with a meeting at hand, so an empty result always means that there is no
    // meeting.
    if (out.isEmpty())
        out.append(meRecipient(me));
    return out;
}

} // namespace mavunt::state::FollowUpRecipients
