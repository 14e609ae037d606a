#pragma once

#include "models/meeting/guest_profile.h"
#include "models/meeting/meeting.h"
#include "models/meeting/meeting_message.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace mavunt::ui {

// The pages a room opens from its bubbles, bar and drawer. Each is built by the module that owns
// it; until then `withPlainPages` gives a plain page that names it.
struct RoomPages {
    using MessagePage = std::function<QWidget*(const models::JMeeting&,
                                               const models::JMeetingMessage&, QWidget* parent)>;
    // The audio player of a message with the local file or the link its bubble found (either may
    // be empty: the player then finds the audio itself).
    std::function<QWidget*(const models::JMeeting&, const models::JMeetingMessage&,
                           const QString& localFilePath, const QString& audioUrl, QWidget* parent)>
        audioPlayer;
    std::function<QWidget*(const models::JMeeting&, QWidget* parent)> liveTranscription;
    MessagePage summary;
    std::function<QWidget*(const models::JMeetingMessage&, QWidget* parent)> fullAnswer;
    MessagePage emailEditor;
    // The follow-up e-mail suggestion of a message ("View Details" of its bubble).
    std::function<QWidget*(const models::JMeeting&, const models::JMeetingMessage&,
                           QWidget* parent)>
        emailSuggestion;
    std::function<QWidget*(const models::JGuestProfile&, QWidget* parent)> guestProfile;
    // A participant's page from the drawer: the user id of the row's profile, its guest profile,
    // and the values of an "em:" and an "li:" id (each may be empty).
    using ParticipantPage = std::function<QWidget*(
        const QString& userId, const std::optional<models::JGuestProfile>& guestProfile,
        const QString& email, const QString& linkedinId, QWidget* parent)>;
    ParticipantPage participantProfile;
};

// A page that shows only its name, for a page no module builds yet.
QWidget* plainRoomPage(const QString& name, QWidget* parent);

// Fills every page the set leaves empty with its plain page.
RoomPages withPlainPages(RoomPages pages);

} // namespace mavunt::ui
