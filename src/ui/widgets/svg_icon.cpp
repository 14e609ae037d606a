/*
 * Renders SVG assets from the Qt resources into pixmaps and shows them as widgets. The icon widget
 * keeps only its path, size, tint and opacity and renders the SVG anew on each paint, so its
 * setters just store a value and call update(). A token and a fixed tint exclude each other:
 * setting one clears the other. The button places such an icon in a larger tap target and leaves
 * clicks to its base class.
 */
#include "ui/widgets/svg_icon.h"

#include <QPainter>
#include <QSvgRenderer>

namespace mavunt::ui {

QString assetResource(const QString& assetPath) {
    return QStringLiteral(":/") + assetPath;
}

QPixmap renderSvgIcon(const QString& assetPath, QSize size, std::optional<QColor> tint,
                      qreal devicePixelRatio) {
    QSvgRenderer renderer(assetResource(assetPath));
    if (!renderer.isValid() || size.isEmpty())
        return {};
    // A 20 by 20 icon at a ratio of 1.5 gets 30 by 30 pixels; the ratio set on the pixmap below
    // makes it 20 logical pixels again.
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), image.size()));
        if (tint) {
            // SourceIn keeps the alpha already drawn and replaces the colour, so soft edges stay
            // soft.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), *tint);
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

SvgIcon::SvgIcon(QString assetPath, QSize size, QWidget* parent)
    : QWidget(parent), m_path(std::move(assetPath)), m_size(size) {
    setFixedSize(size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SvgIcon::setTint(Token token) {
    m_tintToken = token;
    m_tintColor.reset();
    update();
}

void SvgIcon::setTintColor(QColor color) {
    m_tintColor = std::move(color);
    m_tintToken.reset();
    update();
}

void SvgIcon::setOpacity(qreal opacity) {
    m_opacity = opacity;
    update();
}

void SvgIcon::paintEvent(QPaintEvent*) {
    std::optional<QColor> tint = m_tintColor;
    if (m_tintToken)
        tint = tokenColor(tokensOf(this), *m_tintToken);
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.drawPixmap(0, 0, renderSvgIcon(m_path, m_size, tint, devicePixelRatioF()));
}

SvgIconButton::SvgIconButton(const QString& assetPath, const QString& tooltip,
                             std::function<void()> onTap, QWidget* parent)
    : TapArea(std::move(onTap), parent) {
    setToolTip(tooltip);
    setFixedSize(36, 36);
    auto* glyph = new SvgIcon(assetPath, QSize(20, 20), this);
    glyph->setTint(Token::iconPrimary);
    glyph->setGeometry(8, 8, 20, 20);
    // Without this the icon, which covers the middle of the button, would receive the clicks
    // first.
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace mavunt::ui
