#pragma once

#include "core/observable.h"
#include "models/user/user.h"
#include "ui/meeting/room/bubbles/content_bubbles.h"
#include "ui/meeting/room/message_bubble_env.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace mavunt::ui {

// What the room's lists use beyond the room's own services. Everything is optional: without a
// user profile there is no spacer, without a cache links are played as they are, without a
// detail pane nothing opens.
struct MessageListServices {
    // The signed-in user: a handle on the default profile gives the Public list its spacer.
    core::Observable<std::optional<models::JUser>>* me = nullptr;
    std::shared_ptr<state::AudioCopies> audioCopies;
    std::function<QCoro::Task<core::Result<QString>>(models::JMeetingMessage message)> prepareShare;
    // Puts a page into the main screen's detail pane; false (page deleted) without one.
    std::function<bool(QWidget* page)> showDetailPage;
    // Puts the detail pane's first page back (a detail page's back button); unset: nothing.
    std::function<void()> closeDetailPage;
    // The app toast and the short platform toast; unset: customToast and showPlainToast.
    std::function<void(QWidget* context, const QString& text)> toast;
    std::function<void(QWidget* context, const QString& text)> plainToast;
    std::function<QCoro::Task<QString>(QWidget* parent, QString suggestedName)> askSavePath;
    // What the content bubbles use (notes, questions, summaries, pictures, guests).
    ContentBubbleServices bubbles;
    // Bubbles in place of the room's own content bubbles, by kind (an empty slot keeps the
    // room's own).
    std::array<BubbleFactory, kBubbleKindCount> content;
};

} // namespace mavunt::ui
