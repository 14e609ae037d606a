#pragma once

#include <QColor>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace mavunt::ui {

// A circular progress arc; phase in [0, 1) turns it.
void paintSpinner(QPainter& painter, const QRectF& box, const QColor& color, qreal stroke,
                  qreal phase);

// Turns a spinner while it runs; owners start it only while they show one.
class SpinnerClock : public QObject {
    Q_OBJECT
public:
    explicit SpinnerClock(QWidget* target);
    void setRunning(bool running);
    qreal phase() const { return m_phase; }

private:
    QWidget* m_target;
    QTimer m_timer;
    qreal m_phase = 0.0;
};

// A square of the given side showing the looping loading animation.
class LoadingWidget : public QWidget {
    Q_OBJECT
public:
    explicit LoadingWidget(int side, QWidget* parent = nullptr);
    // A fixed colour instead of the brand token (the white spinner on filled buttons).
    void setColor(QColor color) { m_color = std::move(color); }
    void setStroke(qreal stroke) { m_stroke = stroke; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    SpinnerClock m_clock;
    std::optional<QColor> m_color;
    qreal m_stroke;
};

} // namespace mavunt::ui
