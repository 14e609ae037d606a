/*
 * Shows a cover picture cropped to fill its widget, and a full-window viewer that opens from it.
 * The picture comes from given bytes or else is loaded from a URL; refresh chooses the source and
 * drops what was shown before, and painting falls back to the default cover while there is no
 * picture. A click runs the caller's handler if there is one, otherwise it hands the picture to a
 * zoomable page inside a modal overlay, which deletes itself once finished.
 */
#include "ui/widgets/cover_image_widget.h"

#include "core/logger.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/network_image.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

namespace mavunt::ui {

namespace {

// Scales the picture until it covers the box and centres it, so the overflow is cut evenly on both
// sides. A 1000 x 1000 picture in a 400 x 200 box becomes 400 x 400 at (0, -100), losing 100 above
// and below.
QRectF coverRect(const QSizeF& picture, const QSizeF& box) {
    const QSizeF scaled = picture.scaled(box, Qt::KeepAspectRatioByExpanding);
    return {(box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2,
            scaled.width(), scaled.height()};
}

// The viewer's page: the picture fitted to the window, zoomed by the wheel around the pointer.
class ZoomView : public QWidget {
public:
    ZoomView(QPixmap picture, std::function<void()> close, QWidget* parent)
        : QWidget(parent), m_picture(std::move(picture)), m_close(std::move(close)) {
        auto* back = new CustomBackButton(true, this);
        back->setObjectName(QStringLiteral("imageViewerClose"));
        back->setOnDarkBackdrop(true);
        back->move(20, 20);
        back->installEventFilter(this);
        setAttribute(Qt::WA_AcceptTouchEvents);
    }

    QSize sizeHint() const override { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }
    qreal zoom() const { return m_zoom; }

protected:
    // Installed on the back button only. Returning false lets the button still handle the release
    // itself.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease)
            m_close();
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), fixed::kViewerBackdrop);
        if (m_picture.isNull())
            return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The fit is recomputed from the window size at each paint, so zoom 1 is always the whole
        // picture. A 1000 x 500 picture in an 800 x 600 window fits at 800 x 400; at zoom 2 it is
        // 1600 x 800 and starts at (-400, -100) before the offset is added.
        const QSizeF fitted = QSizeF(m_picture.size()).scaled(size(), Qt::KeepAspectRatio) * m_zoom;
        const QRectF target(QPointF((width() - fitted.width()) / 2 + m_offset.x(),
                                    (height() - fitted.height()) / 2 + m_offset.y()),
                            fitted);
        painter.drawPixmap(target, m_picture, QRectF(m_picture.rect()));
    }
    void wheelEvent(QWheelEvent* event) override {
        // The two factors are reciprocal, so a step in and a step out cancel: 1 to 1.25 and back
        // to 1.
        const qreal factor = event->angleDelta().y() > 0 ? 1.25 : 0.8;
        m_zoom = std::clamp(m_zoom * factor, 1.0, 6.0);
        // The clamp returns its lower bound exactly, which makes the equality test dependable.
        // Dropping the offset centres the fitted picture again, as it cannot be dragged at this
        // zoom.
        if (m_zoom == 1.0)
            m_offset = {};
        update();
    }
    void mousePressEvent(QMouseEvent* event) override {
        m_press = event->position();
        m_pressOffset = m_offset;
        m_dragged = false;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const QPointF delta = event->position() - m_press;
        // Tells a click from a drag: a move of (3, 3) sums to 6 and still counts as a click, (4,
        // 3) does not. The flag stays set until the next press, so dragging back to the start does
        // not close the viewer, and it is set at zoom 1 too, where the picture stays put.
        if (delta.manhattanLength() > 6)
            m_dragged = true;
        if (m_zoom > 1.0) {
            // Measured from the offset at the press rather than added up move by move, so the
            // picture stays under the pointer.
            m_offset = m_pressOffset + delta;
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        if (!m_dragged)
            m_close();
    }

private:
    QPixmap m_picture;
    std::function<void()> m_close;
    qreal m_zoom = 1.0;
    QPointF m_offset;
    QPointF m_press;
    QPointF m_pressOffset;
    bool m_dragged = false;
};

} // namespace

CoverImageWidget::CoverImageWidget(QString imageUrl, NetworkImageCache* images,
                                   std::optional<QByteArray> imageBytes,
                                   std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_imageUrl(std::move(imageUrl)), m_images(images),
      m_bytes(std::move(imageBytes)), m_onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask for heightForWidth only when the policy carries this flag; without it the cover
    // would not keep its proportions.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    refresh();
}

void CoverImageWidget::setImageUrl(QString url) {
    m_imageUrl = std::move(url);
    refresh();
}

void CoverImageWidget::setImageBytes(std::optional<QByteArray> bytes) {
    m_bytes = std::move(bytes);
    refresh();
}

void CoverImageWidget::refresh() {
    // Clearing the pending source makes a load still under way discard its result, so a late
    // picture cannot replace newer bytes or a newer URL.
    m_loading.clear();
    m_picture = QPixmap();
    // Bytes that are present but empty also rule out the URL and leave the default cover; only an
    // absent value lets the URL load. Bytes that cannot be decoded leave the picture null, with
    // the same outcome.
    if (m_bytes && !m_bytes->isEmpty()) {
        m_picture.loadFromData(*m_bytes);
    } else if (!m_imageUrl.isEmpty() && !m_bytes) {
        const QString source = m_imageUrl;
        m_loading = source;
        loadPicture(source, m_images, this, [this, source](QPixmap pixmap) {
            // Only the source still awaited may set the picture. If the same URL was requested
            // twice, the first answer clears m_loading and the second is ignored.
            if (m_loading != source)
                return;
            m_loading.clear();
            m_picture = std::move(pixmap);
            update();
        });
    }
    update();
}

int CoverImageWidget::heightForWidth(int width) const {
    return int(std::lround(width / kAspectRatio));
}

QSize CoverImageWidget::sizeHint() const {
    return {400, heightForWidth(400)};
}

QPixmap CoverImageWidget::defaultCover(QSize size) {
    const QPixmap asset(QStringLiteral(":/") + QLatin1String(kDefaultCover));
    // A widget without area would give a null pixmap, which cannot be painted on, so each side is
    // at least 1.
    QPixmap pixmap(size.expandedTo(QSize(1, 1)));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (asset.isNull()) {
        // Only a build without its pictures gets here; a wash keeps the cover a cover.
        QLinearGradient wash(0, 0, size.width(), size.height());
        wash.setColorAt(0, fixed::kCoverWashFrom);
        wash.setColorAt(1, fixed::kCoverWashTo);
        painter.fillRect(pixmap.rect(), wash);
        return pixmap;
    }
    painter.drawPixmap(coverRect(asset.size(), pixmap.size()), asset, QRectF(asset.rect()));
    return pixmap;
}

void CoverImageWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    if (m_picture.isNull()) {
        painter.drawPixmap(rect(), defaultCover(size()));
        return;
    }
    painter.drawPixmap(coverRect(m_picture.size(), size()), m_picture, QRectF(m_picture.rect()));
}

ModalOverlay* CoverImageWidget::openViewer() {
    // The default cover is drawn afresh at 1250 x 600 instead of at the widget's size, so the
    // viewer has more detail to enlarge.
    return openImageViewer(m_picture.isNull() ? defaultCover(QSize(1250, 600)) : m_picture, this);
}

void CoverImageWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the cover cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (m_onTap) {
        m_onTap();
        return;
    }
    if (!openViewer())
        core::logger.debug(QStringLiteral("[CoverImageWidget] Failed to open the viewer"));
}

// Returns null when there is no window to show the overlay in, so callers must check the result.
ModalOverlay* openImageViewer(QPixmap picture, QWidget* context) {
    if (!ModalOverlay::hasWindow())
        return nullptr;
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::center);
    overlay->setObjectName(QStringLiteral("imageViewer"));
    overlay->setBackClosable(true);
    // The view's close handler can be called again after the overlay is gone; the guarded pointer
    // turns that into a no-op.
    QPointer<ModalOverlay> guard(overlay);
    auto* view = new ZoomView(
        std::move(picture),
        [guard] {
            if (guard)
                guard->finish();
        },
        overlay);
    overlay->setCard(view, QWIDGETSIZE_MAX, 0);
    // Deletion waits for the event loop, because closing starts inside a mouse handler of the
    // view, which must return before its overlay is destroyed.
    QObject::connect(overlay, &ModalOverlay::finished, overlay, &QObject::deleteLater);
    overlay->show();
    overlay->raise();
    return overlay;
}

} // namespace mavunt::ui
