#include "ui/avatar/profile_image_widget.h"

#include "ui/theme/theme.h"
#include "ui/widgets/bundled_picture.h"
#include "ui/widgets/network_image.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace mavunt::ui {

ProfileImageWidget::ProfileImageWidget(const models::JProfile& profile, int side,
                                       NetworkImageCache* images, QWidget* parent)
    : ProfileImageWidget(std::optional<models::JProfile>(profile), side, images, parent) {}

ProfileImageWidget::ProfileImageWidget(std::optional<models::JProfile> profile, int side,
                                       NetworkImageCache* images, QWidget* parent)
    : ProfileImageWidget(std::move(profile), side, EUserProfileWidgetType::none, images, parent) {}

ProfileImageWidget::ProfileImageWidget(std::optional<models::JProfile> profile, int side,
                                       EUserProfileWidgetType type, NetworkImageCache* images,
                                       QWidget* parent)
    : QWidget(parent), m_type(type), m_side(side), m_images(images), m_profile(std::move(profile)) {
    m_key = m_profile ? keyFor(*m_profile) : QString();
    if (m_type == EUserProfileWidgetType::none)
        setFixedSize(side, side);
    else
        buildTexts();
    setCursor(Qt::PointingHandCursor);
    refreshPicture();
}

void ProfileImageWidget::buildTexts() {
    m_imageSlot = new QWidget(this);
    m_imageSlot->setFixedSize(m_side, m_side);
    const auto text = [this](Typo typo, Token tone, int weight) {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        setTextRole(label, typo, tone);
        setTextWeight(label, weight);
        return label;
    };
    m_name = text(Typo::label1, Token::textPrimary, 600);
    if (m_type == EUserProfileWidgetType::descriptionBeside) {
        m_description = text(Typo::caption2, Token::textTertiary, 400);
        m_description->setWordWrap(true);
    } else {
        m_handle = text(Typo::caption2, Token::textDisabled, 400);
    }
    // The whole layout is one tap target.
    for (QWidget* child : {m_imageSlot, static_cast<QWidget*>(m_name),
                           static_cast<QWidget*>(m_handle ? m_handle : m_description)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    switch (m_type) {
    case EUserProfileWidgetType::nameBelow: {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(m_imageSlot, 0, Qt::AlignHCenter);
        auto* names = new QHBoxLayout;
        names->setSpacing(4);
        names->addStretch(1);
        names->addWidget(m_name);
        names->addWidget(m_handle);
        names->addStretch(1);
        column->addLayout(names);
        break;
    }
    case EUserProfileWidgetType::nameBeside: {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(m_imageSlot);
        row->addSpacing(8);
        row->addWidget(m_name);
        row->addSpacing(4);
        row->addWidget(m_handle);
        row->addStretch(1);
        break;
    }
    case EUserProfileWidgetType::descriptionBeside: {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(m_imageSlot);
        row->addSpacing(12);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        column->addStretch(1);
        column->addWidget(m_name, 0, Qt::AlignLeft);
        column->addWidget(m_description);
        column->addStretch(1);
        row->addLayout(column, 1);
        break;
    }
    case EUserProfileWidgetType::none:
        break;
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    refreshTexts();
}

void ProfileImageWidget::refreshTexts() {
    if (m_name)
        m_name->setText(nameText());
    if (m_handle)
        m_handle->setText(handleText());
    if (m_description) {
        m_description->setText(descriptionText());
        m_description->setVisible(!descriptionText().isEmpty());
    }
}

QString ProfileImageWidget::nameText() const {
    if (m_type == EUserProfileWidgetType::none || !m_profile)
        return {};
    return m_profile->name();
}

QString ProfileImageWidget::handleText() const {
    if (m_type != EUserProfileWidgetType::nameBelow && m_type != EUserProfileWidgetType::nameBeside)
        return {};
    return QLatin1Char('@') + (m_profile ? m_profile->handle() : QString());
}

QString ProfileImageWidget::descriptionText() const {
    if (m_type != EUserProfileWidgetType::descriptionBeside || !m_profile)
        return {};
    return m_profile->description();
}

QRect ProfileImageWidget::imageRect() const {
    return m_imageSlot ? m_imageSlot->geometry() : rect();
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
    m_given = std::move(picture);
    refreshPicture();
}

void ProfileImageWidget::setOnTap(std::function<void()> onTap) {
    m_onTap = std::move(onTap);
}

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
    refreshTexts();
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

QString ProfileImageWidget::sourceAddress() const {
    if (!m_imageUrl.isEmpty())
        return m_imageUrl;
    if (showsBytes() || !m_given.isNull() || !m_profile)
        return {};
    if (m_bytes && m_bytes->isEmpty())
        return {};
    if (!m_profile->thumbnailImgUrl().isEmpty())
        return m_profile->thumbnailImgUrl();
    return m_profile->profileImgUrl();
}

bool ProfileImageWidget::showsBytes() const {
    return m_imageUrl.isEmpty() && m_bytes && !m_bytes->isEmpty();
}

bool ProfileImageWidget::showsDefault() const {
    return !showsBytes() && m_given.isNull() && sourceAddress().isEmpty();
}

void ProfileImageWidget::refreshPicture() {
    m_loading.clear();
    if (showsBytes()) {
        m_shown = QPixmap();
        m_shown.loadFromData(*m_bytes);
    } else if (m_imageUrl.isEmpty() && !m_given.isNull()) {
        m_shown = m_given;
    } else if (const QString source = sourceAddress(); source.isEmpty()) {
        m_shown = QPixmap();
    } else {
        m_shown = QPixmap();
        m_loading = source;
        loadPicture(source, m_images, this, [this, source](QPixmap pixmap) {
            if (m_loading != source)
                return;
            m_loading.clear();
            m_shown = std::move(pixmap);
            update();
        });
    }
    update();
}

void ProfileImageWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (m_onTap && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
        m_onTap();
    QWidget::mouseReleaseEvent(event);
}

void ProfileImageWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(m_opacity);
    const QRect box = imageRect();
    const QRectF circle = QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addEllipse(circle);
    // Kept in the pixmap cache, so the default is read once.
    const QPixmap picture =
        m_shown.isNull() ? bundledPicture(QString::fromLatin1(kDefaultPicture)) : m_shown;
    painter.setClipPath(clip);
    // Drawn to cover the circle: the middle of a picture that is not square.
    const QSizeF scaled = QSizeF(picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(box.x() + (box.width() - scaled.width()) / 2,
                        box.y() + (box.height() - scaled.height()) / 2, scaled.width(),
                        scaled.height());
    painter.drawPixmap(target, picture, QRectF(picture.rect()));
    painter.setClipping(false);
    if (m_borderWidth > 0 && !showsBytes()) {
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(m_borderWidth / 2.0, m_borderWidth / 2.0,
                                            -m_borderWidth / 2.0, -m_borderWidth / 2.0));
    }
}

} // namespace mavunt::ui
