#pragma once

#include "models/meeting/meeting.h"
#include "state/audio_player/audio_player_session.h"
#include "ui/transcription/transcription_widget.h"

#include <QString>

#include <memory>

class QWidget;

namespace mavunt::l10n {
class Localization;
}

namespace mavunt::ui {

// The pages and the clipboard an audio player screen reaches beyond itself.
class AudioPlayerLinks {
public:
    virtual ~AudioPlayerLinks() = default;

    // The "Live" tab's content for the meeting and one of its recordings.
    virtual QWidget* livePanel(const models::JMeeting& meeting, const QString& messageId,
                               QWidget* parent) = 0;
    // Opens the guest profile page of a recipient (e-mail and LinkedIn id) over `from`.
    virtual void openGuestProfile(QWidget* from, const QString& email,
                                  const QString& linkedinId) = 0;
    // Puts text on the clipboard.
    virtual void copyText(const QString& text) = 0;
};

// What the audio player screen uses, built by the composition root (tests build their own).
// Every reference outlives the screens made with it.
struct AudioPlayerContext {
    // Builds each screen's player, repair, playback controller and transcript.
    state::AudioPlayerSessions& sessions;
    // The signed-in user, the stored meeting and chunks, the remembered language, speaker names.
    state::AudioPlayerRecords& records;
    AudioPlayerLinks& links;
    models::Translator& translator;
    std::shared_ptr<core::TimerSource> timers;
    SpeakerSheetOpener openSpeakerSheet;
    // The language the screen's texts and toasts are read in. None: English.
    l10n::Localization* localization = nullptr;
};

} // namespace mavunt::ui
