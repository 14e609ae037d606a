#pragma once

#include "ui/widgets/painted_button.h"

#include <QColor>
#include <QVariantAnimation>

#include <optional>

namespace mavunt::ui {

// The wide action button at the foot of a screen, in the named sizes "L", "ML", "M", "MS", "SS"
// (any other name: 109 x 44), scaled to the window width.
class BottomButton : public PaintedButton {
    Q_OBJECT
public:
    BottomButton(const QString& text, QString sizeName, QWidget* parent = nullptr);

    // Fill while enabled; none: the buttonFill token.
    void setFill(std::optional<QColor> fill);
    void setTextColor(std::optional<QColor> color);

    // The unscaled size of a size name, and that size for a screen width.
    static QSize baseSize(const QString& sizeName);
    static QSize scaledSize(const QString& sizeName, double screenWidth);

    // What the button draws now, for tests and painting.
    QColor currentFill() const;
    QColor currentBorder() const;
    QColor currentTextColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateSize();

    QString m_sizeName;
    std::optional<QColor> m_fill;
    std::optional<QColor> m_textColor;
    QVariantAnimation m_fillAnimation;
    QObject* m_watchedWindow = nullptr;
};

} // namespace mavunt::ui
