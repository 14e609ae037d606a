#include "recording/pcm_downsampler.h"

#include <QtEndian>

#include <cmath>

namespace mavunt::recording {

namespace {

qint16 toSample(double value) {
    if (std::isnan(value))
        return 0;
    if (value <= -32768.0)
        return -32768;
    if (value >= 32767.0)
        return 32767;
    return qint16(std::round(value));
}

} // namespace

QByteArray PcmDownsampler::process(const QByteArray& pcm) {
    const qsizetype count = pcm.size() / 2;
    m_work.assign(m_carry.begin(), m_carry.end());
    m_work.reserve(m_carry.size() + size_t(count));
    const auto* bytes = reinterpret_cast<const uchar*>(pcm.constData());
    for (qsizetype i = 0; i < count; ++i)
        m_work.push_back(qFromLittleEndian<qint16>(bytes + 2 * i));

    const qsizetype n = qsizetype(m_work.size());
    const qsizetype windows = n >= kTaps ? (n - kTaps) / kDecimationFactor + 1 : 0;
    QByteArray out(windows * 2, Qt::Uninitialized);
    auto* target = reinterpret_cast<uchar*>(out.data());
    const qint16* x = m_work.data();
    for (qsizetype w = 0; w < windows; ++w, x += kDecimationFactor) {
        const int sum = x[0] + 2 * x[1] + 3 * x[2] + 3 * x[3] + 2 * x[4] + x[5];
        qToLittleEndian(toSample(double(sum) / 12.0), target + 2 * w);
    }
    // The next window starts right after the last one taken.
    const qsizetype next = windows * kDecimationFactor;
    m_carry.assign(m_work.begin() + next, m_work.end());
    return out;
}

} // namespace mavunt::recording
