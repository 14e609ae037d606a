#include "media/ffmpeg_runner.h"

#include "core/logger.h"
#include "core/private_files.h"

#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mavunt::media {

std::chrono::milliseconds FFmpegTimeLimit::forAudioSeconds(double seconds) const {
    const double share = std::max(0.0, seconds) * std::max(0.0, secondsPerAudioSecond) * 1000.0;
    // Far beyond any real input; keeps the sum inside the type.
    constexpr double kLongest = 30.0 * 24 * 3600 * 1000;
    return floor + std::chrono::milliseconds(qint64(std::llround(std::min(share, kLongest))));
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

QCoro::Task<FFmpegSession> ProcessFFmpegRunner::execute(QStringList arguments,
                                                        std::chrono::milliseconds timeLimit) {
    auto run = std::make_shared<Run>();
    run->session.sessionId = nextSessionId();
    run->session.arguments = arguments;
    run->session.timeLimit = timeLimit;
    auto* process = new QProcess(this);
    m_running.insert(process, run);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // FFmpeg reads its standard input for key commands; nothing may reach it from there.
    process->setStandardInputFile(QProcess::nullDevice());
    // Its outputs are recordings and attachments: the user's alone from their first byte.
    core::childMakesOwnerOnlyFiles(*process);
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
    // Owned by the process, so it goes with it.
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this, process, run, timeLimit] {
        run->session.timedOut = true;
        core::logger.error(
            QStringLiteral("[FFmpeg] Session %1 ran past its time limit of %2 s; killing it")
                .arg(run->session.sessionId)
                .arg(double(timeLimit.count()) / 1000.0, 0, 'f', 1));
        process->kill();
        // finished() follows the kill; a process stuck in the kernel does not get to hold its
        // waiter as well.
        QTimer::singleShot(2000, process, [this, process] { finish(process, std::nullopt); });
    });
    process->start(m_program, arguments);
    // A timer counts in int milliseconds (about 24 days).
    limit->start(std::clamp<std::chrono::milliseconds>(
        timeLimit, std::chrono::milliseconds(0),
        std::chrono::milliseconds(std::numeric_limits<int>::max())));

    auto awaiter = Completion<FFmpegSession>::wait(run->done);
    co_return co_await awaiter;
}

void ProcessFFmpegRunner::finish(QProcess* process, std::optional<int> returnCode,
                                 const QString& note) {
    const auto run = m_running.take(process);
    if (!run)
        return;
    run->output += process->readAll();
    run->session.returnCode = run->session.timedOut ? std::nullopt : returnCode;
    run->session.log = QString::fromUtf8(run->output);
    if (run->session.timedOut)
        run->session.log += QStringLiteral("\n[FFmpeg] killed: it ran past its time limit of %1 s")
                                .arg(double(run->session.timeLimit.count()) / 1000.0, 0, 'f', 1);
    if (!note.isEmpty())
        run->session.log += (run->session.log.isEmpty() ? QString() : QStringLiteral("\n")) + note;
    run->done->set(run->session);
    process->disconnect(this);
    process->deleteLater();
}

} // namespace mavunt::media
