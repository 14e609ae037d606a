#pragma once

#include <QWidget>

#include <functional>

class QMouseEvent;

namespace mavunt::ui {

// A row or group that acts on a click (the card's language groups, the sheets' rows): a left
// button let go inside it taps, or, for `Release::anywhere`, let go wherever the pointer is (a
// press on it that was dragged off still taps).
class TapArea : public QWidget {
    Q_OBJECT
public:
    enum class Release { inside, anywhere };

    explicit TapArea(std::function<void()> onTap, QWidget* parent = nullptr,
                     Release release = Release::inside);
    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
    Release m_release;
};

} // namespace mavunt::ui
