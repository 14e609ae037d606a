/*
 * Builds a room's Public and Private lists and runs the sheet that retries or deletes one of the
 * user's own recordings. The constructor assembles one bubble environment shared by both lists,
 * gives each list a model with a live source, and then follows the user id, the upload state and
 * the profile. A view's request for actions starts a coroutine: it shows the sheet, perhaps a
 * confirmation, calls the sync service and ends in a toast. Views, parent and this object may
 * vanish while that waits, so they are held by guarded pointers and checked again after every
 * wait.
 */
#include "ui/meeting/room/room_message_lists.h"

#include "core/logger.h"
#include "l10n/localization.h"
#include "recording/meeting_recording_service.h"
#include "state/room_service.h"
#include "sync/meeting_message_sync_service.h"
#include "ui/meeting/room/message_list_view.h"
#include "ui/meeting/room/room_message_model.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/plain_toast.h"
#include "ui/widgets/svg_icon.h"

#include "meeting.pb.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// The values a sheet row finishes the overlay with. runSheet compares against both and treats
// anything else, such as a dismissal, as no choice.
const QString kRetry = QStringLiteral("retry");
const QString kDelete = QStringLiteral("delete");

// One row of the sheet: an icon and a label; a tap closes the sheet with the row's value.
class SheetRow : public QAbstractButton {
public:
    SheetRow(QString label, bool danger, QWidget* parent)
        : QAbstractButton(parent), m_danger(danger) {
        setText(std::move(label));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(52);
    }
    QSize sizeHint() const override { return {240, 52}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTokens& t = tokensOf(this);
        if (underMouse())
            p.fillRect(rect(), t.subtleFill);
        const QColor ink = m_danger ? t.danger : t.iconPrimary;
        // Centred vertically: in a row of 52 the 22 px icon starts at y = (52 - 22) / 2 = 15.
        const QRectF icon(20, (height() - 22) / 2.0, 22, 22);
        if (m_danger) {
            // A bin: lid, handle and body.
            p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawLine(QPointF(icon.left() + 2, icon.top() + 5),
                       QPointF(icon.right() - 2, icon.top() + 5));
            p.drawLine(QPointF(icon.center().x() - 3, icon.top() + 2),
                       QPointF(icon.center().x() + 3, icon.top() + 2));
            p.drawRoundedRect(QRectF(icon.left() + 4.5, icon.top() + 7, icon.width() - 9, 13), 2,
                              2);
        } else {
            // Rendered at the screen's pixel ratio, so the icon stays sharp on scaled displays.
            p.drawPixmap(icon.topLeft(),
                         renderSvgIcon(QStringLiteral("assets/icons/icon-refresh-20.svg"),
                                       QSize(22, 22), ink, devicePixelRatioF()));
        }
        p.setFont(typoStyle(typoOf(this), Typo::body1).font());
        p.setPen(m_danger ? t.danger : t.textPrimary);
        // The text starts at 56, which is the icon's left 20 plus its 22 plus a gap of 14; taking
        // 72 off the width leaves 16 free on the right.
        p.drawText(QRectF(56, 0, width() - 72, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    // The hover fill depends on underMouse() at paint time, so entering and leaving must each ask
    // for a repaint or the old background would stay.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    bool m_danger;
};

// The sheet's panel: the surface colour with rounded top corners.
class SheetPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tokenColor(tokensOf(this), Token::surface));
        const QRectF box(rect());
        // This rounds all four corners; the plain rectangle below, starting 16 lower, then squares
        // the bottom two, so only the top looks rounded. Without a pen no seam shows between the
        // shapes.
        p.drawRoundedRect(box, 16, 16);
        p.drawRect(box.adjusted(0, 16, 0, 0));
        p.setBrush(tokenColor(tokensOf(this), Token::borderStrong));
        // The drag handle, 40 by 4 and centred. It ends at y = 14, inside the top margin of 30
        // that buildMessageActionsSheet keeps free of rows.
        p.drawRoundedRect(QRectF((width() - 40) / 2.0, 10, 40, 4), 2, 2);
    }
};

} // namespace

// Makes the default factory for each kind of content bubble. The dependencies sit behind a shared
// pointer handed to the factories, and they carry a copy of the meeting and the pages.
std::array<BubbleFactory, kBubbleKindCount>
RoomMessageLists::contentBubbles(const RoomPages& pages) {
    auto deps = std::make_shared<ContentBubbleDeps>();
    deps->services = m_services.bubbles;
    deps->meeting = m_meeting;
    deps->pages = pages;
    // Holds a reference to the surface, which therefore has to live as long as a bubble can still
    // close the detail page.
    deps->closeDetailPage = [&surface = m_services.surface] { surface.closeDetailPage(); };
    // The full answer covers the room: pushed onto its page stack.
    deps->showFullWindow = [parent = m_parent](QWidget* page) {
        // The caller gives the page away: with the parent gone or no stack around it, nobody would
        // take the page over, so it is deleted here.
        if (PageStack* stack = parent ? PageStack::of(parent) : nullptr)
            stack->push(page);
        else
            delete page;
    };
    return contentBubbleFactories(std::move(deps));
}

// Only builds the sheet; the caller shows it and waits. The outcome is the string the tapped row
// passes to finish().
ModalOverlay* buildMessageActionsSheet(QWidget* context, const l10n::Lt& lt, bool offerRetry) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("messageActionsSheet"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    overlay->setDragToDismiss(true);
    auto* panel = new SheetPanel();
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 30, 0, 16);
    column->setSpacing(0);
    QPointer<ModalOverlay> guard(overlay);
    const auto addRow = [&](const QString& label, bool danger, const QString& value,
                            const QString& name) {
        auto* row = new SheetRow(label, danger, panel);
        row->setObjectName(name);
        // The click handler outlives this function, so it copies the guard and the value, whereas
        // addRow itself may capture by reference. With the overlay as context, the connection ends
        // when the overlay does.
        QObject::connect(row, &QAbstractButton::clicked, overlay, [guard, value] {
            if (guard)
                guard->finish(value);
        });
        column->addWidget(row);
    };
    if (offerRetry)
        addRow(lt.meetingRoom_retryMessage(), false, kRetry, QStringLiteral("sheetRetry"));
    addRow(lt.meetingRoom_deleteMessage(), true, kDelete, QStringLiteral("sheetDelete"));
    overlay->setCard(panel, 600, 0);
    return overlay;
}

ModalOverlay* buildDeleteMessageDialog(QWidget* context, const l10n::Lt& lt) {
    AlertDialog dialog;
    dialog.title = lt.meetingRoom_deleteMessageTitle();
    dialog.body = lt.meetingRoom_deleteMessageConfirm();
    dialog.buttonText = lt.common_cancel();
    dialog.buttonText2 = lt.common_delete();
    // Finishes with a bool that runSheet reads through toBool(); an empty answer also reads as
    // false there, so only the second button deletes.
    dialog.onPressed1 = [](ModalOverlay& overlay) { overlay.finish(false); };
    dialog.onPressed2 = [](ModalOverlay& overlay) { overlay.finish(true); };
    ModalOverlay* overlay = buildAlertDialog(context, dialog);
    overlay->setObjectName(QStringLiteral("deleteMessageDialog"));
    // The button is looked up by its object name. If none matches, the dialog still works and
    // merely keeps its usual colours.
    if (auto* remove = overlay->findChild<DefaultButton*>(QStringLiteral("dialogButton2"))) {
        const QColor danger = tokenColor(tokensOf(), Token::danger);
        remove->setFill(danger);
        remove->setBorderColor(danger);
    }
    return overlay;
}

RoomMessageLists::RoomMessageLists(const models::JMeeting& meeting, const RoomListsContext& room,
                                   QWidget* parent)
    : QObject(parent), m_meeting(meeting), m_uid(room.uid), m_messages(room.messages),
      m_recording(room.recording), m_services(room.services), m_parent(parent) {
    m_userId = m_uid.get();
    const RoomPages pages = withPlainPages(room.pages);
    // Binds a copy of the meeting, so a bubble has to pass only its message and the audio to open
    // the player page.
    auto player = [meeting = m_meeting, open = pages.audioPlayer](
                      const models::JMeetingMessage& message, const QString& localFilePath,
                      const QString& audioUrl, QWidget* pageParent) {
        return open(meeting, message, localFilePath, audioUrl, pageParent);
    };
    m_env = std::make_shared<MessageBubbleEnv>(MessageBubbleEnv{
        .surface = m_services.surface,
        .audio = {.share = m_services.share,
                  .player = std::move(player),
                  .copies = m_services.audioCopies},
        .states = {.messages = room.messages},
        .timers = room.timers,
        .clock = room.clock,
        .localization = room.localization,
    });
    // The environment keeps pointers into the engine's observables, which is why the engine must
    // outlive the lists. Without an engine the recording part stays unset.
    if (room.recording) {
        m_env->states.recording =
            RecordingObservables{&room.recording->currentMessageId, &room.recording->isPaused,
                                 &room.recording->elapsedSeconds};
    }
    m_env->content = contentBubbles(pages);
    // A factory supplied through the services replaces the default of its kind; kinds left empty
    // there keep the default.
    for (size_t kind = 0; kind < m_env->content.size(); ++kind) {
        if (m_services.content[kind])
            m_env->content[kind] = m_services.content[kind];
    }

    for (int tab = 0; tab < 2; ++tab) {
        // The view needs a model to be constructed, so the model is made and given its source
        // first and becomes the view's child only afterwards. From then on it is destroyed with
        // the view.
        auto* model = new RoomMessageModel(tab == 1, m_userId, m_env->texts());
        model->setSource(room.room.messageList(m_meeting.id(), tab == 1, m_userId));
        auto* view = new MessageListView(*model, m_env, m_userId, parent);
        model->setParent(view);
        view->setObjectName(tab == 0 ? QStringLiteral("publicMessages")
                                     : QStringLiteral("privateMessages"));
        connect(view, &MessageListView::actionsRequested, this,
                &RoomMessageLists::showDeleteMessageBottomSheet);
        m_views[size_t(tab)] = view;
    }
    connect(&m_uid, &core::ObservableBase::changed, this, [this] {
        // The kept id changes before the models do, since the check for the action sheet uses it
        // as well. Each model then resets its rows for the new user.
        m_userId = m_uid.get();
        for (MessageListView* view : m_views) {
            if (view)
                view->model().setUserId(m_userId);
        }
    });
    if (m_recording) {
        connect(&m_recording->uploadingMeetings, &core::ObservableBase::changed, this,
                &RoomMessageLists::refreshExtras);
    }
    if (m_services.me) {
        connect(m_services.me, &core::ObservableBase::changed, this,
                &RoomMessageLists::refreshExtras);
    }
    // The signals report later changes only, so the present state has to be applied once by hand.
    refreshExtras();
}

RoomMessageLists::~RoomMessageLists() = default;

// Unlike the loops over both lists, this does not check the pointer: the view of that tab must
// still exist, and the tab must be 0 or 1.
RoomMessageModel& RoomMessageLists::model(int tab) const {
    return m_views[size_t(tab)]->model();
}

// Works out both extras from scratch on every call, so it can follow any signal. Only the Public
// list gets them: the uploading item while this meeting has an upload, the spacer when a signed-in
// user has a non-empty handle.
void RoomMessageLists::refreshExtras() {
    const bool uploading = m_recording && m_recording->isUploadingInMeeting(m_meeting.id());
    bool handle = false;
    if (m_services.me) {
        const std::optional<models::JUser>& me = m_services.me->get();
        handle = me && !me->defaultProfile().handle().isEmpty();
    }
    if (MessageListView* pub = m_views[0]) {
        pub->setShowsUploading(uploading);
        pub->setShowsSpacer(handle);
    }
}

void RoomMessageLists::setInputAreaHeight(int height) {
    for (MessageListView* view : m_views) {
        if (view)
            view->setInputAreaHeight(height);
    }
}

void RoomMessageLists::scrollToBottom() {
    for (MessageListView* view : m_views) {
        if (view)
            view->scrollToBottom();
    }
}

// The test for an empty user id matters: without it, a signed-out viewer would match a message
// whose sender id is empty.
bool RoomMessageLists::offersActions(const models::JMeetingMessage& message,
                                     const QString& userId) {
    return message.type() == MT_AUDIO && !userId.isEmpty() && message.senderId() == userId;
}

void RoomMessageLists::showDeleteMessageBottomSheet(const models::JMeetingMessage& message) {
    if (!offersActions(message, m_userId))
        return;
    // The message is copied into the coroutine, because the reference from the signal need not
    // last until the sheet is answered.
    m_tasks.start(runSheet(QPointer<RoomMessageLists>(this), message));
}

void RoomMessageLists::toast(const QString& text) {
    m_services.surface.toast(m_parent, text);
}

void RoomMessageLists::plainToast(const QString& text) {
    m_services.surface.plainToast(m_parent, text);
}

// Static, with a guarded pointer in place of `this`, because the object can be destroyed during
// any co_await. After each one `self` is checked before it is used.
QCoro::Task<void> RoomMessageLists::runSheet(QPointer<RoomMessageLists> self,
                                             models::JMeetingMessage message) {
    const l10n::Lt& lt = l10n::textsOf(self->m_env->localization);
    // Without a sync service the state is unknown, which is not failed, so the sheet still offers
    // Retry; the attempt then ends in the failure toast.
    const sync::EMessageState state = self->m_messages
                                          ? self->m_messages->getMessageState(message.id())
                                          : sync::EMessageState::unknown;
    // The recording under way is no message to retry yet: it has no file to send.
    const bool recording = self->m_recording && self->m_recording->isBusyMessage(message.id());
    // A failed message or one still being recorded gets Delete alone; every other state gets both
    // rows.
    ModalOverlay* sheet = buildMessageActionsSheet(
        self->m_parent, lt, state != sync::EMessageState::failed && !recording);
    const QVariant choice = co_await ModalOverlay::showAndWait(sheet, self.data());
    if (!self)
        co_return;
    if (choice.toString() == kRetry) {
        // The service pointer is taken before the wait, so the call does not go through `self`.
        // With no service, `ok` stays false.
        sync::MeetingMessageSyncService* messages = self->m_messages;
        bool ok = false;
        if (messages) {
            const core::Result<sync::RetryOutcome> retried =
                co_await messages->retryMessage(message.id());
            ok = retried.ok();
        }
        if (!self)
            co_return;
        self->plainToast(ok ? lt.meetingRoom_messageRetrySent() : lt.common_failed());
        co_return;
    }
    // A dismissed sheet ends here without a toast.
    if (choice.toString() != kDelete)
        co_return;
    const QVariant confirmed = co_await ModalOverlay::showAndWait(
        buildDeleteMessageDialog(self->m_parent, lt), self.data());
    if (!self || !confirmed.toBool())
        co_return;
    sync::MeetingMessageSyncService* messages = self->m_messages;
    // Starts as a failure, so a missing service takes the same path as a delete that went wrong: a
    // log line and the failure toast.
    core::Status deleted = core::Status::failure(core::Errc::Unavailable);
    if (messages)
        deleted = co_await messages->deleteMessage(message.meetingId(), message.id());
    // If the room closed meanwhile, the delete has still run; only its log line and toast are
    // dropped.
    if (!self)
        co_return;
    core::logger.debug(QStringLiteral("[MeetingRoom] Message delete result: %1")
                           .arg(deleted ? QStringLiteral("true") : deleted.error().toString()));
    self->toast(deleted ? lt.meetingRoom_messageDeleted() : lt.meetingRoom_failedToDeleteMessage());
}

} // namespace mavunt::ui
