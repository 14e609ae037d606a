#include "recording_recognition.h"

#include "core/thread_hand_off.h"

#include <QProcess>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace mavunt::backend::app {

namespace {

constexpr qint64 kWindowBytes =
    qint64(RecordingRecognition::kWindowSeconds) * speech::Recognizer::kSampleRate * 2;
constexpr size_t kReadBytes = 64 * 1024;

} // namespace

RecordingRecognition::RecordingRecognition(Callbacks callbacks, speech::RecognizerOptions options,
                                           QObject* parent)
    : QObject(parent), m_callbacks(std::move(callbacks)), m_options(std::move(options)) {
    m_options.decoder.longestUtteranceMs = kLongestUtteranceSeconds * 1000;
}

RecordingRecognition::~RecordingRecognition() {
    m_done = true;
    // Given up before anything else: no news of a grant comes to this object any more.
    m_lease.reset();
    m_worker.reset();
    if (m_decoder) {
        m_decoder->disconnect(this);
        m_decoder->kill();
        m_decoder->waitForFinished(2000);
    }
    closePipe();
}

void RecordingRecognition::start(const QString& file) {
    m_file = file;
    const speech::PoolClaim& claim = m_options.pool;
    if (!claim.pool)
        return begin();
    // The news comes on the granting thread with the pool's lock held; this object cannot go
    // meanwhile (its destructor gives the place up under the same lock).
    m_lease = std::make_shared<speech::RecognizerSlots::Lease>(claim.pool->request(
        claim.use, claim.owner, [this] { core::postToThreadOf(this, [this] { begin(); }); }));
    if (m_lease->granted())
        begin();
}

void RecordingRecognition::begin() {
    if (m_begun || m_done)
        return;
    m_begun = true;
    speech::RecognizerWorker::Callbacks callbacks;
    callbacks.hypotheses = [this](const std::vector<speech::Hypothesis>& made) {
        for (const auto& hypothesis : made) {
            if (hypothesis.isFinal && !hypothesis.text.empty())
                m_final.append(hypothesis);
        }
    };
    callbacks.consumed = [this](qint64 pending) {
        // The recogniser has room again: FFmpeg may go on.
        if (m_readable && !m_readable->isEnabled() && pending < kWindowBytes / 2) {
            m_readable->setEnabled(true);
            readAudio();
        }
    };
    callbacks.failed = [this](const std::string& reason) { fail(QString::fromStdString(reason)); };
    callbacks.finished = [this] {
        if (m_done)
            return;
        m_done = true;
        if (m_callbacks.recognised)
            m_callbacks.recognised(m_final);
    };
    // The worker takes the granted slot over.
    m_options.pool.granted = std::move(m_lease);
    m_worker = std::make_unique<speech::RecognizerWorker>(speech::RecognizerModel::installed(),
                                                          this, std::move(callbacks), m_threads,
                                                          std::function<void()>(), m_options);
    m_options.pool.granted.reset();

    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(QStringLiteral("cannot make a pipe for the decoder"));
    m_pipe = fds[0];
    const int writeEnd = fds[1];
    ::fcntl(m_pipe, F_SETFL, ::fcntl(m_pipe, F_GETFL) | O_NONBLOCK);
    m_decoder = new QProcess(this);
    m_decoder->setProcessChannelMode(QProcess::SeparateChannels);
    m_decoder->setStandardInputFile(QProcess::nullDevice());
    m_decoder->setStandardOutputFile(QProcess::nullDevice());
    // FFmpeg writes into a pipe of ours, not into QProcess's buffer, which would read it all as
    // fast as it comes: a full pipe holds FFmpeg back until the recogniser catches up.
    m_decoder->setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    connect(m_decoder, &QProcess::finished, this, [this](int code, QProcess::ExitStatus st) {
        m_exited = true;
        if (st != QProcess::NormalExit || code != 0)
            return fail(QStringLiteral("cannot decode the recording: ") +
                        QString::fromUtf8(m_decoder->readAllStandardError()).trimmed());
        endWhenDrained();
    });
    connect(m_decoder, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("cannot start FFmpeg"));
    });
    // "file:" keeps FFmpeg from reading the name as anything else.
    m_decoder->start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                      QStringLiteral("-i"), QStringLiteral("file:") + m_file, QStringLiteral("-t"),
                      QString::number(kMaxAudioSeconds), QStringLiteral("-ac"), QStringLiteral("1"),
                      QStringLiteral("-ar"), QString::number(speech::Recognizer::kSampleRate),
                      QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("pipe:1")});
    // Only the child writes: its end here goes, so that the pipe ends when FFmpeg does.
    ::close(writeEnd);
    if (m_done)
        return;
    m_readable = new QSocketNotifier(qintptr(m_pipe), QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, [this] { readAudio(); });
}

void RecordingRecognition::readAudio() {
    if (m_pipe < 0 || !m_worker)
        return;
    while (m_worker->pendingBytes() < kWindowBytes) {
        std::string chunk(kReadBytes, '\0');
        const ssize_t n = ::read(m_pipe, chunk.data(), chunk.size());
        if (n > 0) {
            chunk.resize(size_t(n));
            m_worker->push(std::move(chunk));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0)
            return fail(QStringLiteral("cannot read the decoded recording"));
        m_drained = true;
        closePipe();
        return endWhenDrained();
    }
    m_readable->setEnabled(false);
}

void RecordingRecognition::endWhenDrained() {
    if (m_drained && m_exited && m_worker && !m_done)
        m_worker->end();
}

void RecordingRecognition::closePipe() {
    delete m_readable;
    m_readable = nullptr;
    if (m_pipe >= 0)
        ::close(m_pipe);
    m_pipe = -1;
}

void RecordingRecognition::fail(const QString& why) {
    if (m_done)
        return;
    m_done = true;
    m_worker.reset();
    closePipe();
    if (m_callbacks.failed)
        m_callbacks.failed(why);
}

} // namespace mavunt::backend::app
