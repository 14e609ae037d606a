/*
 * Provides small picture and tap widgets, and the function that lays pictures out as a row of
 * removable thumbnails. fillThumbnailRow() empties the row and builds it anew on each call,
 * creating a Thumbnail per picture with a tap icon on top. The icons hold the positions of that
 * one fill, so the row has to be filled again whenever the list of pictures changes.
 */
#include "ui/profile/community_widgets.h"

#include "ui/settings/settings_widgets.h"
#include "ui/theme/theme.h"
#include "ui/widgets/map_with_index.h"
#include "ui/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace mavunt::ui {

Clickable::Clickable(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
}

void Clickable::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the widget does nothing, so a press can be called off by dragging away. An
    // empty action is allowed.
    if (rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

Thumbnail::Thumbnail(const QByteArray& bytes, QWidget* parent) : QWidget(parent) {
    setFixedSize(95, 95);
    // Bytes that can't be decoded leave the picture null, and paintEvent() then shows only the
    // muted background.
    m_picture.loadFromData(bytes);
}

void Thumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    // Set before anything is painted, so the background and the picture get the same rounded
    // corners.
    painter.setClipPath(path);
    painter.fillRect(rect(), tokensOf(this).surfaceMuted);
    if (!m_picture.isNull())
        painter.drawPixmap(rect(), m_picture.scaled(size(), Qt::KeepAspectRatioByExpanding,
                                                    Qt::SmoothTransformation));
}

namespace {

// The remove mark at a thumbnail's corner, in the icon's own colours (a tint would hide its
// cross).
class RemoveMark : public QWidget {
public:
    RemoveMark(std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("removeImage"));
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(0, 0,
                           renderSvgIcon(QStringLiteral("assets/icons/icon-close-circle-20.svg"),
                                         size(), std::nullopt, devicePixelRatioF()));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

void fillThumbnailRow(QWidget* row, const QList<QByteArray>& pictures,
                      const std::function<void(int index)>& onRemove) {
    // The row must already have a QHBoxLayout, as the cast is unchecked.
    auto* layout = static_cast<QHBoxLayout*>(row->layout());
    // A remove icon may be the caller: its thumbnail goes once its click has returned.
    while (QLayoutItem* item = layout->takeAt(0)) {
        // The trailing stretch is an item without a widget; it is taken out here too, so stretches
        // don't pile up over repeated fills.
        if (QWidget* old = item->widget()) {
            // Hidden at once, because deleteLater() leaves it a child of the row until control
            // returns to the event loop.
            old->hide();
            old->deleteLater();
        }
        // takeAt() hands the item over to the caller, and deleting the item does not delete its
        // widget.
        delete item;
    }
    const QList<QWidget*> thumbnails =
        mapWithIndex(pictures, [row, onRemove](const QByteArray& bytes, qsizetype index) {
            auto* thumbnail = new Thumbnail(bytes, row);
            auto* remove = new TapIcon(
                QStringLiteral("assets/icons/icon-close-circle-20.svg"), 20, Token::iconPrimary,
                [onRemove, index] { onRemove(int(index)); }, thumbnail);
            remove->setObjectName(QStringLiteral("removeImage"));
            // The 24 is the icon's 20 plus a gap of 4, equal to the gap at the top.
            remove->move(95 - 24, 4);
            return static_cast<QWidget*>(thumbnail);
        });
    for (QWidget* thumbnail : thumbnails)
        layout->addWidget(thumbnail);
    layout->addStretch(1);
}

} // namespace mavunt::ui
