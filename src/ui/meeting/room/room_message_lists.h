#pragma once

#include "core/task_scope.h"
#include "models/meeting/meeting.h"
#include "ui/meeting/room/message_list_services.h"
#include "ui/meeting/room/message_list_view.h"
#include "ui/meeting/room/room_pages.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>

class QWidget;

namespace mavunt::l10n {
class Localization;
class Lt;
} // namespace mavunt::l10n
namespace mavunt::recording {
class MeetingRecordingService;
}
namespace mavunt::state {
class RoomService;
}
namespace mavunt::sync {
class MeetingMessageSyncService;
}

namespace mavunt::ui {

class MessageListView;
class ModalOverlay;
class RoomMessageModel;

// What a room's two lists use; the services outlive the lists.
struct RoomListsContext {
    // Delivery states, retries and deletes; none (the pictures): every message counts as
    // delivered and a retry or a delete fails.
    sync::MeetingMessageSyncService* messages = nullptr;
    // The engine the uploading item and the audio bubbles follow; none (the pictures): no
    // recording runs.
    recording::MeetingRecordingService* recording = nullptr;
    // The meeting's live messages.
    state::RoomService& room;
    // The signed-in user: the own messages and their sheet.
    core::Observable<QString>& uid;
    std::shared_ptr<core::TimerSource> timers;
    // The time the bubbles read; none: the computer's clock.
    const core::Clock* clock = nullptr;
    // The language of the lists' texts; none: the built-in English texts.
    l10n::Localization* localization = nullptr;
    RoomPages pages;
    MessageListServices services;
};

// The long-press sheet's rows; Retry only for a message that is not failed (a failed one
// retries from its status line).
ModalOverlay* buildMessageActionsSheet(QWidget* context, const l10n::Lt& lt, bool offerRetry);
// The question before a message is deleted, "Delete" in the danger colour.
ModalOverlay* buildDeleteMessageDialog(QWidget* context, const l10n::Lt& lt);

// The two message lists of one room (Public and Private) over the meeting's live rows, with the
// uploading item and the spacer following the engine and the user, and the actions of the user's
// own recordings: the sheet, the retry and the delete with its question and toasts.
class RoomMessageLists : public QObject {
    Q_OBJECT
public:
    RoomMessageLists(const models::JMeeting& meeting, const RoomListsContext& context,
                     QWidget* parent);
    ~RoomMessageLists() override;

    // Tab 0 Public, 1 Private.
    MessageListView* view(int tab) const { return m_views[size_t(tab)]; }
    RoomMessageModel& model(int tab) const;
    const std::shared_ptr<MessageBubbleEnv>& env() const { return m_env; }

    // The sheet of a message, for a long press; only the user's own recordings have one.
    static bool offersActions(const models::JMeetingMessage& message, const QString& userId);
    void showDeleteMessageBottomSheet(const models::JMeetingMessage& message);
    // Work the sheets started (retries, deletes), for tests.
    core::TaskScope& tasks() { return m_tasks; }

    void setInputAreaHeight(int height);
    void scrollToBottom();

private:
    std::array<BubbleFactory, kBubbleKindCount> contentBubbles(const RoomPages& pages);
    void refreshExtras();
    void toast(const QString& text);
    void plainToast(const QString& text);
    static QCoro::Task<void> runSheet(QPointer<RoomMessageLists> self,
                                      models::JMeetingMessage message);

    models::JMeeting m_meeting;
    core::Observable<QString>& m_uid;
    sync::MeetingMessageSyncService* m_messages = nullptr;
    recording::MeetingRecordingService* m_recording = nullptr;
    MessageListServices m_services;
    QString m_userId;
    std::shared_ptr<MessageBubbleEnv> m_env;
    // Each model belongs to its view; the views belong to the room's tabs, which may go first.
    std::array<QPointer<MessageListView>, 2> m_views;
    QPointer<QWidget> m_parent;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
