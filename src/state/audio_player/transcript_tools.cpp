/*
 * Formats transcripts as plain text, works out which people of a meeting have an e-mail address,
 * and supplies the translation menu. Both formatters walk their list once and remember the
 * previous speaker, so a heading appears only where the speaker changes. For recipients,
 * resolveEmail decides whether a participant is offered, then labelOf and personalNameOf pick the
 * names from the meeting's user and guest profiles. Some ids carry a three-character prefix such
 * as "em:" or "li:", which is tested before it is cut off.
 */
#include "state/audio_player/transcript_tools.h"

#include <QMap>
#include <QRegularExpression>

namespace mavunt::state {

// Each utterance ends its own line, so the breaks put before the next one become empty lines.
// Speakers 0, 0, 1 saying a, b, c give "SPEAKER 1:\na\n\nb\n\n\nSPEAKER 2:\nc\n".
QString formatTranscriptForCopy(const QList<PUtterance>& utterances) {
    QString text;
    std::optional<qint32> lastSpeaker;
    for (qsizetype i = 0; i < utterances.size(); ++i) {
        const PUtterance& utterance = utterances[i];
        const QString line = QString::fromStdString(utterance.transcript());
        if (lastSpeaker && *lastSpeaker == utterance.speaker()) {
            text += QLatin1Char('\n') + line + QLatin1Char('\n');
            continue;
        }
        if (i > 0)
            text += QStringLiteral("\n\n");
        // Widened before adding 1, so the largest qint32 does not overflow. arg() runs before the
        // text is joined on, so a "%1" inside the transcript stays as it is.
        text += QStringLiteral("SPEAKER %1:\n").arg(qint64(utterance.speaker()) + 1) + line +
                QLatin1Char('\n');
        lastSpeaker = utterance.speaker();
    }
    return text;
}

QString liveSpeakerKey(const models::JLiveTranscriptionChunk& chunk) {
    if (!chunk.speakerV2().isEmpty())
        return chunk.speakerV2();
    return QStringLiteral("speaker_%1").arg(chunk.speaker());
}

// "speaker_2" becomes "Speaker 3" and "speaker_x" becomes "Speaker 1". Blocks are grouped by key,
// not by label, so two neighbouring blocks can show the same label.
QString liveSpeakerLabel(const QString& key) {
    static constexpr QLatin1StringView kPrefix("speaker_");
    if (!key.startsWith(kPrefix))
        return key;
    bool ok = false;
    const qint64 number = key.mid(kPrefix.size()).toLongLong(&ok);
    return QStringLiteral("Speaker %1").arg(ok ? number + 1 : 1);
}

QString formatLiveTranscriptionForCopy(const QList<models::JLiveTranscriptionChunk>& chunks) {
    QString text;
    std::optional<QString> lastKey;
    for (const auto& chunk : chunks) {
        // Skipped before lastKey is touched, so a blank chunk from another speaker does not split
        // the block around it.
        if (chunk.text().trimmed().isEmpty())
            continue;
        const QString key = liveSpeakerKey(chunk);
        if (lastKey && *lastKey == key) {
            text += QLatin1Char('\n');
        } else {
            if (lastKey)
                text += QStringLiteral("\n\n");
            text += liveSpeakerLabel(key) + QLatin1Char('\n');
            lastKey = key;
        }
        if (!chunk.isFinal())
            text += QStringLiteral("[INTERIM] ");
        text += chunk.text();
    }
    return text;
}

namespace {

const QRegularExpression& whiteSpaceRuns() {
    static const QRegularExpression runs(QStringLiteral("\\s+"));
    return runs;
}

QString firstWord(const QString& text) {
    return text.split(whiteSpaceRuns()).value(0);
}

// Expects an id whose prefix was already tested: "li:abc" gives "abc".
QString restOf(const QString& participantId) {
    return participantId.mid(3);
}

bool hasGuestPrefix(const QString& participantId) {
    for (const char* prefix : {"em:", "li:", "pn:", "nm:"}) {
        if (participantId.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// The whole id is tried first, then the part after "em:" or "li:" against its field. The isEmpty
// checks keep a bare "em:" from matching a profile without an address. Ids with "pn:" or "nm:"
// match as a whole or not at all.
template <class Profile> bool matches(const Profile& profile, const QString& participantId) {
    if (profile.id() == participantId)
        return true;
    if (participantId.startsWith(QLatin1String("em:")))
        return !profile.email().isEmpty() && profile.email() == restOf(participantId);
    if (participantId.startsWith(QLatin1String("li:")))
        return !profile.linkedinId().isEmpty() && profile.linkedinId() == restOf(participantId);
    return false;
}

// The first match in list order wins, null means none. The pointer leads into the given list, so
// it holds only while that list lives unchanged.
template <class Profile>
const Profile* findMatch(const QList<Profile>& profiles, const QString& participantId) {
    for (const Profile& profile : profiles) {
        if (matches(profile, participantId))
            return &profile;
    }
    return nullptr;
}

// An "em:" id carries its own address, so no profile is consulted. For other ids, a user profile
// without an address does not end the search: the guests are still tried.
QString resolveEmail(const models::JMeeting& meeting, const QString& participantId) {
    if (participantId.startsWith(QLatin1String("em:")))
        return restOf(participantId);
    for (const auto& profile : meeting.userProfiles()) {
        if (profile.id() == participantId && !profile.email().isEmpty())
            return profile.email();
    }
    for (const auto& guest : meeting.guestProfiles()) {
        const bool same =
            guest.id() == participantId ||
            (!guest.email().isEmpty() && QStringLiteral("em:") + guest.email() == participantId);
        if (same && !guest.email().isEmpty())
            return guest.email();
    }
    return {};
}

QString firstNonEmpty(std::initializer_list<QString> texts, const QString& otherwise) {
    for (const QString& text : texts) {
        if (!text.isEmpty())
            return text;
    }
    return otherwise;
}

// A matching user profile settles the label, even if that is "(Unknown)"; guests are not searched
// then. Without any match, "pn:123" gives "123".
QString labelOf(const models::JMeeting& meeting, const QString& participantId) {
    const QString unknown = QStringLiteral("(Unknown)");
    if (const auto* user = findMatch(meeting.userProfiles(), participantId)) {
        const QString handle =
            user->handle().isEmpty() ? QString() : QLatin1Char('@') + user->handle();
        return firstNonEmpty({user->name(), user->email(), handle}, unknown);
    }
    if (const auto* guest = findMatch(meeting.guestProfiles(), participantId))
        return firstNonEmpty({guest->name(), guest->email()}, unknown);
    if (hasGuestPrefix(participantId))
        return restOf(participantId);
    return unknown;
}

// Unlike in labelOf, a matching user without a usable name lets the search go on to the guests,
// then to the part of an "em:" address before the @, and last to "Client".
QString personalNameOf(const models::JMeeting& meeting, const QString& participantId) {
    if (const auto* user = findMatch(meeting.userProfiles(), participantId)) {
        if (!user->givenName().isEmpty())
            return user->givenName();
        if (!user->name().isEmpty())
            return firstWord(user->name());
    }
    if (const auto* guest = findMatch(meeting.guestProfiles(), participantId)) {
        if (!guest->name().isEmpty())
            return firstWord(guest->name());
        if (!guest->email().isEmpty())
            return guest->email().section(QLatin1Char('@'), 0, 0);
    }
    if (participantId.startsWith(QLatin1String("em:")))
        return restOf(participantId).section(QLatin1Char('@'), 0, 0);
    return QStringLiteral("Client");
}

} // namespace

QList<models::RecipientTag> buildRecipients(const models::JMeeting& meeting,
                                            const QString& signedInUserId,
                                            const std::optional<models::JProfile>& myProfile) {
    QStringList order;
    // QMap sorts by key, so the order of first appearance is kept apart in the list above. Add
    // entries through put, which keeps the two in step.
    QMap<QString, models::RecipientTag> byEmail;
    const auto put = [&](const QString& email, models::RecipientTag tag) {
        if (!byEmail.contains(email))
            order.append(email);
        byEmail.insert(email, std::move(tag));
    };
    for (const QString& participantId : meeting.participantIds()) {
        const QString email = resolveEmail(meeting, participantId);
        if (email.isEmpty())
            continue;
        put(email, models::RecipientTag(participantId, labelOf(meeting, participantId), email,
                                        personalNameOf(meeting, participantId)));
    }
    const QString mine = myProfile ? myProfile->email().trimmed() : QString();
    // put would replace a participant's record for the same address, so the user's own is added
    // only when there is none.
    if (!mine.isEmpty() && !byEmail.contains(mine)) {
        // Falling back to the address keeps name from being empty, which firstWord below relies on
        // when there is no given name.
        const QString name = firstNonEmpty({myProfile->name(), myProfile->givenName()}, mine);
        const QString first =
            myProfile->givenName().isEmpty() ? firstWord(name) : myProfile->givenName();
        put(mine, models::RecipientTag(signedInUserId, name, mine, first));
    }
    QList<models::RecipientTag> out;
    for (const QString& email : std::as_const(order))
        out.append(byEmail.value(email));
    return out;
}

QString linkedinIdOf(const models::RecipientTag& recipient) {
    const QString& id = recipient.participantId();
    return id.startsWith(QLatin1String("li:")) ? restOf(id) : QString();
}

const QList<TranslationChoice>& translationChoices() {
    static const QList<TranslationChoice> choices{
        {QString(), QStringLiteral("No Translation"), QStringLiteral("🚫")},
        {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("🇺🇸")},
        {QStringLiteral("ko"), QStringLiteral("Korean"), QStringLiteral("🇰🇷")},
        {QStringLiteral("ja"), QStringLiteral("Japanese"), QStringLiteral("🇯🇵")},
        {QStringLiteral("zh"), QStringLiteral("Chinese"), QStringLiteral("🇨🇳")},
        {QStringLiteral("es"), QStringLiteral("Spanish"), QStringLiteral("🇪🇸")},
    };
    return choices;
}

// Every string starts with the empty one, so without the first test "No Translation" would count
// as detected for every transcript.
bool isDetectedLanguage(const QString& code, const QString& transcriptLanguage) {
    return !code.isEmpty() && transcriptLanguage.startsWith(code);
}

} // namespace mavunt::state
