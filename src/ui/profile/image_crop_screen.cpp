/*
 * Lets the user move and zoom a picture behind a fixed frame and cuts out the part inside it as
 * PNG bytes. m_zoom and m_offset are the only record of the user's changes. imageRect() turns them
 * into the picture's place on the page, and both paintEvent() and crop() use that place, so the
 * result matches what is seen. Whatever alters the zoom, the offset or the page size must call
 * clampOffset() afterwards, or the frame could reach past the picture. open() wraps the page in a
 * modal overlay and waits for its outcome.
 */
#include "ui/profile/image_crop_screen.h"

#include "l10n/localization.h"
#include "ui/theme/theme.h"
#include "ui/widgets/bottom_button.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/svg_icon.h"
#include "ui/widgets/tap_area.h"

#include <QBuffer>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWheelEvent>

namespace mavunt::ui {

namespace {

constexpr int kMargin = 20;
constexpr double kMaxZoom = 5.0;

// The square back button: a chevron pointing left on a dark square.
class CropBackButton : public TapArea {
public:
    CropBackButton(std::function<void()> onTap, QWidget* parent)
        : TapArea(std::move(onTap), parent) {
        setObjectName(QStringLiteral("cropBack"));
        setFixedSize(44, 44);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fixed::kCropButton);
        painter.drawRoundedRect(rect(), 12, 12);
        const QPixmap chevron =
            renderSvgIcon(QStringLiteral("assets/icons/icon-chevron-right-20.svg"), QSize(20, 20),
                          fixed::kWhite, devicePixelRatioF());
        // Mirrors the right-pointing icon. x becomes 44 - x, so the icon drawn from 12 to 32 lands
        // on the same span and stays centred.
        painter.translate(width(), 0);
        painter.scale(-1, 1);
        painter.drawPixmap(12, 12, chevron);
    }
};

} // namespace

ImageCropScreen::ImageCropScreen(QByteArray image, double aspectRatio, QString hint,
                                 const l10n::Lt& lt, QWidget* parent)
    : QWidget(parent), m_lt(lt), m_aspect(aspectRatio > 0 ? aspectRatio : 1.0),
      m_hint(std::move(hint)) {
    setObjectName(QStringLiteral("imageCropScreen"));
    // Data that can't be decoded leaves the image null; open() checks for this before showing the
    // page.
    m_image.loadFromData(image);
    m_back = new CropBackButton([this] { emit cancelled(); }, this);
    m_confirm = new BottomButton(m_lt.common_confirm(), QStringLiteral("L"), this);
    m_confirm->setObjectName(QStringLiteral("cropConfirm"));
    // The page is always dark, whatever the theme.
    m_confirm->setFill(fixed::kWhite);
    m_confirm->setTextColor(fixed::kInk);
    m_confirm->setOnTap([this] {
        if (m_busy)
            return;
        m_busy = true;
        m_confirm->setBusy(true);
        const QByteArray bytes = crop();
        m_busy = false;
        m_confirm->setBusy(false);
        // Nothing could be cut out or encoded: the page stays open and the user can try again.
        if (bytes.isEmpty()) {
            customToast(this, m_lt.common_tryAgain());
            return;
        }
        emit confirmed(bytes);
    });
}

// Finds the largest frame of the wanted aspect ratio (width by height) that fits. On a page of
// 1000 x 800 with aspect 1, the width allows 960 but the height only 800 - 40 - 240 = 520, so the
// frame is 520 x 520 at (240, 90), moved up by 50 from the middle.
QRectF ImageCropScreen::frameRect() const {
    const double maxWidth = width() - 2.0 * kMargin;
    // Room above for the back button and below for the hint and "Confirm".
    const double maxHeight = height() - 2.0 * kMargin - 240;
    double w = maxWidth;
    double h = w / m_aspect;
    if (h > maxHeight) {
        // On a page lower than 280 the room is negative; the floor of 1 keeps the frame's height
        // positive.
        h = std::max(1.0, maxHeight);
        w = h * m_aspect;
    }
    return {(width() - w) / 2, (height() - h) / 2 - 50, w, h};
}

// Gives the picture's place in page coordinates, which may reach beyond the page. For a 2000 x
// 1000 picture and a 520 x 520 frame, zoom 1 gives 1040 x 520 and zoom 2 gives 2080 x 1040,
// centred on the frame and then shifted by m_offset.
QRectF ImageCropScreen::imageRect() const {
    const QRectF frame = frameRect();
    if (m_image.isNull())
        return frame;
    // At zoom 1 the picture just covers the frame.
    const QSizeF size =
        QSizeF(m_image.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding) * m_zoom;
    return {frame.center().x() - size.width() / 2 + m_offset.x(),
            frame.center().y() - size.height() / 2 + m_offset.y(), size.width(), size.height()};
}

void ImageCropScreen::clampOffset() {
    const QRectF frame = frameRect();
    const QRectF image = imageRect();
    // The offset can go half the excess size either way: 1040 against 520 allows 260. Rounding
    // could make the excess slightly negative, and std::clamp is undefined when its lower bound is
    // above the upper one, hence the floor of 0.
    const double slackX = std::max(0.0, (image.width() - frame.width()) / 2);
    const double slackY = std::max(0.0, (image.height() - frame.height()) / 2);
    m_offset.setX(std::clamp(m_offset.x(), -slackX, slackX));
    m_offset.setY(std::clamp(m_offset.y(), -slackY, slackY));
}

QByteArray ImageCropScreen::crop() const {
    if (m_image.isNull())
        return {};
    const QRectF frame = frameRect();
    const QRectF image = imageRect();
    // Picture pixels per page pixel. One factor serves both axes, as the aspect ratio is kept.
    // With 2000 pixels shown 1040 wide and a 520 frame in the middle, the source starts at x = 500
    // and is 1000 x 1000, so the result has the picture's own resolution and not the frame's.
    const double scale = m_image.width() / image.width();
    // toAlignedRect() rounds outwards, which can pass the picture's edge by a pixel; the
    // intersection trims that.
    const QRect source =
        QRectF((frame.left() - image.left()) * scale, (frame.top() - image.top()) * scale,
               frame.width() * scale, frame.height() * scale)
            .toAlignedRect()
            .intersected(m_image.rect());
    if (source.isEmpty())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!m_image.copy(source).save(&buffer, "PNG"))
        return {};
    return bytes;
}

// Gives the cropped PNG, or nullopt when there is no window, the picture can't be decoded or the
// overlay ends without a value.
QCoro::Task<std::optional<QByteArray>> ImageCropScreen::open(QByteArray image, double aspectRatio,
                                                             QString hint, const l10n::Lt& lt,
                                                             QWidget* context) {
    if (!ModalOverlay::hasWindow())
        co_return std::nullopt;
    QPointer<ModalOverlay> overlay = new ModalOverlay(context, ModalOverlay::Placement::center);
    overlay->setObjectName(QStringLiteral("imageCropOverlay"));
    overlay->setBackClosable(true);
    auto* screen = new ImageCropScreen(std::move(image), aspectRatio, std::move(hint), lt, overlay);
    if (!screen->hasImage()) {
        // The screen is a child of the overlay and goes with it.
        overlay->deleteLater();
        co_return std::nullopt;
    }
    QObject::connect(screen, &ImageCropScreen::cancelled, overlay, [overlay] {
        if (overlay)
            overlay->finish();
    });
    QObject::connect(screen, &ImageCropScreen::confirmed, overlay,
                     [overlay](const QByteArray& bytes) {
                         if (overlay)
                             overlay->finish(bytes);
                     });
    overlay->setCard(screen, QWIDGETSIZE_MAX, 0);
    const QVariant result = co_await ModalOverlay::showAndWait(overlay);
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toByteArray();
}

void ImageCropScreen::layoutControls() {
    m_back->move(kMargin, kMargin);
    const QSize button = m_confirm->sizeHint();
    // At most 480 wide: a page of 1000 gives 480 starting at x = 260, one of 400 gives 360
    // starting at x = 20.
    const int w = std::min(width() - 2 * kMargin, 480);
    m_confirm->setGeometry((width() - w) / 2, height() - kMargin - button.height(), w,
                           button.height());
}

void ImageCropScreen::resizeEvent(QResizeEvent*) {
    layoutControls();
    // The frame follows the page size, so an offset that was within its limits may now be too
    // large.
    clampOffset();
}

void ImageCropScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), fixed::kBlack);
    painter.drawImage(imageRect(), m_image);
    const QRectF frame = frameRect();
    QPainterPath mask;
    mask.addRect(rect());
    QPainterPath hole;
    hole.addRect(frame);
    // Darkens everything but the frame. It is painted after the picture, and the frame line after
    // it, so the line stays bright.
    painter.fillPath(mask.subtracted(hole), fixed::kCropMask);
    painter.setPen(QPen(fixed::kCropFrame, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);
    if (!m_hint.isEmpty()) {
        QFont font = typoOf(this).body2.font();
        painter.setFont(font);
        painter.setPen(fixed::kWhite);
        painter.drawText(QRectF(0, frame.bottom() + 16, width(), 40),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_hint);
    }
}

void ImageCropScreen::mousePressEvent(QMouseEvent* event) {
    m_press = event->position();
    m_pressOffset = m_offset;
}

void ImageCropScreen::mouseMoveEvent(QMouseEvent* event) {
    // Counted from the press and not from the last move. After a drag past the limit, the picture
    // therefore stays put until the pointer has come back as far.
    m_offset = m_pressOffset + (event->position() - m_press);
    clampOffset();
    update();
}

void ImageCropScreen::wheelEvent(QWheelEvent* event) {
    // Steps multiply by 1.1, so 17 steps in from zoom 1 would give 5.05 and are held at 5.
    m_zoom = std::clamp(m_zoom * (event->angleDelta().y() > 0 ? 1.1 : 1 / 1.1), 1.0, kMaxZoom);
    // Zooming out shrinks the room for the offset: in the 2000 x 1000 example it falls from 780 at
    // zoom 2 to about 685 one step lower.
    clampOffset();
    update();
}

} // namespace mavunt::ui
