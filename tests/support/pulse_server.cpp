/*
 * Launches a private PulseAudio daemon in a temporary folder and plays PCM into its pipe source at
 * the pace of a real microphone. PulseServer::start() must return empty before a PipeFeeder is
 * built, since the feeder opens the pipe in its constructor. The feeder then writes from its own
 * thread, which shares only atomic counters and the stop flag with the caller. sineTone() supplies
 * samples in the format the pipe expects.
 */
#include "pulse_server.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace mavunt::testing {

namespace {

// Bounds each wait of start() on its own: the launch, the appearance of the files and the pactl
// call, so a slow start can take up to three times this.
constexpr int kStartMs = 10000;
constexpr qint64 kBytesPerSecond = 48000 * 2;

} // namespace

PulseServer::PulseServer() = default;

// The process must be gone before the members are destroyed, because m_dir, destroyed last, then
// deletes the folder it works in.
PulseServer::~PulseServer() {
    if (m_server) {
        m_server->kill();
        m_server->waitForFinished(5000);
    }
}

// Returns at the first step that fails; a daemon already launched by then stays in m_server and is
// ended by the destructor.
QString PulseServer::start() {
    const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (pulseaudio.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        return QStringLiteral("pulseaudio and pactl are not installed (scripts/install-deps)");
    if (!m_dir.isValid())
        return QStringLiteral("no folder for the sound server");
    QDir(m_dir.path()).mkpath(QStringLiteral("run"));
    QDir(m_dir.path()).mkpath(QStringLiteral("home"));
    // A runtime folder in XDG_RUNTIME_DIR has to belong to its owner alone (mode 0700).
    QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_socket = m_dir.filePath(QStringLiteral("native"));
    m_pipe = m_dir.filePath(QStringLiteral("mic"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With its own runtime and home folders the daemon neither reads nor changes the user's
    // PulseAudio state, and an inherited PULSE_SERVER cannot name another server to it.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("PULSE_SERVER"));
    m_server = std::make_unique<QProcess>();
    m_server->setProcessEnvironment(env);
    // Puts what the daemon logs to standard error on the channel that readAll() reads for the
    // error texts.
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    // -n skips the default startup script, so only the modules loaded here exist. The source's
    // s16le, 48000 Hz and one channel must agree with kBytesPerSecond: 48000 samples of 2 bytes
    // are 96000 bytes a second.
    m_server->start(
        pulseaudio,
        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"),
         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
         QStringLiteral("--log-target=stderr"),
         QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + m_socket,
         QStringLiteral("--load=module-pipe-source source_name=mic format=s16le rate=48000 "
                        "channels=1 file=") +
             m_pipe,
         QStringLiteral("--load=module-null-sink")});
    if (!m_server->waitForStarted(kStartMs))
        return QStringLiteral("pulseaudio did not start: ") + m_server->errorString();
    // Polled without an event loop: a benchmark's main thread has none running.
    QElapsedTimer waited;
    waited.start();
    // A launched process is not yet a ready one: the socket and the pipe appear when their modules
    // load, and both are needed below and by the feeder.
    while (!(QFile::exists(m_socket) && QFile::exists(m_pipe)) && waited.elapsed() < kStartMs) {
        if (m_server->state() == QProcess::NotRunning)
            return QStringLiteral("pulseaudio exited: ") +
                   QString::fromLocal8Bit(m_server->readAll()).right(400);
        QThread::msleep(50);
    }
    if (!QFile::exists(m_socket) || !QFile::exists(m_pipe))
        return QStringLiteral("pulseaudio made no socket or pipe: ") +
               QString::fromLocal8Bit(m_server->readAll()).right(400);
    QProcess pactl;
    QProcessEnvironment pactlEnv = QProcessEnvironment::systemEnvironment();
    // address() is built from m_socket, so this works only after the socket path has been set
    // above.
    pactlEnv.insert(QStringLiteral("PULSE_SERVER"), address());
    pactl.setProcessEnvironment(pactlEnv);
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("set-default-source"), QStringLiteral("mic")});
    if (!pactl.waitForFinished(kStartMs) || pactl.exitCode() != 0)
        return QStringLiteral("pactl could not make the pipe the default source: ") +
               QString::fromLocal8Bit(pactl.readAllStandardError());
    return {};
}

// Opening a FIFO for writing with O_NONBLOCK fails at once when nobody has it open for reading,
// where a plain open would block. The failure shows as isOpen() being false, and start() then does
// nothing.
PipeFeeder::PipeFeeder(const QString& pipe, QByteArray pcm, AfterEnd afterEnd)
    : m_pcm(std::move(pcm)), m_afterEnd(afterEnd),
      m_fd(::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK)) {}

// The thread is joined before the descriptor is closed, so run() cannot write to a closed or
// reused one. Its writes do not block, so it notices the flag soon.
PipeFeeder::~PipeFeeder() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

// A thread that has finished stays joinable until the destructor, so a second call never speaks
// the PCM again.
void PipeFeeder::start() {
    if (m_fd >= 0 && !m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

double PipeFeeder::droppedSeconds() const {
    return double(m_dropped.load()) / kBytesPerSecond;
}

// spoken is a position on one time line, the PCM followed by endless zeros, and moves past dropped
// bytes as well as written ones.
void PipeFeeder::run() {
    QElapsedTimer clock;
    clock.start();
    // Past the PCM's end a silent microphone sends zeros, from this buffer.
    const QByteArray zeros(kBytesPerSecond, '\0');
    const bool endless = m_afterEnd == AfterEnd::KeepSilent;
    qint64 spoken = 0;
    while (!m_stop && (endless || spoken < m_pcm.size())) {
        // Runs 20 ms ahead of the clock to bridge the 10 ms sleep between rounds: at time 0 it is
        // 20 * 96 = 1920 bytes.
        qint64 due = (clock.elapsed() + 20) * kBytesPerSecond / 1000;
        if (!endless)
            due = std::min<qint64>(m_pcm.size(), due);
        // What waited more than a second for the server is dropped, as a microphone's sound is.
        if (due - spoken > kBytesPerSecond) {
            // With due at 201600 and spoken at 100000, kept is 105600 and 5600 bytes are dropped.
            // Clearing the lowest bit keeps the position on a whole 16-bit sample.
            const qint64 kept = (due - kBytesPerSecond) & ~qint64(1);
            // Only speech counts as dropped: once spoken is past the PCM the difference is not
            // positive, and skipped silence adds nothing.
            m_dropped += std::max<qint64>(0, std::min(kept, m_pcm.size()) - spoken);
            spoken = kept;
        }
        while (spoken < due) {
            const bool inPcm = spoken < m_pcm.size();
            const char* from = inPcm ? m_pcm.constData() + spoken : zeros.constData();
            // A write stops at the PCM's end, so that the next pass can switch to the zeros, and
            // never asks for more than that buffer holds.
            const qint64 left = inPcm ? std::min(due, m_pcm.size()) - spoken
                                      : std::min<qint64>(due - spoken, zeros.size());
            // A full pipe gives -1 here; the rest stays due and is tried again in the next round.
            const qint64 n = ::write(m_fd, from, size_t(left & ~qint64(1)));
            if (n <= 0)
                break;
            spoken += n;
        }
        m_spoken = spoken;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

QByteArray sineTone(const QString& work, double seconds, double amplitude, int frequency) {
    const QString raw = work + QStringLiteral("/tone.raw");
    if (!QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty()) {
        QProcess sox;
        // -R makes sox's dither the same on each run. vol takes a fraction of full scale, so an
        // amplitude of 16384 becomes 0.5.
        sox.start(QStringLiteral("sox"),
                  {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"),
                   QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("1"),
                   QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                   QStringLiteral("signed-integer"), QStringLiteral("-t"), QStringLiteral("raw"),
                   raw, QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
                   QString::number(frequency), QStringLiteral("vol"),
                   QString::number(amplitude / 32768.0)});
        QFile file(raw);
        if (sox.waitForFinished(10000) && sox.exitCode() == 0 && file.open(QIODevice::ReadOnly))
            return file.readAll();
    }
    // The sample count is cut to a whole number before it is doubled, so the size is even: 0.5 s
    // gives 24000 samples in 48000 bytes.
    QByteArray out(qsizetype(seconds * 48000) * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size() / 2; ++i)
        qToLittleEndian(
            qint16(std::lround(amplitude * std::sin(2 * M_PI * frequency * double(i) / 48000.0))),
            out.data() + 2 * i);
    return out;
}

} // namespace mavunt::testing
