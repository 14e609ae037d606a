#pragma once

#include "token_service.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/support/byte_buffer.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace mavunt::backend {

class GenericReactor;

// What the backend knows of a call when it arrives.
struct CallInfo {
    QString method;
    QList<QPair<QByteArray, QByteArray>> metadata;
    std::optional<qint64> deadlineRemainingMs;
    QString peer;
    qint64 receivedMicros = 0;

    // The first value of a key, or a null array when the key is absent.
    QByteArray metadataValue(const QByteArray& key) const;
};

// One call as the main thread sees it. The gRPC reactor lives on gRPC's threads and posts every
// event here, and every operation on the call is started from the main thread, so handlers need no
// locks. Nothing may be called after finish().
class ServerCall : public std::enable_shared_from_this<ServerCall> {
public:
    ServerCall(CallInfo info) : m_info(std::move(info)) {}

    const CallInfo& info() const { return m_info; }
    // The verified caller, when the call carried a valid ID token.
    const std::optional<Principal>& caller() const { return m_caller; }
    void setCaller(std::optional<Principal> caller) { m_caller = std::move(caller); }

    // Handlers; each replaces the previous one.
    void onMessage(std::function<void(const QByteArray&)> fn) { m_onMessage = std::move(fn); }
    // The client has sent its last message (or the stream broke).
    void onReadEnd(std::function<void()> fn) { m_onReadEnd = std::move(fn); }
    void onCancel(std::function<void()> fn) { m_onCancel = std::move(fn); }

    // Asks for the next message; at most one read is outstanding.
    void read();
    // From now on every message is read as soon as it arrives, without waiting for read(): for
    // streams of bulk data, where the next chunk should already be on its way while this one is
    // stored. At most kReadAheadBytes wait unprocessed.
    void readAhead();
    static constexpr qint64 kReadAheadBytes = 32 * 1024 * 1024;
    // Queues a message; messages go out in order, one at a time.
    void write(const QByteArray& message);
    // Ends the call once the queued messages are out.
    void finish(const grpc::Status& status);
    void reply(const QByteArray& response) {
        write(response);
        finish(grpc::Status::OK);
    }
    void fail(grpc::StatusCode code, const QString& message) {
        finish(grpc::Status(code, message.toStdString()));
    }

    bool isFinishing() const { return m_finishRequested; }
    bool isCancelled() const { return m_cancelled; }
    bool isDone() const { return m_done; }
    size_t pendingWrites() const { return m_writes.size(); }
    // How long the message on its way has been waiting for the transport to take it (0: none):
    // long only when the client reads nothing and its flow-control window is full.
    qint64 writeWaitingMs() const { return m_writing ? m_writeClock.elapsed() : 0; }

private:
    friend class GenericReactor;

    void handleRead(bool ok, const QByteArray& bytes);
    void handleWriteDone(bool ok);
    void handleCancel();
    void handleDone();
    void startNextWrite();

    CallInfo m_info;
    std::optional<Principal> m_caller;
    GenericReactor* m_reactor = nullptr;
    std::function<void(const QByteArray&)> m_onMessage;
    std::function<void()> m_onReadEnd;
    std::function<void()> m_onCancel;
    std::deque<QByteArray> m_writes;
    QElapsedTimer m_writeClock;
    std::optional<grpc::Status> m_pendingFinish;
    bool m_reading = false;
    bool m_readAhead = false;
    bool m_readEnded = false;
    bool m_writing = false;
    bool m_finishRequested = false;
    bool m_finishStarted = false;
    bool m_cancelled = false;
    bool m_done = false;
};

// The gRPC side of a ServerCall: turns reactor callbacks into events on the main thread.
class GenericReactor final : public grpc::ServerGenericBidiReactor {
public:
    // Posts onStart(call) to the main thread through mainContext.
    GenericReactor(grpc::GenericCallbackServerContext* context, QObject* mainContext,
                   std::function<void(std::shared_ptr<ServerCall>)> onStart);

    void OnReadDone(bool ok) override;
    void OnWriteDone(bool ok) override;
    void OnCancel() override;
    void OnDone() override;

private:
    friend class ServerCall;
    void post(std::function<void()> fn);

    // From the main thread. Reads may also start on gRPC's threads (read-ahead), hence the lock;
    // it is recursive because gRPC may run a reaction inline within the call that started it.
    void requestRead();
    void enableReadAhead();
    void consumed(qint64 bytes);
    void write(const QByteArray& bytes);
    void finish(const grpc::Status& status);
    void requestReadLocked();

    std::recursive_mutex m_mutex;
    bool m_finishing = false;
    bool m_readOutstanding = false;
    bool m_readAhead = false;
    qint64 m_backlog = 0;
    QObject* m_mainContext;
    std::shared_ptr<ServerCall> m_call;
    grpc::ByteBuffer m_readBuffer;
    grpc::ByteBuffer m_writeBuffer;
};

QByteArray byteBufferToBytes(const grpc::ByteBuffer& buffer);
grpc::ByteBuffer bytesToByteBuffer(const QByteArray& bytes);

} // namespace mavunt::backend
