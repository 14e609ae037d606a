#pragma once

#include "core/awaiting.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <memory>

namespace mavunt::recording {

// Resumes the awaiting coroutine on a later turn of the event loop: true while the owner lives,
// nothing when it went before that turn (or had gone already). A stop that ends right after a
// child task resumed it would otherwise destroy that child while the child is still finishing.
// Call it only with an owner that lives: a coroutine checks its own pointer to the owner first.
// The wake-up is posted to the application, not to the owner: Qt drops what was posted to an
// object that goes, and the waiting frame would then never resume.
inline core::Completion<bool>::OwnedAwaiter laterTurn(QObject* owner) {
    auto done = std::make_shared<core::Completion<bool>>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done] { done->set(true); }, Qt::QueuedConnection);
    return core::Completion<bool>::wait(done, owner);
}

} // namespace mavunt::recording
