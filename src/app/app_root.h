#pragma once

#include "api/api_services.h"
#include "app/storage_hosts.h"
#include "cloud/cloud_app.h"
#include "cloud/firebase_settings.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/dot_env.h"
#include "db/db_services.h"
#include "l10n/localization.h"
#include "media/audio_download.h"
#include "media/file_cache.h"
#include "media/media_playback.h"
#include "media/meeting_utils.h"
#include "recording/meeting_recording_service.h"
#include "recording/stt_service.h"
#include "state/integrations/integration_services.h"
#include "state/recording_delivery.h"
#include "state/state_services.h"
#include "sync/meeting_message_sync_service.h"
#include "ui/theme/theme.h"
#include "ui/transcription/transcription_batch_controller.h"
#include "ui/widgets/network_image.h"
#include "wire/channel_maker.h"

#include <QNetworkAccessManager>
#include <QString>

#include <memory>

namespace mavunt::app {

class ProfileWiring;

// What the caller brings to the root; a test brings its own parts.
struct AppRootOptions {
    // A cloud app made by the caller (a test's app talks to the test's backend). It becomes the
    // root's cloud handles at once; without one, FirebaseSettings::init makes them at start-up.
    std::shared_ptr<cloud::CloudApp> cloudApp;
    // The recording engine's microphone; a test brings one fed from a file. Unset: the default
    // input device.
    recording::AudioSourceFactory audioSources;
    // The audio player's players; a test brings scripted ones. Unset: Qt Multimedia on the
    // default output device (media::QtMediaPlayback).
    media::MediaPlaybackFactory players;
    // The time every part reads; a test brings one it moves, which outlives the root. Unset: the
    // computer's clock.
    const core::Clock* clock = nullptr;
};

// The composition root: it owns the database and write queue, the secure store and app settings,
// the cloud handles, the audio file operations, the channels and call
// wrappers, the app-wide state services, the recording engine and the message layer, and wires
// them to each other: the API's token source is the cloud sign-in, its session and events are the
// app state, the first-run check signs out of the cloud, the state shows its dialogs through the
// widgets. Nothing is found by type: each part gets what it uses in its constructor, and a screen
// gets a context object the root builds. `main` makes one, and so do the tests.
class AppRoot {
public:
    explicit AppRoot(AppRootOptions options = {});
    ~AppRoot();
    AppRoot(const AppRoot&) = delete;
    AppRoot& operator=(const AppRoot&) = delete;

    // The program's "release.env": the program loads it at start-up (a test loads its own text)
    // and every part reads it in place, so what was built before the load reads the loaded values.
    core::DotEnv& env() { return m_env; }
    db::DbServices& db() { return m_db; }
    cloud::FirebaseSettings& cloud() { return m_cloud; }
    media::MeetingUtils& media() { return m_media; }
    // The program's one network access manager for plain HTTP, and its one cache of downloads.
    QNetworkAccessManager& network() { return m_network; }
    media::FileCache& fileCache() { return m_fileCache; }
    // The hosts files are downloaded from (the configuration's storage hosts), and the audio
    // player's own downloader.
    const media::DownloadHosts& downloadHosts() const { return m_downloadHosts; }
    media::AudioDownloader& audioDownloader() { return m_audioDownloader; }
    api::ApiServices& api() { return m_api; }
    state::StateServices& state() { return m_state; }
    // The HubSpot connection of the OAuth returns and the OAuth service (Notion).
    state::IntegrationServices& integrations() { return m_integrations; }
    recording::MeetingRecordingService& recording() { return m_recording; }
    sync::MeetingMessageSyncService& messageSync() { return m_messageSync; }
    recording::STTService& speechToText() { return m_stt; }
    ui::TranscriptionBatchControllers& transcripts() { return m_transcripts; }
    // The one road that stops and delivers a recording, for the room and the live panel.
    state::RecordingDelivery& recordingDelivery() { return m_delivery; }
    // The theme the program installs and switches; screens read the tokens in force.
    ui::Theme& theme() { return m_theme; }
    // The program's language and the signal every screen follows to read its texts again.
    l10n::Localization& localization() { return m_localization; }
    // The pictures by address (avatars, covers, the bubbles' pictures, the scanner's previews),
    // from the storage's origin only, kept for the run.
    ui::NetworkImageCache& images() { return m_images; }
    // The time every part reads.
    const core::Clock& clock() const { return m_clock; }
    // The profile screens' follow flow, blocked flag, browser and file dialog.
    ProfileWiring& profileWiring() { return *m_profiles; }
    // Makes the players of the audio player screen and of the repair's playability check.
    const media::MediaPlaybackFactory& players() const { return m_players; }

    // The maker of every gRPC channel of the root; it must outlive the channels' last call.
    const std::shared_ptr<wire::ChannelMaker>& channels() const { return m_channels; }

    // Makes the cloud app, its sign-in and its default document store the root's cloud handles.
    void useCloudApp(std::shared_ptr<cloud::CloudApp> app);

private:
    // Declared in the order they are built; destroyed the other way round.
    // The engine's system parts, with the message layer's upload road as its hand-off.
    recording::MeetingRecordingService::Dependencies
    recordingDependencies(const AppRootOptions& options);
    recording::STTService::Dependencies speechDependencies();
    // The app-wide CRM client, the token store, the events, the signed-in user and the browser.
    state::HubSpotParts integrationParts();

    core::DotEnv m_env;
    const core::Clock& m_clock;
    media::MediaPlaybackFactory m_players;
    ui::Theme m_theme;
    l10n::Localization m_localization;
    // The one maker of gRPC channels: the cloud's, the API's and the speech stream's.
    std::shared_ptr<wire::ChannelMaker> m_channels = std::make_shared<wire::ChannelMaker>();
    db::DbServices m_db;
    cloud::FirebaseSettings m_cloud{m_env};
    media::MeetingUtils m_media{&m_db.realmUtils, &m_cloud, m_clock};
    QNetworkAccessManager m_network;
    media::DownloadHosts m_downloadHosts{m_env};
    // Pictures come from the storage's origin alone, whoever wrote their addresses.
    ui::NetworkImageCache m_images{storageHostsOf(m_downloadHosts)};
    media::FileCache m_fileCache{m_network, m_downloadHosts, core::AppPaths::cacheDir()};
    media::AudioDownloader m_audioDownloader{m_network, m_downloadHosts};
    api::ApiServices m_api{m_env, m_db.realmUtils, m_db.appSettings, m_channels, m_clock};
    state::StateServices m_state{m_db, m_cloud, m_media, m_api, m_localization.lt()};
    state::IntegrationServices m_integrations{
        integrationParts(), m_api.notion,
        [&env = m_env] { return state::NotionOAuthConfig::fromEnvironment(env); }};
    // The speech-to-text stream client; the recording engine streams its audio to it.
    recording::STTService m_stt{speechDependencies()};
    // The message layer: states, uploads, retries and the meeting message listeners. Built
    // before the recording engine, whose finished recordings it sends, and gone after it.
    sync::MeetingMessageSyncService m_messageSync{m_db.realmUtils, m_media, m_api.meetings,
                                                  &m_cloud};
    // The one recording engine of the process; it records for whoever is signed in.
    recording::MeetingRecordingService m_recording;
    // The live transcripts' helpers, one per meeting, over the engine.
    ui::TranscriptionBatchControllers m_transcripts{m_recording};
    // Stops and delivers the engine's recordings; gone before the engine and the message layer.
    state::RecordingDelivery m_delivery{m_recording, &m_messageSync, m_db.realmUtils};
    // Over the navigation and the texts.
    std::unique_ptr<ProfileWiring> m_profiles;
};

} // namespace mavunt::app
