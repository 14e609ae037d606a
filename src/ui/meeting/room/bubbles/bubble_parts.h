#pragma once

#include "ui/theme/theme.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

// The width of the window a bubble of a row that is `rowWidth` wide sits in.
int bubbleWindowWidth(int rowWidth);

// A painted box holding a column of content: fill, border and corners of one bubble kind.
class BubbleBox : public QWidget {
    Q_OBJECT
public:
    struct Look {
        std::optional<Token> fill;
        std::optional<QColor> fillColor;
        std::optional<Token> border;
        std::optional<QColor> borderColor;
        // The chat corners (one small corner on the sender's side), else `radius` everywhere.
        bool chatCorners = true;
        bool own = true;
        qreal radius = 16;
        int padding = 12;
    };

    explicit BubbleBox(Look look, QWidget* parent = nullptr);

    QVBoxLayout* column() const { return m_column; }
    void setBorderShown(bool shown);
    bool borderShown() const { return m_borderShown; }
    void setClipsChildren(bool clips) { m_clips = clips; }
    QPainterPath outline() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Look m_look;
    QVBoxLayout* m_column;
    bool m_borderShown = true;
    bool m_clips = false;
};

// One message's row: the bubble on the sender's side with the status line (or another small
// widget) on its inner side, 8 px apart. The bubble takes its natural width up to its share of
// the window; `fill` makes it take all of that.
class BubbleRow : public QWidget {
    Q_OBJECT
public:
    struct Shape {
        // Bubble and status at the right edge.
        bool right = true;
        // The status line left of the bubble.
        bool statusFirst = true;
        double widthShare = 0.65;
        bool fill = false;
        // Extra space above and below the bubble.
        int verticalMargin = 4;
    };

    explicit BubbleRow(QWidget* parent = nullptr);
    // The bubble and the widget on its inner side (either may be null); the row takes them.
    void setParts(Shape shape, QWidget* bubble, QWidget* status);

    QWidget* bubble() const { return m_bubble; }
    QWidget* status() const { return m_status; }
    // The natural width of the bubble; unset: its size hint's.
    void setNaturalWidth(std::function<int(int maxWidth)> natural) {
        m_natural = std::move(natural);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect bubbleRect(int width) const;
    void place();

    Shape m_shape;
    QPointer<QWidget> m_bubble;
    QPointer<QWidget> m_status;
    std::function<int(int maxWidth)> m_natural;
};

// A label of the room's bubbles: plain text (never rich), a text style and a tone.
QLabel* bubbleLabel(const QString& text, Typo typo, Token tone, QWidget* parent);
// The "View Details" row: the text (lt's) and a chevron, at the right.
QWidget* viewDetailsRow(const l10n::Lt& lt, QWidget* parent);

} // namespace mavunt::ui
