#pragma once

#include "recognizer.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

namespace mavunt::backend::speech {

// Runs one Recognizer on a thread of its own, so that decoding (and the second or so that loading
// the model takes) never holds up the thread that serves calls. Audio goes in from the owner's
// thread; results come back there, posted to the context object, which must outlive the worker.
// Destroying the worker never waits: its thread stops at the next slice and posts nothing more.
class RecognizerWorker {
public:
    struct Callbacks {
        std::function<void(const QList<Hypothesis>&)> hypotheses;
        // Queued audio was decoded; bytes still waiting.
        std::function<void(qint64 pendingBytes)> consumed;
        // The model could not be loaded; nothing else follows.
        std::function<void(const core::Error&)> failed;
        // After end(): everything was decoded and the last hypotheses were delivered.
        std::function<void()> finished;
    };

    RecognizerWorker(RecognizerModel model, QObject* context, Callbacks callbacks);
    ~RecognizerWorker();

    RecognizerWorker(const RecognizerWorker&) = delete;
    RecognizerWorker& operator=(const RecognizerWorker&) = delete;

    // 16-bit little-endian mono samples at 16 kHz; an odd trailing byte waits for the next push.
    void push(const QByteArray& pcm);
    // No more audio.
    void end();
    qint64 pendingBytes() const;

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared, const RecognizerModel& model);

    std::shared_ptr<Shared> m_shared;
};

} // namespace mavunt::backend::speech
