#pragma once

#include "core/task_scope.h"
#include "models/meeting/meeting.h"
#include "ui/meeting/room/message_list_services.h"
#include "ui/meeting/room/message_list_view.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>

class QWidget;

namespace mavunt::l10n {
class Lt;
}
namespace mavunt::recording {
class MeetingRecordingService;
}

namespace mavunt::ui {

class MessageListView;
class ModalOverlay;
class RoomMessageModel;
struct MeetingRoomContext;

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
    RoomMessageLists(const models::JMeeting& meeting, const MeetingRoomContext& room,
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
    std::array<BubbleFactory, kBubbleKindCount> contentBubbles(const MeetingRoomContext& room,
                                                               const RoomPages& pages);
    void refreshExtras();
    void toast(const QString& text);
    void plainToast(const QString& text);
    static QCoro::Task<void> runSheet(QPointer<RoomMessageLists> self,
                                      models::JMeetingMessage message);

    models::JMeeting m_meeting;
    core::Observable<QString>* m_uid = nullptr;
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
