#pragma once

#include "core/task_scope.h"
#include "ui/signin/sign_in_services.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class ModalOverlay;
class PaintedButton;
class SignInWithEmailScreen;

// The terms sheet's content: three required terms (the two legal pages open in the browser) and
// the optional marketing consent, which reaches the sign-up controller only through "Agree All &
// Continue".
class TermsSheet : public QWidget {
    Q_OBJECT
public:
    TermsSheet(SignInServices services, bool korean, QWidget* parent = nullptr);

    bool marketingAgreed() const { return m_marketing; }
    void toggleMarketing();
    // Opens a legal page ("terms_of_use", "privacy_policy"); nothing when it cannot be opened.
    void openLegalPage(const QString& path);
    // Copies the consent into the controller; the sheet then closes with yes.
    void accept();
    PaintedButton* continueButton() const { return m_continue; }
    QWidget* marketingRow() const { return m_marketingRow; }

signals:
    void accepted();

private:
    SignInServices m_services;
    bool m_korean;
    bool m_marketing = false;
    QWidget* m_marketingRow = nullptr;
    QWidget* m_checkbox = nullptr;
    PaintedButton* m_continue = nullptr;
};

// The first screen of a signed-out user: the product's name and promise and "Getting Started",
// which opens the terms sheet and then the sign-in method sheet (the e-mail code only).
class SignInScreen : public QWidget {
    Q_OBJECT
public:
    // The picture under the product's lines.
    static constexpr const char* kOnboardingPicture = "assets/images/onboarding-temp.png";

    explicit SignInScreen(SignInServices services, QWidget* parent = nullptr);

    PaintedButton* startButton() const { return m_start; }

    // True when the terms were accepted (after the method sheet has closed again), false when the
    // terms sheet was closed without accepting.
    QCoro::Task<bool> openTermsBottomSheet();
    // The open sheets and page, for tests and the screenshot run.
    ModalOverlay* termsOverlay() const { return m_termsOverlay; }
    ModalOverlay* methodOverlay() const { return m_methodOverlay; }
    SignInWithEmailScreen* emailScreen() const { return m_emailScreen; }
    // The e-mail page over the method sheet ("Start with Email").
    void openEmailScreen();

signals:
    // Signed in with a stored user: go on to the profile set-up or the main screen.
    void signedIn(const QString& uid);

private:
    QCoro::Task<void> openSignInMethodSheet();
    void closeAll();

    SignInServices m_services;
    PaintedButton* m_start;
    QPointer<ModalOverlay> m_termsOverlay;
    QPointer<ModalOverlay> m_methodOverlay;
    QPointer<ModalOverlay> m_emailOverlay;
    QPointer<SignInWithEmailScreen> m_emailScreen;
    core::TaskScope m_tasks;
};

// The terms sheet over the window of context (for the screenshot run and tests).
ModalOverlay* buildTermsSheet(QWidget* context, SignInServices services, bool korean);
// The sign-in method sheet in the texts of lt; onEmail runs on "Start with Email".
ModalOverlay* buildSignInMethodSheet(QWidget* context, const l10n::Lt& lt,
                                     std::function<void()> onEmail);

} // namespace mavunt::ui
