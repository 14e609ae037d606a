#include "media/qt_media_playback.h"

#include "core/error_code.h"
#include "media/completion.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>

namespace mavunt::media {

struct QtMediaPlayback::PendingLoad {
    std::shared_ptr<Completion<Answer>> done = std::make_shared<Completion<Answer>>();
    std::unique_ptr<core::TimerSource::Handle> limit;
};

namespace {

MediaPlayback::ProcessingState processingState(QMediaPlayer::MediaStatus status) {
    using S = MediaPlayback::ProcessingState;
    switch (status) {
    case QMediaPlayer::LoadingMedia:
        return S::Loading;
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::BufferingMedia:
        return S::Buffering;
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia:
        return S::Ready;
    case QMediaPlayer::EndOfMedia:
        return S::Completed;
    case QMediaPlayer::NoMedia:
    case QMediaPlayer::InvalidMedia:
        break;
    }
    return S::Idle;
}

core::Error cancelled(const QString& why) {
    return core::Error::make(core::errc::kCancelled, why);
}

} // namespace

QtMediaPlayback::QtMediaPlayback(std::shared_ptr<core::TimerSource> timers, QObject* parent)
    : MediaPlayback(parent), m_timers(std::move(timers)),
      m_output(std::make_unique<QAudioOutput>()), m_player(std::make_unique<QMediaPlayer>()) {
    m_player->setAudioOutput(m_output.get());
    connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, this, [this] { onStatus(); });
    connect(m_player.get(), &QMediaPlayer::playbackStateChanged, this, [this] { emitState(); });
    connect(m_player.get(), &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        if (ms == m_lastDuration)
            return;
        m_lastDuration = ms;
        emit durationChanged(ms);
    });
    connect(m_player.get(), &QMediaPlayer::positionChanged, this,
            [this](qint64 ms) { emit positionChanged(ms); });
    connect(m_player.get(), &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString& text) {
                if (error != QMediaPlayer::NoError)
                    onError(text);
            });
}

QtMediaPlayback::~QtMediaPlayback() {
    dispose();
}

void QtMediaPlayback::selectBackend() {
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

MediaPlaybackFactory QtMediaPlayback::factory(std::shared_ptr<core::TimerSource> timers) {
    selectBackend();
    return [timers = std::move(timers)]() -> std::unique_ptr<MediaPlayback> {
        return std::make_unique<QtMediaPlayback>(timers);
    };
}

QCoro::Task<QtMediaPlayback::Answer> QtMediaPlayback::loadFile(QString path) {
    // Named before it is awaited (see core/awaiting.h).
    if (!QFileInfo(path).isFile())
        co_return core::Error::make(core::errc::kNotFound, QStringLiteral("No such file: ") + path);
    auto loading = load(QUrl::fromLocalFile(path));
    co_return co_await loading;
}

QCoro::Task<QtMediaPlayback::Answer> QtMediaPlayback::loadUrl(QString url) {
    const QUrl source(url);
    if (!source.isValid() || source.scheme().isEmpty())
        co_return core::Error::make(core::errc::kInvalidArgument,
                                    QStringLiteral("Not a playable address"));
    auto loading = load(source);
    co_return co_await loading;
}

QCoro::Task<QtMediaPlayback::Answer> QtMediaPlayback::load(QUrl source) {
    if (m_disposed)
        co_return cancelled(QStringLiteral("the player is closed"));
    settle(cancelled(QStringLiteral("another source was loaded")));
    auto pending = std::make_shared<PendingLoad>();
    m_pending = pending;
    pending->limit = m_timers->after(kLoadLimit, [this, weak = std::weak_ptr(pending)] {
        if (weak.lock() == m_pending)
            settle(core::Error::make(core::errc::kDeadlineExceeded,
                                     QStringLiteral("The source did not open in time")));
    });
    // Cleared first, so that the status read below is never the previous source's (and the same
    // source loads again rather than being ignored).
    m_player->stop();
    m_player->setSource(QUrl());
    m_player->setSource(source);
    // The backend may settle the load inside setSource.
    onStatus();
    auto waiting = Completion<Answer>::wait(pending->done, this);
    const std::optional<Answer> answer = co_await waiting;
    if (!answer)
        co_return cancelled(QStringLiteral("the player is gone"));
    co_return *answer;
}

void QtMediaPlayback::settle(Answer answer) {
    const auto pending = std::exchange(m_pending, nullptr);
    if (!pending)
        return;
    pending->limit.reset();
    pending->done->set(std::move(answer));
}

void QtMediaPlayback::onStatus() {
    emitState();
    if (!m_pending)
        return;
    switch (m_player->mediaStatus()) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia: {
        const qint64 ms = m_player->duration();
        settle(ms > 0 ? std::optional<qint64>(ms) : std::nullopt);
        break;
    }
    case QMediaPlayer::InvalidMedia:
        settle(core::Error::make(core::errc::kInvalidArgument,
                                 m_player->errorString().isEmpty()
                                     ? QStringLiteral("The source cannot be played")
                                     : m_player->errorString()));
        break;
    default:
        break;
    }
}

void QtMediaPlayback::onError(const QString& text) {
    if (m_pending) {
        settle(core::Error::make(core::errc::kInvalidArgument, text));
        return;
    }
    emit playbackError(text);
}

void QtMediaPlayback::emitState() {
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
    const ProcessingState state = processingState(m_player->mediaStatus());
    if (playing == m_lastPlaying && state == m_lastState)
        return;
    m_lastPlaying = playing;
    m_lastState = state;
    emit stateChanged(playing, state);
}

void QtMediaPlayback::play() {
    if (m_disposed)
        return;
    // The FFmpeg backend crashes when it starts without an output device: refuse instead, and
    // follow the default device, which may have come or changed since the last play.
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || QMediaDevices::audioOutputs().isEmpty()) {
        emit playbackError(QString(kNoOutputDevice));
        return;
    }
    if (m_output->device() != device)
        m_output->setDevice(device);
    m_player->play();
}

void QtMediaPlayback::pause() {
    if (!m_disposed)
        m_player->pause();
}

void QtMediaPlayback::seek(qint64 positionMs) {
    if (!m_disposed)
        m_player->setPosition(qMax<qint64>(0, positionMs));
}

void QtMediaPlayback::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_player->disconnect(this);
    settle(cancelled(QStringLiteral("the player is closed")));
    m_player->stop();
    m_player->setSource(QUrl());
}

std::optional<qint64> QtMediaPlayback::knownDuration() const {
    // Qt Multimedia says 0 while it knows no length.
    if (m_disposed || m_lastDuration <= 0)
        return std::nullopt;
    return m_lastDuration;
}

} // namespace mavunt::media
