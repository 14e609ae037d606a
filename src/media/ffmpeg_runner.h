#pragma once

#include "media/completion.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class QProcess;

namespace mavunt::media {

// One finished FFmpeg run.
struct FFmpegSession {
    qint64 sessionId = 0;
    QStringList arguments;
    // FFmpeg's exit code; none when it did not start, crashed or was stopped.
    std::optional<int> returnCode;
    // Everything FFmpeg wrote (standard output and error together).
    QString log;
    // The run was killed because it went past its time limit (returnCode is then none).
    bool timedOut = false;
    std::chrono::milliseconds timeLimit{0};

    bool isSuccess() const { return returnCode == 0; }
};

// How long one FFmpeg run may take: a floor for start-up and headers, plus a share of the
// input's length. Measured here, the recording conversion (denoiser, Opus at compression level
// 10) runs at about 100 times real time on a loaded 8-core machine; a run that is slower than
// the audio plays is stuck (a pathological input, a file that never ends), not busy. So the
// default allows one second per second of audio on top of 30 s: a hundredfold margin on a
// normal machine, and a hung run still ends instead of holding its input for ever.
struct FFmpegTimeLimit {
    std::chrono::milliseconds floor{30000};
    double secondsPerAudioSecond = 1.0;

    // The limit for an input of that many seconds (a negative or unknown length counts as 0).
    std::chrono::milliseconds forAudioSeconds(double seconds) const;
};

// Runs FFmpeg with an argument list, killing it once timeLimit has passed. Tests substitute a
// runner that answers with a chosen code and log.
class FFmpegRunner {
public:
    virtual ~FFmpegRunner() = default;
    virtual QCoro::Task<FFmpegSession> execute(QStringList arguments,
                                               std::chrono::milliseconds timeLimit) = 0;

protected:
    // The id of the runner's next session: 1, 2, ... over the runner's life.
    qint64 nextSessionId() { return m_nextSessionId++; }

private:
    std::atomic<qint64> m_nextSessionId{1};
};

// The real runner: one process per run, started with its arguments as a list (no shell, so a
// path stays one argument whatever it holds) and its standard input closed. A run past its time
// limit is killed and logged, and its waiter gets a session without a return code, timedOut set.
// Processes still running when the runner goes are killed, and their waiters get a session
// without a return code.
class ProcessFFmpegRunner : public QObject, public FFmpegRunner {
    Q_OBJECT
public:
    explicit ProcessFFmpegRunner(QString program = QStringLiteral("ffmpeg"),
                                 QObject* parent = nullptr);
    ~ProcessFFmpegRunner() override;

    QCoro::Task<FFmpegSession> execute(QStringList arguments,
                                       std::chrono::milliseconds timeLimit) override;

    // Kills every running process; their waiters get a session without a return code.
    void stopAll();

    const QString& program() const { return m_program; }
    int runningCount() const { return int(m_running.size()); }

private:
    struct Run {
        FFmpegSession session;
        QByteArray output;
        std::shared_ptr<Completion<FFmpegSession>> done =
            std::make_shared<Completion<FFmpegSession>>();
    };

    void stopAll(const QString& note);
    void finish(QProcess* process, std::optional<int> returnCode, const QString& note = {});

    QString m_program;
    QHash<QProcess*, std::shared_ptr<Run>> m_running;
};

} // namespace mavunt::media
