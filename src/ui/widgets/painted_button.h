#pragma once

#include "ui/widgets/loading_widget.h"

#include <QAbstractButton>

#include <functional>

namespace mavunt::ui {

// What the action buttons share: a tap action run on click while enabled (also while busy: the
// screens guard repeated taps themselves) and a busy spinner drawn in place of the text.
class PaintedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PaintedButton(const QString& text, QWidget* parent = nullptr);

    void setOnTap(std::function<void()> action) { m_action = std::move(action); }
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

protected:
    void paintSpinnerAt(QPainter& painter, const QRectF& box, const QColor& color, qreal stroke);
    // Whether a click may run the action; SmallButton also asks its active flag.
    virtual bool acceptsTap() const { return true; }
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    std::function<void()> m_action;
    SpinnerClock m_clock;
    bool m_busy = false;
};

// Relative luminance of a colour as web-content contrast rules define it.
double relativeLuminance(const QColor& color);
// Whether text on the fill should be dark: (L + 0.05)^2 > 0.15.
bool fillCountsAsLight(const QColor& fill);
// The busy spinner is white, except on a near-white fill (the dark theme's button) where white
// would not show.
QColor spinnerColor(const QColor& fill);

} // namespace mavunt::ui
