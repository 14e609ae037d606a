#include "recording/qt_audio_source.h"

#include "core/logger.h"
#include "core/thread_hand_off.h"
#include "recording/buffer_path.h"
#include "recording/pcm_converter.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMediaDevices>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QWaitCondition>

#include <optional>
#include <thread>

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

core::Status deviceError(const QString& why) {
    return core::Status::failure(core::errc::kDeviceError, why);
}

} // namespace

// What the owner and the device's thread share, under its mutex.
struct QtAudioSource::Line {
    QMutex mutex;
    QWaitCondition changed;
    // Set by the thread once its event loop can take work.
    QtAudioDevice* device = nullptr;
    // The owner went before the thread ran: the thread ends at once.
    bool closing = false;
    // An open runs on the thread.
    bool opening = false;
    // The start whose open answered last, and its outcome.
    quint64 answered = 0;
    core::Status answer;
};

// The input device on its own thread: opened, read and closed there.
class QtAudioDevice : public QObject {
    Q_OBJECT
public:
    QtAudioDevice(std::shared_ptr<QtAudioSource::Line> line, QEventLoop& loop)
        : m_line(std::move(line)), m_loop(loop) {}
    ~QtAudioDevice() override { close(); }

    void open(const QAudioDevice& input, quint64 generation) {
        const core::Status opened = openSource(input, generation);
        const QMutexLocker lock(&m_line->mutex);
        m_line->opening = false;
        m_line->answered = generation;
        m_line->answer = opened;
        m_line->changed.wakeAll();
        emit answered(generation);
    }

    void close() {
        if (!m_source)
            return;
        if (m_input)
            disconnect(m_input, nullptr, this, nullptr);
        auto source = std::move(m_source);
        source->stop();
        m_input = nullptr;
    }

    void finish() {
        close();
        m_loop.quit();
    }

signals:
    // An open was answered; its outcome is the line's.
    void answered(quint64 generation);
    void bufferReady(quint64 generation, const QByteArray& pcm);
    void failed(quint64 generation, const QString& error);

private:
    core::Status openSource(const QAudioDevice& input, quint64 generation) {
        close();
        QAudioFormat format;
        format.setSampleRate(kSampleRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!input.isFormatSupported(format))
            format = input.preferredFormat();
        const auto kind = kindOf(format.sampleFormat());
        if (!kind || format.sampleRate() <= 0 || format.channelCount() <= 0)
            return core::Status::failure(
                core::errc::kUnsupportedFormat,
                QStringLiteral("The input device offers no usable format"));
        m_converter.emplace(format.sampleRate(), format.channelCount(), *kind);
        logger.info(QStringLiteral("[Audio Setup] Input ") + input.description() +
                    QStringLiteral(" at ") + QString::number(format.sampleRate()) +
                    QStringLiteral(" Hz, ") + QString::number(format.channelCount()) +
                    QStringLiteral(" channels"));

        m_source = std::make_unique<QAudioSource>(input, format);
        // A tenth of a second of device buffer keeps the way from device to file short.
        m_source->setBufferSize(format.bytesForDuration(100000));
        connect(m_source.get(), &QAudioSource::stateChanged, this,
                [this, generation](QAudio::State state) {
                    if (m_source && state == QAudio::StoppedState &&
                        m_source->error() != QAudio::NoError)
                        emit failed(generation, QStringLiteral("Audio input error ") +
                                                    QString::number(int(m_source->error())));
                });
        m_input = m_source->start();
        if (!m_input || m_source->error() != QAudio::NoError) {
            m_source.reset();
            m_input = nullptr;
            return deviceError(QStringLiteral("Cannot open the audio input device"));
        }
        connect(m_input, &QIODevice::readyRead, this, [this, generation] {
            if (!m_input || !m_converter)
                return;
            const QByteArray raw = m_input->readAll();
            if (raw.isEmpty())
                return;
            const QByteArray pcm = m_converter->convert(raw);
            if (!pcm.isEmpty())
                emit bufferReady(generation, pcm);
        });
        return core::Status();
    }

    std::shared_ptr<QtAudioSource::Line> m_line;
    QEventLoop& m_loop;
    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_input;
    std::optional<PcmConverter> m_converter;
};

QtAudioSource::QtAudioSource(QObject* parent)
    : AudioSource(parent), m_line(std::make_shared<Line>()) {
    // Not joined: a thread the sound server holds must not hold the program as well.
    std::thread([line = m_line] {
        QEventLoop loop;
        QtAudioDevice device(line, loop);
        {
            const QMutexLocker lock(&line->mutex);
            if (line->closing)
                return;
            line->device = &device;
            line->changed.wakeAll();
        }
        loop.exec();
    }).detach();
}

QtAudioSource::~QtAudioSource() {
    QtAudioDevice* device = nullptr;
    {
        const QMutexLocker lock(&m_line->mutex);
        m_line->closing = true;
        device = std::exchange(m_line->device, nullptr);
    }
    // The last work handed to the device: nothing reaches it afterwards.
    if (device)
        core::postToThreadOf(device, [device] { device->finish(); });
}

bool QtAudioSource::hasPermission() const {
    // Desktop Linux has no microphone permission of its own; a missing device is start()'s error.
    return true;
}

QCoro::Task<core::Status> QtAudioSource::start() {
    stop();
    const QAudioDevice input = QMediaDevices::defaultAudioInput();
    if (input.isNull())
        co_return core::Status::failure(core::errc::kNoDevice,
                                        QStringLiteral("No audio input device"));
    const quint64 generation = ++m_generation;
    QtAudioDevice* device = nullptr;
    {
        // The thread was started with the source and makes its device at once: this waits for
        // the thread, not for the sound server.
        const QDeadlineTimer deadline(kOpenWait);
        const QMutexLocker lock(&m_line->mutex);
        while (!m_line->device && !deadline.hasExpired())
            m_line->changed.wait(&m_line->mutex, deadline);
        if (!m_line->device)
            co_return deviceError(QStringLiteral("The audio input's thread did not start"));
        if (m_line->opening)
            co_return deviceError(
                QStringLiteral("The audio input device has not answered an earlier start yet"));
        m_line->opening = true;
        device = m_line->device;
    }
    if (!m_connected) {
        m_connected = true;
        connect(device, &QtAudioDevice::answered, this, &QtAudioSource::onAnswered);
        connect(device, &QtAudioDevice::bufferReady, this, &QtAudioSource::onBuffer);
        connect(device, &QtAudioDevice::failed, this, &QtAudioSource::onError);
    }
    auto done = std::make_shared<core::Completion<core::Status>>();
    m_open = done;
    m_openGeneration = generation;
    core::postToThreadOf(device, [device, input, generation] { device->open(input, generation); });
    QTimer::singleShot(kOpenWait, this, [this, done] {
        if (m_open != done)
            return;
        m_open.reset();
        done->set(deviceError(QStringLiteral("The audio input device did not answer in %1 s")
                                  .arg(kOpenWait.count() / 1000)));
    });

    auto waiting = core::Completion<core::Status>::wait(done, this);
    const std::optional<core::Status> opened = co_await waiting;
    // Gone: the destructor handed the device's closing to its thread.
    if (!opened)
        co_return core::Status::failure(core::errc::kCancelled,
                                        QStringLiteral("The audio input was closed"));
    if (!*opened) {
        // An open that ends after all (it was given up, or stopped) is closed at once: the
        // device's thread takes its work in order.
        core::postToThreadOf(device, [device] { device->close(); });
        co_return *opened;
    }
    m_recording = true;
    co_return core::Status();
}

void QtAudioSource::onAnswered(quint64 generation) {
    if (!m_open || generation != m_openGeneration)
        return;
    core::Status answer;
    {
        const QMutexLocker lock(&m_line->mutex);
        if (m_line->answered != generation)
            return;
        answer = m_line->answer;
    }
    std::exchange(m_open, {})->set(answer);
}

void QtAudioSource::stop() {
    if (m_open) {
        // A start still waiting for the device ends as cancelled; it closes what opens.
        ++m_generation;
        std::exchange(m_open, {})
            ->set(core::Status::failure(
                core::errc::kCancelled,
                QStringLiteral("The audio input was stopped while it opened")));
        return;
    }
    if (!m_recording)
        return;
    m_recording = false;
    // What is still on its way from the stopped start is dropped.
    ++m_generation;
    QtAudioDevice* device = nullptr;
    {
        const QMutexLocker lock(&m_line->mutex);
        device = m_line->device;
    }
    if (device)
        core::postToThreadOf(device, [device] { device->close(); });
}

bool QtAudioSource::isRecording() const {
    return m_recording;
}

void QtAudioSource::onBuffer(quint64 generation, const QByteArray& pcm) {
    if (m_recording && generation == m_generation)
        emit bufferReady(pcm);
}

void QtAudioSource::onError(quint64 generation, const QString& error) {
    if (!m_recording || generation != m_generation)
        return;
    m_recording = false;
    emit errorOccurred(error);
}

} // namespace mavunt::recording

#include "qt_audio_source.moc"
