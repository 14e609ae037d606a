/*
 * Shows one image message's picture on a black page that can be zoomed and dragged, between two
 * shaded bars. The constructor builds the widgets and starts the load; the outcome arrives in
 * showPicture, which settles the state, hands a usable picture to ZoomablePicture, lays the page
 * out and then tells listeners. No layout manages the page itself: place positions the children by
 * hand, on each resize and after the load. ZoomablePicture draws from a scale and a centre offset,
 * and zooming, panning and resizing each end by clamping that offset to the page.
 */
#include "ui/meeting/room/bubbles/image_detail_screen.h"

#include "l10n/lt.h"
#include "ui/meeting/room/message_formats.h"
#include "ui/theme/theme.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/network_image.h"
#include "ui/widgets/svg_icon.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace mavunt::ui {

namespace {

// With margins of 12 px above and below, 48 px are left for the 40 px button and the caption with
// the date under it.
constexpr int kTopBarHeight = 72;
constexpr int kBottomBarHeight = 56;

// A bar shaded from black at 70 % on one side to transparent on the other.
class ShadedBar : public QWidget {
public:
    ShadedBar(bool darkTop, QWidget* parent) : QWidget(parent), m_darkTop(darkTop) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient gradient(0, 0, 0, height());
        const QColor dark(0, 0, 0, int(0.7 * 255));
        // Black with no alpha, so that the two ends of the gradient differ in opacity alone.
        const QColor clear(0, 0, 0, 0);
        gradient.setColorAt(0, m_darkTop ? dark : clear);
        gradient.setColorAt(1, m_darkTop ? clear : dark);
        p.fillRect(rect(), gradient);
    }

private:
    bool m_darkTop;
};

// The round back button: black at 30 % with a white arrow.
class RoundBackButton : public QAbstractButton {
public:
    explicit RoundBackButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("imageDetailBack"));
        setFixedSize(40, 40);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, int(0.3 * 255)));
        p.drawEllipse(QRectF(rect()));
        // A 24 px icon in a 40 px button: (40 - 24) / 2 = 8 px on each side. The device pixel
        // ratio is passed so that the icon is rendered at the screen's own density.
        p.drawPixmap(8, 8,
                     renderSvgIcon(QStringLiteral("assets/icons/icon-arrow-back-20.svg"),
                                   QSize(24, 24), QColor(Qt::white), devicePixelRatioF()));
    }
};

QLabel* whiteLabel(const QString& text, Typo typo, qreal opacity, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Captions and types come out of a message. A QLabel left to detect the format could render
    // markup in them instead of showing it.
    label->setTextFormat(Qt::PlainText);
    setTextRole(label, typo, Token::textOnColor);
    QColor color(Qt::white);
    color.setAlphaF(opacity);
    setFixedTextColor(label, color);
    return label;
}

} // namespace

// ---- ZoomablePicture

ZoomablePicture::ZoomablePicture(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("zoomablePicture"));
    setCursor(Qt::OpenHandCursor);
}

// Starts a new picture contained and centred. Clearing m_fitted makes the next resize fit it once
// more, since the widget may not have its final size yet.
void ZoomablePicture::setPicture(const QPixmap& picture) {
    m_picture = picture;
    m_fitted = false;
    m_scale = containedScale();
    m_offset = {};
    update();
}

// The largest scale at which the whole picture fits. A 1000 x 500 picture on a 400 x 400 page
// gives min(0.4, 0.8) = 0.4. The fallback of 1.0 avoids a division by zero for a null picture.
qreal ZoomablePicture::containedScale() const {
    if (m_picture.isNull() || width() <= 0 || height() <= 0)
        return 1.0;
    return std::min(width() / qreal(m_picture.width()), height() / qreal(m_picture.height()));
}

// The smallest scale that leaves no part of the page bare: max(0.4, 0.8) = 0.8 in the same
// example.
qreal ZoomablePicture::coveredScale() const {
    if (m_picture.isNull() || width() <= 0 || height() <= 0)
        return 1.0;
    return std::max(width() / qreal(m_picture.width()), height() / qreal(m_picture.height()));
}

// The covering scale is never below the contained one, so three times it is a valid upper bound
// for std::clamp, which needs its limits in order. In the example the range is 0.4 to 2.4.
qreal ZoomablePicture::maxScale() const {
    return coveredScale() * kMaxCoveredFactor;
}

QRectF ZoomablePicture::pictureRect() const {
    const QSizeF shown = QSizeF(m_picture.size()) * m_scale;
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + m_offset;
    return {centre.x() - shown.width() / 2, centre.y() - shown.height() / 2, shown.width(),
            shown.height()};
}

void ZoomablePicture::zoomBy(qreal factor, QPointF around) {
    if (m_picture.isNull())
        return;
    const qreal next = std::clamp(m_scale * factor, containedScale(), maxScale());
    // The ratio is taken after the clamp. At a limit it is 1, so further wheel steps do not push
    // the picture sideways.
    const qreal applied = next / m_scale;
    // The point under the pointer stays where it is.
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + m_offset;
    const QPointF moved = around - (around - centre) * applied;
    m_offset = moved - QPointF(width() / 2.0, height() / 2.0);
    m_scale = next;
    // Runs after m_scale is set because the room for movement depends on the new scale.
    clampOffset();
    update();
}

void ZoomablePicture::panBy(QPointF delta) {
    m_offset += delta;
    clampOffset();
    update();
}

void ZoomablePicture::clampOffset() {
    // The picture may move only as far as it reaches past the page.
    const QSizeF shown = QSizeF(m_picture.size()) * m_scale;
    // Half of what sticks out is the reach to either side: 500 px shown on a 400 px page may move
    // by 50 px each way. A picture narrower than the page gets 0 and stays centred.
    const qreal spareX = std::max<qreal>(0, (shown.width() - width()) / 2);
    const qreal spareY = std::max<qreal>(0, (shown.height() - height()) / 2);
    m_offset.setX(std::clamp(m_offset.x(), -spareX, spareX));
    m_offset.setY(std::clamp(m_offset.y(), -spareY, spareY));
}

void ZoomablePicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_picture.isNull())
        return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(pictureRect(), m_picture, QRectF(m_picture.rect()));
}

// The scale limits depend on the widget's size, so the current scale is brought back into range
// first. The first resize after a new picture fits it again; later ones keep the zoom where the
// limits allow.
void ZoomablePicture::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_scale = std::clamp(m_scale, containedScale(), maxScale());
    if (!m_fitted && !m_picture.isNull()) {
        m_scale = containedScale();
        m_fitted = true;
    }
    clampOffset();
}

void ZoomablePicture::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 units for one notch of a common wheel; finer devices send fractions of that.
    const qreal steps = event->angleDelta().y() / 120.0;
    // A power makes equal steps cancel out: one notch in gives 1.25, one notch out 0.8, and
    // together 1.
    zoomBy(std::pow(1.25, steps), event->position());
    event->accept();
}

void ZoomablePicture::mousePressEvent(QMouseEvent* event) {
    m_dragFrom = event->position();
    event->accept();
}

void ZoomablePicture::mouseMoveEvent(QMouseEvent* event) {
    // Move events carry the held buttons in buttons(); button() is empty for them.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    panBy(event->position() - m_dragFrom);
    // Each move pans by the distance since the last one. Without this the whole way from the press
    // would be added again every time.
    m_dragFrom = event->position();
}

// ---- ImageDetailScreen

ImageDetailScreen::ImageDetailScreen(const models::JMeetingMessage& message,
                                     NetworkImageCache* images, std::function<void()> back,
                                     const l10n::Lt& lt, QWidget* parent)
    : QWidget(parent), m_back(std::move(back)), m_lt(lt) {
    setObjectName(QStringLiteral("imageDetailScreen"));
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    // Created first, so that the spinner and the error column, made later as its siblings, lie
    // above it.
    m_picture = new ZoomablePicture(this);
    m_loading = new LoadingWidget(48, this);
    m_error = new QWidget(this);
    m_error->setObjectName(QStringLiteral("imageDetailError"));
    auto* errorColumn = new QVBoxLayout(m_error);
    errorColumn->setSpacing(16);
    auto* icon =
        new SvgIcon(QStringLiteral("assets/icons/icon-error-20.svg"), QSize(64, 64), m_error);
    icon->setTintColor(Qt::white);
    errorColumn->addWidget(icon, 0, Qt::AlignHCenter);
    auto* errorText =
        whiteLabel(m_lt.imageDetailScreen_failedToLoadImage(), Typo::body2, 1.0, m_error);
    errorText->setAlignment(Qt::AlignCenter);
    errorColumn->addWidget(errorText);
    m_error->hide();
    // The bars must exist before the load is asked for, since showPicture calls place, which uses
    // both.
    m_top = buildTopBar(message);
    m_bottom = buildBottomBar(message);
    if (!images) {
        // The failure is put off to the event loop, so the creator can connect to stateChanged
        // first. With this as the context, the timer does nothing once the screen is gone.
        QTimer::singleShot(0, this, [this] { showPicture(QPixmap()); });
        return;
    }
    images->load(message.downloadUrl(), this, [this](QPixmap picture) { showPicture(picture); });
}

QWidget* ImageDetailScreen::buildTopBar(const models::JMeetingMessage& message) {
    auto* bar = new ShadedBar(true, this);
    bar->setObjectName(QStringLiteral("imageDetailTopBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    auto* back = new RoundBackButton(bar);
    connect(back, &QAbstractButton::clicked, this, &ImageDetailScreen::goBack);
    row->addWidget(back, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    if (!message.text().isEmpty()) {
        m_caption = whiteLabel(message.text(), Typo::label2, 1.0, bar);
        m_caption->setObjectName(QStringLiteral("imageCaption"));
        // One line, cut with an ellipsis at whatever width the pane has.
        m_caption->setMinimumWidth(1);
        m_caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // place overwrites the label with a shortened text, so the whole caption is kept here for
        // captionText and for cutting anew when the page widens.
        m_caption->setProperty("fullText", message.text());
        column->addWidget(m_caption);
    }
    const QString date = appFormattingLocale(m_lt).toString(
        message.createdAt().toLocal().toDateTime(), QStringLiteral("MMM d, yyyy \u2022 HH:mm"));
    m_date = whiteLabel(date, Typo::caption2, 0.7, bar);
    m_date->setObjectName(QStringLiteral("imageDate"));
    column->addWidget(m_date);
    column->addStretch(1);
    row->addLayout(column, 1);
    return bar;
}

QWidget* ImageDetailScreen::buildBottomBar(const models::JMeetingMessage& message) {
    auto* bar = new ShadedBar(false, this);
    bar->setObjectName(QStringLiteral("imageDetailBottomBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    // An unknown or zero size gets no label; m_size then stays null and sizeText returns an empty
    // string.
    if (message.fileSize() > 0) {
        m_size = whiteLabel(formatFileSize(message.fileSize()), Typo::caption2, 0.8, bar);
        m_size->setObjectName(QStringLiteral("imageSize"));
        row->addWidget(m_size);
    }
    // Pushes the type to the right edge, also when there is no size on the left.
    row->addStretch(1);
    if (!message.mimeType().isEmpty()) {
        m_mime = whiteLabel(message.mimeType(), Typo::caption2, 0.6, bar);
        m_mime->setObjectName(QStringLiteral("imageMime"));
        row->addWidget(m_mime);
    }
    return bar;
}

QString ImageDetailScreen::captionText() const {
    return m_caption ? m_caption->property("fullText").toString() : QString();
}
QString ImageDetailScreen::dateText() const {
    return m_date ? m_date->text() : QString();
}
QString ImageDetailScreen::sizeText() const {
    return m_size ? m_size->text() : QString();
}
QString ImageDetailScreen::mimeText() const {
    return m_mime ? m_mime->text() : QString();
}

void ImageDetailScreen::goBack() {
    if (m_back)
        m_back();
}

// Ends the loading state: a null picture means failure, for a refused load as for a missing cache.
// The signal comes last, when the widgets already match the new state.
void ImageDetailScreen::showPicture(const QPixmap& picture) {
    m_state = picture.isNull() ? State::failed : State::loaded;
    m_loading->hide();
    m_error->setVisible(m_state == State::failed);
    if (m_state == State::loaded)
        m_picture->setPicture(picture);
    place();
    emit stateChanged();
}

void ImageDetailScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void ImageDetailScreen::place() {
    m_picture->setGeometry(rect());
    m_loading->move((width() - m_loading->width()) / 2, (height() - m_loading->height()) / 2);
    const QSize error = m_error->sizeHint();
    m_error->setGeometry((width() - error.width()) / 2, (height() - error.height()) / 2,
                         error.width(), error.height());
    m_top->setGeometry(0, 0, width(), kTopBarHeight);
    m_bottom->setGeometry(0, height() - kBottomBarHeight, width(), kBottomBarHeight);
    if (m_caption) {
        const QFontMetrics metrics(m_caption->font());
        // The caption's width is the page less the left margin, the button, the gap and the right
        // margin: 500 px leave 412. The floor of 0 covers a page narrower than those 88 px.
        m_caption->setText(metrics.elidedText(captionText(), Qt::ElideRight,
                                              std::max(0, width() - 16 - 40 - 16 - 16)));
    }
    // Keeps the bars above the picture, which fills the whole page.
    m_top->raise();
    m_bottom->raise();
}

} // namespace mavunt::ui
