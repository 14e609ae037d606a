#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::media {

// The audio player behind the player screen: one source at a time, loaded from a file or a link.
// QtMediaPlayback is the program's implementation; tests script a fake. Signals arrive on
// the UI thread.
class MediaPlayback : public QObject {
    Q_OBJECT
public:
    enum class ProcessingState { Idle, Loading, Buffering, Ready, Completed };
    Q_ENUM(ProcessingState)

    using QObject::QObject;

    // Loads the source, replacing the previous one. The length in milliseconds as the loaded
    // source states it (none when it states none), or the reason it cannot be played.
    virtual QCoro::Task<core::Result<std::optional<qint64>>> loadFile(QString path) = 0;
    virtual QCoro::Task<core::Result<std::optional<qint64>>> loadUrl(QString url) = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 positionMs) = 0;
    // Releases the source and the device; nothing is emitted afterwards.
    virtual void dispose() = 0;
    // The length the player knows now, in milliseconds; none before it knows one. A listener
    // that connects after the load has missed its durationChanged and reads it here.
    virtual std::optional<qint64> knownDuration() const { return std::nullopt; }

signals:
    void stateChanged(bool playing, mavunt::media::MediaPlayback::ProcessingState state);
    // Emitted for each distinct length, in milliseconds.
    void durationChanged(qint64 durationMs);
    void positionChanged(qint64 positionMs);
    void playbackError(const QString& text);
};

// Makes a player of its own for a one-off check.
using MediaPlaybackFactory = std::function<std::unique_ptr<MediaPlayback>()>;

// Whether a file plays: loads it into a player of its own, reads the length and disposes the
// player on every path. The length in milliseconds (none when the file states none), or the
// reason it does not load.
QCoro::Task<core::Result<std::optional<qint64>>> probePlayback(MediaPlaybackFactory players,
                                                               QString path);

} // namespace mavunt::media
