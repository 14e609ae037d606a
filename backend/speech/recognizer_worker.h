#pragma once

#include "pooled_recognizer.h"
#include "recognizer.h"
#include "worker_threads.h"

#include <QObject>

#include <chrono>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mavunt::backend::speech {

struct RecognizerOptions {
    DecoderSettings decoder;
    // The pool the recogniser takes its slot from, as whom, and when it gives the slot up
    // (PooledRecognizer). Without a pool it loads at once and lives as long as the worker.
    PoolClaim pool;
    // When above zero, after end() the audio still queued is decoded for as much of the thread's
    // processor time as it needs, measured by how fast this recogniser has decoded so far (with
    // room to spare), and never for more than this; then the rest is dropped and the recogniser
    // ends with what it has heard. Processor time, not the clock's, so that a busy machine does
    // not cut what a free one would have decoded.
    std::chrono::milliseconds workAfterEnd{0};
    // When above zero, an utterance whose second pass would leave more than this much audio
    // waiting (what waits now and what the pass takes, at the rate this recogniser decodes) keeps
    // its first pass's text as its final. A live stream on a machine short of processor time
    // then goes on with captions that come in time, a little less accurate, and catches up,
    // rather than falling further behind until the stream is refused; full decoding comes back
    // as soon as it keeps up again.
    std::chrono::milliseconds keepUpWithin{0};
};

// Runs one Recognizer on a thread of its own, so that decoding (and the second or so that loading
// the model takes) never holds up the thread that serves calls. Audio goes in from the owner's
// thread; results come back there, posted to the context object, which must outlive the worker.
// Everything handed across is plain data, copied or moved, never shared.
// Destroying the worker never waits: its thread stops at the next slice (or once a model load in
// progress is done), posts nothing more and is then joined by the given WorkerThreads.
class RecognizerWorker {
public:
    struct Callbacks {
        std::function<void(const std::vector<Hypothesis>&)> hypotheses;
        // Queued audio was decoded; bytes still waiting.
        std::function<void(qint64 pendingBytes)> consumed;
        // The model could not be loaded; nothing else follows.
        std::function<void(const std::string& reason)> failed;
        // After end(): everything was decoded and the last hypotheses were delivered.
        std::function<void()> finished;
    };

    // threadJoined runs on the threads' owner once this worker's thread is gone (see
    // WorkerThreads::start).
    RecognizerWorker(const RecognizerModel& model, QObject* context, Callbacks callbacks,
                     WorkerThreads& threads, std::function<void()> threadJoined = {},
                     RecognizerOptions options = RecognizerOptions());
    ~RecognizerWorker();

    RecognizerWorker(const RecognizerWorker&) = delete;
    RecognizerWorker& operator=(const RecognizerWorker&) = delete;

    // 16-bit little-endian mono samples at 16 kHz; an odd trailing byte waits for the next push.
    void push(std::string pcm);
    // No more audio.
    void end();
    qint64 pendingBytes() const;
    // Leaves out the oldest audio queued (whole pushes) until at most keepBytes wait: the
    // recogniser, which has fallen too far behind, skips the stretch and tells it as a skipped
    // hypothesis (Recognizer::skip). Gives the bytes left out.
    qint64 skipQueued(qint64 keepBytes);

    // The audio queued for the recogniser, and what of it the recogniser is not to blame for.
    struct Backlog {
        qint64 pendingBytes = 0;
        // What was queued when the recogniser last began to decode after waiting for its slot
        // or loading its model, less what it has caught up since.
        qint64 excusedBytes = 0;
        PooledRecognizer::Phase phase = PooledRecognizer::Phase::Running;
    };
    Backlog backlog() const;

private:
    struct Shared;
    struct ModelFiles {
        std::string acousticModel;
        std::string languageModel;
        std::string dictionary;
    };
    static void run(const std::shared_ptr<Shared>& shared, const ModelFiles& files,
                    RecognizerOptions options);

    std::shared_ptr<Shared> m_shared;
};

} // namespace mavunt::backend::speech
