/*
 * Runs the dialogs around a meeting's actions: creating, deleting and renaming it and removing a
 * participant. Creation, deletion and removal hold a ProgressDialog over the call to
 * MeetingActions and drop it before they report. Deletion and removal through a dialog first ask
 * confirmDeletion. Renaming is split in two: openRenameSheet gets the new title and
 * updateMeetingTitle saves it. The functions are coroutines, so widgets needed after a wait are
 * kept in QPointers and not as bare pointers.
 */
#include "ui/meeting/meeting_dialogs.h"

#include "core/logger.h"
#include "core/sentry_utils.h"
#include "l10n/lt.h"
#include "state/meeting_actions.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/rounded_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <memory>

namespace mavunt::ui {

namespace {

// A limit on typing only, set on the rename field; updateMeetingTitle passes on the title it is
// given without measuring it.
constexpr int kMaxTitleLength = 80;
constexpr int kMaxSheetWidth = 480;

// A dialog's wait: the dialog when a window can show it, nothing otherwise.
std::unique_ptr<ProgressDialog> progressIn(QWidget* context, const QString& text = {}) {
    // Callers can reset the returned pointer without a check, since resetting an empty unique_ptr
    // does nothing. The action itself thus runs the same with and without a window.
    if (!ModalOverlay::hasWindow())
        return nullptr;
    return std::make_unique<ProgressDialog>(context, text);
}

// "Cancel" and "Delete"; true only for "Delete".
QCoro::Task<bool> confirmDeletion(QWidget* context, QString title, QString body,
                                  const l10n::Lt& lt) {
    AlertDialog extras;
    extras.buttonText2 = lt.common_delete();
    // Cancel finishes without a value, and an invalid QVariant reads as false below, so only the
    // second button's true counts as consent.
    extras.onPressed1 = [](ModalOverlay& dialog) { dialog.finish(); };
    extras.onPressed2 = [](ModalOverlay& dialog) { dialog.finish(true); };
    const QVariant answer = co_await customAlertDialog(lt.common_cancel(), context, std::move(body),
                                                       std::move(title), std::move(extras));
    co_return answer.toBool();
}

// Lets the actions report their outcome unconditionally; with no window to show it in, the text is
// dropped.
void toast(QWidget* context, const QString& text) {
    if (ModalOverlay::hasWindow())
        customToast(context, text);
}

} // namespace

// A constructor cannot wait, so the showing runs as a task in m_scope while the caller goes on
// with its work. The overlay is built first, without being shown.
ProgressDialog::ProgressDialog(QWidget* context, const QString& text)
    : m_overlay(build(context, text)) {
    m_scope.start(ModalOverlay::showAndWait(m_overlay));
}

ProgressDialog::~ProgressDialog() {
    close();
}

// The destructor ends here as well, which is why callers close the dialog by resetting the pointer
// or optional that holds it.
void ProgressDialog::close() {
    if (m_overlay)
        m_overlay->finish();
}

ModalOverlay* ProgressDialog::build(QWidget* context, const QString& text) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::center);
    overlay->setObjectName(QStringLiteral("progressDialog"));
    // Neither an outside tap nor going back may close this dialog: it stands for work still
    // running and goes away through close().
    overlay->setDismissOnOutsideTap(false);
    overlay->setBackClosable(false);
    auto* card = new RoundedBox(Token::surface, 12);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(new LoadingWidget(48, card), 0, Qt::AlignHCenter);
    if (!text.isEmpty()) {
        auto* label = new QLabel(text, card);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        setTextRole(label, Typo::body1, Token::textPrimary);
        column->addWidget(label);
    }
    // Without text the card is just wide enough for the spinner and its margins: 48 + 24 + 24 =
    // 96. With text it gets 240.
    overlay->setCard(card, text.isEmpty() ? 96 : 240, 24);
    return overlay;
}

// Failure comes back as an empty optional, after onError has been given the message. Nothing is
// shown to the user here, so a caller without onError has only the empty result to go by.
QCoro::Task<std::optional<models::JMeeting>>
createMeeting(state::MeetingActions& actions, QWidget* context, bool autoStartRecording,
              QStringList participantIds, std::function<void(QString)> onError) {
    std::unique_ptr<ProgressDialog> progress = progressIn(context);
    const core::Result<models::JMeeting> created =
        co_await actions.createMeeting(autoStartRecording, std::move(participantIds));
    // Closed before the result is looked at, so that onError can show something of its own without
    // the progress dialog on top.
    progress.reset();
    if (!created) {
        if (onError)
            onError(created.error().message);
        co_return std::nullopt;
    }
    co_return created.value();
}

QCoro::Task<void> showDeleteMeetingDialog(state::MeetingActions& actions,
                                          recording::MeetingRecordingService* recorder,
                                          QString meetingId, QWidget* context, const l10n::Lt& lt) {
    // The confirmation may stay open for long, and context can be destroyed meanwhile;
    // deleteMeeting is then handed null, which it accepts.
    QPointer<QWidget> guard(context);
    if (!co_await confirmDeletion(context, lt.meetingRoom_deleteMeeting(),
                                  lt.meetingRoom_deleteMeetingConfirm(), lt))
        co_return;
    (void)co_await deleteMeeting(actions, recorder, meetingId, guard, lt);
}

// Deletes without asking; the question belongs to showDeleteMeetingDialog. Returns true only when
// the action reported success.
QCoro::Task<bool> deleteMeeting(state::MeetingActions& actions,
                                recording::MeetingRecordingService* recorder, QString meetingId,
                                QWidget* context, const l10n::Lt& lt) {
    // Both texts are copied before the wait, so reporting the outcome does not need lt any more.
    const QString succeeded = lt.meetingRoom_meetingDeletedSuccessfully();
    const QString failed = lt.meetingRoom_failedToDeleteMeeting();
    QPointer<QWidget> guard(context);
    // The room closes with its meeting: the outcome shows in the window the user stays in.
    QPointer<QWidget> window(context ? context->window() : nullptr);
    std::unique_ptr<ProgressDialog> progress = progressIn(context);
    const bool deleted = (co_await actions.deleteMeeting(meetingId, recorder)).ok();
    progress.reset();
    if (!deleted) {
        // A failed deletion leaves the room in place, so the message goes there if the widget
        // still exists, and otherwise to the window it was in.
        toast(guard ? guard.data() : window.data(), failed);
        co_return false;
    }
    // Done only after a successful deletion, so a meeting that could not be deleted is not
    // forgotten.
    actions.forgetIfCurrent(meetingId);
    toast(window, succeeded);
    co_return true;
}

// Only builds the sheet. Save finishes the overlay with the field's text, while Cancel and Enter
// finish it without a value; openRenameSheet tells the two apart by that.
ModalOverlay* buildRenameSheet(QWidget* context, const QString& currentTitle) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("renameSheet"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    QPointer<ModalOverlay> guard(overlay);

    auto* panel = new RoundedBox(Token::surface, 16);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(0);
    auto* handle = new RoundedBox(Token::borderStrong, 2, panel);
    handle->setFixedSize(36, 4);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* heading = new QLabel(QStringLiteral("Rename Meeting"), panel);
    setTextRole(heading, Typo::headline3, Token::textPrimary);
    column->addWidget(heading);
    column->addSpacing(12);

    auto* field = new QLineEdit(currentTitle, panel);
    field->setObjectName(QStringLiteral("renameField"));
    // QLineEdit also cuts text it already holds: a current title of 95 characters appears as its
    // first 80, and Save returns those.
    field->setMaxLength(kMaxTitleLength);
    field->setPlaceholderText(QStringLiteral("Enter meeting name"));
    field->setMinimumHeight(44);
    field->setTextMargins(8, 0, 8, 0);
    setTextRole(field, Typo::body1, Token::textPrimary);
    // Enter closes the sheet without saving, like any way out but "Save".
    QObject::connect(field, &QLineEdit::returnPressed, overlay, [guard] {
        if (guard)
            guard->finish();
    });
    column->addWidget(field);
    column->addSpacing(12);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* cancel = new DefaultButton(QStringLiteral("Cancel"), tokensOf().surfaceMuted, panel);
    cancel->setObjectName(QStringLiteral("renameCancel"));
    cancel->setTextColor(tokensOf().textPrimary);
    cancel->setOnTap([guard] {
        if (guard)
            guard->finish();
    });
    auto* save = new DefaultButton(QStringLiteral("Save"), tokensOf().primary, panel);
    save->setObjectName(QStringLiteral("renameSave"));
    save->setTextColor(tokensOf().onPrimary);
    // The field is captured as a bare pointer because it belongs to the sheet; it is read only
    // while guard shows that the overlay still exists.
    save->setOnTap([guard, field] {
        if (guard)
            guard->finish(field->text());
    });
    buttons->addWidget(cancel, 1);
    buttons->addWidget(save, 1);
    column->addLayout(buttons);

    overlay->setCard(panel, kMaxSheetWidth, 0);
    // Set once the panel is in the overlay, so that the user can type without first tapping the
    // field.
    field->setFocus();
    return overlay;
}

QCoro::Task<std::optional<QString>> openRenameSheet(QWidget* context, QString currentTitle) {
    if (!ModalOverlay::hasWindow())
        co_return std::nullopt;
    QPointer<ModalOverlay> overlay = buildRenameSheet(context, currentTitle);
    const QVariant value = co_await ModalOverlay::showAndWait(overlay);
    // Tests the type and not for an empty text, as these differ: saving an emptied field returns
    // "", while leaving the sheet in another way returns no value. An empty title is therefore
    // passed on for the caller to deal with.
    if (value.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<bool> updateMeetingTitle(state::MeetingActions& actions, QWidget* context,
                                     QString meetingId, QString title) {
    QPointer<QWidget> guard(context);
    using RenameResult = state::MeetingActions::RenameResult;
    const RenameResult result = co_await actions.updateMeetingTitleFirestore(meetingId, title);
    // An unchanged title is the one outcome without a toast, as there is nothing to tell. Whether
    // it counts as success is decided by renameSucceeded and not here.
    switch (result) {
    case RenameResult::invalidTitle:
        toast(guard, QStringLiteral("Enter a valid title"));
        break;
    case RenameResult::updated:
        toast(guard, QStringLiteral("제목이 변경되었습니다"));
        break;
    case RenameResult::failed:
        toast(guard, QStringLiteral("제목 변경에 실패했습니다"));
        break;
    case RenameResult::unchanged:
        break;
    }
    co_return state::MeetingActions::renameSucceeded(result);
}

QCoro::Task<void> showRemoveParticipantDialog(state::MeetingActions& actions, QWidget* context,
                                              QString meetingId, QString participantId,
                                              const l10n::Lt& lt) {
    // Read before the first wait for the same reason as in deleteMeeting: the outcome may be due
    // long after the call.
    const QString removed = lt.meetingRoom_removedParticipants();
    const QString failed = lt.meetingRoom_failedToRemoveParticipants();
    QPointer<QWidget> guard(context);
    if (!co_await confirmDeletion(context, lt.meetingRoom_removeParticipantTitle(),
                                  lt.meetingRoom_removeParticipantConfirm(), lt))
        co_return;
    // Uses the guard and not context, since the widget may have gone while the question was open.
    std::unique_ptr<ProgressDialog> progress = progressIn(guard);
    const bool done = (co_await actions.removeParticipant(meetingId, participantId)).ok();
    progress.reset();
    // A failure is reported besides being shown, so it leaves a trace even when there is no window
    // for the toast.
    if (!done)
        core::sentryUtils.report(QStringLiteral("[MeetingUtils]"),
                                 QStringLiteral("Failed to remove participant"));
    toast(guard, done ? removed : failed);
}

} // namespace mavunt::ui
