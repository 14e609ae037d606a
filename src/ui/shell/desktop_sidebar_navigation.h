#pragma once

#include "ui/avatar/profile_image_widget.h"
#include "ui/shell/desktop_shell_context.h"
#include "ui/widgets/tap_area.h"

#include <QPointer>
#include <QWidget>

namespace mavunt::ui {

// One 72 x 72 item of the sidebar: an icon (or the avatar) over its label; selected, a muted fill
// and a brand bar on its left.
class SidebarItem : public TapArea {
    Q_OBJECT
public:
    static constexpr int kSide = 72;

    SidebarItem(QString iconPath, QString label, std::function<void()> onTap,
                QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setLabel(QString label);
    const QString& label() const { return m_label; }
    // Draws this widget where the icon stands (the avatar).
    void setIconWidget(QWidget* widget);
    QWidget* iconWidget() const { return m_iconWidget; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QRect iconBox() const;

    QString m_iconPath;
    QString m_label;
    QWidget* m_iconWidget = nullptr;
    bool m_selected = false;
};

// The 72-pixel column at the left of the main screen: meetings, profile and, at the foot,
// settings. A tap only writes the tab index; the sidebar and the main screen follow it.
class DesktopSidebarNavigation : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 72;

    explicit DesktopSidebarNavigation(DesktopShellContext& context, QWidget* parent = nullptr);

    SidebarItem* meetingsItem() const { return m_meetings; }
    // An empty box (without a signed-in user) or the item with the avatar.
    QWidget* profileItem() const { return m_profileSlot; }
    SidebarItem* settingsItem() const { return m_settings; }
    ProfileImageWidget* avatar() const { return m_avatar; }

private:
    void onTap(int index);
    void refresh();
    void rebuildProfileItem();
    void retranslate();

    DesktopShellContext& m_context;
    SidebarItem* m_meetings;
    QWidget* m_profileSlot;
    QPointer<SidebarItem> m_profileItem;
    QPointer<ProfileImageWidget> m_avatar;
    SidebarItem* m_settings;
};

} // namespace mavunt::ui
