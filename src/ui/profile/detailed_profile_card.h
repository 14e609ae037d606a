#pragma once

#include "core/task_scope.h"
#include "models/user/user.h"
#include "ui/profile/profile_context.h"
#include "ui/widgets/link_utils.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class CoverImageWidget;
class DefaultButton;
class ProfileImageWidget;

// The card at the top of a profile page: cover, avatar, name and handle, company and position,
// e-mail, public phone number and description, and one action: "Edit Profile" on one's own card,
// the follow button on anybody else's. The card never replaces its user after a follow: the
// changed row reaches it through its page.
class DetailedProfileCardV2 : public QWidget {
    Q_OBJECT
public:
    DetailedProfileCardV2(ProfileContext context, models::JUser jUser, bool showActions,
                          QWidget* parent = nullptr);

    const models::JUser& jUser() const { return m_user; }
    void setUser(models::JUser user);
    bool isBusy() const { return m_busy; }
    bool isOwnCard() const;

    // The texts shown (null when the card leaves them out), for tests and the picture run.
    QLabel* nameLabel() const { return m_name; }
    QLabel* noInformationLabel() const { return m_noInformation; }
    QLabel* companyLabel() const { return m_company; }
    QLabel* emailLabel() const { return m_email; }
    QLabel* phoneLabel() const { return m_phone; }
    QLabel* descriptionLabel() const { return m_description; }
    DefaultButton* editButton() const { return m_edit; }
    DefaultButton* followButton() const { return m_follow; }
    ProfileImageWidget* avatar() const { return m_avatar; }

    // A link of a linkified field was tapped; only the checked forms open.
    bool openLink(const QString& href) const;
    void openEditProfile();
    QCoro::Task<void> onFollowPressed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    QVBoxLayout* buildTexts(const models::JProfile& profile, const l10n::Lt& lt);
    void buildActions(QVBoxLayout* column, const l10n::Lt& lt);
    void buildAvatar(const models::JProfile& profile);
    QLabel* linkLabel(const QString& text, QWidget* parent);
    void placeAvatar();

    ProfileContext m_context;
    models::JUser m_user;
    bool m_showActions;
    bool m_busy = false;
    LinkUtils m_links;
    core::TaskScope m_tasks;
    QWidget* m_body = nullptr;
    CoverImageWidget* m_cover = nullptr;
    ProfileImageWidget* m_avatar = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_noInformation = nullptr;
    QLabel* m_company = nullptr;
    QLabel* m_email = nullptr;
    QLabel* m_phone = nullptr;
    QLabel* m_description = nullptr;
    DefaultButton* m_edit = nullptr;
    DefaultButton* m_follow = nullptr;
};

} // namespace mavunt::ui
