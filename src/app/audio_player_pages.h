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
class Translator;
} // namespace mavunt::media

namespace mavunt::app {

class AppRoot;

// The audio player screens of one root: what they share (the players' factory, the on-device
// translator, FFmpeg for the repair, the settings store) and the context each screen gets.
class AudioPlayerPages {
public:
    // players: the root's playback; settings: where the translation language is remembered
    // (none: not remembered).
    AudioPlayerPages(AppRoot& root, media::MediaPlaybackFactory players,
                     std::shared_ptr<db::KeyValueStore> settings);
    ~AudioPlayerPages();

    ui::AudioPlayerContext context();
    // The audio player page of a message (with the local file or the link the bubble found).
    QWidget* open(models::JMeetingMessage message, QString localFilePath, QString audioUrl,
                  QWidget* parent);

private:
    AppRoot& m_root;
    media::MediaPlaybackFactory m_players;
    std::shared_ptr<db::KeyValueStore> m_settings;
    std::unique_ptr<models::Translator> m_translator;
    std::unique_ptr<media::FFmpegRunner> m_ffmpeg;
};

} // namespace mavunt::app
