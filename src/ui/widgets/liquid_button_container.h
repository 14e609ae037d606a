#pragma once

#include <QWidget>

#include <functional>

class QPainter;

namespace mavunt::ui {

// A pill of translucent glass around a toolbar control; tappable when given a tap action.
class LiquidButtonContainer : public QWidget {
    Q_OBJECT
public:
    explicit LiquidButtonContainer(QWidget* child, std::function<void()> onTap = {},
                                   int height = 36, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* m_child;
    std::function<void()> m_onTap;
};

// The translucent fill that stands in for frosted glass: the tint inside a faint white rim.
void paintGlass(QPainter& p, const QRectF& box, qreal radius, const QColor& tint);

} // namespace mavunt::ui
