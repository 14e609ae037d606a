#pragma once

#include "wire/stream_call.h"

#include "stt.grpc.pb.h"

#include <grpcpp/support/client_callback.h>

#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace mavunt::recording {

// One StreamTranscribe call. Audio is queued from the UI thread while writes complete on gRPC's
// threads, so the call's state sits behind one lock, and responses and the end are handed on to
// the UI thread by the functions given. The call keeps itself alive from open() until gRPC is
// done with it.
//
// gRPC frees its side of the stream as soon as the call's last operation has completed, before
// OnDone runs, so an operation started from outside gRPC's callbacks may only go to a stream that
// a hold keeps: the call takes one before it starts and gives it back, once, as the call begins
// to end (the service ended it, a write failed, or it is cancelled). From then on nothing starts
// on the stream from outside, and what is still queued is dropped.
class SttCall
    : public wire::StreamCall<
          grpc::ClientBidiReactor<StreamTranscribeRequest, StreamTranscribeResponse>, SttCall> {
public:
    using ResponseFn = std::function<void(StreamTranscribeResponse)>;
    using DoneFn = std::function<void(grpc::Status)>;

    // Audio waiting on a call that cannot write (a stalled connection) is capped at about 30 s;
    // the recording's file has all of it anyway.
    static constexpr qsizetype kMaxQueuedBytes = 30 * 16000 * 2;

    SttCall(ResponseFn onResponse, DoneFn onDone);

    // Queued, and written once the call is open. False when the request side is closed, the call
    // is ending or the queue is full.
    bool enqueue(StreamTranscribeRequest request);
    // Binds the call to a stub's stream and starts it with what is queued. A call cancelled
    // before it opened never starts.
    void open(std::unique_ptr<::STTService::Stub> stub, std::shared_ptr<SttCall> self);
    // No request after what is queued: the request side is closed once that is written.
    void closeWrites();
    // Ends the call from any thread; nothing queued goes out any more. OnDone follows with
    // "cancelled" (or the status the call had already ended with).
    void cancel();

    qsizetype queuedBytes() const;
    bool isOpenForWrites() const;

    void OnWriteDone(bool ok) override;
    void OnReadDone(bool ok) override;
    void OnDone(const grpc::Status& status) override;

private:
    enum class Phase {
        // Not bound to a stream yet: requests wait in the queue.
        waiting,
        // Bound and started, with the hold taken: writes may start from any thread.
        open,
        // Ended or being ended: the hold is given back, nothing more starts from outside.
        ending,
        // OnDone has run: gRPC's side of the stream is gone.
        done,
    };

    void writeNextLocked();
    void startWritesDoneLocked();
    // Moves to ending; true when the hold is still to be given back, which the caller does
    // outside the lock (gRPC may run OnDone from there).
    [[nodiscard]] bool beginEndingLocked();
    void dropQueueLocked();

    ResponseFn m_onResponse;
    DoneFn m_onDone;
    std::unique_ptr<::STTService::Stub> m_stub;
    mutable std::mutex m_mutex;
    Phase m_phase = Phase::waiting;
    // The front is the request being written while m_writing: gRPC reads it until OnWriteDone.
    std::deque<StreamTranscribeRequest> m_queue;
    qsizetype m_queuedBytes = 0;
    bool m_writing = false;
    bool m_closed = false;
    bool m_writesDoneStarted = false;
    StreamTranscribeResponse m_response;
};

} // namespace mavunt::recording
