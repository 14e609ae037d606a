#pragma once

class QWidget;

namespace mavunt::ui {

// Scales a design size to the window width: sizes are drawn for a 391-pixel-wide screen and
// grow with the window, at most to one and a half times.
class Responsive {
public:
    static constexpr double kBaseWidth = 391.0;
    static constexpr double kMaxFactor = 1.5;

    // The width of the window that holds the widget (the primary screen's when it has none).
    explicit Responsive(const QWidget* context);
    explicit Responsive(double screenWidth) : m_width(screenWidth) {}

    double number(double x) const { return scale(x, m_width); }
    double width() const { return m_width; }
    static double scale(double x, double screenWidth);

private:
    double m_width;
};

} // namespace mavunt::ui
