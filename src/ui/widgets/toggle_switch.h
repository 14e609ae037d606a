#pragma once

#include <QAbstractButton>

namespace mavunt::ui {

// An on/off switch. It shows the value its owner sets; a click asks for the other value through
// toggledByUser and leaves the shown value to the owner.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(bool value, QWidget* parent = nullptr);

    void setValue(bool value);
    bool value() const { return m_value; }

    QSize sizeHint() const override { return {52, 32}; }

signals:
    void toggledByUser(bool newValue);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_value;
};

} // namespace mavunt::ui
