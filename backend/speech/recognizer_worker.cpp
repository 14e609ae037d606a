#include "recognizer_worker.h"

#include "core/logger.h"
#include "core/thread_hand_off.h"

#include <QtEndian>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace mavunt::backend::speech {

namespace {

// How often a worker that is given no audio asks whether its recogniser should go: somebody who
// waits for its slot waits this long at most for the asking.
constexpr std::chrono::milliseconds kIdleCheck{250};

// What the audio left at the end may take: the time this recogniser has needed per sample so
// far (until it has decoded a little, a second per second of audio), four times over and a second
// more, for the slices queued and the second pass of the utterance they end. The rate so far
// counts silence, which costs little; what is left at the end is mostly speech, decoded twice.
// Within the bound: a half-closed stream whose answers nobody reads cannot be told apart here, and
// must not take a processor for long.
constexpr qint64 kMeasuredAfterSamples = Recognizer::kSampleRate * 2;
constexpr qint64 kPriorNsPerSample = 1'000'000'000 / Recognizer::kSampleRate;
constexpr qint64 kSpareFactor = 4;
constexpr qint64 kSpareNs = 1'000'000'000;

qint64 workAfterEndNs(qint64 samplesLeft, qint64 decodedSamples, qint64 decodingNs,
                      std::chrono::milliseconds bound) {
    const double nsPerSample = decodedSamples >= kMeasuredAfterSamples
                                   ? double(decodingNs) / double(decodedSamples)
                                   : double(kPriorNsPerSample);
    const double needed = double(kSpareFactor) * nsPerSample * double(samplesLeft) + kSpareNs;
    return std::min(qint64(needed), qint64(std::chrono::nanoseconds(bound).count()));
}

qint64 threadCpuNs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

// A push of audio, after the bytes of a stretch left out before it (skipQueued).
struct QueuedAudio {
    std::string pcm;
    qint64 skippedBefore = 0;
};

// What the owner and the thread share; the thread keeps it alive after the owner has gone.
struct RecognizerWorker::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QueuedAudio> queue;
    qint64 pendingBytes = 0;
    qint64 excusedBytes = 0;
    // Until the thread has started its recogniser (loaded at once when a slot is free).
    PooledRecognizer::Phase phase = PooledRecognizer::Phase::Loading;
    bool ended = false;
    // Set by the owner when it goes; from then on nothing is posted.
    bool stop = false;
    // The same, read by the decoding thread between slices without taking the lock.
    std::atomic<bool> stopRequested = false;
    // `ended`, read by the decoding thread between slices without taking the lock.
    std::atomic<bool> endRequested = false;
    QObject* context = nullptr;
    Callbacks callbacks;

    bool stopped() {
        std::lock_guard lock(mutex);
        return stop;
    }

    // Posting under the lock: the owner sets `stop` under it too, before its context can go.
    // Posted work holds copies of the callbacks, never the worker.
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex);
        if (!stop)
            core::postToThreadOf(context, std::move(fn));
    }
};

RecognizerWorker::RecognizerWorker(const RecognizerModel& model, QObject* context,
                                   Callbacks callbacks, WorkerThreads& threads,
                                   std::function<void()> threadJoined, RecognizerOptions options)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->context = context;
    m_shared->callbacks = std::move(callbacks);
    // Deep copies: the thread gets text of its own, not the owner's shared strings.
    ModelFiles files{model.acousticModel.toStdString(), model.languageModel.toStdString(),
                     model.dictionary.toStdString()};
    threads.start(
        [shared = m_shared, files = std::move(files), options] { run(shared, files, options); },
        std::move(threadJoined));
}

RecognizerWorker::~RecognizerWorker() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->stopRequested = true;
        // The queued audio goes now, not when the thread gets round to it.
        std::deque<QueuedAudio>().swap(m_shared->queue);
        m_shared->pendingBytes = 0;
    }
    m_shared->wake.notify_all();
}

void RecognizerWorker::push(std::string pcm) {
    if (pcm.empty())
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->ended || m_shared->stop)
            return;
        m_shared->pendingBytes += qint64(pcm.size());
        m_shared->queue.push_back({std::move(pcm), 0});
    }
    m_shared->wake.notify_all();
}

void RecognizerWorker::end() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->ended = true;
        m_shared->endRequested = true;
    }
    m_shared->wake.notify_all();
}

qint64 RecognizerWorker::pendingBytes() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->pendingBytes;
}

qint64 RecognizerWorker::skipQueued(qint64 keepBytes) {
    qint64 dropped = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->ended || m_shared->stop)
            return 0;
        auto& queue = m_shared->queue;
        qint64 skipped = 0;
        while (!queue.empty() && m_shared->pendingBytes - dropped > keepBytes) {
            dropped += qint64(queue.front().pcm.size());
            skipped += queue.front().skippedBefore;
            queue.pop_front();
        }
        if (dropped == 0)
            return 0;
        m_shared->pendingBytes -= dropped;
        m_shared->excusedBytes = std::min(m_shared->excusedBytes, m_shared->pendingBytes);
        // Told where it was: before the audio that is still to come.
        queue.push_front({std::string(), skipped + dropped});
    }
    m_shared->wake.notify_all();
    return dropped;
}

RecognizerWorker::Backlog RecognizerWorker::backlog() const {
    std::lock_guard lock(m_shared->mutex);
    return {m_shared->pendingBytes, m_shared->excusedBytes, m_shared->phase};
}

void RecognizerWorker::run(const std::shared_ptr<Shared>& shared, const ModelFiles& files,
                           RecognizerOptions options) {
    // Named, so that a look at the process tells its recognisers from gRPC's and Qt's threads.
    pthread_setname_np(pthread_self(), "stt-recogniser");
    const Callbacks& callbacks = shared->callbacks;
    if (shared->stopped())
        return;
    const RecognizerModel model{QString::fromStdString(files.acousticModel),
                                QString::fromStdString(files.languageModel),
                                QString::fromStdString(files.dictionary)};
    // Loads its model (once the pool grants a slot) when there is speech to decode, and lets it
    // go again when there is none.
    const bool pooled = options.pool.pool != nullptr;
    PooledRecognizer recognizer(model, options.decoder, std::move(options.pool));
    recognizer.setPhaseSeen([&shared](PooledRecognizer::Phase phase) {
        std::lock_guard lock(shared->mutex);
        shared->phase = phase;
        // What queued up meanwhile is the wait's, not the decoding's.
        if (phase == PooledRecognizer::Phase::Running)
            shared->excusedBytes = shared->pendingBytes;
    });
    // Checked between slices: a worker whose owner went stops within a slice of audio, not at
    // the end of the chunk it was given (a whole recording is one chunk).
    // Once its work after the end is spent, it stops the same way, drops the rest of the audio
    // and ends with what it has heard.
    std::optional<qint64> endSeenAtNs; // the thread's processor time when the end was first seen
    qint64 allowedNs = 0;              // what the audio left then may take
    bool cut = false;
    qint64 decodedSamples = 0; // fed so far, and the processor time that took
    qint64 decodingNs = 0;
    // Audio queued for the recogniser, and what a sample costs it (measured once it has decoded
    // enough, a prior before).
    auto queuedSamples = [&shared] {
        std::lock_guard lock(shared->mutex);
        return shared->pendingBytes / 2;
    };
    auto nsPerSample = [&] {
        return decodedSamples >= kMeasuredAfterSamples
                   ? decodingNs / std::max<qint64>(1, decodedSamples)
                   : kPriorNsPerSample;
    };
    recognizer.setStopCheck([&] {
        if (shared->stopRequested.load() || cut)
            return true;
        if (options.workAfterEnd.count() <= 0 || !shared->endRequested.load())
            return false;
        if (!endSeenAtNs) {
            endSeenAtNs = threadCpuNs();
            // The chunk being fed counts as pending until it is done.
            allowedNs = workAfterEndNs(queuedSamples() + recognizer.secondPassSamples(),
                                       decodedSamples, decodingNs, options.workAfterEnd);
        }
        // A second pass cannot be stopped once begun: one that would overrun is not begun.
        if (threadCpuNs() - *endSeenAtNs + nsPerSample() * recognizer.secondPassSamples() <=
            allowedNs)
            return false;
        core::logger.info(QStringLiteral("[stt] the work after the end is spent (%1 ms of "
                                         "processor time); the rest of the audio is dropped")
                              .arg(allowedNs / 1'000'000));
        cut = true;
        std::lock_guard lock(shared->mutex);
        std::deque<QueuedAudio>().swap(shared->queue);
        shared->pendingBytes = 0;
        return true;
    });
    bool behind = false; // lives as long as the check that reads it
    if (options.keepUpWithin.count() > 0) {
        recognizer.setSecondPassCheck([&](qint64 samples) {
            const qint64 waitingMs = queuedSamples() * 1000 / Recognizer::kSampleRate +
                                     nsPerSample() * samples / 1'000'000;
            const bool wasBehind = std::exchange(behind, waitingMs > options.keepUpWithin.count());
            if (behind != wasBehind)
                core::logger.info(
                    behind ? QStringLiteral("[stt] recognition is %1 ms behind the audio: finals "
                                            "keep their first pass until it has caught up")
                                 .arg(waitingMs)
                           : QStringLiteral("[stt] recognition keeps up again: finals are "
                                            "decoded a second time"));
            return !behind;
        });
    }
    // The first pass's text of an utterance goes out before its second pass runs.
    recognizer.setEarlyResults([&shared, &callbacks](std::vector<Hypothesis> made) {
        shared->post(
            [hypotheses = callbacks.hypotheses, made = std::move(made)] { hypotheses(made); });
    });
    if (auto started = recognizer.start(); !started) {
        if (!recognizer.closed() && !shared->stopped())
            shared->post([failed = callbacks.failed,
                          reason = started.error().toString().toStdString()] { failed(reason); });
        return;
    }
    {
        // No slot was free: it follows the audio without a model until speech comes.
        std::lock_guard lock(shared->mutex);
        if (shared->phase == PooledRecognizer::Phase::Loading) {
            shared->phase = PooledRecognizer::Phase::Running;
            shared->excusedBytes = shared->pendingBytes;
        }
    }
    std::string carry;
    std::vector<qint16> samples;
    for (;;) {
        QueuedAudio piece;
        bool last = false;
        {
            std::unique_lock lock(shared->mutex);
            const auto ready = [&] {
                return shared->stop || shared->ended || !shared->queue.empty();
            };
            // A stream that sends nothing at all still gives its slot up in time.
            while (pooled && !shared->wake.wait_for(lock, kIdleCheck, ready)) {
                lock.unlock();
                std::vector<Hypothesis> made = recognizer.idle();
                if (!made.empty())
                    shared->post([hypotheses = callbacks.hypotheses, made = std::move(made)] {
                        hypotheses(made);
                    });
                lock.lock();
            }
            shared->wake.wait(lock, ready);
            if (shared->stop)
                return;
            if (!shared->queue.empty()) {
                piece = std::move(shared->queue.front());
                shared->queue.pop_front();
            } else {
                last = true; // ended, and everything before the end is decoded
            }
        }
        // A stopping server's work ends unfinished: nothing is posted that would read as done.
        if (recognizer.closed())
            return;
        if (last) {
            std::vector<Hypothesis> made = recognizer.finish();
            shared->post([hypotheses = callbacks.hypotheses, finished = callbacks.finished,
                          made = std::move(made)] {
                if (!made.empty())
                    hypotheses(made);
                finished();
            });
            return;
        }
        if (piece.skippedBefore > 0) {
            carry.clear(); // a byte from before the gap
            std::vector<Hypothesis> made = recognizer.skip(piece.skippedBefore / 2);
            shared->post(
                [hypotheses = callbacks.hypotheses, made = std::move(made)] { hypotheses(made); });
            if (piece.pcm.empty())
                continue;
        }
        std::string chunk = std::move(piece.pcm);
        const qint64 size = qint64(chunk.size());
        chunk.insert(0, carry);
        carry = chunk.size() % 2 ? chunk.substr(chunk.size() - 1) : std::string();
        samples.resize(chunk.size() / 2);
        qFromLittleEndian<qint16>(chunk.data(), qsizetype(samples.size()), samples.data());
        const qint64 cpuBefore = threadCpuNs();
        auto fed = recognizer.feed(samples.data(), qsizetype(samples.size()));
        decodingNs += threadCpuNs() - cpuBefore;
        decodedSamples += qint64(samples.size());
        if (recognizer.closed() || shared->stopped())
            return;
        // Cut while it waited for a slot: it ends with what it heard, as when cut decoding.
        if (!fed && !cut) {
            shared->post([failed = callbacks.failed,
                          reason = fed.error().toString().toStdString()] { failed(reason); });
            return;
        }
        std::vector<Hypothesis> made = fed ? std::move(*fed) : std::vector<Hypothesis>();
        qint64 pending = 0;
        {
            std::lock_guard lock(shared->mutex);
            shared->pendingBytes = std::max<qint64>(0, shared->pendingBytes - size);
            pending = shared->pendingBytes;
            shared->excusedBytes = std::min(shared->excusedBytes, pending);
        }
        shared->post([hypotheses = callbacks.hypotheses, consumed = callbacks.consumed,
                      made = std::move(made), pending] {
            if (!made.empty())
                hypotheses(made);
            consumed(pending);
        });
    }
}

} // namespace mavunt::backend::speech
