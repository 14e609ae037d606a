#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace mavunt::ui {

// The player's seek bar: a track inset 20 px on each side (4 px high, 8 px under the mouse), the
// played part growing over 150 ms, a round handle at its end while the length is known, and over
// the bar a small dark label with the time under the pointer. A press or a horizontal drag asks
// for a seek to the fraction under the pointer.
class PlaybackSeekBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInset = 20;
    static constexpr int kHandle = 16;

    explicit PlaybackSeekBar(QWidget* parent = nullptr);

    // Milliseconds.
    void setProgress(qint64 positionMs, qint64 durationMs);
    // Formats the time of a fraction for the hover label.
    void setHoverText(std::function<QString(double fraction)> text) {
        m_hoverText = std::move(text);
    }

    bool isHovering() const { return m_hovering; }
    std::optional<double> hoverFraction() const { return m_hoverFraction; }
    bool showsHandle() const { return m_duration > 0; }
    // The played width the bar is heading for (the animation's end).
    double targetPlayedWidth() const;
    // The fraction of the track under x, clamped to [0, 1].
    double fractionAt(double x) const;

    QSize sizeHint() const override { return {360, 44}; }

signals:
    void seekRequested(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int trackTop() const;
    void animateTo(double width);

    qint64 m_position = 0;
    qint64 m_duration = 0;
    bool m_hovering = false;
    std::optional<double> m_hoverFraction;
    double m_playedWidth = 0;
    QVariantAnimation m_growth;
    std::function<QString(double)> m_hoverText;
};

} // namespace mavunt::ui
