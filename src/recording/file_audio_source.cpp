/*
 * Hands out PCM samples held in memory as timed buffers, in place of a live device. loadPcm turns
 * a file into samples, and the constructor takes them with a timer source and options. start notes
 * the clock and the position as a pair; tick works out from that pair how much audio is due and
 * emits it until the samples run out. stop drops the timer but keeps the position, so a later
 * start goes on from there.
 */
#include "recording/file_audio_source.h"

#include "recording/buffer_path.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace mavunt::recording {

FileAudioSource::FileAudioSource(QByteArray pcm, std::shared_ptr<core::TimerSource> timers,
                                 Options options)
    : m_pcm(std::move(pcm)), m_timers(std::move(timers)), m_options(std::move(options)) {
    // tick indexes this list and takes a remainder by its length, so it must not be empty. 4800
    // bytes are 50 ms of audio at 96000 bytes per second.
    if (m_options.bufferSizes.isEmpty())
        m_options.bufferSizes = {4800};
    m_options.speed = std::max(m_options.speed, 0.001);
    m_options.tickMs = std::max(m_options.tickMs, 1);
}

core::Result<QByteArray> FileAudioSource::loadPcm(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return core::Result<QByteArray>::failure(core::errc::kNotFound,
                                                 QStringLiteral("Cannot read ") + path);
    const QByteArray data = file.readAll();
    if (!data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        return data;

    // Walk the chunks: "fmt " must say PCM, 16 bits, 48 kHz, mono; "data" holds the samples.
    bool formatOk = false;
    qsizetype at = 12;
    while (at + 8 <= data.size()) {
        const QByteArray id = data.mid(at, 4);
        const auto size = qint64(qFromLittleEndian<quint32>(data.constData() + at + 4));
        const qsizetype body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= data.size()) {
            const char* f = data.constData() + body;
            const auto format = qFromLittleEndian<quint16>(f);
            const auto channels = qFromLittleEndian<quint16>(f + 2);
            const auto rate = qFromLittleEndian<quint32>(f + 4);
            const auto bits = qFromLittleEndian<quint16>(f + 14);
            if (format != 1 || channels != 1 || rate != quint32(kSampleRate) || bits != 16)
                return core::Result<QByteArray>::failure(
                    core::errc::kUnsupportedFormat,
                    QStringLiteral("%1: need 16-bit PCM, 48000 Hz, mono; found format %2, %3 bits, "
                                   "%4 Hz, %5 channels")
                        .arg(path)
                        .arg(format)
                        .arg(bits)
                        .arg(rate)
                        .arg(channels));
            formatOk = true;
        } else if (id == "data") {
            // Samples ahead of a checked "fmt " chunk cannot be judged, so the walk ends in the
            // failure below.
            if (!formatOk)
                break;
            // A stated size past the end of the file is cut to what is there, and an odd count
            // loses its last byte: 7 becomes 6.
            const qint64 available = std::min<qint64>(size, data.size() - body);
            return data.mid(body, available & ~qint64(1));
        }
        // Chunks are padded to an even length: a 5-byte body at 20 puts the next header at 26.
        at = body + size + (size & 1);
    }
    return core::Result<QByteArray>::failure(
        core::errc::kUnsupportedFormat, path + QStringLiteral(": no PCM data in the WAV file"));
}

QCoro::Task<core::Status> FileAudioSource::start() {
    if (!m_options.permission)
        co_return core::Status::failure(core::errc::kPermissionDenied,
                                        QStringLiteral("No microphone permission"));
    if (!m_options.device)
        co_return core::Status::failure(core::errc::kNoDevice,
                                        QStringLiteral("No audio input device"));
    m_startedAtMs = m_timers->nowMs();
    m_positionAtStart = m_position;
    m_timer = m_timers->every(std::chrono::milliseconds(m_options.tickMs), [this] { tick(); });
    co_return core::Status();
}

void FileAudioSource::stop() {
    m_timer.reset();
}

void FileAudioSource::tick() {
    if (m_silent) {
        // A stalled device: time passes without audio; it resumes from where it stopped.
        m_startedAtMs = m_timers->nowMs();
        m_positionAtStart = m_position;
        return;
    }
    // Due audio is counted from the start, not per tick, so a late tick catches up. At speed 1, 10
    // ms make 960 bytes due, yet a 4800-byte buffer goes out whole; the next follows once more
    // than 50 ms have passed.
    const double elapsedSeconds = double(m_timers->nowMs() - m_startedAtMs) / 1000.0;
    const qint64 due =
        std::min<qint64>(m_pcm.size(), m_positionAtStart + qint64(elapsedSeconds * m_options.speed *
                                                                  kBytesPerSecond));
    // A receiver may call stop from inside bufferReady, which empties m_timer and must end the
    // loop.
    while (m_position < due && m_timer) {
        const int size = m_options.bufferSizes[m_nextSize];
        m_nextSize = (m_nextSize + 1) % int(m_options.bufferSizes.size());
        const qint64 length = std::min<qint64>(size, m_pcm.size() - m_position);
        const QByteArray buffer = m_pcm.mid(m_position, length);
        m_position += length;
        emit bufferReady(buffer);
    }
    if (m_position >= m_pcm.size() && m_timer) {
        // Dropped before the signal, so isRecording is already false for whoever handles finished.
        m_timer.reset();
        emit finished();
    }
}

} // namespace mavunt::recording
