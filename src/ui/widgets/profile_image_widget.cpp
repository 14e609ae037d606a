#include "ui/widgets/profile_image_widget.h"

#include "ui/theme/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace mavunt::ui {

ProfileImageWidget::ProfileImageWidget(const models::JProfile& profile, int side, QWidget* parent)
    : QWidget(parent), m_key(keyFor(profile)) {
    setFixedSize(side, side);
    const QString name = profile.name().trimmed();
    m_initial = name.isEmpty() ? QString() : name.left(1).toUpper();
    setCursor(Qt::PointingHandCursor);
}

QString ProfileImageWidget::keyFor(const models::JProfile& profile) {
    return profile.id() + profile.thumbnailImgUrl();
}

void ProfileImageWidget::setBorder(int width, QColor color) {
    m_borderWidth = width;
    m_borderColor = std::move(color);
    update();
}

void ProfileImageWidget::setOpacity(qreal opacity) {
    m_opacity = opacity;
    update();
}

void ProfileImageWidget::setPicture(QPixmap picture) {
    m_picture = std::move(picture);
    update();
}

void ProfileImageWidget::paintEvent(QPaintEvent*) {
    const AppTokens& t = tokensOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!m_picture.isNull()) {
        painter.setClipPath(clip);
        painter.drawPixmap(rect(), m_picture);
        painter.setClipping(false);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(t.primaryContainer);
        painter.drawEllipse(circle);
        QFont font = typoOf(this).caption1.font();
        font.setPixelSize(std::max(10, height() / 2));
        painter.setFont(font);
        painter.setPen(t.textPrimary);
        painter.drawText(rect(), Qt::AlignCenter, m_initial);
    }
    if (m_borderWidth > 0) {
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(m_borderWidth / 2.0, m_borderWidth / 2.0,
                                            -m_borderWidth / 2.0, -m_borderWidth / 2.0));
    }
}

} // namespace mavunt::ui
