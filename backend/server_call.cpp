#include "server_call.h"

#include "core/clock.h"
#include "core/thread_hand_off.h"

#include <chrono>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace mavunt::backend {

namespace {

// The hand-offs between gRPC's threads and the main thread go through gRPC's and Qt's own
// synchronisation, which ThreadSanitizer cannot see in libraries that were not built for it; these
// marks tell it where one thread hands over to the next.
void handOver([[maybe_unused]] void* what) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(what);
#endif
}

void takeOver([[maybe_unused]] void* what) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(what);
#endif
}

} // namespace

QByteArray CallInfo::metadataValue(const QByteArray& key) const {
    for (const auto& [k, v] : metadata) {
        if (k == key)
            return v.isNull() ? QByteArray("") : v;
    }
    return {};
}

QByteArray byteBufferToBytes(const grpc::ByteBuffer& buffer) {
    std::vector<grpc::Slice> slices;
    QByteArray out;
    if (!buffer.Dump(&slices).ok())
        return out;
    out.reserve(qsizetype(buffer.Length()));
    for (const grpc::Slice& slice : slices)
        out.append(reinterpret_cast<const char*>(slice.begin()), qsizetype(slice.size()));
    return out;
}

grpc::ByteBuffer bytesToByteBuffer(const QByteArray& bytes) {
    grpc::Slice slice(bytes.constData(), size_t(bytes.size()));
    return grpc::ByteBuffer(&slice, 1);
}

void ServerCall::read() {
    if (m_readEnded || m_finishRequested || !m_reactor)
        return;
    if (m_readAhead) {
        m_reactor->requestRead();
        return;
    }
    if (m_reading)
        return;
    m_reading = true;
    m_reactor->requestRead();
}

void ServerCall::readAhead() {
    if (m_readAhead || m_readEnded || m_finishRequested || !m_reactor)
        return;
    m_readAhead = true;
    m_reactor->enableReadAhead();
}

void ServerCall::write(const QByteArray& message) {
    if (m_finishRequested || !m_reactor)
        return;
    m_writes.push_back(message);
    startNextWrite();
}

void ServerCall::finish(const grpc::Status& status) {
    if (m_finishRequested || !m_reactor)
        return;
    m_finishRequested = true;
    m_pendingFinish = status;
    startNextWrite();
}

void ServerCall::startNextWrite() {
    if (m_writing || m_finishStarted || !m_reactor)
        return;
    if (m_cancelled)
        m_writes.clear();
    if (!m_writes.empty()) {
        m_writing = true;
        m_writeClock.start();
        const QByteArray next = m_writes.front();
        m_writes.pop_front();
        m_reactor->write(next);
        return;
    }
    if (m_pendingFinish) {
        m_finishStarted = true;
        m_reactor->finish(*m_pendingFinish);
    }
}

void ServerCall::handleRead(bool ok, const QByteArray& bytes) {
    m_reading = false;
    if (ok && m_readAhead && m_reactor && !m_finishStarted)
        m_reactor->consumed(bytes.size());
    if (!ok) {
        m_readEnded = true;
        // A handler may replace itself while it runs: call a copy.
        if (auto handler = m_onReadEnd; handler && !m_finishRequested)
            handler();
        return;
    }
    if (auto handler = m_onMessage; handler && !m_finishRequested)
        handler(bytes);
}

void ServerCall::handleWriteDone(bool ok) {
    m_writing = false;
    if (!ok)
        m_writes.clear(); // the stream is broken; only the finish is left to send
    startNextWrite();
}

void ServerCall::handleCancel() {
    m_cancelled = true;
    if (auto handler = m_onCancel)
        handler();
    // A cancelled call must still be finished for gRPC to release it.
    finish(grpc::Status::CANCELLED);
}

void ServerCall::handleDone() {
    m_done = true;
    m_reactor = nullptr;
    // Handlers may hold the call; dropping them here breaks reference cycles through captures.
    m_onMessage = nullptr;
    m_onReadEnd = nullptr;
    m_onCancel = nullptr;
}

GenericReactor::GenericReactor(grpc::GenericCallbackServerContext* context, QObject* mainContext,
                               std::function<void(std::shared_ptr<ServerCall>)> onStart)
    : m_mainContext(mainContext) {
    CallInfo info;
    info.method = QString::fromStdString(context->method());
    for (const auto& [key, value] : context->client_metadata())
        info.metadata.append({QByteArray(key.data(), qsizetype(key.size())),
                              QByteArray(value.data(), qsizetype(value.size()))});
    const auto deadline = context->deadline();
    const auto now = std::chrono::system_clock::now();
    // An unset deadline reads as the far future.
    if (deadline < now + std::chrono::hours(24 * 365 * 50)) {
        info.deadlineRemainingMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    }
    info.peer = QString::fromStdString(context->peer());
    info.receivedMicros = core::Clock::system().nowMicros();
    m_call = std::make_shared<ServerCall>(std::move(info));
    m_call->m_reactor = this;
    post([call = m_call, onStart = std::move(onStart)] { onStart(call); });
    handOver(this);
}

void GenericReactor::post(std::function<void()> fn) {
    // From here on the reactor may go at any moment (after OnDone); the work holds the call.
    core::postToThreadOf(m_mainContext, [call = m_call, fn = std::move(fn)] { fn(); });
}

void GenericReactor::requestRead() {
    std::lock_guard lock(m_mutex);
    requestReadLocked();
}

void GenericReactor::requestReadLocked() {
    if (m_finishing || m_readOutstanding ||
        (m_readAhead && m_backlog >= ServerCall::kReadAheadBytes))
        return;
    m_readOutstanding = true;
    handOver(this);
    StartRead(&m_readBuffer);
}

void GenericReactor::enableReadAhead() {
    std::lock_guard lock(m_mutex);
    m_readAhead = true;
    requestReadLocked();
}

void GenericReactor::consumed(qint64 bytes) {
    std::lock_guard lock(m_mutex);
    m_backlog -= bytes;
    if (m_readAhead)
        requestReadLocked();
}

void GenericReactor::write(const QByteArray& bytes) {
    std::lock_guard lock(m_mutex);
    m_writeBuffer = bytesToByteBuffer(bytes);
    handOver(this);
    StartWrite(&m_writeBuffer);
}

void GenericReactor::finish(const grpc::Status& status) {
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    // Not under the lock: once Finish() is called, gRPC may run OnDone on another thread at
    // once, and the reactor goes after that. No read starts after m_finishing.
    handOver(this);
    Finish(status);
}

void GenericReactor::OnReadDone(bool ok) {
    takeOver(this);
    QByteArray bytes = ok ? byteBufferToBytes(m_readBuffer) : QByteArray();
    const qint64 size = bytes.size();
    {
        std::lock_guard lock(m_mutex);
        m_readBuffer.Clear();
        m_readOutstanding = false;
        if (ok && m_readAhead)
            m_backlog += size;
        // Posted under the lock: a read the main thread starts from here on (consumed(), the
        // next read) completes after this message is on its way, so messages, and the end of
        // the stream after them, reach the main thread in order.
        post([call = m_call, ok, bytes = std::move(bytes)] { call->handleRead(ok, bytes); });
        if (ok && m_readAhead)
            requestReadLocked();
    }
    handOver(this);
}

void GenericReactor::OnWriteDone(bool ok) {
    takeOver(this);
    post([call = m_call, ok] { call->handleWriteDone(ok); });
    handOver(this);
}

void GenericReactor::OnCancel() {
    takeOver(this);
    post([call = m_call] { call->handleCancel(); });
    handOver(this);
}

void GenericReactor::OnDone() {
    takeOver(this);
    // Deleted on the main thread, once it is surely out of finish(): gRPC is done with the
    // reactor, but the main thread may still be returning from the Finish() that led here.
    post([call = m_call, reactor = this] {
        call->handleDone();
        delete reactor;
    });
}

} // namespace mavunt::backend
