#pragma once

#include "media/completion.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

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

    bool isSuccess() const { return returnCode == 0; }
};

// Runs FFmpeg with an argument list. Tests substitute a runner that answers with a chosen code and
// log.
class FFmpegRunner {
public:
    virtual ~FFmpegRunner() = default;
    virtual QCoro::Task<FFmpegSession> execute(QStringList arguments) = 0;

protected:
    // Ids increase over the whole process, across runners.
    static qint64 nextSessionId();
};

// The real runner: one process per run, started with its arguments as a list (no shell, so a
// path stays one argument whatever it holds) and its standard input closed. Processes still
// running when the runner goes are killed, and their waiters get a session without a return code.
class ProcessFFmpegRunner : public QObject, public FFmpegRunner {
    Q_OBJECT
public:
    explicit ProcessFFmpegRunner(QString program = QStringLiteral("ffmpeg"),
                                 QObject* parent = nullptr);
    ~ProcessFFmpegRunner() override;

    QCoro::Task<FFmpegSession> execute(QStringList arguments) override;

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
