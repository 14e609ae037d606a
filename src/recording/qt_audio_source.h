#pragma once

#include "core/awaiting.h"
#include "recording/audio_source.h"

#include <chrono>
#include <memory>

namespace mavunt::recording {

class QtAudioDevice;

// The default input device through Qt Multimedia, asked for 16-bit, 48 kHz, mono; a device that
// offers only another format is recorded in its own and converted. Qt has no switches for noise
// suppression, echo cancellation or the device's automatic gain: the device's own setting holds.
//
// The device lives on a thread of its own. Qt's PulseAudio input opens a stream by waiting for
// the sound server to make it ready, with no limit: a server that does not answer would hold the
// window, and its handling of SIGTERM, for as long. Here start() hands the open to the device's
// thread and awaits its answer on the event loop, for kOpenWait at most; a device that has not
// answered by then is given up (the start fails), and later starts fail at once until it
// answers. Stopping and closing are handed to the device's thread and never waited for; what
// the device sends for a start that was stopped is dropped.
class QtAudioSource : public AudioSource {
    Q_OBJECT
public:
    // Far above a healthy device's open (milliseconds, a second on a loaded machine).
    static constexpr std::chrono::milliseconds kOpenWait{5000};

    explicit QtAudioSource(QObject* parent = nullptr);
    // Hands the device's closing to its thread, which then ends; a thread still held by the
    // sound server ends when the server lets it go, or with the process.
    ~QtAudioSource() override;

    bool hasPermission() const override;
    QCoro::Task<core::Status> start() override;
    void stop() override;
    bool isRecording() const override;

private:
    friend class QtAudioDevice;
    struct Line;

    void onAnswered(quint64 generation);
    void onBuffer(quint64 generation, const QByteArray& pcm);
    void onError(quint64 generation, const QString& error);

    std::shared_ptr<Line> m_line;
    // The start that waits for the device's answer, and its number.
    std::shared_ptr<core::Completion<core::Status>> m_open;
    quint64 m_openGeneration = 0;
    // Buffers and errors of the device come through it once the first start connected them.
    bool m_connected = false;
    // Each start's number: what a device sends for an earlier start is dropped.
    quint64 m_generation = 0;
    bool m_recording = false;
};

} // namespace mavunt::recording
