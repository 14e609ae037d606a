/*
 * Runs an e-mail sign-in in two steps on one widget tree that is built once. A non-empty m_hash is
 * what separates the code step from the address step, and rebuild() derives texts, visibility and
 * colours from m_hash, m_busy, m_remaining and the two fields. requestVerificationCode() fills the
 * hash and starts the countdown; verify() sends the typed code, stores the user, signs in to the
 * cloud and then emits signedIn. Both run as coroutines held by m_tasks and use m_busy to keep out
 * of each other's way. The hash and address that verify() sends are read from the shared
 * registerUp controller, so a successful request has to come first.
 */
#include "ui/signin/sign_in_with_email_screen.h"

#include "core/awaiting.h"
#include "core/email_utils.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "l10n/localization.h"
#include "models/user/user.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kArea{"[SignInWithEmail]"};

// Compiled once, on first use, and shared afterwards. "123456" matches, "12345" and "12a456" do
// not. The result only picks the text colour in rebuild(); verify() sends the field's text as it
// stands.
const QRegularExpression& codePattern() {
    static const QRegularExpression pattern(QStringLiteral("^\\d{6}$"));
    return pattern;
}

// A tappable icon (the fields' clear buttons).
class IconButton : public SvgIcon {
public:
    IconButton(const QString& asset, std::function<void()> onTap, QWidget* parent)
        : SvgIcon(asset, QSize(20, 20), parent), m_onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on release and only while the pointer is still over the icon, so a press can be called
    // off by dragging away before letting go.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

// A bordered one-line field with a clear button at its end.
QWidget* fieldBox(QLineEdit* field, QWidget* clear, QWidget* parent) {
    auto* box = new QWidget(parent);
    // The name ties the style rule to this one box. Without the selector the border would cascade
    // to the field and the clear button inside it.
    box->setObjectName(QStringLiteral("fieldBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    const AppTokens& t = tokensOf();
    box->setStyleSheet(QStringLiteral("#fieldBox { border: 1px solid %1; border-radius: 12px; }")
                           .arg(t.borderStrong.name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(8);
    // The field and the clear button are created without a parent. They become children of the box
    // here and through the row layout, so the box deletes them.
    field->setParent(box);
    field->setFrame(false);
    field->setMinimumHeight(28);
    row->addWidget(field, 1);
    row->addWidget(clear);
    return box;
}

// Typed text is dark while valid and red otherwise. An empty field keeps the dark tone: the
// style sheet's colour also tints the hint, which would show a field not yet typed in as an error.
// The field draws no fill of its own inside its bordered box.
QString typedTextStyle(const QString& text, bool valid) {
    // An empty text gives textPrimary even when valid is false; "abc" in the e-mail field gives
    // danger.
    const Token tone = valid || text.isEmpty() ? Token::textPrimary : Token::danger;
    return QStringLiteral("color: %1; background: transparent;")
        .arg(tokenColor(tokensOf(), tone).name());
}

// Builds an icon and message pair that the caller shows or hides as one widget. Pass label to get
// hold of the text for later changes; the row keeps ownership of it.
QWidget* errorRow(const QString& text, QWidget* parent, QLabel** label = nullptr) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 0, 0, 0);
    layout->setSpacing(4);
    auto* icon = new SvgIcon(QStringLiteral("assets/icons/icon-error-20.svg"), QSize(16, 16), row);
    icon->setTint(Token::danger);
    layout->addWidget(icon);
    auto* text_ = new QLabel(text, row);
    text_->setTextFormat(Qt::PlainText);
    setTextRole(text_, Typo::caption1, Token::danger);
    layout->addWidget(text_, 1);
    if (label)
        *label = text_;
    return row;
}

} // namespace

// The builders run before the signals are connected and before the first rebuild(), because
// rebuild() and resizeEvent() use the child widgets without null checks. A new widget that
// rebuild() touches has to be created before that call.
SignInWithEmailScreen::SignInWithEmailScreen(SignInServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    // With this fallback the throttle, the countdown and focusLater() can use the timer source
    // without checking it.
    if (!m_services.timers)
        m_services.timers = core::TimerSource::system();
    setObjectName(QStringLiteral("signInWithEmailScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setFillRole(this, Token::background);
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    outer->addWidget(buildAppBar(lt));

    auto* content = new QWidget(this);
    content->setMaximumWidth(480);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 24, 20, 20);
    column->setSpacing(12);
    buildFields(column, content, lt);
    buildCodeRows(column, content, lt);
    column->addStretch(1);

    m_main = new DefaultButton(lt.signup_requestCode(), tokensOf().buttonFill, content);
    m_main->setObjectName(QStringLiteral("mainButton"));
    m_main->setTextColor(tokensOf().textInverse);
    m_main->setMinimumHeight(52);
    // One button serves both steps. The step is read at the moment of the tap, so the callback
    // needs no replacing when the hash arrives.
    m_main->setOnTap([this] {
        if (showsCodeStep())
            m_tasks.start(verify());
        else
            m_tasks.start(requestVerificationCode());
    });
    column->addWidget(m_main);

    // The column keeps one width through both steps: the window's, up to its maximum.
    auto* centre = new QHBoxLayout;
    // The 1:100:1 stretch leaves the sides about two percent of the width until the column reaches
    // its maximum of 480. After that the sides split the rest evenly: a 1000 wide window leaves
    // about 260 on each side.
    centre->addStretch(1);
    centre->addWidget(content, 100);
    centre->addStretch(1);
    outer->addLayout(centre, 1);

    buildBusyLayer();

    // rebuild() restyles the fields but does not set their text, so these connections cannot loop
    // back into themselves.
    connect(m_email, &QLineEdit::textChanged, this, &SignInWithEmailScreen::rebuild);
    connect(m_code, &QLineEdit::textChanged, this, &SignInWithEmailScreen::rebuild);
    // Enter takes the same route as the main button of that step, so the guards against repeated
    // runs sit inside the coroutines and not in the button.
    connect(m_email, &QLineEdit::returnPressed, this,
            [this] { m_tasks.start(requestVerificationCode()); });
    connect(m_code, &QLineEdit::returnPressed, this, [this] { m_tasks.start(verify()); });
    focusLater(m_email);
    // The builders leave the headings empty and the rows of both steps unhidden; this first pass
    // brings them in line with the address step.
    rebuild();
}

QWidget* SignInWithEmailScreen::buildAppBar(const l10n::Lt& lt) {
    auto* bar = new QWidget(this);
    bar->setFixedHeight(CustomAppBar::kHeight);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 6, 12, 6);
    auto* back = new CustomBackButton(false, bar);
    // eventFilter() recognises the button by this exact name, so changing one without the other
    // leaves the back button without the stop dialog.
    back->setObjectName(QStringLiteral("signInBack"));
    back->installEventFilter(this);
    barRow->addWidget(back);
    auto* title = new QLabel(lt.signup_signupLogin(), bar);
    title->setAlignment(Qt::AlignCenter);
    setTextRole(title, Typo::headline3, Token::textPrimary);
    barRow->addWidget(title, 1);
    // Takes up room opposite the back button, so that the title is centred in the bar and not just
    // in the space to the right of the button.
    barRow->addSpacing(44);
    return bar;
}

// Creates the widgets of both steps side by side in one column. The step that is not current is
// hidden by rebuild(), so a typed address survives the change to the code step.
void SignInWithEmailScreen::buildFields(QVBoxLayout* column, QWidget* content, const l10n::Lt& lt) {
    m_heading = new QLabel(content);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setWordWrap(true);
    setTextRole(m_heading, Typo::headline2, Token::textPrimary);
    column->addWidget(m_heading);
    m_subheading = new QLabel(content);
    // In the code step this label shows the address as typed. Plain text keeps characters such as
    // "<" from being read as markup.
    m_subheading->setTextFormat(Qt::PlainText);
    m_subheading->setWordWrap(true);
    setTextRole(m_subheading, Typo::body2, Token::textTertiary);
    column->addWidget(m_subheading);
    column->addSpacing(16);

    m_email = new QLineEdit;
    m_email->setObjectName(QStringLiteral("emailField"));
    m_email->setPlaceholderText(lt.signup_enterEmailAddress());
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_emailClear = new IconButton(
        QStringLiteral("assets/icons/icon-close-circle-20.svg"), [this] { m_email->clear(); },
        nullptr);
    m_emailBox = fieldBox(m_email, m_emailClear, content);
    column->addWidget(m_emailBox);
    m_emailError = errorRow(lt.signup_notValidEmailAddress(), content);
    column->addWidget(m_emailError);

    m_code = new QLineEdit;
    m_code->setObjectName(QStringLiteral("codeField"));
    m_code->setPlaceholderText(lt.signup_enterCode());
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    m_codeClear = new IconButton(
        QStringLiteral("assets/icons/icon-close-circle-20.svg"), [this] { m_code->clear(); },
        nullptr);
    m_codeBox = fieldBox(m_code, m_codeClear, content);
    column->addWidget(m_codeBox);
}

// The countdown under the code, and the resend link and button.
void SignInWithEmailScreen::buildCodeRows(QVBoxLayout* column, QWidget* content,
                                          const l10n::Lt& lt) {
    m_countdownRow = new QWidget(content);
    auto* countdownLayout = new QHBoxLayout(m_countdownRow);
    countdownLayout->setContentsMargins(4, 0, 0, 0);
    countdownLayout->setSpacing(4);
    m_clock = new SvgIcon(QStringLiteral("assets/icons/icon-clock-20.svg"), QSize(16, 16),
                          m_countdownRow);
    countdownLayout->addWidget(m_clock);
    m_countdown = new QLabel(m_countdownRow);
    m_countdown->setObjectName(QStringLiteral("countdown"));
    m_countdown->setWordWrap(true);
    countdownLayout->addWidget(m_countdown, 1);
    column->addWidget(m_countdownRow);

    m_resendArea = new QWidget(content);
    auto* resendRow = new QHBoxLayout(m_resendArea);
    resendRow->setContentsMargins(0, 8, 0, 0);
    // The "#" target leads nowhere; it only makes the label emit linkActivated. The text is
    // escaped because the label is rich text and a translation may hold "&" or "<".
    auto* notReceived = new QLabel(
        QStringLiteral("<a href=\"#\" style=\"color: %1;\">%2</a>")
            .arg(tokensOf().textTertiary.name(), lt.signup_notReceiveCode().toHtmlEscaped()),
        m_resendArea);
    notReceived->setTextFormat(Qt::RichText);
    setTextRole(notReceived, Typo::caption1, Token::textTertiary);
    // The lambda keeps a reference to the texts, not a copy, so the text object has to outlive
    // this label.
    connect(notReceived, &QLabel::linkActivated, this, [&texts = lt] { showVerifyDialog(texts); });
    resendRow->addWidget(notReceived);
    resendRow->addStretch(1);
    m_resend = new SmallButton(lt.signup_resend(), false, m_resendArea);
    m_resend->setObjectName(QStringLiteral("resendButton"));
    // While the button still counts down to the resend, a tap does nothing. rebuild() opens it
    // through setActive() once enough seconds have passed.
    m_resend->setOnTap([this] {
        if (m_resend->isActive())
            m_tasks.start(requestVerificationCode());
    });
    resendRow->addWidget(m_resend);
    column->addWidget(m_resendArea);
}

// The layer belongs to no layout, since it has to lie over the others. Its size is therefore set
// by hand in rebuild() and in resizeEvent().
void SignInWithEmailScreen::buildBusyLayer() {
    m_busyLayer = new QWidget(this);
    m_busyLayer->setAttribute(Qt::WA_StyledBackground);
    m_busyLayer->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 40);"));
    auto* busyColumn = new QVBoxLayout(m_busyLayer);
    busyColumn->addWidget(new LoadingWidget(48, m_busyLayer), 0, Qt::AlignCenter);
    m_busyLayer->hide();
}

// The countdown callback holds a plain pointer to this screen, so the handles are dropped before
// any member is destroyed.
SignInWithEmailScreen::~SignInWithEmailScreen() {
    m_timer.reset();
    m_focusTimer.reset();
}

bool SignInWithEmailScreen::isValidEmail() const {
    return core::emailUtils::isValidEmail(m_email->text());
}

// The one place where state becomes visible. Change the fields first and call this afterwards; it
// can be repeated freely because it sets each property from the current state and keeps none of
// its own.
void SignInWithEmailScreen::rebuild() {
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    const bool codeStep = showsCodeStep();
    m_heading->setText(codeStep ? lt.signup_mailCode() : lt.signup_enterEmail());
    m_subheading->setText(codeStep ? m_email->text() : lt.signup_emailCode());
    m_emailBox->setVisible(!codeStep);
    m_email->setReadOnly(codeStep || m_busy);
    m_email->setStyleSheet(typedTextStyle(m_email->text(), isValidEmail()));
    m_emailClear->setVisible(!m_email->text().isEmpty());
    // The error row waits for the first character, so a fresh empty field is not marked as wrong.
    m_emailError->setVisible(!codeStep && !m_email->text().isEmpty() && !isValidEmail());

    m_codeBox->setVisible(codeStep);
    m_code->setReadOnly(m_busy);
    m_code->setStyleSheet(
        typedTextStyle(m_code->text(), codePattern().match(m_code->text()).hasMatch()));
    m_codeClear->setVisible(!m_email->text().isEmpty());
    m_countdownRow->setVisible(codeStep);
    // Minutes and seconds are padded to two digits: 150 gives 02:30 and 125 gives 02:05. At zero
    // the row asks for a new code instead. The value is also zero before the first request, but
    // the row is hidden then.
    if (m_remaining > 0) {
        m_countdown->setText(QStringLiteral("%1:%2")
                                 .arg(m_remaining / 60, 2, 10, QLatin1Char('0'))
                                 .arg(m_remaining % 60, 2, 10, QLatin1Char('0')));
        setTextRole(m_countdown, Typo::body2, Token::textSecondary);
        m_clock->setTint(Token::iconSecondary);
    } else {
        m_countdown->setText(lt.signup_enterNewCode());
        setTextRole(m_countdown, Typo::body2, Token::danger);
        m_clock->setTint(Token::danger);
    }
    m_resendArea->setVisible(codeStep);
    // Resending opens 30 seconds into the countdown of 150, that is when 120 or fewer remain. At
    // 150 the button shows 150 - 120 = 30 seconds left, at 121 it shows 1, and at 120 it opens.
    const bool resendOpen = kCountdownSeconds - m_remaining >= kResendAfterSeconds;
    m_resend->setActive(resendOpen);
    m_resend->setText(resendOpen ? lt.signup_resend()
                                 : lt.signup_secondsLeft(
                                       m_remaining - (kCountdownSeconds - kResendAfterSeconds)));
    m_resend->update();
    m_main->setText(codeStep ? lt.signup_verify() : lt.signup_requestCode());
    m_main->setBusy(m_busy);
    m_main->setEnabled(!m_busy);
    m_busyLayer->setGeometry(rect());
    m_busyLayer->setVisible(m_busy);
    if (m_busy)
        m_busyLayer->raise();
}

// Coroutines that set this to true have to set it back on each path out, early returns included.
// Otherwise the layer stays over the screen, and later requests and verifications return at once.
void SignInWithEmailScreen::setBusy(bool busy) {
    m_busy = busy;
    rebuild();
}

// The callback guards the field with a QPointer and does not capture the screen. Assigning the
// handle replaces a focus change still pending, so the latest call wins.
void SignInWithEmailScreen::focusLater(QLineEdit* field) {
    QPointer<QLineEdit> target(field);
    m_focusTimer = m_services.timers->after(std::chrono::milliseconds(kFocusDelayMs), [target] {
        if (target)
            target->setFocus();
    });
}

// Stopping first drops the tick of an earlier code, so a resend does not leave two timers counting
// down together. The full time is set after that, and the closing rebuild() shows it.
void SignInWithEmailScreen::startTimer() {
    stopTimer();
    m_remaining = kCountdownSeconds;
    m_timer = m_services.timers->every(std::chrono::seconds(1), [this] { tick(); });
    rebuild();
}

// Going from 1 to 0 redraws the expired state and ends the timer in the same tick. The last
// stopTimer() covers a tick that arrives with the count already at zero.
void SignInWithEmailScreen::tick() {
    if (m_remaining > 0) {
        --m_remaining;
        rebuild();
        if (m_remaining == 0)
            stopTimer();
        return;
    }
    stopTimer();
}

void SignInWithEmailScreen::stopTimer() {
    // Called from inside the timer's own tick too: dropping the handle there is allowed.
    m_timer.reset();
    // Also takes the focus from the field in use, so typing ends when the code runs out.
    // startTimer() passes through here as well, which is why requestVerificationCode() asks for
    // the focus after it.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    rebuild();
}

// The strings and the callback are taken by value: callers start this as a task and return while
// the dialog is open, so references to their temporaries would dangle.
QCoro::Task<void> SignInWithEmailScreen::showAlert(QString title, QString body, QString button,
                                                   std::function<void()> onPressed) {
    AlertDialog extras;
    if (onPressed) {
        // The dialog is finished before the callback runs, because the callback may leave the
        // screen or start a new request.
        extras.onPressed1 = [onPressed](ModalOverlay& dialog) {
            dialog.finish();
            onPressed();
        };
    }
    QPointer<SignInWithEmailScreen> self(this);
    co_await customAlertDialog(std::move(button), this, std::move(body), std::move(title),
                               std::move(extras));
    (void)self;
}

// Handles the first request and each resend. A call refused by the throttle or made while busy
// ends without a message, which absorbs double taps and an Enter together with a tap.
QCoro::Task<void> SignInWithEmailScreen::requestVerificationCode() {
    if (!m_throttle.tryRun(QStringLiteral("requestEmailVerificationCode"),
                           m_services.timers->nowMs(), kRequestThrottleMs))
        co_return;
    if (m_busy)
        co_return;
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    if (!isValidEmail()) {
        // Started as a task of its own and not awaited, so this coroutine ends now and does not
        // stay suspended behind an open dialog.
        m_tasks.start(showAlert(lt.signup_notValidEmailAddress(), lt.signup_dialogEmailCheck(),
                                lt.common_confirm()));
        co_return;
    }
    setBusy(true);
    // Copied before the first wait, so both requests and the registration data use one and the
    // same address.
    const QString email = m_email->text();
    state::AccountService* account = m_services.account;
    StartSignInWithEmailResponse response =
        co_await core::guarded(this, account->startSignInWithEmail(m_cancelWithdrawal, email));
    // The server refuses because a withdrawal is pending for the account. With the user's consent
    // the request is sent again with the flag set. The flag stays set on this screen, so a later
    // resend goes out with it at once and the question is not repeated.
    if (!response.success() && response.cancelwithdrawal()) {
        if (!m_cancelWithdrawal) {
            const bool agreed = co_await core::guarded(this, askCancelWithdrawal());
            if (agreed)
                m_cancelWithdrawal = true;
        }
        // Declining is the user's own choice, so it ends quietly and leaves the address step as it
        // was.
        if (!m_cancelWithdrawal) {
            setBusy(false);
            co_return;
        }
        response = co_await core::guarded(this, account->startSignInWithEmail(true, email));
        if (!response.success()) {
            customToast(this, lt.common_retry());
            setBusy(false);
            co_return;
        }
    }
    if (response.success()) {
        // verify() reads the address and hash from the controller, while m_hash only switches the
        // screen to the code step. It is set before startTimer() so that the rebuild there already
        // shows the code field. A failed resend skips this block and keeps the earlier hash and
        // countdown usable.
        m_services.registerUp->email.set(email);
        m_services.registerUp->hash.set(QString::fromStdString(response.hash()));
        m_hash = QString::fromStdString(response.hash());
        m_code->clear();
        startTimer();
        focusLater(m_code);
    } else {
        customToast(this, lt.common_tryAgain());
    }
    setBusy(false);
}

// Only the second button finishes with true. A dialog finished without a value yields an empty
// QVariant, which reads as false, so any such close counts as a refusal.
QCoro::Task<bool> SignInWithEmailScreen::askCancelWithdrawal() {
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    AlertDialog extras;
    extras.buttonText2 = lt.common_confirm();
    extras.onPressed1 = [](ModalOverlay& dialog) { dialog.finish(); };
    extras.onPressed2 = [](ModalOverlay& dialog) { dialog.finish(true); };
    const QVariant answer =
        co_await customAlertDialog(lt.common_cancel(), this, lt.signup_cancelWithdrawalBody(),
                                   lt.signup_cancelWithdrawalTitle(), std::move(extras));
    co_return answer.toBool();
}

QCoro::Task<void> SignInWithEmailScreen::verify() {
    QPointer<SignInWithEmailScreen> self(this);
    if (m_busy)
        co_return;
    setBusy(true);
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    // A count of zero means the code has expired, so nothing is sent. The alert's button asks for
    // a new code, which works only because the busy flag is lowered right after the alert starts:
    // requestVerificationCode() returns at once while it is set.
    if (m_remaining == 0) {
        m_tasks.start(showAlert(lt.common_invalidFormat(), lt.signup_notReceiveCode(),
                                lt.signup_requestCode(), [self] {
                                    if (self)
                                        self->m_tasks.start(self->requestVerificationCode());
                                }));
        setBusy(false);
        co_return;
    }
    state::RegisterUpController* controller = m_services.registerUp;
    const VerifySignInWithEmailResponse response =
        co_await core::guarded(this, m_services.account->verifySignInWithEmail(
                                         controller->email.get(), controller->hash.get(),
                                         controller->isMarketingAgreed.get(), m_code->text()));
    // An error code, a missing success flag and a user without an id are treated alike. The typed
    // code and the running countdown stay, so the user can correct the entry and try again.
    if (response.error() == EE_VERIFICATION_NOT_FOUND || !response.success() ||
        response.user().id().empty()) {
        m_tasks.start(
            showAlert(lt.common_invalidFormat(), lt.common_tryAgain(), lt.common_confirm()));
        setBusy(false);
        co_return;
    }
    // Both a token and a status other than banned are needed to go on. Otherwise control falls
    // through to the blocked alert at the end.
    if (!response.customtoken().empty() && response.user().status() != EUS_BANNED) {
        // Raised before the waits, so a request to leave during the sign-in is not met with the
        // stop dialog. Both failure paths below lower it again, because the user then stays on the
        // screen.
        m_leaveAllowed = true;
        const core::Result<models::JUser> stored =
            co_await core::guarded(this, m_services.account->storeSignedInUser(response.user()));
        if (!stored) {
            core::sentryUtils.report(kArea, QStringLiteral("Failed to store the signed-in user"),
                                     stored.error().toString());
            m_leaveAllowed = false;
            customToast(this, lt.common_tryAgain());
            setBusy(false);
            co_return;
        }
        rebuild();
        const core::Status cloudSignedIn = co_await core::guarded(
            this, m_services.cloudSignIn(QString::fromStdString(response.customtoken())));
        if (!cloudSignedIn) {
            core::sentryUtils.report(kArea, QStringLiteral("Failed to sign in to the cloud"),
                                     cloudSignedIn.error().toString());
            m_leaveAllowed = false;
            customToast(this, lt.common_tryAgain());
            setBusy(false);
            co_return;
        }
        setBusy(false);
        // Comes last, after the busy state is cleared, since a receiver may close the screen in
        // response.
        emit signedIn(stored->id());
        co_return;
    }
    m_tasks.start(showAlert(lt.signup_blockedUser(), lt.signup_blockedUserDetail(),
                            lt.common_confirm(), [self] {
                                if (self)
                                    self->popToFirst();
                            }));
    setBusy(false);
}

// Leaving is allowed first, so showStopDialog() does not ask again on the way out. The signal goes
// out even without a navigation service.
void SignInWithEmailScreen::popToFirst() {
    m_leaveAllowed = true;
    if (m_services.navigation)
        m_services.navigation->popToFirst();
    emit leftToFirst();
}

// When leaving is already allowed this returns true at once and navigates nowhere. Otherwise true
// comes back only after the user confirmed and popToFirst() has run.
QCoro::Task<bool> SignInWithEmailScreen::showStopDialog() {
    QPointer<SignInWithEmailScreen> self(this);
    if (m_leaveAllowed)
        co_return true;
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    AlertDialog extras;
    extras.buttonText2 = lt.common_confirm();
    // Both buttons share one throttle and one key, so a quick second tap on either is ignored for
    // 300 ms. The callbacks own the throttle and timer source jointly and do not need the screen
    // itself.
    std::shared_ptr<Throttle> throttle = std::make_shared<Throttle>();
    std::shared_ptr<core::TimerSource> timers = m_services.timers;
    const auto throttled = [throttle, timers] {
        return throttle->tryRun(QStringLiteral("CloseDialogInSmsVerification"), timers->nowMs(),
                                kCloseDialogThrottleMs);
    };
    extras.onPressed1 = [throttled](ModalOverlay& dialog) {
        if (throttled())
            dialog.finish(false);
    };
    extras.onPressed2 = [throttled](ModalOverlay& dialog) {
        if (throttled())
            dialog.finish(true);
    };
    const QVariant answer =
        co_await customAlertDialog(lt.common_cancel(), this, lt.settings_cancelSignupBody(),
                                   lt.feedScreen_stopDraftTitle(), std::move(extras));
    // This wait is not tied to the screen, so the pointer is checked before any member is used. A
    // dialog closed without an answer counts as staying.
    if (!self || !answer.toBool())
        co_return false;
    // Clears the shared registration data before leaving, so an abandoned attempt does not carry
    // over into the next one.
    m_services.registerUp->reset();
    popToFirst();
    co_return true;
}

void SignInWithEmailScreen::runStopDialog() {
    m_tasks.start(showStopDialog());
}

bool SignInWithEmailScreen::eventFilter(QObject* watched, QEvent* event) {
    // Returning true ends the event here, so the back button's own release handling does not run
    // alongside the stop dialog.
    if (watched->objectName() == QLatin1String("signInBack") &&
        event->type() == QEvent::MouseButtonRelease) {
        runStopDialog();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SignInWithEmailScreen::keyPressEvent(QKeyEvent* event) {
    // Escape is not handed on to the base class, which would ignore it and let it travel up to the
    // parent widgets.
    if (event->key() == Qt::Key_Escape) {
        runStopDialog();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SignInWithEmailScreen::resizeEvent(QResizeEvent* event) {
    m_busyLayer->setGeometry(rect());
    QWidget::resizeEvent(event);
}

} // namespace mavunt::ui
