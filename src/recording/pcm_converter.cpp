#include "recording/pcm_converter.h"

#include "recording/buffer_path.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mavunt::recording {

PcmConverter::PcmConverter(int sampleRate, int channels, SampleKind kind)
    : m_rate(std::max(sampleRate, 1)), m_channels(std::max(channels, 1)), m_kind(kind) {}

bool PcmConverter::isIdentity() const {
    return m_rate == kSampleRate && m_channels == 1 && m_kind == SampleKind::Int16;
}

int PcmConverter::bytesPerSample() const {
    switch (m_kind) {
    case SampleKind::UInt8:
        return 1;
    case SampleKind::Int16:
        return 2;
    case SampleKind::Int32:
    case SampleKind::Float:
        return 4;
    }
    return 2;
}

// Values scaled to the 16-bit range.
double PcmConverter::sampleAt(const char* frame, int channel) const {
    const char* p = frame + channel * bytesPerSample();
    switch (m_kind) {
    case SampleKind::UInt8:
        return (double(quint8(*p)) - 128.0) * 256.0;
    case SampleKind::Int16:
        return double(qFromLittleEndian<qint16>(p));
    case SampleKind::Int32:
        return double(qFromLittleEndian<qint32>(p)) / 65536.0;
    case SampleKind::Float: {
        float value;
        std::memcpy(&value, p, sizeof value);
        return double(value) * 32768.0;
    }
    }
    return 0.0;
}

QByteArray PcmConverter::convert(const QByteArray& input) {
    if (isIdentity())
        return input;
    const QByteArray data = m_pending + input;
    const int frameBytes = bytesPerSample() * m_channels;
    const qsizetype frames = data.size() / frameBytes;
    m_pending = data.mid(frames * frameBytes);

    std::vector<double> mono;
    mono.reserve(size_t(frames));
    for (qsizetype f = 0; f < frames; ++f) {
        const char* frame = data.constData() + f * frameBytes;
        double sum = 0.0;
        for (int c = 0; c < m_channels; ++c)
            sum += sampleAt(frame, c);
        mono.push_back(sum / m_channels);
    }

    QByteArray out;
    auto put = [&out](double value) {
        const auto sample = qint16(std::clamp(std::round(value), -32768.0, 32767.0));
        char bytes[2];
        qToLittleEndian(sample, bytes);
        out.append(bytes, 2);
    };
    if (m_rate == kSampleRate) {
        out.reserve(qsizetype(mono.size()) * 2);
        for (double value : mono)
            put(value);
        return out;
    }
    // Output sample k lies at input position k * step; positions count from m_last (index -1)
    // so that interpolation spans the boundary between buffers.
    const double step = double(m_rate) / double(kSampleRate);
    for (double value : mono) {
        if (!m_haveLast) {
            m_last = value;
            m_haveLast = true;
            put(value);
            m_phase = step;
            continue;
        }
        while (m_phase <= 1.0) {
            put(m_last + (value - m_last) * m_phase);
            m_phase += step;
        }
        m_phase -= 1.0;
        m_last = value;
    }
    return out;
}

} // namespace mavunt::recording
