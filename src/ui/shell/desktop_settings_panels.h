#pragma once

#include "ui/shell/desktop_shell_context.h"

#include <QWidget>

namespace mavunt::ui {

// The settings list: the header "설정" and its one row, "일반 설정", always selected.
class DesktopSettingsListPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    enum class SettingsMenuItem { general };

    explicit DesktopSettingsListPanel(QWidget* parent = nullptr);
    SettingsMenuItem selected() const { return m_selected; }

private:
    SettingsMenuItem m_selected = SettingsMenuItem::general;
};

// The settings screen on the background colour.
class DesktopSettingsViewPanel : public QWidget {
    Q_OBJECT
public:
    explicit DesktopSettingsViewPanel(DesktopShellContext& context, QWidget* parent = nullptr);
};

} // namespace mavunt::ui
