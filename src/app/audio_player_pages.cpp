/*
 * Builds the audio player page for one meeting message and supplies what that page needs from the
 * application root. open() tests the cloud handles and the playback factory, context() then
 * bundles the shared services with this object as the link handler, and sessions() makes the
 * shared sessions on the first such call. Later pages reuse those sessions, the stored records,
 * the translator and the FFmpeg runner. The remaining methods are the actions a page hands back:
 * showing live transcription, opening a recipient's page and copying text.
 */
#include "app/audio_player_pages.h"

#include "app/app_root.h"
#include "app/live_transcription_wiring.h"
#include "app/meeting_room_wiring.h"
#include "core/logger.h"
#include "db/key_value_store.h"
#include "media/apertium_translator.h"
#include "media/ffmpeg_runner.h"
#include "media/meeting_utils.h"
#include "state/navigation_service.h"
#include "state/state_services.h"
#include "sync/meeting_message_sync_service.h"
#include "ui/audio_player/audio_player_screen.h"
#include "ui/transcription/speaker_tag_bottom_sheet.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

namespace mavunt::app {

// The records are built at once from the root's database, navigation and meetings API, so those
// must exist before this object does. The cloud handles are not touched here and may still be
// unset.
AudioPlayerPages::AudioPlayerPages(AppRoot& root, media::MediaPlaybackFactory players,
                                   std::shared_ptr<db::KeyValueStore> settings)
    : m_root(root), m_players(std::move(players)),
      m_translator(std::make_unique<media::ApertiumTranslator>()),
      m_ffmpeg(std::make_unique<media::ProcessFFmpegRunner>()),
      m_records(std::make_unique<state::StoredAudioPlayerRecords>(
          root.db(), *root.state().navigation, root.api().meetings, std::move(settings))) {}

// Defined here because the header only forward-declares the translator and the FFmpeg runner, and
// unique_ptr needs their full types to delete them.
AudioPlayerPages::~AudioPlayerPages() = default;

state::AudioPlayerSessions& AudioPlayerPages::sessions() {
    // Both cloud handles are dereferenced below, so this must not be reached while either is null;
    // open() tests them before it calls context().
    if (!m_sessions) {
        AppRoot& root = m_root;
        m_sessions =
            std::make_unique<state::AudioPlayerSessions>(state::AudioPlayerSessions::Dependencies{
                m_players,
                root.fileCache(),
                root.audioDownloader(),
                *root.cloud().storageUSRef,
                root.db(),
                *m_ffmpeg,
                root.media().documentsDir(),
                state::reuploadThrough(root.messageSync()),
                state::transcriptServicesOf(root.api().meetings, *root.cloud().baseFSRef,
                                            root.messageSync()),
                [sync = &root.messageSync()](QString messageId) {
                    // The sync service is held by pointer, so it has to outlive the sessions.
                    return sync->retryMessage(std::move(messageId));
                },
                {}});
    }
    return *m_sessions;
}

ui::AudioPlayerContext AudioPlayerPages::context() {
    return ui::AudioPlayerContext{
        sessions(),
        *m_records,
        *this,
        *m_translator,
        core::TimerSource::system(),
        [&lt = m_root.localization().lt()](QWidget* host, ui::SpeakerSheetRequest request) {
            // The texts are captured by reference, so the root's localization has to outlive every
            // copy of this function.
            ui::openSpeakerTagBottomSheet(host, std::move(request), lt);
        },
        &m_root.localization(),
    };
}

QWidget* AudioPlayerPages::livePanel(const models::JMeeting& meeting, const QString& messageId,
                                     QWidget* parent) {
    return new ui::LiveTranscriptionWidget(liveTranscriptionContext(m_root), meeting, messageId,
                                           parent);
}

// A recipient's page goes over the player on the stack it sits on, as a room's drawer opens a
// participant's.
void AudioPlayerPages::openGuestProfile(QWidget* from, const QString& email,
                                        const QString& linkedinId) {
    ui::PageStack* stack = ui::PageStack::of(from);
    if (!stack) {
        core::logger.warning(
            QStringLiteral("[AudioPlayer] No page stack to open the recipient's page on"));
        return;
    }
    // Made only after a stack was found, so the early return above leaves no page behind without a
    // place.
    QWidget* shown = participantProfilePage(m_root)({}, std::nullopt, email, linkedinId, nullptr);
    // The speaker sheet the recipient was tapped in waits under the page until it goes.
    ui::ModalOverlay::stepAsideFor(from->window(), shown);
    stack->push(shown);
}

void AudioPlayerPages::copyText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

QWidget* AudioPlayerPages::open(models::JMeetingMessage message, QString localFilePath,
                                QString audioUrl, QWidget* parent) {
    // This test must come before context(), whose sessions() dereferences both handles. The caller
    // gets a widget either way.
    if (!m_root.cloud().storageUSRef || !m_root.cloud().baseFSRef || !m_players) {
        // Before the cloud handles exist (a failed start-up) there is nothing to play from.
        core::logger.warning(QStringLiteral("[AudioPlayer] The cloud handles are not ready"));
        auto* page = new QLabel(QStringLiteral("The audio player is not available yet"), parent);
        page->setAlignment(Qt::AlignCenter);
        return page;
    }
    return new ui::AudioPlayerScreen(context(), std::move(message), std::move(localFilePath),
                                     std::move(audioUrl), parent);
}

} // namespace mavunt::app
