#pragma once

#include "core/task_scope.h"
#include "core/timer_source.h"
#include "models/user/user.h"
#include "ui/profile/profile_context.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace mavunt::ui {

class DefaultButton;

// One blocked profile: avatar and name, and a button that unblocks it or blocks it again. The
// row changes state only when the server took the change.
class BlockedProfileItem : public QWidget {
    Q_OBJECT
public:
    BlockedProfileItem(CommunityContext context, models::JProfile profile,
                       QWidget* parent = nullptr);

    const models::JProfile& profile() const { return m_profile; }
    bool isBlocked() const { return m_blocked; }
    bool isBusy() const { return m_busy; }
    DefaultButton* button() const { return m_button; }

    QCoro::Task<void> onUnblockProfile();
    QCoro::Task<void> onBlockProfile();

private:
    QCoro::Task<void> toggle(bool block);
    void refreshButton();

    CommunityContext m_context;
    models::JProfile m_profile;
    bool m_blocked = true;
    bool m_busy = false;
    DefaultButton* m_button = nullptr;
    core::TaskScope m_tasks;
};

// The profiles the user has blocked, as the server lists them once per opening.
class BlockedProfileListScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 300;
    static constexpr const char* kNoResultsPicture = "assets/images/img-no-person-results.png";

    explicit BlockedProfileListScreen(CommunityContext context, QWidget* parent = nullptr);

    bool isLoading() const { return m_loading; }
    const std::optional<QList<models::JProfile>>& profiles() const { return m_profiles; }
    QList<BlockedProfileItem*> items() const;
    QLabel* titleLabel() const { return m_title; }
    QWidget* emptyPicture() const { return m_picture; }

private:
    QCoro::Task<void> getBlockedProfiles();
    void rebuild();

    CommunityContext m_context;
    std::optional<QList<models::JProfile>> m_profiles;
    bool m_loading = true;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_picture = nullptr;
    std::unique_ptr<core::TimerSource::Handle> m_settle;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
