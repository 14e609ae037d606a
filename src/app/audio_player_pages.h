#pragma once

#include "media/media_playback.h"
#include "models/meeting/meeting_message.h"
#include "ui/audio_player/audio_player_context.h"

#include <QString>

#include <memory>

class QWidget;

namespace mavunt::db {
class KeyValueStore;
}
namespace mavunt::media {
class FFmpegRunner;
}
namespace mavunt::models {
class Translator;
}

namespace mavunt::app {

class AppRoot;

// The audio player screens of one root: what they share (the sessions that build each screen's
// player and controllers, the stored records, the on-device translator, FFmpeg for the repair)
// and the context each screen gets.
class AudioPlayerPages : private ui::AudioPlayerLinks {
public:
    // players: the root's playback; settings: where the translation language is remembered
    // (none: not remembered).
    AudioPlayerPages(AppRoot& root, media::MediaPlaybackFactory players,
                     std::shared_ptr<db::KeyValueStore> settings);
    ~AudioPlayerPages();

    // The audio player page of a message (with the local file or the link the bubble found).
    QWidget* open(models::JMeetingMessage message, QString localFilePath, QString audioUrl,
                  QWidget* parent);

private:
    ui::AudioPlayerContext context();
    // The sessions, made with the first page: the cloud handles are set by then.
    state::AudioPlayerSessions& sessions();

    QWidget* livePanel(const models::JMeeting& meeting, const QString& messageId,
                       QWidget* parent) override;
    void openGuestProfile(QWidget* from, const QString& email, const QString& linkedinId) override;
    void copyText(const QString& text) override;

    AppRoot& m_root;
    media::MediaPlaybackFactory m_players;
    std::unique_ptr<models::Translator> m_translator;
    std::unique_ptr<media::FFmpegRunner> m_ffmpeg;
    std::unique_ptr<state::StoredAudioPlayerRecords> m_records;
    std::unique_ptr<state::AudioPlayerSessions> m_sessions;
};

} // namespace mavunt::app
