#pragma once

#include <QByteArray>
#include <QList>
#include <QPixmap>
#include <QWidget>

#include <functional>

namespace mavunt::ui {

// A widget that runs an action when clicked inside it.
class Clickable : public QWidget {
public:
    Clickable(std::function<void()> onTap, QWidget* parent);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
};

// A 95 x 95 rounded thumbnail of a picked picture.
class Thumbnail : public QWidget {
public:
    Thumbnail(const QByteArray& bytes, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap m_picture;
};

// Fills the row with a thumbnail per picture, in order, each with a remove icon at its top right
// that calls onRemove with its position.
void fillThumbnailRow(QWidget* row, const QList<QByteArray>& pictures,
                      const std::function<void(int index)>& onRemove);

} // namespace mavunt::ui
