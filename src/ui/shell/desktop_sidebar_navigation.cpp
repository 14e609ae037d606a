/*
 * Paints the sidebar's items and keeps the marked one in step with the tab index shared through
 * the context. onTap() writes the index and marks nothing itself; the subscription made in the
 * constructor runs refresh(), which reads the index back and marks the items, so a change made
 * elsewhere shows the same way. The numbers 0 for meetings, 1 for profile and 2 for settings stand
 * both in the tap callbacks and in refresh(), and must agree. The profile item comes and goes with
 * the user, while its fixed slot holds its place in the column.
 */
#include "ui/shell/desktop_sidebar_navigation.h"

#include "l10n/localization.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/shell/pane_parts.h"
#include "ui/theme/theme.h"
#include "ui/widgets/svg_icon.h"

#include <QPainter>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr int kIconSide = 32;
constexpr int kLabelGap = 4;
// The settings label stays Korean in every language.
QString settingsLabel() {
    return QStringLiteral("설정");
}

// caption2 with a line height of 1.1.
int labelHeight(const QFont& font) {
    // Rounded up so that the text is not cut: a 12-pixel font gives 13.2, so 14. The font must be
    // sized in pixels, since pixelSize() is -1 for one sized in points.
    return int(std::ceil(font.pixelSize() * 1.1));
}

} // namespace

QRect SidebarItem::iconBox() const {
    // Icon and label centred together as one column.
    const int top = (kSide - kIconSide - kLabelGap - labelHeight(typoOf(this).caption2.font())) / 2;
    // With a label 14 high the top is (72 - 32 - 4 - 14) / 2 = 11 and the left edge is 20.
    return {(kSide - kIconSide) / 2, top, kIconSide, kIconSide};
}

SidebarItem::SidebarItem(QString iconPath, QString label, std::function<void()> onTap,
                         QWidget* parent)
    : TapArea(std::move(onTap), parent), m_iconPath(std::move(iconPath)),
      m_label(std::move(label)) {
    setFixedSize(kSide, kSide);
}

void SidebarItem::setSelected(bool selected) {
    m_selected = selected;
    update();
}

void SidebarItem::setLabel(QString label) {
    m_label = std::move(label);
    update();
}

void SidebarItem::setIconWidget(QWidget* widget) {
    m_iconWidget = widget;
    widget->setParent(this);
    // The child lies over part of the tap area; without this it would take the clicks meant for
    // the item.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QRect icon = iconBox();
    widget->move(icon.x() + (icon.width() - widget->width()) / 2,
                 icon.y() + (icon.height() - widget->height()) / 2);
    update();
}

void SidebarItem::paintEvent(QPaintEvent*) {
    const AppTokens& t = tokensOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_selected) {
        paintSelectedRow(painter, rect(), t);
    }
    const QFont font = typoOf(this).caption2.font();
    const QFontMetrics metrics(font);
    const QRect icon = iconBox();
    if (!m_iconWidget) {
        painter.drawPixmap(icon.topLeft(), renderSvgIcon(m_iconPath, icon.size(),
                                                         m_selected ? t.iconBrand : t.iconSecondary,
                                                         devicePixelRatioF()));
    }
    painter.setFont(font);
    painter.setPen(m_selected ? t.textBrand : t.textTertiary);
    // QRect::bottom() is the last row inside the box, hence the 1: an icon at 11 ends at 42, and
    // the label starts at 47.
    const QRect labelBox(0, icon.bottom() + 1 + kLabelGap, width(), labelHeight(font));
    painter.drawText(labelBox, Qt::AlignHCenter | Qt::AlignVCenter,
                     metrics.elidedText(m_label, Qt::ElideRight, width() - 4));
}

DesktopSidebarNavigation::DesktopSidebarNavigation(DesktopShellContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("desktopSidebarNavigation"));
    setFixedWidth(kWidth);
    setFillRole(this, Token::background);
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_meetings = new SidebarItem(
        QStringLiteral("assets/icons/ic-meeting-filled-32.svg"), lt.bottomNavigation_meeting(),
        [this] { onTap(0); }, this);
    m_meetings->setObjectName(QStringLiteral("sidebarMeetings"));
    column->addWidget(m_meetings);
    m_profileSlot = new QWidget(this);
    m_profileSlot->setObjectName(QStringLiteral("sidebarProfile"));
    m_profileSlot->setFixedSize(SidebarItem::kSide, SidebarItem::kSide);
    column->addWidget(m_profileSlot);
    column->addStretch(1);
    m_settings = new SidebarItem(
        QStringLiteral("assets/icons/icon-setting-24.svg"), settingsLabel(), [this] { onTap(2); },
        this);
    m_settings->setObjectName(QStringLiteral("sidebarSettings"));
    column->addWidget(m_settings);

    m_context.desktopTabIndex->subscribe(this, [this](int) { refresh(); });
    m_context.me->subscribe(this, [this](const auto&) { rebuildProfileItem(); });
    if (m_context.localization)
        connect(m_context.localization, &l10n::Localization::textsChanged, this,
                &DesktopSidebarNavigation::retranslate);
    // Comes last because it ends in refresh(), which uses m_meetings and m_settings without a null
    // check; this also marks the starting tab.
    rebuildProfileItem();
}

void DesktopSidebarNavigation::onTap(int index) {
    m_context.desktopTabIndex->set(index);
}

void DesktopSidebarNavigation::refresh() {
    const int index = m_context.desktopTabIndex->get();
    m_meetings->setSelected(index == 0);
    m_settings->setSelected(index == 2);
    // Without a user both guarded pointers are null and just the two fixed items are marked.
    if (m_profileItem) {
        const bool selected = index == 1;
        m_profileItem->setSelected(selected);
        if (m_avatar) {
            m_avatar->setBorder(1, selected ? tokensOf(this).primary : fixed::kAvatarBorder);
            m_avatar->setOpacity(selected ? 1.0 : 0.7);
        }
    }
}

void DesktopSidebarNavigation::rebuildProfileItem() {
    const auto& me = m_context.me->get();
    const QString key = me ? ProfileImageWidget::keyFor(me->defaultProfile()) : QString();
    // The same picture key keeps the present widgets, so an update of the user that leaves the
    // image alone does not build the avatar again.
    if (me && m_avatar && m_avatar->key() == key) {
        refresh();
        return;
    }
    // The avatar is a child of the item and goes with it; both QPointers then read null, which is
    // the state left behind when there is no user.
    delete m_profileItem.data();
    if (me) {
        m_profileItem = new SidebarItem(
            QString(), l10n::textsOf(m_context.localization).bottomNavigation_profile(),
            [this] { onTap(1); }, m_profileSlot);
        m_avatar = new ProfileImageWidget(me->defaultProfile(), 32, m_context.images);
        m_profileItem->setIconWidget(m_avatar);
        // A child added to a parent already on screen stays hidden until it is shown.
        m_profileItem->show();
    }
    refresh();
}

// The settings item is left out because its label does not depend on the language.
void DesktopSidebarNavigation::retranslate() {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    m_meetings->setLabel(lt.bottomNavigation_meeting());
    if (m_profileItem)
        m_profileItem->setLabel(lt.bottomNavigation_profile());
}

} // namespace mavunt::ui
