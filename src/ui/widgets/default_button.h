#pragma once

#include "ui/theme/typo_theme.h"
#include "ui/widgets/painted_button.h"

#include <QColor>

#include <optional>

namespace mavunt::ui {

// The general filled button with a border; inactive (busy or disabled) it shows a grey fill
// without border.
class DefaultButton : public PaintedButton {
    Q_OBJECT
public:
    DefaultButton(const QString& text, QColor fill, QWidget* parent = nullptr);

    void setBorderColor(QColor color);
    void setFill(QColor fill) {
        m_fill = std::move(fill);
        update();
    }
    void setInsets(int vertical, int horizontal);
    void setMinimumButtonWidth(int width);
    void setTextStyle(std::optional<TypoStyle> style);
    void setTextColor(std::optional<QColor> color);
    // An SVG icon before the text, tinted like the text.
    void setLeadingIcon(QString assetPath);

    bool isInactive() const { return isBusy() || !isEnabled(); }
    QColor currentFill() const;
    // Transparent when inactive.
    QColor currentBorder() const;
    QColor currentTextColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont textFont() const;

    QColor m_fill;
    QColor m_border;
    int m_vertical = 16;
    int m_horizontal = 16;
    int m_minWidth = 0;
    std::optional<TypoStyle> m_style;
    std::optional<QColor> m_textColor;
    QString m_icon;
};

// A small outlined button sized to its text. Without the active flag it looks the same but
// ignores taps.
class SmallButton : public PaintedButton {
    Q_OBJECT
public:
    SmallButton(const QString& text, bool active, QWidget* parent = nullptr);
    void setActive(bool active) { m_active = active; }
    bool isActive() const { return m_active; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool acceptsTap() const override { return m_active; }

private:
    bool m_active;
};

} // namespace mavunt::ui
