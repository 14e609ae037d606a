#pragma once

#include "core/clock.h"
#include "core/observable.h"
#include "core/result.h"
#include "core/timer_source.h"
#include "models/meeting/meeting_message.h"
#include "sync/message_state.h"

#include <QCoroTask>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QWidget;

namespace mavunt::l10n {
class Localization;
class Lt;
} // namespace mavunt::l10n
namespace mavunt::state {
class AudioCopies;
}
namespace mavunt::sync {
class MeetingMessageSyncService;
}

namespace mavunt::ui {

struct MessageBubbleEnv;

// The bubble a message gets, by its sender and type.
enum class BubbleKind { system, audio, text, summary, image, followUp, guestProfile, none };
inline constexpr int kBubbleKindCount = int(BubbleKind::none) + 1;

// "system" as the sender wins over the type; types without a bubble are `none`.
BubbleKind bubbleKindFor(const models::JMeetingMessage& message);

// Builds one content bubble for a message and the signed-in user's id.
using BubbleFactory =
    std::function<QWidget*(const models::JMeetingMessage& message, const QString& userId,
                           const MessageBubbleEnv& env, QWidget* parent)>;

// The engine's values an audio bubble follows: the message being recorded (none when no
// recording runs), the paused flag and the elapsed seconds.
struct RecordingObservables {
    core::Observable<std::optional<QString>>* currentMessageId = nullptr;
    core::Observable<bool>* isPaused = nullptr;
    core::Observable<int>* elapsedSeconds = nullptr;
};

// Where a room's lists and bubbles show what they tell and open: the toasts over a widget's
// window and the detail pane beside the room.
class RoomSurface {
public:
    virtual ~RoomSurface() = default;
    // The app toast over the window of `context`.
    virtual void toast(QWidget* context, const QString& text) = 0;
    // The short platform toast.
    virtual void plainToast(QWidget* context, const QString& text) = 0;
    // Whether a detail pane is shown; without one a bubble builds no page to open.
    virtual bool hasDetailPane() const = 0;
    // Puts a page into the detail pane; false (and the page is deleted) when none is shown.
    virtual bool showDetailPage(QWidget* page) = 0;
    // Puts the detail pane's first page back (a detail page's back button).
    virtual void closeDetailPage() = 0;
};

// A message's recording as its bubble shares it.
class RecordingShare {
public:
    virtual ~RecordingShare() = default;
    // Prepares the recording of a message for sharing (a local, playable file).
    virtual QCoro::Task<core::Result<QString>> prepareShare(models::JMeetingMessage message) = 0;
    // Asks where to save a shared recording (this desktop has no share sheet); empty when the
    // user cancels.
    virtual QCoro::Task<QString> askSavePath(QWidget* parent, QString suggestedName) = 0;
};

// What the bubbles' states follow: their messages' delivery and the recording under way.
struct BubbleStates {
    // Delivery states, upload progress and retries; none: every message counts as delivered,
    // uploads read "Uploading" and a retry fails.
    sync::MeetingMessageSyncService* messages = nullptr;
    // The delivery state of a message by id, where no service is at hand (the pictures); unset:
    // the service's, or delivered without one.
    std::function<sync::EMessageState(const QString& messageId)> deliveryState;
    // None: audio bubbles show nothing.
    std::optional<RecordingObservables> recording;
};

// What an audio bubble plays and shares its recording with.
struct AudioBubbleTools {
    RecordingShare& share;
    // The audio player page of a message with the local file or the link found for it (either
    // may be empty: the player then finds the audio itself).
    std::function<QWidget*(const models::JMeetingMessage& message, const QString& localFilePath,
                           const QString& audioUrl, QWidget* parent)>
        player;
    // Where downloaded recordings are kept; none: links are handed to the player as they are.
    std::shared_ptr<state::AudioCopies> copies;
};

// What the bubbles of one room use, built once per room and shared by every bubble of it.
struct MessageBubbleEnv {
    // The toasts and the detail pane the bubbles open their pages in.
    RoomSurface& surface;
    AudioBubbleTools audio;
    BubbleStates states;
    // Refreshes what changes with time alone (the end of a failed recording's grace minute, of
    // a card's progress line); none: only a changed message refreshes them.
    std::shared_ptr<core::TimerSource> timers;
    // The time the bubbles' states and lines follow; none: the computer's clock.
    const core::Clock* clock = nullptr;
    // The bubbles other parts of the room put into the frame, by kind; an empty slot takes no
    // space. The audio slot is filled by the frame itself.
    std::array<BubbleFactory, kBubbleKindCount> content;
    // The language of the bubbles' texts; the list reads them again when it changes. None: the
    // built-in English texts, kept.
    l10n::Localization* localization = nullptr;

    void showToast(QWidget* context, const QString& text) const { surface.toast(context, text); }
    // The texts of the bubbles' language.
    const l10n::Lt& texts() const;
    qint64 nowMicros() const { return core::clockOr(clock).nowMicros(); }
};

} // namespace mavunt::ui
