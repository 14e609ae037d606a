#pragma once

#include "core/observable.h"
#include "core/task_scope.h"
#include "models/user/user.h"
#include "ui/profile/profile_context.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace mavunt::state {
class UserRowSubscription;
}

namespace mavunt::ui {

class DetailedProfileCardV2;

// Loads one user for a profile page and keeps it current: the stored copy at once, then the
// server's, then every change of the stored row. Owned by its page; deleting it ends its calls
// and its subscription.
class UserFeedController : public QObject {
    Q_OBJECT
public:
    UserFeedController(ProfileContext context, const QString& userId, QObject* parent = nullptr);
    ~UserFeedController() override;

    core::Observable<QString> userId;
    core::Observable<bool> isLoading{true};
    core::Observable<QString> errorText;
    core::Observable<std::optional<models::JUser>> user;
    core::Observable<bool> isBlocked{false};

    bool isMe() const;
    // The load, then the blocked check (not awaited).
    QCoro::Task<void> onRefresh();
    QCoro::Task<void> fetchUser();
    QCoro::Task<void> checkBlocked();
    // Follows the stored row of the loaded user; nothing without one, or once following.
    void addUserListener();
    // The row subscription; null until the load has the user.
    QObject* subscription() const;

private:
    ProfileContext m_context;
    std::unique_ptr<state::UserRowSubscription> m_subscription;
    core::TaskScope m_tasks;
};

// One user's profile page: the card and below it the "Scan to join" block with the QR code of
// the user's short profile link; on one's own page a settings button at the top right.
class UserFeedScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kQrSize = 250;

    UserFeedScreen(ProfileContext context, const QString& userId, QWidget* parent = nullptr);

    UserFeedController* controller() const { return m_controller; }
    DetailedProfileCardV2* card() const { return m_card; }
    QWidget* settingsButton() const { return m_settings; }
    // The QR block (null while loading or without a user) and its link.
    QWidget* qrBlock() const { return m_qrBlock; }
    QString qrLink() const;
    QLabel* notFoundLabel() const { return m_notFound; }
    void openSettings();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildCard();
    void rebuildBody();
    void refreshSettingsButton();

    ProfileContext m_context;
    UserFeedController* m_controller;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_column = nullptr;
    DetailedProfileCardV2* m_card = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_qrBlock = nullptr;
    QLabel* m_notFound = nullptr;
    QWidget* m_settings = nullptr;
};

} // namespace mavunt::ui
