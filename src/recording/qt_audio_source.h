#pragma once

#include "recording/audio_source.h"
#include "recording/pcm_converter.h"

#include <QPointer>

#include <memory>
#include <optional>

class QAudioSource;
class QIODevice;

namespace mavunt::recording {

// The default input device through Qt Multimedia, asked for 16-bit, 48 kHz, mono; a device that
// offers only another format is recorded in its own and converted. Qt has no switches for noise
// suppression, echo cancellation or the device's automatic gain: the device's own setting holds.
class QtAudioSource : public AudioSource {
    Q_OBJECT
public:
    explicit QtAudioSource(QObject* parent = nullptr);
    ~QtAudioSource() override;

    bool hasPermission() const override;
    core::Status start() override;
    void stop() override;
    bool isRecording() const override;

private:
    void readAvailable();

    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_device;
    std::optional<PcmConverter> m_converter;
};

} // namespace mavunt::recording
