/*
 * Draws a round avatar from whichever picture source currently applies. The setters for sources
 * store their value and call refreshPicture, which picks the source and fills m_shown at once or
 * when a load answers; paintEvent then draws m_shown, or the initial while it is null. m_loading
 * names the address being waited for, so answers for an earlier source are dropped.
 */
#include "ui/widgets/profile_image_widget.h"

#include "ui/theme/theme.h"
#include "ui/widgets/network_image.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace mavunt::ui {

void loadPicture(const QString& source, QObject* context, std::function<void(QPixmap)> done) {
    if (source.startsWith(QLatin1String("assets/"))) {
        done(QPixmap(QStringLiteral(":/") + source));
        return;
    }
    NetworkImageCache::instance().load(source, context, std::move(done));
}

ProfileImageWidget::ProfileImageWidget(const models::JProfile& profile, int side, QWidget* parent)
    : ProfileImageWidget(std::optional<models::JProfile>(profile), side, parent) {}

ProfileImageWidget::ProfileImageWidget(std::optional<models::JProfile> profile, int side,
                                       QWidget* parent)
    : QWidget(parent), m_profile(std::move(profile)) {
    setFixedSize(side, side);
    m_key = m_profile ? keyFor(*m_profile) : QString();
    const QString name = m_profile ? m_profile->name().trimmed() : QString();
    m_initial = name.isEmpty() ? QString() : name.left(1).toUpper();
    setCursor(Qt::PointingHandCursor);
    refreshPicture();
}

// The key joins id and thumbnail address, so it changes when either does; the full-size photo's
// address has no part in it.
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
    m_given = std::move(picture);
    refreshPicture();
}

void ProfileImageWidget::setOnTap(std::function<void()> onTap) {
    m_onTap = std::move(onTap);
}

// No profile compares equal to one with an empty id and empty addresses. A profile that differs
// only in name is not taken over, so the initial stays as it was.
void ProfileImageWidget::setProfile(std::optional<models::JProfile> profile) {
    const auto address = [](const std::optional<models::JProfile>& p) {
        return p ? std::pair(p->profileImgUrl(), p->thumbnailImgUrl())
                 : std::pair<QString, QString>();
    };
    const bool sameAddresses = address(m_profile) == address(profile);
    const bool sameId =
        (m_profile ? m_profile->id() : QString()) == (profile ? profile->id() : QString());
    if (sameAddresses && sameId)
        return;
    m_profile = std::move(profile);
    m_key = m_profile ? keyFor(*m_profile) : QString();
    const QString name = m_profile ? m_profile->name().trimmed() : QString();
    m_initial = name.isEmpty() ? QString() : name.left(1).toUpper();
    refreshPicture();
}

void ProfileImageWidget::setImageBytes(std::optional<QByteArray> bytes) {
    m_bytes = std::move(bytes);
    refreshPicture();
}

void ProfileImageWidget::setImageUrl(QString url) {
    m_imageUrl = std::move(url);
    refreshPicture();
}

// Follows the same order as refreshPicture, which relies on an empty answer to mean there is
// nothing to load.
QString ProfileImageWidget::sourceAddress() const {
    if (!m_imageUrl.isEmpty())
        return m_imageUrl;
    if (showsBytes() || !m_given.isNull() || !m_profile)
        return {};
    // Bytes that are present but empty say "no picture", so the profile's addresses are not tried;
    // absent bytes let them through.
    if (m_bytes && m_bytes->isEmpty())
        return {};
    if (!m_profile->thumbnailImgUrl().isEmpty())
        return m_profile->thumbnailImgUrl();
    return m_profile->profileImgUrl();
}

bool ProfileImageWidget::showsBytes() const {
    return m_imageUrl.isEmpty() && m_bytes && !m_bytes->isEmpty();
}

// Tells whether a source exists, not what is drawn: with an address whose download failed this is
// false, although the initial is painted.
bool ProfileImageWidget::showsDefault() const {
    return !showsBytes() && m_given.isNull() && sourceAddress().isEmpty();
}

void ProfileImageWidget::refreshPicture() {
    // Forgets any load under way. If the source goes from A to B, A's late answer finds m_loading
    // set to B and is ignored.
    m_loading.clear();
    if (showsBytes()) {
        // Bytes that cannot be decoded leave the pixmap null, so the initial is painted.
        m_shown = QPixmap();
        m_shown.loadFromData(*m_bytes);
    } else if (m_imageUrl.isEmpty() && !m_given.isNull()) {
        m_shown = m_given;
    } else if (const QString source = sourceAddress(); source.isEmpty()) {
        m_shown = QPixmap();
    } else {
        m_shown = QPixmap();
        // Set before the call because an asset is answered inside loadPicture; set afterwards,
        // that answer would be dropped and the avatar would keep waiting.
        m_loading = source;
        loadPicture(source, this, [this, source](QPixmap pixmap) {
            if (m_loading != source)
                return;
            m_loading.clear();
            m_shown = std::move(pixmap);
            update();
        });
    }
    update();
}

// A tap counts when the left button is released inside the widget's square, corners outside the
// circle included. Dragging off before the release cancels it.
void ProfileImageWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (m_onTap && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
        m_onTap();
    QWidget::mouseReleaseEvent(event);
}

void ProfileImageWidget::paintEvent(QPaintEvent*) {
    const AppTokens& t = tokensOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(m_opacity);
    // Half a pixel in on each side keeps the smoothed edge within the widget: a side of 40 gives a
    // circle from 0.5 to 39.5.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!m_shown.isNull()) {
        painter.setClipPath(clip);
        // Drawn to cover the circle: the middle of a picture that is not square.
        const QSizeF scaled = QSizeF(m_shown.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
        // For a 200 by 100 picture in a side of 40, the scaled size is 80 by 40 and the target
        // starts at x = -20, so the clip shows the middle half.
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2,
                            scaled.width(), scaled.height());
        painter.drawPixmap(target, m_shown, QRectF(m_shown.rect()));
        painter.setClipping(false);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(t.primaryContainer);
        painter.drawEllipse(circle);
        QFont font = typoOf(this).caption1.font();
        // The initial is half the avatar's height but at least 10 pixels: 20 for a side of 40, and
        // 10 rather than 8 for a side of 16.
        font.setPixelSize(std::max(10, height() / 2));
        painter.setFont(font);
        painter.setPen(t.textPrimary);
        painter.drawText(rect(), Qt::AlignCenter, m_initial);
    }
    // A pen straddles its path, so the ellipse moves in by half the border's width and the
    // stroke's outer edge meets the circle. Given bytes are shown without a border.
    if (m_borderWidth > 0 && !showsBytes()) {
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(m_borderWidth / 2.0, m_borderWidth / 2.0,
                                            -m_borderWidth / 2.0, -m_borderWidth / 2.0));
    }
}

} // namespace mavunt::ui
