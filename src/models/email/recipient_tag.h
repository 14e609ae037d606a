#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace mavunt::models {

// One recipient of a message: the follow-up e-mail, the audio player's recipient chips and the
// speaker-name sheet all pass these around.
class RecipientTag {
public:
    RecipientTag() = default;
    RecipientTag(QString participantId, QString label, QString email,
                 std::optional<QString> personalName = std::nullopt)
        : m_participantId(std::move(participantId)), m_label(std::move(label)),
          m_email(std::move(email)), m_personalName(std::move(personalName)) {}

    // A user id, a prefixed guest id, or "me:self" when the sender stands in for an empty list.
    const QString& participantId() const { return m_participantId; }
    // The text on the recipient's chip.
    const QString& label() const { return m_label; }
    // As resolved from the participant, not canonicalised.
    const QString& email() const { return m_email; }
    // The first name used for the recipient placeholder.
    const std::optional<QString>& personalName() const { return m_personalName; }

    bool operator==(const RecipientTag&) const = default;

private:
    QString m_participantId;
    QString m_label;
    QString m_email;
    std::optional<QString> m_personalName;
};

} // namespace mavunt::models
