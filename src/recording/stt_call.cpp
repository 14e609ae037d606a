#include "recording/stt_call.h"

namespace mavunt::recording {

SttCall::SttCall(ResponseFn onResponse, DoneFn onDone)
    : m_onResponse(std::move(onResponse)), m_onDone(std::move(onDone)) {}

bool SttCall::enqueue(StreamTranscribeRequest request) {
    std::lock_guard lock(m_mutex);
    if (m_closed || (m_phase != Phase::waiting && m_phase != Phase::open))
        return false;
    const qsizetype size = qsizetype(request.chunkdata().size());
    if (size > 0 && m_queuedBytes + size > kMaxQueuedBytes)
        return false;
    m_queuedBytes += size;
    m_queue.push_back(std::move(request));
    if (m_phase == Phase::open && !m_writing)
        writeNextLocked();
    return true;
}

void SttCall::open(std::unique_ptr<::STTService::Stub> stub, std::shared_ptr<SttCall> self) {
    std::lock_guard lock(m_mutex);
    if (m_phase != Phase::waiting)
        return;
    m_stub = std::move(stub);
    holdSelf(std::move(self));
    m_stub->async()->StreamTranscribe(&context(), this);
    AddHold();
    m_phase = Phase::open;
    StartRead(&m_response);
    if (!m_queue.empty())
        writeNextLocked();
    else if (m_closed)
        startWritesDoneLocked();
    StartCall();
}

void SttCall::closeWrites() {
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    m_closed = true;
    if (m_phase == Phase::open && !m_writing)
        startWritesDoneLocked();
}

void SttCall::cancel() {
    bool release = false;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        release = beginEndingLocked();
    }
    context().TryCancel();
    if (release)
        RemoveHold();
}

qsizetype SttCall::queuedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_queuedBytes;
}

bool SttCall::isOpenForWrites() const {
    std::lock_guard lock(m_mutex);
    return !m_closed && (m_phase == Phase::waiting || m_phase == Phase::open);
}

void SttCall::OnWriteDone(bool ok) {
    bool release = false;
    {
        std::lock_guard lock(m_mutex);
        m_writing = false;
        if (!m_queue.empty()) {
            m_queuedBytes -= qsizetype(m_queue.front().chunkdata().size());
            m_queue.pop_front();
        }
        if (!ok) {
            // The call is over; OnDone tells how.
            release = beginEndingLocked();
        } else if (m_phase == Phase::open) {
            if (!m_queue.empty())
                writeNextLocked();
            else if (m_closed)
                startWritesDoneLocked();
        }
    }
    if (release)
        RemoveHold();
}

void SttCall::OnReadDone(bool ok) {
    if (ok) {
        m_onResponse(m_response);
        StartRead(&m_response);
        return;
    }
    // The service has ended the call (or it was cancelled): nothing more goes out.
    bool release = false;
    {
        std::lock_guard lock(m_mutex);
        release = beginEndingLocked();
    }
    if (release)
        RemoveHold();
}

void SttCall::OnDone(const grpc::Status& status) {
    {
        std::lock_guard lock(m_mutex);
        m_phase = Phase::done;
        m_writing = false;
        m_queue.clear();
        m_queuedBytes = 0;
    }
    m_onDone(status);
    // The hold may be the last owner, and the stub in it the channel's last reference: a
    // channel must not be destroyed on gRPC's own callback thread (gRPC crashes there, most
    // often when the service that made the channel has just gone), so it goes on the UI
    // thread. Nothing of this object is touched after the hand-over.
    releaseOnEventLoop();
}

void SttCall::writeNextLocked() {
    m_writing = true;
    StartWrite(&m_queue.front());
}

void SttCall::startWritesDoneLocked() {
    if (m_writesDoneStarted)
        return;
    m_writesDoneStarted = true;
    StartWritesDone();
}

bool SttCall::beginEndingLocked() {
    const bool held = m_phase == Phase::open;
    if (m_phase == Phase::waiting || m_phase == Phase::open)
        m_phase = Phase::ending;
    dropQueueLocked();
    return held;
}

void SttCall::dropQueueLocked() {
    // A request being written stays until its OnWriteDone: gRPC may still read it.
    const bool inFlight = m_writing && !m_queue.empty();
    m_queue.erase(inFlight ? m_queue.begin() + 1 : m_queue.begin(), m_queue.end());
    m_queuedBytes = inFlight ? qsizetype(m_queue.front().chunkdata().size()) : 0;
}

} // namespace mavunt::recording
