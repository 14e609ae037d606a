/*
 * Builds the account deletion page and runs the withdrawal it leads to. Tapping a reason calls
 * selectReason, which records the text and enables the submit button, while the app bar's skip
 * button starts the same onSubmit without needing a reason. onSubmit first waits for a
 * confirmation dialog and then for the account's withdraw call; m_busy spans both waits, so the
 * two buttons cannot start overlapping runs. A failure ends in a toast with the page still usable,
 * and on success the page does no navigation of its own.
 */
#include "ui/settings/withdraw_screen.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/settings_widgets.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// One reason: a tap anywhere on the row selects it; the radio button only shows the choice.
class ReasonRow : public QWidget {
public:
    ReasonRow(const QString& text, QRadioButton* radio, std::function<void()> onTap,
              QWidget* parent)
        : QWidget(parent), m_onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(16, 12, 16, 12);
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        setTextRole(label, Typo::body1, Token::textPrimary);
        line->addWidget(label, 1);
        // The radio is created without a parent, so this hands its ownership to the row.
        radio->setParent(this);
        // Mouse events pass through to the row, so a tap on the circle also reaches
        // mouseReleaseEvent and the radio cannot toggle itself out of step with the recorded
        // reason.
        radio->setAttribute(Qt::WA_TransparentForMouseEvents);
        radio->setFocusPolicy(Qt::NoFocus);
        line->addWidget(radio);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Releasing outside the row selects nothing, so the user can back out of a tap by dragging
        // away.
        if (rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

// The list is built afresh on each call. Its order must stay the same as that of m_radios, because
// selectReason pairs the two by index.
QStringList WithdrawScreen::reasons() const {
    const l10n::Lt& lt = l10n::textsOf(m_localization);
    return {lt.delete_serviceIssues(), lt.delete_rudeUser(),   lt.delete_rarelyUsed(),
            lt.delete_newAccount(),    lt.delete_notHelpful(), lt.delete_other()};
}

WithdrawScreen::WithdrawScreen(AccountWithdrawal& account, l10n::Localization* localization,
                               QWidget* parent)
    : QWidget(parent), m_account(account), m_localization(localization) {
    const l10n::Lt& lt = l10n::textsOf(m_localization);
    const PageFrame frame =
        buildPageFrame(this, QStringLiteral("withdrawScreen"), lt.settings_deleteAccount(), 24);
    QVBoxLayout* outer = frame.column;
    CustomAppBar* appBar = frame.appBar;
    auto* skip = new QPushButton(lt.common_skip(), appBar);
    skip->setObjectName(QStringLiteral("skipButton"));
    skip->setFlat(true);
    skip->setCursor(Qt::PointingHandCursor);
    setTextRole(skip, Typo::label1, Token::textBrand);
    connect(skip, &QPushButton::clicked, this, [this] { m_tasks.start(onSubmit()); });
    appBar->setTrailing(skip);

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(8);
    auto* heading = new QLabel(lt.delete_sureToskip(), body);
    heading->setWordWrap(true);
    setTextRole(heading, Typo::headline3, Token::textPrimary);
    auto* sub = new QLabel(lt.delete_decideToLeave(), body);
    sub->setWordWrap(true);
    setTextRole(sub, Typo::body2, Token::textTertiary);
    column->addWidget(heading);
    column->addWidget(sub);
    column->addSpacing(12);
    auto* box = new RoundedCard(std::nullopt, body);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    for (const QString& reason : reasons()) {
        auto* radio = new QRadioButton;
        // Each radio sits in a row of its own, so Qt's exclusivity among siblings could not link
        // them; selectReason alone decides which one is checked.
        radio->setAutoExclusive(false);
        m_radios.append(radio);
        auto* row = new ReasonRow(
            reason, radio, [this, reason] { selectReason(reason); }, box);
        // The radio was appended just above, so size minus one is its index: the six rows are
        // named withdrawReason0 to withdrawReason5.
        row->setObjectName(QStringLiteral("withdrawReason%1").arg(m_radios.size() - 1));
        rows->addWidget(row);
    }
    column->addWidget(box);
    column->addStretch(1);
    outer->addWidget(body, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 0);
    buttons->setSpacing(8);
    auto* cancel = new DefaultButton(lt.common_cancel(), fixed::kWhite, this);
    cancel->setObjectName(QStringLiteral("withdrawCancel"));
    cancel->setBorderColor(fixed::kInk);
    cancel->setTextColor(fixed::kBlack);
    cancel->setOnTap([this] {
        // Pops only while this page is on top; otherwise the tap would remove some other page from
        // the stack.
        if (PageStack* stack = PageStack::of(this); stack && stack->top() == this)
            stack->pop();
    });
    m_submit = new DefaultButton(lt.common_submit(), tokensOf(this).buttonFill, this);
    m_submit->setObjectName(QStringLiteral("withdrawSubmit"));
    m_submit->setEnabled(false);
    m_submit->setOnTap([this] { m_tasks.start(onSubmit()); });
    buttons->addWidget(cancel, 1);
    buttons->addWidget(m_submit, 1);
    outer->addLayout(buttons);
}

// Finds the radio by comparing texts: passing the third reason checks m_radios[2] and unchecks the
// other five. An empty reason disables submit again.
void WithdrawScreen::selectReason(const QString& reason) {
    m_reason = reason;
    const QStringList all = reasons();
    for (qsizetype i = 0; i < m_radios.size(); ++i)
        m_radios[i]->setChecked(all.value(i) == reason);
    m_submit->setEnabled(!m_reason.isEmpty());
}

QCoro::Task<void> WithdrawScreen::onSubmit() {
    if (m_busy)
        co_return;
    const l10n::Lt& lt = l10n::textsOf(m_localization);
    // Set before the first co_await, so a second tap on skip or submit returns at the check above
    // while the dialog is still open.
    m_busy = true;
    const QList<StyledRun> runs{StyledRun{lt.delete_deleteBody(), std::nullopt, 0, false}};
    const QVariant answer = co_await core::guarded(
        this, customRichTextAlertDialog(
                  runs, lt.common_confirm(), lt.common_cancel(), this,
                  [](ModalOverlay& dialog) { dialog.finish(true); },
                  [](ModalOverlay& dialog) { dialog.finish(); }, lt.delete_readBefore()));
    // Confirm finishes the dialog with true. An empty QVariant converts to false, so an answer
    // without a value counts as a refusal and frees the page for another try.
    if (!answer.toBool()) {
        m_busy = false;
        co_return;
    }
    m_submit->setBusy(true);
    const core::Status withdrawn = co_await core::guarded(this, m_account.withdraw());
    // Both busy marks are cleared before the result is examined, so a failed withdrawal can be
    // submitted again.
    m_busy = false;
    m_submit->setBusy(false);
    if (!withdrawn) {
        core::logger.warning(QStringLiteral("[WithdrawScreen] The withdrawal failed"),
                             withdrawn.error().toString());
        customToast(this, lt.common_tryAgain());
    }
}

} // namespace mavunt::ui
