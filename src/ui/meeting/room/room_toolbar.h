#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace mavunt::ui {

// The composer's AI switch: a rounded track that turns from grey to violet and a white knob with
// a sparkle that slides across in 180 ms. A click asks for the other value, a long press for the
// model sheet; the owner sets the value it decides on.
class AiSparkleSwitch : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 180;
    static constexpr int kLongPressMs = 500;

    explicit AiSparkleSwitch(QSize size = {48, 28}, QWidget* parent = nullptr);

    void setValue(bool on);
    bool value() const { return m_value; }
    // 0 off, 1 on; in between while it moves.
    qreal position() const { return m_position; }
    void setOnChanged(std::function<void(bool)> onChanged) { m_onChanged = std::move(onChanged); }
    void setOnLongPress(std::function<void()> onLongPress) {
        m_onLongPress = std::move(onLongPress);
    }
    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QSize m_size;
    bool m_value = false;
    qreal m_position = 0;
    QVariantAnimation m_animation;
    std::function<void(bool)> m_onChanged;
    std::function<void()> m_onLongPress;
    int m_pressTimer = 0;
    bool m_longPressed = false;
};

// The chip of the model that answers questions: "Model " and the name in bold, and a chevron.
class ModelBadge : public QWidget {
    Q_OBJECT
public:
    explicit ModelBadge(QWidget* parent = nullptr);

    void setLabel(const QString& label);
    const QString& label() const { return m_label; }
    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_label;
    std::function<void()> m_onTap;
};

} // namespace mavunt::ui
