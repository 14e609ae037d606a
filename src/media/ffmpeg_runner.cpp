#include "media/ffmpeg_runner.h"

#include <QProcess>

#include <atomic>

namespace mavunt::media {

qint64 FFmpegRunner::nextSessionId() {
    static std::atomic<qint64> next{1};
    return next++;
}

ProcessFFmpegRunner::ProcessFFmpegRunner(QString program, QObject* parent)
    : QObject(parent), m_program(std::move(program)) {}

ProcessFFmpegRunner::~ProcessFFmpegRunner() {
    stopAll(QStringLiteral("[FFmpeg] stopped: its owner went away"));
}

void ProcessFFmpegRunner::stopAll() {
    stopAll(QStringLiteral("[FFmpeg] stopped before it finished"));
}

void ProcessFFmpegRunner::stopAll(const QString& note) {
    for (auto it = m_running.begin(); it != m_running.end(); ++it) {
        QProcess* process = it.key();
        process->disconnect(this);
        process->kill();
        process->waitForFinished(2000);
        const auto& run = it.value();
        run->output += process->readAll();
        run->session.log = QString::fromUtf8(run->output) + QLatin1Char('\n') + note;
        run->done->set(run->session);
        delete process;
    }
    m_running.clear();
}

QCoro::Task<FFmpegSession> ProcessFFmpegRunner::execute(QStringList arguments) {
    auto run = std::make_shared<Run>();
    run->session.sessionId = nextSessionId();
    run->session.arguments = arguments;
    auto* process = new QProcess(this);
    m_running.insert(process, run);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // FFmpeg reads its standard input for key commands; nothing may reach it from there.
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this,
            [process, run] { run->output += process->readAllStandardOutput(); });
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                finish(process, status == QProcess::NormalExit ? std::optional<int>(exitCode)
                                                               : std::nullopt);
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Every other error is followed by finished().
        if (error == QProcess::FailedToStart)
            finish(process, std::nullopt,
                   QStringLiteral("[FFmpeg] cannot start ") + m_program + QStringLiteral(": ") +
                       process->errorString());
    });
    process->start(m_program, arguments);

    auto awaiter = Completion<FFmpegSession>::wait(run->done);
    co_return co_await awaiter;
}

void ProcessFFmpegRunner::finish(QProcess* process, std::optional<int> returnCode,
                                 const QString& note) {
    const auto run = m_running.take(process);
    if (!run)
        return;
    run->output += process->readAll();
    run->session.returnCode = returnCode;
    run->session.log = QString::fromUtf8(run->output);
    if (!note.isEmpty())
        run->session.log += (run->session.log.isEmpty() ? QString() : QStringLiteral("\n")) + note;
    run->done->set(run->session);
    process->disconnect(this);
    process->deleteLater();
}

} // namespace mavunt::media
