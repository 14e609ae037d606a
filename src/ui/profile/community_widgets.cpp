#include "ui/profile/community_widgets.h"

#include "ui/settings/settings_widgets.h"
#include "ui/theme/theme.h"
#include "ui/widgets/map_with_index.h"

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
    if (rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

Thumbnail::Thumbnail(const QByteArray& bytes, QWidget* parent) : QWidget(parent) {
    setFixedSize(95, 95);
    m_picture.loadFromData(bytes);
}

void Thumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    painter.setClipPath(path);
    painter.fillRect(rect(), tokensOf(this).surfaceMuted);
    if (!m_picture.isNull())
        painter.drawPixmap(rect(), m_picture.scaled(size(), Qt::KeepAspectRatioByExpanding,
                                                    Qt::SmoothTransformation));
}

void fillThumbnailRow(QWidget* row, const QList<QByteArray>& pictures,
                      const std::function<void(int index)>& onRemove) {
    auto* layout = static_cast<QHBoxLayout*>(row->layout());
    // A remove icon may be the caller: its thumbnail goes once its click has returned.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    const QList<QWidget*> thumbnails =
        mapWithIndex(pictures, [row, onRemove](const QByteArray& bytes, qsizetype index) {
            auto* thumbnail = new Thumbnail(bytes, row);
            auto* remove = new TapIcon(
                QStringLiteral("assets/icons/icon-close-circle-20.svg"), 20, Token::iconPrimary,
                [onRemove, index] { onRemove(int(index)); }, thumbnail);
            remove->setObjectName(QStringLiteral("removeImage"));
            remove->move(95 - 24, 4);
            return static_cast<QWidget*>(thumbnail);
        });
    for (QWidget* thumbnail : thumbnails)
        layout->addWidget(thumbnail);
    layout->addStretch(1);
}

} // namespace mavunt::ui
