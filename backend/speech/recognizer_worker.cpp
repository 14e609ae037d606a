#include "recognizer_worker.h"

#include "core/thread_hand_off.h"

#include <QtEndian>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace mavunt::backend::speech {

// What the owner and the thread share; the thread keeps it alive after the owner has gone.
struct RecognizerWorker::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QByteArray> queue;
    qint64 pendingBytes = 0;
    bool ended = false;
    // Set by the owner when it goes; from then on nothing is posted.
    bool stop = false;
    QObject* context = nullptr;
    Callbacks callbacks;

    // Posting under the lock: the owner sets `stop` under it too, before its context can go.
    // Posted work holds copies of the callbacks, never the worker.
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex);
        if (!stop)
            core::postToThreadOf(context, std::move(fn));
    }
};

RecognizerWorker::RecognizerWorker(RecognizerModel model, QObject* context, Callbacks callbacks)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->context = context;
    m_shared->callbacks = std::move(callbacks);
    std::thread([shared = m_shared, model = std::move(model)] { run(shared, model); }).detach();
}

RecognizerWorker::~RecognizerWorker() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->queue.clear();
    }
    m_shared->wake.notify_all();
}

void RecognizerWorker::push(const QByteArray& pcm) {
    if (pcm.isEmpty())
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->ended)
            return;
        m_shared->queue.push_back(pcm);
        m_shared->pendingBytes += pcm.size();
    }
    m_shared->wake.notify_all();
}

void RecognizerWorker::end() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->ended = true;
    }
    m_shared->wake.notify_all();
}

qint64 RecognizerWorker::pendingBytes() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->pendingBytes;
}

void RecognizerWorker::run(const std::shared_ptr<Shared>& shared, const RecognizerModel& model) {
    const Callbacks& callbacks = shared->callbacks;
    auto recognizer = Recognizer::create(model);
    if (!recognizer) {
        shared->post([failed = callbacks.failed, error = recognizer.error()] { failed(error); });
        return;
    }
    QByteArray carry;
    std::vector<qint16> samples;
    for (;;) {
        QByteArray chunk;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(
                lock, [&] { return shared->stop || shared->ended || !shared->queue.empty(); });
            if (shared->stop)
                return;
            if (!shared->queue.empty()) {
                chunk = std::move(shared->queue.front());
                shared->queue.pop_front();
            }
        }
        if (chunk.isEmpty()) { // ended, and everything before the end is decoded
            const QList<Hypothesis> last = (*recognizer)->finish();
            shared->post([hypotheses = callbacks.hypotheses, finished = callbacks.finished, last] {
                if (!last.isEmpty())
                    hypotheses(last);
                finished();
            });
            return;
        }
        const qint64 size = chunk.size();
        chunk.prepend(carry);
        carry = chunk.size() % 2 ? chunk.right(1) : QByteArray();
        samples.resize(size_t(chunk.size() / 2));
        qFromLittleEndian<qint16>(chunk.constData(), qsizetype(samples.size()), samples.data());
        const QList<Hypothesis> made =
            (*recognizer)->feed(samples.data(), qsizetype(samples.size()));
        qint64 pending = 0;
        {
            std::lock_guard lock(shared->mutex);
            shared->pendingBytes -= size;
            pending = shared->pendingBytes;
        }
        shared->post(
            [hypotheses = callbacks.hypotheses, consumed = callbacks.consumed, made, pending] {
                if (!made.isEmpty())
                    hypotheses(made);
                consumed(pending);
            });
    }
}

} // namespace mavunt::backend::speech
