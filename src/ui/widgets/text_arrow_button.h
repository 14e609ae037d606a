#pragma once

#include "ui/theme/theme.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace mavunt::ui {

class ToggleSwitch;

// A tappable settings row: the text on the left, an optional trailing control and the arrow.
class TextArrowButton : public QWidget {
    Q_OBJECT
public:
    TextArrowButton(const QString& text, std::function<void()> onTap, bool compact, bool arrow,
                    QWidget* trailing = nullptr, QWidget* parent = nullptr);
    // Another text style than body1 at weight 600.
    void setTextStyle(Typo typo, Token tone, int weight = 0);
    QLabel* label() const { return m_label; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
    QLabel* m_label;
};

// A settings row with a switch; the switch shows the value the owner passes, a toggle reports the
// wanted value.
class TextSwtichButton : public QWidget {
    Q_OBJECT
public:
    TextSwtichButton(const QString& text, bool value, std::function<void(bool)> onChanged,
                     QWidget* parent = nullptr);
    void setValue(bool value);
    ToggleSwitch* toggle() const { return m_switch; }

private:
    ToggleSwitch* m_switch;
};

} // namespace mavunt::ui
