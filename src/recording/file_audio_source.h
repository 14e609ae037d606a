#pragma once

#include "core/timer_source.h"
#include "recording/audio_source.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace mavunt::recording {

// A microphone fed from a file, for tests and the recording harness. The audio is handed out as
// time passes on its timer source: `speed` seconds of audio per second, in buffers whose lengths
// cycle through `bufferSizes` (odd lengths included, as some devices deliver them).
class FileAudioSource : public AudioSource {
    Q_OBJECT
public:
    struct Options {
        QList<int> bufferSizes = {4800};
        double speed = 1.0;
        // How often the due audio is handed out, in timer milliseconds.
        int tickMs = 10;
        bool permission = true;
        // Without a device start() fails, as a computer without an input device does.
        bool device = true;
    };

    FileAudioSource(QByteArray pcm, std::shared_ptr<core::TimerSource> timers, Options options);
    FileAudioSource(QByteArray pcm, std::shared_ptr<core::TimerSource> timers)
        : FileAudioSource(std::move(pcm), std::move(timers), Options()) {}

    // The samples of a file: a WAV file of 16-bit PCM, 48 kHz, one channel, or headerless PCM in
    // that format. Other WAV formats are refused with a clear error.
    static core::Result<QByteArray> loadPcm(const QString& path);

    bool hasPermission() const override { return m_options.permission; }
    QCoro::Task<core::Status> start() override;
    void stop() override;
    bool isRecording() const override { return m_timer != nullptr; }

    // A silent source keeps running but hands out nothing (a stalled device); the audio it holds
    // back is not lost, it comes once the source speaks again.
    void setSilent(bool silent) { m_silent = silent; }
    // Bytes handed out so far, over all starts.
    qint64 fedBytes() const { return m_position; }
    qint64 totalBytes() const { return m_pcm.size(); }
    bool atEnd() const { return m_position >= m_pcm.size(); }

private:
    void tick();

    QByteArray m_pcm;
    std::shared_ptr<core::TimerSource> m_timers;
    Options m_options;
    std::unique_ptr<core::TimerSource::Handle> m_timer;
    qint64 m_position = 0;
    qint64 m_startedAtMs = 0;
    qint64 m_positionAtStart = 0;
    int m_nextSize = 0;
    bool m_silent = false;
};

} // namespace mavunt::recording
