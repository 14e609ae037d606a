#pragma once

#include "recording/buffer_path.h"

#include <QByteArray>
#include <QtEndian>

#include <cmath>

namespace mavunt::bench {

// A 210 Hz tone whose level steps every quarter second: audio with the dynamics of speech for the
// recording benchmarks, 48 kHz mono s16le.
inline QByteArray speechLike(double seconds) {
    const int count = int(seconds * recording::kSampleRate);
    QByteArray out(count * 2, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        const double level = 500.0 * (1 + (i / 12000) % 6);
        qToLittleEndian(qint16(std::lround(level * std::sin(2 * M_PI * 210.0 * i / 48000.0))),
                        out.data() + 2 * i);
    }
    return out;
}

} // namespace mavunt::bench
