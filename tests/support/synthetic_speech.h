#pragma once

// Speech for the recogniser without a person at a microphone.

#include <QFile>
#include <QProcess>
#include <QString>

namespace mavunt::testing {

// A sentence spoken by espeak-ng in a voice the backend's recogniser hears fairly well (en-us+f2,
// 130 words a minute), as mono s16le at the sample rate; made in dir. Empty when espeak-ng or sox
// fails. The same sentence gives the same samples every time: sox dithers what it resamples with
// noise of its own, which, seeded anew on each run, would make a test's recognition vary from run
// to run.
inline QByteArray synthesiseSpeech(const QString& dir, const QString& sentence,
                                   int sampleRate = 48000) {
    const QString wav = dir + QStringLiteral("/speech.wav");
    const QString raw = dir + QStringLiteral("/speech.raw");
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-v"), QStringLiteral("en-us+f2"), QStringLiteral("-s"),
                  QStringLiteral("130"), QStringLiteral("-w"), wav, sentence});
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

} // namespace mavunt::testing
