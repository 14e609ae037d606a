/*
 * Fills the two panes of the profile tab from the shared shell context. The left one follows the
 * signed-in user and replaces its page when the user's id changes; the right one follows the tab's
 * current view and rebuilds its header and content at each change. Neither pane calls the other:
 * navigation goes through the tab's view observable, which the back arrow sets to the profile. The
 * screens come from the context's factories, so these must be filled before a panel is built.
 */
#include "ui/shell/desktop_profile_panels.h"

#include "l10n/localization.h"
#include "ui/shell/pane_parts.h"
#include "ui/theme/theme.h"
#include "ui/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// Used both as the header's title and as the text of the view's page; unlike the other titles it
// does not come from the localization.
constexpr QLatin1StringView kBlockedUsers{"Blocked Users"};

// The header's back arrow: a 20-pixel icon in a 32 x 32 touch area.
class BackArrow : public SvgIcon {
public:
    BackArrow(std::function<void()> onTap, QWidget* parent)
        : SvgIcon(QStringLiteral("assets/icons/icon-arrow-back-20.svg"), QSize(32, 32), parent),
          m_onTap(std::move(onTap)) {
        setTint(Token::textPrimary);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("profileBackButton"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Centres the icon in the touch area: (32 - 20) / 2 = 6 pixels on each side.
        painter.drawPixmap(6, 6,
                           renderSvgIcon(assetPath(), QSize(20, 20), tokensOf(this).textPrimary,
                                         devicePixelRatioF()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

DesktopProfileListPanel::DesktopProfileListPanel(DesktopShellContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    makePaneColumn(this, QStringLiteral("desktopProfileListPanel"), kWidth);
    m_context.me->subscribe(this, [this](const auto&) { rebuild(); });
    rebuild();
}

void DesktopProfileListPanel::rebuild() {
    const auto& me = m_context.me->get();
    const QString key = me ? me->id() + QStringLiteral("-desktop") : QString();
    // A change that keeps the id, such as a new name, keeps the page too. The m_content test
    // matters on the first call without a user: the key is empty and equals the initial m_pageKey,
    // yet the label still has to be built.
    if (m_content && key == m_pageKey)
        return;
    delete m_content.data();
    m_pageKey = key;
    if (!me) {
        auto* empty = new QLabel(QStringLiteral("No user data"), this);
        empty->setAlignment(Qt::AlignCenter);
        setTextRole(empty, Typo::body1, Token::textSecondary);
        m_content = empty;
    } else {
        m_content = m_context.screens.userFeed(me->id(), this);
    }
    layout()->addWidget(m_content);
}

DesktopProfileViewPanel::DesktopProfileViewPanel(DesktopShellContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("desktopProfileViewPanel"));
    setFillRole(this, Token::background);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_context.profileTab->currentView.subscribe(this, [this](ProfileViewType) { rebuild(); });
    // The texts are read while the widgets are built, so a new language rebuilds the whole pane,
    // its content screen included.
    if (m_context.localization)
        connect(m_context.localization, &l10n::Localization::textsChanged, this,
                &DesktopProfileViewPanel::rebuild);
    rebuild();
}

QString DesktopProfileViewPanel::viewTitle(ProfileViewType view) const {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    switch (view) {
    case ProfileViewType::profile:
        // The profile view gets no header from rebuild, so it needs no title.
        return {};
    case ProfileViewType::settings:
        return lt.common_settings();
    case ProfileViewType::blockedUsers:
        return kBlockedUsers;
    case ProfileViewType::profileEdit:
        return lt.profile_editProfile();
    }
    return {};
}

void DesktopProfileViewPanel::rebuild() {
    // Both go before either is added again, which keeps the header above the content in the
    // column. The QPointer resets on deletion, so header() is null while the profile view shows.
    delete m_header.data();
    delete m_content.data();
    const ProfileViewType view = m_context.profileTab->currentView.get();
    // The cast relies on the constructor having installed a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (view != ProfileViewType::profile) {
        m_header = buildHeader(viewTitle(view));
        column->addWidget(m_header);
    }
    m_content = buildContent(view);
    column->addWidget(m_content, 1);
}

QWidget* DesktopProfileViewPanel::buildHeader(const QString& title) {
    QHBoxLayout* row = nullptr;
    QWidget* header = makePaneHeader(this, &row, 16, 16);
    header->setObjectName(QStringLiteral("profileViewHeader"));
    setFillRole(header, Token::background);
    row->setSpacing(8);
    row->addWidget(new BackArrow([this] { m_context.profileTab->backToProfile(); }, header));
    auto* label = new QLabel(title, header);
    setTextRole(label, Typo::headline3, Token::textPrimary);
    row->addWidget(label, 1);
    return header;
}

QWidget* DesktopProfileViewPanel::buildContent(ProfileViewType view) {
    switch (view) {
    case ProfileViewType::settings:
        return m_context.screens.settings(this);
    case ProfileViewType::blockedUsers: {
        auto* label = new QLabel(kBlockedUsers, this);
        label->setAlignment(Qt::AlignCenter);
        setTextRole(label, Typo::body1, Token::textSecondary);
        return label;
    }
    case ProfileViewType::profileEdit:
        return m_context.screens.profileEdit(this);
    case ProfileViewType::profile:
        break;
    }
    // The profile view gets an empty widget and not null, so rebuild can add the content without a
    // test.
    return new QWidget(this);
}

} // namespace mavunt::ui
