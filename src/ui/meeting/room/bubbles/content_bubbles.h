#pragma once

#include "core/observable.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "models/meeting/meeting.h"
#include "ui/meeting/room/message_bubble_env.h"
#include "ui/meeting/room/room_pages.h"
#include "ui/widgets/link_utils.h"

#include <QCoroTask>
#include <QList>
#include <QSet>

#include <array>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace mavunt::ui {

class NetworkImageCache;

// What the content bubbles (notes and questions, summaries, follow-ups, pictures, guests, system
// lines) use besides the bubble environment. Everything is optional.
struct ContentBubbleServices {
    // Where the pictures of AI Markdown come from, and the storage's origin, the only place they
    // may come from; either missing: they show their alt text.
    QNetworkAccessManager* network = nullptr;
    std::function<bool(const QUrl&)> storageHosts;
    // Hands a clicked http(s) link of AI Markdown to the desktop; unset: the desktop's opener.
    LinkUtils::Opener openLink;
    // Where image messages' pictures come from; none: every picture shows its error.
    NetworkImageCache* images = nullptr;
    // Asks the backend for a new summary of the meeting; unset: a retry fails.
    std::function<QCoro::Task<core::Status>(QString meetingId)> summarizeMeeting;
    // Deletes a message on the backend; unset: nothing is deleted.
    std::function<QCoro::Task<core::Status>(QString meetingId, QString messageId)>
        deleteMeetingMessage;
    // The signed-in user's meetings, whose hosts decide who sees guest profiles; none: nobody.
    core::Observable<QList<models::JMeeting>>* meetings = nullptr;
};

// Work of a room's bubbles that outlives a bubble: a bubble is built anew at every change of
// its message, and a deleted message's bubble goes at once.
struct BubbleWork {
    core::TaskScope tasks;
    // Summary messages whose retry is under way.
    QSet<QString> summaryRetries;
};

// What one room's content bubbles share: the services, the room's meeting and pages, and where
// full-window pages go.
struct ContentBubbleDeps {
    ContentBubbleServices services;
    models::JMeeting meeting;
    RoomPages pages;
    // Shows a page over the whole room (the full answer); unset: the page is deleted.
    std::function<void(QWidget* page)> showFullWindow;
    // Takes the detail pane back to its first page; unset: nothing happens.
    std::function<void()> closeDetailPage;
    std::shared_ptr<BubbleWork> work = std::make_shared<BubbleWork>();
};

// The host of the meeting as the meetings list has it; empty when the list does not hold it.
QString meetingHostOf(const core::Observable<QList<models::JMeeting>>* meetings,
                      const QString& meetingId);

// The content bubbles by kind (the audio slot stays empty: the frame builds that one).
std::array<BubbleFactory, kBubbleKindCount>
contentBubbleFactories(std::shared_ptr<const ContentBubbleDeps> deps);

// The bubble environment as shared ownership for parts that keep it (the status line); the
// environment outlives every bubble of its room.
std::shared_ptr<const MessageBubbleEnv> sharedEnv(const MessageBubbleEnv& env);

} // namespace mavunt::ui
