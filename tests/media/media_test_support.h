#pragma once

#include "core/dot_env.h"
#include "media/ffmpeg_runner.h"
#include "media/http_download.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>

namespace mavunt::testing {

// A configuration that names the local backend's loopback address as the storage's only download
// host, and the hosts read from it.
struct LoopbackDownloadHosts {
    LoopbackDownloadHosts() {
        env.loadFromText(QStringLiteral("STORAGE_DOWNLOAD_HOSTS=127.0.0.1"));
    }
    core::DotEnv env;
    media::DownloadHosts hosts{env};
};

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A runner that answers from a list instead of starting FFmpeg, and records every call. A
// successful answer leaves an output file (the last argument), as FFmpeg would.
class ScriptedRunner : public media::FFmpegRunner {
public:
    struct Answer {
        std::optional<int> returnCode;
        QString log;
        // Answer as a run killed on its time limit.
        bool timedOut = false;
    };

    QList<Answer> answers;
    QList<QStringList> calls;
    // The time limit of each call.
    QList<std::chrono::milliseconds> limits;
    // Runs with each call before it answers (to write the output, look at the folder, ...).
    std::function<void(const QStringList&)> onRun;

    QCoro::Task<media::FFmpegSession> execute(QStringList arguments,
                                              std::chrono::milliseconds limit) override {
        calls.append(arguments);
        limits.append(limit);
        if (onRun)
            onRun(arguments);
        const Answer answer = answers.isEmpty() ? Answer{0, {}} : answers.takeFirst();
        if (answer.returnCode == 0 && !arguments.isEmpty() && !QFile::exists(arguments.last()))
            writeFile(arguments.last(), "OggS");
        media::FFmpegSession session;
        session.sessionId = nextSessionId();
        session.arguments = arguments;
        session.returnCode = answer.timedOut ? std::nullopt : answer.returnCode;
        session.log = answer.log;
        session.timedOut = answer.timedOut;
        session.timeLimit = limit;
        co_return session;
    }
};

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A sine tone as recorded PCM: signed 16-bit little-endian, 48 kHz, mono.
inline QByteArray tonePcm(double seconds, double frequency = 440.0) {
    const int samples = int(seconds * 48000);
    QByteArray out(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const auto value =
            qint16(std::lround(12000.0 * std::sin(2.0 * M_PI * frequency * i / 48000)));
        out[2 * i] = char(value & 0xff);
        out[2 * i + 1] = char((value >> 8) & 0xff);
    }
    return out;
}

// Runs FFmpeg quietly, overwriting its output; true when it ended well within a minute.
inline bool runFfmpeg(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                              QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-y")} +
                      arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// What ffprobe states for the entries ("format=duration", "stream=codec_name"), bare; empty when
// it states nothing or cannot read the file.
inline QString ffprobe(const QString& path, const QString& entries) {
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   entries, QStringLiteral("-of"),
                   QStringLiteral("default=noprint_wrappers=1:nokey=1"),
                   QStringLiteral("file:") + path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Three tones of two seconds each (440, 660, 880 Hz), as Opus in Ogg (a recording's format), made
// by FFmpeg into the folder; empty when FFmpeg failed.
inline QString threeTonesOgg(const QString& folder) {
    const QString path = folder + QStringLiteral("/tones.ogg");
    QStringList args;
    for (const int hz : {440, 660, 880})
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=%1:duration=2").arg(hz);
    args << QStringLiteral("-filter_complex") << QStringLiteral("[0][1][2]concat=n=3:v=0:a=1")
         << QStringLiteral("-c:a") << QStringLiteral("libopus") << QStringLiteral("-b:a")
         << QStringLiteral("48k") << path;
    return runFfmpeg(args) ? path : QString();
}

} // namespace mavunt::testing
