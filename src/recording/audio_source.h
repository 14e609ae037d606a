#pragma once

#include "core/result.h"

#include <QCoroTask>

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

namespace mavunt::recording {

// A microphone as the recording engine sees it: started and stopped, it hands over buffers of
// signed 16-bit little-endian mono PCM at 48 kHz. A buffer may have any length, odd ones too.
class AudioSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioSource() override = default;

    // Whether the program may record from the device at all.
    virtual bool hasPermission() const = 0;
    // Starts delivering buffers; fails when there is no device or it cannot be opened. A device
    // may take its time to open: the caller's thread goes on meanwhile. A stop() or a
    // destruction before the device answered ends the start as cancelled.
    virtual QCoro::Task<core::Status> start() = 0;
    virtual void stop() = 0;
    virtual bool isRecording() const = 0;

signals:
    void bufferReady(const QByteArray& pcm);
    void errorOccurred(const QString& error);
    // No more buffers will come (the device went away, a file ended).
    void finished();
};

using AudioSourceFactory = std::function<std::unique_ptr<AudioSource>()>;

} // namespace mavunt::recording
