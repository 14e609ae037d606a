/*
 * Builds the table of factories by which a room turns a message into the content bubble for its
 * kind. The factories made here capture one shared deps object, so the bubbles of a room work on
 * the same services, pages and BubbleWork. Calling a factory wraps the caller's environment with
 * sharedEnv and creates the bubble under the given parent, which then owns it. meetingHostOf
 * stands apart as a plain lookup in the observable meetings list.
 */
#include "ui/meeting/room/bubbles/content_bubbles.h"

#include "ui/meeting/room/bubbles/follow_up_bubble.h"
#include "ui/meeting/room/bubbles/guest_profile_bubble.h"
#include "ui/meeting/room/bubbles/image_bubble.h"
#include "ui/meeting/room/bubbles/summary_bubble.h"
#include "ui/meeting/room/bubbles/text_bubble.h"

namespace mavunt::ui {

QString meetingHostOf(const core::Observable<QList<models::JMeeting>>* meetings,
                      const QString& meetingId) {
    if (!meetings)
        return {};
    for (const models::JMeeting& meeting : meetings->get()) {
        if (meeting.id() == meetingId)
            return meeting.hostUserId();
    }
    return {};
}

// The aliasing constructor with an empty owner gives a pointer that counts and deletes nothing, so
// env must be the long-lived object itself, not a temporary.
std::shared_ptr<const MessageBubbleEnv> sharedEnv(const MessageBubbleEnv& env) {
    // Not owning: the room keeps its environment for as long as any of its bubbles lives.
    return {std::shared_ptr<const void>(), &env};
}

namespace {

template <class Bubble> BubbleFactory factoryOf(std::shared_ptr<const ContentBubbleDeps> deps) {
    return [deps](const models::JMeetingMessage& message, const QString& userId,
                  const MessageBubbleEnv& env, QWidget* parent) -> QWidget* {
        return new Bubble(message, userId, sharedEnv(env), deps, parent);
    };
}

} // namespace

std::array<BubbleFactory, kBubbleKindCount>
contentBubbleFactories(std::shared_ptr<const ContentBubbleDeps> deps) {
    std::array<BubbleFactory, kBubbleKindCount> factories;
    factories[size_t(BubbleKind::text)] = factoryOf<TextBubble>(deps);
    factories[size_t(BubbleKind::summary)] = factoryOf<SummaryBubble>(deps);
    factories[size_t(BubbleKind::followUp)] = factoryOf<FollowUpBubble>(deps);
    factories[size_t(BubbleKind::image)] = factoryOf<ImageBubble>(deps);
    factories[size_t(BubbleKind::guestProfile)] = factoryOf<GuestProfileBubble>(deps);
    factories[size_t(BubbleKind::system)] = factoryOf<SystemMessageBubble>(deps);
    return factories;
}

} // namespace mavunt::ui
