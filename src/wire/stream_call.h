#pragma once

#include "wire/grpc_bridge.h"

#include <grpcpp/client_context.h>

#include <functional>
#include <memory>
#include <utility>

namespace mavunt::wire {

// What the program's streaming calls share, whichever of gRPC's reactors they are (a speech
// stream both ways, a listener that reads, an upload that writes): their context, set up as the
// unary calls are, a cancel from any thread, and a hold on themselves from their start until
// gRPC is done with them, so neither side has to keep them.
template <typename Reactor, typename Derived> class StreamCall : public Reactor {
public:
    grpc::ClientContext& context() { return m_context; }
    // OnDone follows with "cancelled" (or the status the call had already ended with).
    void cancel() { m_context.TryCancel(); }

protected:
    StreamCall() = default;
    explicit StreamCall(const CallSetup& setup) { setup.apply(m_context); }

    // From the start until OnDone.
    void holdSelf(std::shared_ptr<Derived> self) { m_self = std::move(self); }
    // From OnDone: `last` runs on the UI thread, and the hold goes with it, so the call is
    // destroyed there rather than on gRPC's thread.
    void releaseOnEventLoop(std::function<void(Derived*)> last = {}) {
        postToEventLoop([self = std::move(m_self), last = std::move(last)] {
            if (last)
                last(self.get());
        });
    }

private:
    grpc::ClientContext m_context;
    std::shared_ptr<Derived> m_self;
};

} // namespace mavunt::wire
