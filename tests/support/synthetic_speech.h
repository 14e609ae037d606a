#pragma once

// Speech for the recogniser without a person at a microphone, and the noise a microphone adds.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace mavunt::testing {

// A sentence spoken by espeak-ng, by default in a voice the backend's recogniser hears fairly well
// (en-us+f2), at 130 words a minute, as mono s16le at the sample rate; made in dir. Empty when
// espeak-ng or sox fails. The same sentence gives the same samples every time: sox dithers what it
// resamples with noise of its own, which, seeded anew on each run, would make a test's recognition
// vary from run to run.
inline QByteArray synthesiseSpeech(const QString& dir, const QString& sentence,
                                   int sampleRate = 48000,
                                   const QString& voice = QStringLiteral("en-us+f2")) {
    const QString wav = dir + QStringLiteral("/speech.wav");
    const QString raw = dir + QStringLiteral("/speech.raw");
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-v"), voice, QStringLiteral("-s"), QStringLiteral("130"),
                  QStringLiteral("-w"), wav, sentence});
    if (!espeak.waitForFinished(20000) || espeak.exitCode() != 0)
        return {};
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {QStringLiteral("-R"), wav, QStringLiteral("-r"), QString::number(sampleRate),
               QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
               QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"),
               QStringLiteral("-t"), QStringLiteral("raw"), raw});
    if (!sox.waitForFinished(20000) || sox.exitCode() != 0)
        return {};
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// pcm (s16le) with a microphone's noise floor under it: white noise of the given rms (-52 dBFS
// is 82), the same for the same seed, added and clamped to the 16-bit range.
inline QByteArray withNoiseFloor(QByteArray pcm, double rms, quint32 seed = 12345) {
    const double peak = rms * std::sqrt(3.0); // uniform noise: rms = peak / sqrt(3)
    char* data = pcm.data();
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = peak * (double(seed >> 8) / 8388608.0 - 1.0);
        const double value = qFromLittleEndian<qint16>(data + i) + noise;
        qToLittleEndian(qint16(std::clamp(std::lround(value), -32768L, 32767L)), data + i);
    }
    return pcm;
}

} // namespace mavunt::testing
