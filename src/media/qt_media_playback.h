#pragma once

#include "core/timer_source.h"
#include "media/media_playback.h"

#include <QUrl>

#include <chrono>
#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace mavunt::media {

// The program's player: Qt Multimedia's QMediaPlayer on the default audio output, through the
// FFmpeg backend (it plays Ogg/Opus, AAC, MP3 and WAV as Debian ships it). Playing needs an output
// device: without one play() reports a playback error and starts nothing, since the backend
// would crash. A load waits until the source is open (its length known) or has failed, at most
// kLoadLimit; a newer load or dispose() ends a waiting one as cancelled.
class QtMediaPlayback : public MediaPlayback {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLoadLimit{30000};
    // The text of the playback error without an output device.
    static constexpr QLatin1StringView kNoOutputDevice{"No audio output device"};

    explicit QtMediaPlayback(
        std::shared_ptr<core::TimerSource> timers = core::TimerSource::system(),
        QObject* parent = nullptr);
    ~QtMediaPlayback() override;

    QCoro::Task<core::Result<std::optional<qint64>>> loadFile(QString path) override;
    QCoro::Task<core::Result<std::optional<qint64>>> loadUrl(QString url) override;
    void play() override;
    void pause() override;
    void seek(qint64 positionMs) override;
    void dispose() override;
    std::optional<qint64> knownDuration() const override;

    // Chooses Qt Multimedia's FFmpeg backend unless QT_MEDIA_BACKEND names one. Qt reads the
    // choice once, when the process first uses Qt Multimedia's media part: call it before.
    static void selectBackend();
    // Players of this kind; selects the backend first.
    static MediaPlaybackFactory
    factory(std::shared_ptr<core::TimerSource> timers = core::TimerSource::system());

private:
    using Answer = core::Result<std::optional<qint64>>;
    struct PendingLoad;

    QCoro::Task<Answer> load(QUrl source);
    void settle(Answer answer);
    void onStatus();
    void onError(const QString& text);
    void emitState();

    std::shared_ptr<core::TimerSource> m_timers;
    std::unique_ptr<QAudioOutput> m_output;
    std::unique_ptr<QMediaPlayer> m_player;
    std::shared_ptr<PendingLoad> m_pending;
    qint64 m_lastDuration = -1;
    bool m_lastPlaying = false;
    ProcessingState m_lastState = ProcessingState::Idle;
    bool m_disposed = false;
};

} // namespace mavunt::media
