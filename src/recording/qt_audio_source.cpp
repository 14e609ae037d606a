#include "recording/qt_audio_source.h"

#include "core/logger.h"
#include "recording/buffer_path.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

namespace mavunt::recording {

using core::logger;

namespace {

std::optional<PcmConverter::SampleKind> kindOf(QAudioFormat::SampleFormat format) {
    switch (format) {
    case QAudioFormat::UInt8:
        return PcmConverter::SampleKind::UInt8;
    case QAudioFormat::Int16:
        return PcmConverter::SampleKind::Int16;
    case QAudioFormat::Int32:
        return PcmConverter::SampleKind::Int32;
    case QAudioFormat::Float:
        return PcmConverter::SampleKind::Float;
    default:
        return std::nullopt;
    }
}

} // namespace

QtAudioSource::QtAudioSource(QObject* parent) : AudioSource(parent) {}

QtAudioSource::~QtAudioSource() {
    stop();
}

bool QtAudioSource::hasPermission() const {
    // Desktop Linux has no microphone permission of its own; a missing device is start()'s error.
    return true;
}

core::Status QtAudioSource::start() {
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return core::Status::failure(core::errc::kNoDevice,
                                     QStringLiteral("No audio input device"));
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        format = device.preferredFormat();
    const auto kind = kindOf(format.sampleFormat());
    if (!kind || format.sampleRate() <= 0 || format.channelCount() <= 0)
        return core::Status::failure(core::errc::kUnsupportedFormat,
                                     QStringLiteral("The input device offers no usable format"));
    m_converter.emplace(format.sampleRate(), format.channelCount(), *kind);
    logger.info(QStringLiteral("[Audio Setup] Input ") + device.description() +
                QStringLiteral(" at ") + QString::number(format.sampleRate()) +
                QStringLiteral(" Hz, ") + QString::number(format.channelCount()) +
                QStringLiteral(" channels"));

    m_source = std::make_unique<QAudioSource>(device, format);
    // A tenth of a second of device buffer keeps the way from device to file short.
    m_source->setBufferSize(format.bytesForDuration(100000));
    connect(m_source.get(), &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        if (!m_source)
            return;
        if (state == QAudio::StoppedState && m_source->error() != QAudio::NoError)
            emit errorOccurred(QStringLiteral("Audio input error ") +
                               QString::number(int(m_source->error())));
    });
    m_device = m_source->start();
    if (!m_device || m_source->error() != QAudio::NoError) {
        m_source.reset();
        return core::Status::failure(core::errc::kDeviceError,
                                     QStringLiteral("Cannot open the audio input device"));
    }
    connect(m_device, &QIODevice::readyRead, this, &QtAudioSource::readAvailable);
    return {};
}

void QtAudioSource::readAvailable() {
    if (!m_device || !m_converter)
        return;
    const QByteArray raw = m_device->readAll();
    if (raw.isEmpty())
        return;
    const QByteArray pcm = m_converter->convert(raw);
    if (!pcm.isEmpty())
        emit bufferReady(pcm);
}

void QtAudioSource::stop() {
    if (!m_source)
        return;
    if (m_device)
        disconnect(m_device, nullptr, this, nullptr);
    auto source = std::move(m_source);
    source->stop();
    m_device = nullptr;
}

bool QtAudioSource::isRecording() const {
    return m_source && m_source->state() != QAudio::StoppedState;
}

} // namespace mavunt::recording
