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

// What the room's lists use beyond the room's own services. Without a user profile there is
// no spacer, without a cache links are played as they are.
struct MessageListServices {
    // The toasts and the detail pane of the room's lists and bubbles.
    RoomSurface& surface;
    // The audio bubbles' share.
    RecordingShare& share;
    // The signed-in user: a handle on the default profile gives the Public list its spacer.
    core::Observable<std::optional<models::JUser>>* me = nullptr;
    std::shared_ptr<state::AudioCopies> audioCopies;
    // What the content bubbles use (notes, questions, summaries, pictures, guests).
    ContentBubbleServices bubbles;
    // Bubbles in place of the room's own content bubbles, by kind (an empty slot keeps the
    // room's own).
    std::array<BubbleFactory, kBubbleKindCount> content;
};

} // namespace mavunt::ui
