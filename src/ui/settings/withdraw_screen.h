#pragma once

#include "core/task_scope.h"
#include "ui/settings/settings_services.h"

#include <QCoroTask>
#include <QWidget>

class QRadioButton;

namespace mavunt::ui {

class DefaultButton;

// Deletes the account: an optional reason, a warning to confirm, then the withdrawal, which
// signs the user out.
class WithdrawScreen : public QWidget {
    Q_OBJECT
public:
    WithdrawScreen(AccountWithdrawal& account, l10n::Localization* localization,
                   QWidget* parent = nullptr);

    // The reasons' texts in display order.
    QStringList reasons() const;
    const QString& selectedReason() const { return m_reason; }
    void selectReason(const QString& reason);
    QCoro::Task<void> onSubmit();
    DefaultButton* submitButton() const { return m_submit; }

private:
    AccountWithdrawal& m_account;
    l10n::Localization* m_localization;
    core::TaskScope m_tasks;
    QString m_reason;
    QList<QRadioButton*> m_radios;
    DefaultButton* m_submit;
    bool m_busy = false;
};

} // namespace mavunt::ui
