#pragma once

#include "core/task_scope.h"
#include "ui/settings/settings_services.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace mavunt::ui {

class BottomButton;

// A staff-only trial of a sign-in with mail permissions: the permissions it would ask for and a
// sign-in button. It changes no data; its results are toasts.
class GoogleSignInEmailAuthoritySample : public QWidget {
    Q_OBJECT
public:
    explicit GoogleSignInEmailAuthoritySample(std::unique_ptr<IdentityProvider> provider,
                                              QWidget* parent = nullptr);

    QCoro::Task<void> onClickGoogle();
    bool isSigningIn() const { return m_isSigningIn; }
    BottomButton* signInButton() const { return m_button; }
    const QString& currentUser() const { return m_currentUser; }

private:
    void setSigningIn(bool on);

    std::unique_ptr<IdentityProvider> m_provider;
    core::TaskScope m_tasks;
    BottomButton* m_button;
    QString m_currentUser;
    bool m_isSigningIn = false;
};

} // namespace mavunt::ui
