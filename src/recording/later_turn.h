#pragma once

#include "media/completion.h"

#include <QMetaObject>
#include <QObject>

#include <memory>

namespace mavunt::recording {

// Resumes the awaiting coroutine on a later turn of the event loop. A stop that ends right
// after a child task resumed it would otherwise destroy that child while the child is still
// finishing.
inline media::Completion<bool>::Awaiter laterTurn(QObject* context) {
    auto done = std::make_shared<media::Completion<bool>>();
    QMetaObject::invokeMethod(
        context, [done] { done->set(true); }, Qt::QueuedConnection);
    return media::Completion<bool>::wait(done);
}

} // namespace mavunt::recording
