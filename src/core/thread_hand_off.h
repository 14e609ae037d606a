#pragma once

#include <QObject>

#include <functional>

namespace mavunt::core {

// Queues fn to run on the thread of context, from any thread (gRPC's, a worker's); dropped unrun
// when context goes first. Qt's event queue hands the work over under its own locks, which
// ThreadSanitizer cannot see in a Qt that was not built for it: everything a sender made for the
// receiver (the data fn captured, the queued call itself, the receiver's event list that two
// senders append to) would look as if threads touched it without any order. Every hand-off here
// also goes through one mutex, held by the sender while it queues the call and taken by the
// receiver before it runs or drops the work.
void postToThreadOf(QObject* context, std::function<void()> fn);

} // namespace mavunt::core
