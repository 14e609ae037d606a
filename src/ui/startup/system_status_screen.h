#pragma once

#include "core/instant.h"
#include "ui/startup/determine_screen.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace mavunt::core {
class TaskScope;
}

namespace mavunt::ui {

class BottomButton;

// Why the app cannot be used now: maintenance, a required update or a ban. It follows the
// navigation's systemStatus; maintenance offers a check whether it has ended, a ban a sign-out.
class SystemStatusScreen : public QWidget {
    Q_OBJECT
public:
    explicit SystemStatusScreen(StartupContext context, QWidget* parent = nullptr);
    ~SystemStatusScreen() override;

    // "2025. 3. 4(TUS) 9H": the parts of the time in the zone it is held in.
    static QString formatTime(const core::Instant& time);

    bool isLoading() const { return m_loading; }
    std::optional<core::Instant> banEndsAt() const { return m_banEndsAt; }
    QString formattedEndsAt() const;

    // The maintenance button's action (also run by tests).
    void onMaintenanceCheck();
    // A maintenance check waits for its answer.
    bool isChecking() const { return m_checking; }

signals:
    // The ban check has ended.
    void loaded();

private:
    void rebuild();
    BottomButton* maintenanceBox(QWidget* box, QVBoxLayout* boxColumn, const l10n::Lt& lt);
    BottomButton* updateBox(QWidget* box, QVBoxLayout* boxColumn, const l10n::Lt& lt);
    BottomButton* banBox(QWidget* box, QVBoxLayout* boxColumn, const l10n::Lt& lt);
    void checkBanned();

    StartupContext m_context;
    bool m_loading = true;
    QString m_statusMessage;
    std::optional<core::Instant> m_banEndsAt;
    bool m_checking = false;
    QVBoxLayout* m_layout;
    QWidget* m_content = nullptr;
    core::TaskScope* m_tasks;
};

} // namespace mavunt::ui
