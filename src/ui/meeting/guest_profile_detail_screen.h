#pragma once

#include "core/result.h"
#include "core/task_scope.h"
#include "models/meeting/guest_profile.h"
#include "models/meeting/meeting.h"
#include "models/user/user.h"
#include "ui/widgets/link_utils.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace mavunt::l10n {
class Localization;
}

namespace mavunt::ui {

class NetworkImageCache;

// What the participant page uses, built by the composition root. The profile card and the user's
// page are seams the profile screens fill; until then a reduced card stands in and the card does
// not open a page.
struct GuestProfileContext {
    // The users of the ids (stored copies when fresh, else fetched); a failure is logged.
    std::function<QCoro::Task<core::Result<QList<models::JUser>>>(QStringList userIds)> findUsers;
    // The meeting open in the program, whose user profiles match an address to a user.
    std::function<std::optional<models::JMeeting>()> currentMeeting;
    // The matched user's card (without its actions); unset: reducedProfileCard.
    std::function<QWidget*(const models::JUser& user, QWidget* parent)> profileCard;
    // The user's page the card opens; unset: the card opens nothing.
    std::function<QWidget*(const QString& userId, QWidget* parent)> userFeed;
    // Shows a page over the screen; unset: pushed on the screen's page stack.
    std::function<void(QWidget* page)> showPage;
    // Hands mail and web links to the desktop; unset: QDesktopServices.
    LinkUtils::Opener openUrl;
    // The navigation's bottom padding below the content.
    int bottomPadding = 0;
    // Where the reduced card's avatar comes from; none: addresses are not fetched.
    NetworkImageCache* images = nullptr;
    // The language of the page's texts and date; none: the built-in English texts.
    l10n::Localization* localization = nullptr;
};

// Which guest section the page shows for the guest profile it holds and whether a user matched.
enum class GuestSection { none, reduced, full };
GuestSection guestSectionFor(const models::JGuestProfile& shown, bool userMatched);

// A card with the user's avatar, name and handle: the card until the profile screens give theirs.
QWidget* reducedProfileCard(const models::JUser& user, NetworkImageCache* images, QWidget* parent);

// The mail link of one valid address; none for anything else (the page copies it instead), so
// that an address cannot add a subject, a body or further recipients.
std::optional<QUrl> mailLinkFor(const QString& address);

// What is known about one participant: the matched user's card and the guest profile's details.
// Read-only: a row copies its value, the e-mail row writes a mail, the LinkedIn row opens the
// profile.
class GuestProfileDetailScreen : public QWidget {
    Q_OBJECT
public:
    GuestProfileDetailScreen(GuestProfileContext context, QString userId,
                             std::optional<models::JGuestProfile> guestProfile, QString email,
                             QString linkedinId, QWidget* parent = nullptr);

    const models::JGuestProfile& shownProfile() const { return m_guest; }
    // The e-mail and LinkedIn id the page was opened with (or took from the guest profile).
    const QString& email() const { return m_email; }
    const QString& linkedinId() const { return m_linkedinId; }
    const std::optional<models::JUser>& matchedUser() const { return m_user; }
    GuestSection section() const { return guestSectionFor(m_guest, m_user.has_value()); }
    // Ends when the user matching has ended (tests).
    core::TaskScope& tasks() { return m_tasks; }

    void copyToClipboard(const QString& value);
    void openEmail(const QString& address);
    void openLinkedIn(const QString& id);

signals:
    // The user matching ended, with or without a user.
    void userMatchFinished();

private:
    QCoro::Task<void> fetchUser();
    QCoro::Task<std::optional<models::JUser>> firstUser(QString userId, QString what);
    void render();
    void addFullSection(QVBoxLayout* column);
    void addReducedSection(QVBoxLayout* column);

    GuestProfileContext m_ctx;
    QString m_userId;
    QString m_email;
    QString m_linkedinId;
    models::JGuestProfile m_guest;
    std::optional<models::JUser> m_user;
    QWidget* m_content = nullptr;
    LinkUtils m_links;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
