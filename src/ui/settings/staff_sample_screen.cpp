/*
 * Shows a fixed list of mail permissions and a button that runs a sign-in through the given
 * provider. A result can arrive in two ways: as the value onClickGoogle() waits for, or through
 * the provider's signals, which the constructor connects before it makes the silent attempt.
 * Either way can set m_currentUser, and both end in setSigningIn(false), which frees the button
 * for another attempt.
 */
#include "ui/settings/staff_sample_screen.h"

#include "core/awaiting.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "ui/settings/settings_widgets.h"
#include "ui/widgets/bottom_button.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace mavunt::ui {

using core::logger;

GoogleSignInEmailAuthoritySample::GoogleSignInEmailAuthoritySample(
    std::unique_ptr<IdentityProvider> provider, QWidget* parent)
    : QWidget(parent), m_provider(std::move(provider)) {
    QVBoxLayout* outer = buildPageFrame(this, QStringLiteral("staffSampleScreen"),
                                        QStringLiteral("Google Email Permissions"), 24)
                             .column;
    auto* card = new RoundedCard(Token::surfaceMuted, this);
    auto* lines = new QVBoxLayout(card);
    lines->setContentsMargins(16, 16, 16, 16);
    lines->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("Requested Gmail Scopes:"), card);
    setTextRole(title, Typo::title2, Token::textPrimary);
    lines->addWidget(title);
    for (const char* scope : {"• Basic email address", "• Read emails", "• Send emails",
                              "• Compose emails", "• Manage email signatures"}) {
        auto* line = new QLabel(QString::fromUtf8(scope), card);
        setTextRole(line, Typo::body2, Token::textSecondary);
        lines->addWidget(line);
    }
    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 16, 20, 0);
    body->addWidget(card);
    outer->addLayout(body);
    outer->addStretch(1);
    m_button = new BottomButton(QStringLiteral("Sign In with Google"), QStringLiteral("L"), this);
    m_button->setOnTap([this] { m_tasks.start(onClickGoogle()); });
    outer->addWidget(m_button, 0, Qt::AlignHCenter);

    // Without a provider nothing is connected, and a tap on the button returns at once from
    // onClickGoogle().
    if (m_provider) {
        connect(m_provider.get(), &IdentityProvider::signedIn, this, [this](const QString& who) {
            m_currentUser = who;
            logger.debug(QStringLiteral("[GoogleSignIn] Signed in"));
            setSigningIn(false);
        });
        connect(m_provider.get(), &IdentityProvider::signedOut, this, [this] {
            m_currentUser.clear();
            logger.debug(QStringLiteral("[GoogleSignIn] Signed out"));
            setSigningIn(false);
        });
        connect(m_provider.get(), &IdentityProvider::authenticationError, this,
                [this](const QString& error) {
                    logger.error(QStringLiteral("Google Sign-In authentication error: ") + error);
                    customToast(this, QStringLiteral("Authentication failed. Please try again."));
                    setSigningIn(false);
                });
        // Comes last: a signal raised during this call needs the connections above, and their
        // handlers use m_button.
        m_provider->attemptLightweightAuthentication();
    }
}

// Keeps the flag and the button in step. onClickGoogle() reads the flag itself, so a direct call
// during a sign-in is held back too, not just a tap.
void GoogleSignInEmailAuthoritySample::setSigningIn(bool on) {
    m_isSigningIn = on;
    m_button->setBusy(on);
    m_button->setEnabled(!on);
}

QCoro::Task<void> GoogleSignInEmailAuthoritySample::onClickGoogle() {
    if (m_isSigningIn || !m_provider)
        co_return;
    setSigningIn(true);
    const core::Result<QString> account = co_await core::guarded(this, m_provider->authenticate());
    if (account) {
        m_currentUser = *account;
    } else if (account.error().code == core::errc::kCancelled) {
        // Cancelling is the user's own choice, so it is logged without a toast.
        logger.debug(QStringLiteral("[GoogleSignIn] Cancelled by the user"));
    } else {
        logger.error(QStringLiteral("Google Sign-In error: ") + account.error().toString());
        customToast(this, QStringLiteral("Sign-in failed. Please try again."));
    }
    // Reached after success, cancellation and failure alike; without it the button would stay busy
    // and disabled.
    setSigningIn(false);
}

} // namespace mavunt::ui
