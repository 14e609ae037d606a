#include "app/audio_player_pages.h"

#include "app/app_root.h"
#include "app/live_transcription_wiring.h"
#include "app/meeting_room_wiring.h"
#include "core/logger.h"
#include "db/key_value_store.h"
#include "db/queries/chunk_queries.h"
#include "db/schema/meeting_objects.h"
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

#include <QLabel>

namespace mavunt::app {

AudioPlayerPages::AudioPlayerPages(AppRoot& root, media::MediaPlaybackFactory players,
                                   std::shared_ptr<db::KeyValueStore> settings)
    : m_root(root), m_players(std::move(players)), m_settings(std::move(settings)),
      m_translator(std::make_unique<media::ApertiumTranslator>()),
      m_ffmpeg(std::make_unique<media::ProcessFFmpegRunner>()) {}

AudioPlayerPages::~AudioPlayerPages() = default;

ui::AudioPlayerContext AudioPlayerPages::context() {
    AppRoot& root = m_root;
    ui::AudioPlayerContext context;
    context.localization = &root.localization();
    context.players = m_players;
    context.fileCache = &root.fileCache();
    context.downloader = &root.audioDownloader();
    context.storage = root.cloud().storageUSRef;
    context.db = &root.db();
    context.ffmpeg = m_ffmpeg.get();
    context.documentsDir = root.media().documentsDir();
    context.reupload = state::reuploadThrough(root.messageSync());
    context.transcript = state::transcriptServicesOf(root.api().meetings, *root.cloud().baseFSRef,
                                                     root.messageSync());
    context.retryMessage = [sync = &root.messageSync()](QString messageId) {
        return sync->retryMessage(std::move(messageId));
    };
    context.upsertSpeakerTags = [meetings = &root.api().meetings](QString meetingId,
                                                                  QString messageId,
                                                                  QList<models::JSpeakerTag> tags)
        -> QCoro::Task<std::optional<models::JMeetingMessage>> {
        auto storing = meetings->upsertSpeakerTags(std::move(meetingId), std::move(messageId),
                                                   std::move(tags));
        const auto stored = co_await storing;
        if (!stored)
            co_return std::nullopt;
        co_return std::optional<models::JMeetingMessage>(*stored);
    };
    context.openSpeakerSheet = [&lt = root.localization().lt()](QWidget* host,
                                                                ui::SpeakerSheetRequest request) {
        ui::openSpeakerTagBottomSheet(host, std::move(request), lt);
    };
    state::NavigationService* navigation = root.state().navigation.get();
    context.signedInUserId = [navigation] { return navigation->uid.get(); };
    context.signedInUserChanged = &navigation->uid;
    context.myProfile = [navigation]() -> std::optional<models::JProfile> {
        const auto& me = navigation->me.get();
        if (!me)
            return std::nullopt;
        return me->defaultProfile();
    };
    db::DbServices* db = &root.db();
    context.findMeeting = [db](QString meetingId) -> std::optional<models::JMeeting> {
        if (!db->realm)
            return std::nullopt;
        const auto row = db->realm->find<db::RMeeting>(db::PrimaryKey(meetingId));
        if (!row)
            return std::nullopt;
        return models::JMeeting::fromRealm(*row);
    };
    context.storedChunks = [db](QString meetingId, QString messageId) {
        QList<models::JLiveTranscriptionChunk> chunks;
        if (!db->realm)
            return chunks;
        for (const auto& row :
             db->realm->objects(db::queries::chunksOfRecording(meetingId, messageId)))
            chunks.append(models::JLiveTranscriptionChunk::fromRealm(row));
        return chunks;
    };
    context.makeLivePanel = [&root](const models::JMeeting& meeting, const QString& messageId,
                                    QWidget* parent) -> QWidget* {
        return new ui::LiveTranscriptionWidget(liveTranscriptionContext(root), meeting, messageId,
                                               parent);
    };
    // A recipient's page goes over the player on the stack it sits on, as a room's drawer opens
    // a participant's.
    context.openGuestProfile = [page = participantProfilePage(root)](QWidget* from, QString email,
                                                                     QString linkedinId) {
        ui::PageStack* stack = ui::PageStack::of(from);
        if (!stack) {
            core::logger.warning(
                QStringLiteral("[AudioPlayer] No page stack to open the recipient's page on"));
            return;
        }
        QWidget* shown = page({}, std::nullopt, email, linkedinId, nullptr);
        // The speaker sheet the recipient was tapped in waits under the page until it goes.
        ui::ModalOverlay::stepAsideFor(from->window(), shown);
        stack->push(shown);
    };
    context.settings = m_settings.get();
    context.translator = m_translator.get();
    context.timers = core::TimerSource::system();
    return context;
}

QWidget* AudioPlayerPages::open(models::JMeetingMessage message, QString localFilePath,
                                QString audioUrl, QWidget* parent) {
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
