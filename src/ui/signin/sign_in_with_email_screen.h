#pragma once

#include "core/task_scope.h"
#include "ui/signin/sign_in_services.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class DefaultButton;
class LoadingWidget;
class SmallButton;
class SvgIcon;

// Sign-in or sign-up with a one-time code sent to an e-mail address: the e-mail step asks for
// the address and requests a code, the code step verifies it. A verified user is stored before the
// cloud sign-in, so whoever follows the sign-in finds the row. Leaving before that asks first.
class SignInWithEmailScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 150;
    static constexpr int kResendAfterSeconds = 30;
    static constexpr qint64 kRequestThrottleMs = 500;
    static constexpr qint64 kCloseDialogThrottleMs = 300;
    static constexpr int kFocusDelayMs = 300;

    explicit SignInWithEmailScreen(SignInServices services, QWidget* parent = nullptr);
    ~SignInWithEmailScreen() override;

    QCoro::Task<void> requestVerificationCode();
    QCoro::Task<void> verify();
    // Asks before leaving unless leaving is allowed; true when the screen may go.
    QCoro::Task<bool> showStopDialog();

    bool isBusy() const { return m_busy; }
    bool showsCodeStep() const { return !m_hash.isEmpty(); }
    bool leaveAllowed() const { return m_leaveAllowed; }
    bool cancelsWithdrawal() const { return m_cancelWithdrawal; }
    int remainingSeconds() const { return m_remaining; }
    bool isValidEmail() const;

    QLineEdit* emailField() const { return m_email; }
    QLineEdit* codeField() const { return m_code; }
    DefaultButton* mainButton() const { return m_main; }
    SmallButton* resendButton() const { return m_resend; }
    QLabel* countdownLabel() const { return m_countdown; }

    // A full page: it takes the whole window it is shown in.
    QSize sizeHint() const override { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }
    bool hasHeightForWidth() const override { return false; }

signals:
    // The user is stored and signed in to the cloud; whoever shows the screen routes on.
    void signedIn(const QString& uid);
    // The user left (stop dialog confirmed, or turned away as blocked).
    void leftToFirst();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildAppBar(const l10n::Lt& lt);
    void buildFields(QVBoxLayout* column, QWidget* content, const l10n::Lt& lt);
    void buildCodeRows(QVBoxLayout* column, QWidget* content, const l10n::Lt& lt);
    void buildBusyLayer();
    QCoro::Task<bool> askCancelWithdrawal();
    void startTimer();
    void stopTimer();
    void tick();
    void rebuild();
    void setBusy(bool busy);
    void focusLater(QLineEdit* field);
    void popToFirst();
    QCoro::Task<void> showAlert(QString title, QString body, QString button,
                                std::function<void()> onPressed = {});
    void runStopDialog();

    SignInServices m_services;
    QString m_hash;
    bool m_busy = false;
    bool m_leaveAllowed = false;
    bool m_cancelWithdrawal = false;
    int m_remaining = 0;
    std::unique_ptr<core::TimerSource::Handle> m_timer;
    std::unique_ptr<core::TimerSource::Handle> m_focusTimer;
    Throttle m_throttle;

    QLabel* m_heading;
    QLabel* m_subheading;
    QWidget* m_emailBox;
    QLineEdit* m_email;
    QWidget* m_emailClear;
    QWidget* m_emailError;
    QWidget* m_codeBox;
    QLineEdit* m_code;
    QWidget* m_codeClear;
    QWidget* m_countdownRow;
    SvgIcon* m_clock;
    QLabel* m_countdown;
    QWidget* m_resendArea;
    SmallButton* m_resend;
    DefaultButton* m_main;
    QWidget* m_busyLayer;
    // Declared last: cancels the work it holds before the widgets above go.
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
