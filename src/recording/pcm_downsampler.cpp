#include "recording/pcm_downsampler.h"

#include <QtEndian>

#include <algorithm>

namespace mavunt::recording {

namespace {

// The window's mean (weights summing to 12), rounded to the nearest integer with halves away from
// zero. Integer arithmetic gives exactly that: the mean of 16-bit samples stays in range, so
// there is nothing to clamp.
qint16 windowMean(const qint16* x) {
    const int sum = x[0] + 2 * x[1] + 3 * x[2] + 3 * x[3] + 2 * x[4] + x[5];
    return qint16(sum >= 0 ? (sum + 6) / 12 : -((-sum + 6) / 12));
}

} // namespace

QByteArray PcmDownsampler::process(const QByteArray& pcm) {
    const qsizetype count = pcm.size() / 2;
    const size_t carried = m_carry.size();
    m_work.resize(carried + size_t(count));
    std::copy(m_carry.begin(), m_carry.end(), m_work.begin());
    qFromLittleEndian<qint16>(pcm.constData(), count, m_work.data() + carried);

    const qsizetype n = qsizetype(m_work.size());
    const qsizetype windows = n >= kTaps ? (n - kTaps) / kDecimationFactor + 1 : 0;
    QByteArray out(windows * 2, Qt::Uninitialized);
    auto* target = reinterpret_cast<uchar*>(out.data());
    const qint16* x = m_work.data();
    for (qsizetype w = 0; w < windows; ++w, x += kDecimationFactor)
        qToLittleEndian(windowMean(x), target + 2 * w);
    // The next window starts right after the last one taken.
    const qsizetype next = windows * kDecimationFactor;
    m_carry.assign(m_work.begin() + next, m_work.end());
    return out;
}

} // namespace mavunt::recording
