/*
 * Lets the user ask for a follow-up e-mail of a meeting, with one request at a time. A tap starts
 * genFollowUpEmail, which opens a blocking progress dialog, awaits the request from the context,
 * closes the dialog and reports the outcome in a toast. m_dialog links these steps: while it is
 * open, further taps are ignored. The pointers in the context are kept for the widget's life, so
 * what they point to must last as long.
 */
#include "ui/email/follow_up_email_button.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "ui/theme/theme.h"
#include "ui/widgets/liquid_button_container.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/plain_toast.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kTag{"[FollowUpEmailButton] "};

ModalOverlay* buildProgressDialog(QWidget* context) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::center);
    overlay->setObjectName(QStringLiteral("followUpEmailProgress"));
    // With both ways of closing switched off, the user can't end the dialog, so genFollowUpEmail
    // has to finish it on success and on failure.
    overlay->setDismissOnOutsideTap(false);
    overlay->setBackClosable(false);
    auto* box = new RoundedBox(fixed::kWhite, 16);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(new LoadingWidget(48, box), 0, Qt::AlignCenter);
    // 96 is the 48 spinner with its margin of 24 on both sides.
    overlay->setCard(box, 96, 0);
    return overlay;
}

} // namespace

FollowUpEmailButton::FollowUpEmailButton(FollowUpEmailButtonContext context,
                                         models::JMeeting meeting,
                                         std::function<void()> onSubmitted, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_meeting(std::move(meeting)),
      m_onSubmitted(std::move(onSubmitted)) {
    setObjectName(QStringLiteral("followUpEmailButton"));
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);
    auto* icon = new SvgIcon(QStringLiteral("assets/icons/icon-mail-16.svg"), QSize(16, 16));
    icon->setTint(Token::iconPrimary);
    row->addWidget(icon);
    auto* label = new QLabel(l10n::textsOf(m_context.localization).meetingRoom_followUpEmail());
    setTextRole(label, Typo::label2, Token::textPrimary);
    row->addWidget(label);
    // A tap only starts the coroutine in m_tasks and returns at once; the 36 is replaced by
    // fitHeight further down.
    m_container = new LiquidButtonContainer(
        content, [this] { m_tasks.start(genFollowUpEmail()); }, 36, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_container);
    if (m_context.controlHeight)
        connect(m_context.controlHeight, &core::ObservableBase::changed, this,
                &FollowUpEmailButton::fitHeight);
    // Called once by hand, because the signal reports only later changes.
    fitHeight();
}

void FollowUpEmailButton::fitHeight() {
    // The cast drops the fraction, so 40.8 gives 40.
    const int height = m_context.controlHeight ? int(m_context.controlHeight->get()) : 36;
    m_container->setFixedHeight(height);
}

QString FollowUpEmailButton::participantId() const {
    // Without a uid source this is empty, so the first non-empty id is taken. With ids a, b, c and
    // the user a, the result is b.
    const QString me = m_context.uid ? m_context.uid->get() : QString();
    for (const QString& id : m_meeting.participantIds()) {
        if (id != me)
            return id;
    }
    return {};
}

void FollowUpEmailButton::toast(const QString& text, bool isLong) {
    emit toastShown(text, isLong);
    showPlainToast(this, text, isLong ? ToastLength::Long : ToastLength::Short);
}

QCoro::Task<void> FollowUpEmailButton::genFollowUpEmail() {
    // A request is under way while its dialog is open; a dialog still fading out after its
    // answer does not swallow the next tap.
    if (m_dialog && !m_dialog->isFinished())
        co_return;
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    // Stored before the request starts, so a second tap during the wait meets the check above.
    m_dialog = buildProgressDialog(this);
    // Shown until the answer; it takes no click outside and no Escape meanwhile.
    m_tasks.start(ModalOverlay::showAndWait(m_dialog, this));
    // Starts as a failure, so a context without a request function ends in the failure toast by
    // the same path as a refused request.
    core::Status requested = core::Status::failure(core::errc::kUninitialized,
                                                   QStringLiteral("no follow-up e-mail request"));
    if (m_context.genFollowUpEmail) {
        QCoro::Task<core::Status> request =
            m_context.genFollowUpEmail(m_meeting.id(), participantId());
        requested = co_await core::guarded(this, std::move(request));
    }
    // The pointer is null if the dialog has been destroyed in the meantime. It is finished before
    // the outcome is examined, so both branches show their toast without it.
    if (m_dialog)
        m_dialog->finish();
    if (requested) {
        core::logger.info(kTag + QStringLiteral("Follow-up e-mail requested"));
        toast(lt.meetingRoom_emailSuggestionSubmitted(), true);
        // Optional, and called last: nothing in this branch touches the button's members after it.
        if (m_onSubmitted)
            m_onSubmitted();
    } else {
        core::logger.warning(kTag + QStringLiteral("Follow-up e-mail request failed: ") +
                             requested.error().toString());
        toast(lt.meetingRoom_failedToSubmitEmailSuggestion(), false);
    }
}

} // namespace mavunt::ui
