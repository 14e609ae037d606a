/*
 * Lets the signed-in user change their handle. Each edit of the new ID runs refresh(), which shows
 * or hides the error line and enables the save button; a tap starts save(), which checks the input
 * again, asks whether the handle is free and only then requests the change. The user that comes
 * back is published through the shared observable, and confirming the final dialog closes the
 * page. The observable and the handle service are held by reference and must outlive the screen.
 */
#include "ui/settings/edit_id_screen.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/settings_widgets.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr const char* kArea = "[EditIdScreen]";

// A dialog nobody waits for; it closes through its button.
QCoro::Task<void> alert(QWidget* context, const l10n::Lt& lt, QString title, QString body,
                        DialogAction onConfirm = {}) {
    // The texts and the action are taken by value, so the coroutine keeps its own copies after the
    // caller has moved on. Note the order in the call below: customAlertDialog takes the body
    // before the title.
    AlertDialog extras;
    extras.onPressed1 = std::move(onConfirm);
    co_await customAlertDialog(lt.common_confirm(), context, std::move(body), std::move(title),
                               std::move(extras));
}

} // namespace

TextInputField::TextInputField(const QString& label, const QString& hint, int maxLength,
                               bool readOnly, QWidget* parent)
    : QWidget(parent), m_readOnly(readOnly) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (!label.isEmpty()) {
        auto* title = new QLabel(label, this);
        title->setTextFormat(Qt::PlainText);
        setTextRole(title, Typo::label1, Token::textSecondary);
        column->addWidget(title);
    }
    // The line edit has no frame and a transparent background because paintEvent() draws both
    // behind it; the text margins keep the text clear of that border.
    m_edit = new QLineEdit(this);
    m_edit->setPlaceholderText(hint);
    m_edit->setMaxLength(maxLength);
    m_edit->setReadOnly(readOnly);
    m_edit->setFrame(false);
    m_edit->setTextMargins(14, 12, 14, 12);
    m_edit->setStyleSheet(QStringLiteral("background: transparent;"));
    setTextRole(m_edit, Typo::input, readOnly ? Token::textDisabled : Token::textPrimary);
    column->addWidget(m_edit);
}

void TextInputField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTokens& tokens = tokensOf(this);
    p.setPen(QPen(m_edit->hasFocus() ? tokens.borderFocused : tokens.border, 1));
    p.setBrush(m_readOnly ? tokens.surfaceMuted : tokens.background);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so its straight edges stay
    // crisp and inside the edit's area.
    p.drawRoundedRect(QRectF(m_edit->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

EditIdScreen::EditIdScreen(core::Observable<std::optional<models::JUser>>& me,
                           HandleChange& handles, l10n::Localization* localization, QWidget* parent)
    : QWidget(parent), m_me(me), m_handles(handles), m_localization(localization) {
    const l10n::Lt& lt = l10n::textsOf(m_localization);
    QVBoxLayout* outer =
        buildPageFrame(this, QStringLiteral("editIdScreen"), lt.changeIdScreen_title(), 24).column;
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(12);
    auto* heading = new QLabel(lt.settings_idChange(), body);
    setTextRole(heading, Typo::headline3, Token::textPrimary);
    auto* rule = new QLabel(lt.changeIdScreen_ruleDescription(), body);
    rule->setTextFormat(Qt::PlainText);
    rule->setWordWrap(true);
    setTextRole(rule, Typo::body2, Token::textTertiary);
    column->addWidget(heading);
    column->addWidget(rule);
    column->addSpacing(8);
    // A QLineEdit cuts its text to its maximum length. The read-only field has its own wide limit
    // of 320, while kMaxLength bounds only the new ID.
    m_current = new TextInputField(lt.settings_currentId(), lt.setting_enterId(), 320, true, body);
    m_newId = new TextInputField(lt.setting_newId(), lt.setting_enterId(), kMaxLength, false, body);
    column->addWidget(m_current);
    column->addWidget(m_newId);

    m_error = new QWidget(body);
    auto* errorLine = new QHBoxLayout(m_error);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(6);
    auto* icon =
        new SvgIcon(QStringLiteral("assets/icons/icon-error-20.svg"), QSize(20, 20), m_error);
    icon->setTint(Token::danger);
    auto* errorText = new QLabel(lt.setting_checkId(), m_error);
    setTextRole(errorText, Typo::caption2, Token::danger);
    errorLine->addWidget(icon);
    errorLine->addWidget(errorText, 1);
    column->addWidget(m_error);
    column->addStretch(1);
    outer->addWidget(body, 1);

    m_save = new DefaultButton(lt.common_save(), tokensOf(this).buttonFill, this);
    // The task scope holds the running save, as the tap handler itself cannot wait for it.
    m_save->setOnTap([this] { m_tasks.start(save()); });
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(20, 0, 20, 0);
    bottom->addWidget(m_save);
    outer->addLayout(bottom);

    // Both fields start with the current handle, so the button starts disabled. The signal is
    // connected after the texts are set, and one refresh() then brings the error line and the
    // button in step.
    const QString handle = currentHandle();
    m_current->edit()->setText(handle);
    m_newId->edit()->setText(handle);
    connect(m_newId->edit(), &QLineEdit::textChanged, this, [this] { refresh(); });
    refresh();
}

// Empty when nobody is signed in. It reads the observable on each call, so refresh() and save()
// compare with the handle as it is now.
QString EditIdScreen::currentHandle() const {
    if (!m_me.get())
        return {};
    return m_me.get()->defaultProfile().handle();
}

bool EditIdScreen::isValidId() const {
    return m_handles.isValidHandle(m_newId->edit()->text());
}

// Asks isHidden() and not isVisible(), since the latter is also false for a line that is switched
// on while the page itself is not on screen.
bool EditIdScreen::errorShown() const {
    return !m_error->isHidden();
}

// The error depends on validity alone, the button also on a difference. With the valid handle
// "anna" unchanged, no error shows but saving is off; a valid "anna1" turns it on.
void EditIdScreen::refresh() {
    const bool valid = isValidId();
    m_error->setVisible(!valid);
    m_save->setEnabled(valid && m_newId->edit()->text() != currentHandle());
    update();
}

// Runs from the cheapest check to the change itself: same handle, format, availability, update.
// Each exit after m_busy is set must call done(), or the button stays busy and later saves are
// turned away.
QCoro::Task<void> EditIdScreen::save() {
    if (m_busy)
        co_return;
    const l10n::Lt& lt = l10n::textsOf(m_localization);
    QPointer<EditIdScreen> self(this);
    m_busy = true;
    m_save->setBusy(true);
    // Goes through the QPointer and not through this, so it does nothing once the screen has been
    // deleted.
    const auto done = [self] {
        if (self) {
            self->m_busy = false;
            self->m_save->setBusy(false);
        }
    };
    // Copied before the first wait: the field can be edited while the server is asked, and the
    // handle that was checked must be the one that is sent.
    const QString handle = m_newId->edit()->text();
    if (handle == currentHandle()) {
        done();
        co_return;
    }
    if (!isValidId()) {
        // The dialog runs as a task of its own, here and below, so save() ends and frees the
        // button without waiting for it to be closed.
        m_tasks.start(alert(this, lt, lt.setting_checkId(), lt.setting_checkId()));
        done();
        co_return;
    }
    const core::Result<bool> free = co_await core::guarded(this, m_handles.checkHandle(handle));
    // A check that could not be made says nothing about the ID.
    if (!free) {
        core::logger.debug(QLatin1String(kArea) + QStringLiteral(" The ID check failed"),
                           free.error().toString());
        m_tasks.start(alert(this, lt, lt.settings_changeFailed(), lt.common_tryAgain()));
        done();
        co_return;
    }
    // Two levels of result: above, the call itself failed; here it succeeded and its answer is
    // false, meaning the handle is taken.
    if (!*free) {
        m_tasks.start(alert(this, lt, lt.common_idRegistered(), lt.common_differentId()));
        done();
        co_return;
    }
    const core::Result<models::JUser> user =
        co_await core::guarded(this, m_handles.updateHandle(handle));
    if (user) {
        // Published before the dialog opens, so the rest of the app has the new handle whether or
        // not the user confirms the message.
        m_me.set(*user);
        m_tasks.start(alert(this, lt, lt.settings_changeCompleted(), lt.settings_changedId(),
                            [self](ModalOverlay& dialog) {
                                // With an action of its own the button has to close the dialog
                                // here. That comes first, so it closes even when the screen is
                                // already gone.
                                dialog.finish();
                                if (!self)
                                    return;
                                // Pops only while this screen is still on top; otherwise the pop
                                // would remove some other page.
                                if (PageStack* stack = PageStack::of(self);
                                    stack && stack->top() == self)
                                    stack->pop();
                            }));
    } else {
        core::logger.debug(QLatin1String(kArea) + QStringLiteral(" The ID change failed"));
        m_tasks.start(alert(this, lt, lt.settings_changeFailed(), lt.common_tryAgain()));
    }
    done();
}

} // namespace mavunt::ui
