/*
 * Shows an image message as a bubble that starts with a spinner and ends with either the picture
 * or an error. The constructor sets up the box and its size callbacks, then asks the image cache
 * for the picture; the result, null for a failure, arrives in showPicture(), which swaps the
 * content once and has the layout measure again. Height and natural width are worked out from
 * m_state and m_picture, so both must be set before that. A click opens the detail screen in any
 * state.
 */
#include "ui/meeting/room/bubbles/image_bubble.h"

#include "l10n/lt.h"
#include "ui/meeting/room/bubbles/image_detail_screen.h"
#include "ui/meeting/room/message_status_widget.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/network_image.h"
#include "ui/widgets/svg_icon.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// The picture scaled to cover its box, cropped in the middle.
class CoverPicture : public QWidget {
public:
    CoverPicture(QPixmap picture, QWidget* parent)
        : QWidget(parent), m_picture(std::move(picture)) {
        setObjectName(QStringLiteral("imagePicture"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Expanding covers the widget and the surplus falls outside it evenly. A 400x400 picture
        // in a 200x100 widget is scaled to 200x200 and drawn from y = -50, so 50 pixels are lost
        // at the top and at the bottom.
        const QSizeF scaled =
            QSizeF(m_picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2,
                            scaled.width(), scaled.height());
        p.drawPixmap(target, m_picture, QRectF(m_picture.rect()));
    }

private:
    QPixmap m_picture;
};

// The bubble's box at a fixed height for the loading and error states, else the picture's.
class ImageBox : public BubbleBox {
public:
    using BubbleBox::BubbleBox;
    // Must be set before the box is first measured, since calling an empty std::function throws.
    std::function<int(int)> heightFor;
    int heightForWidth(int width) const override { return heightFor(width); }
};

} // namespace

// The thumbnail wins when there is one; the result is empty when the message has neither address.
QString imageBubbleSource(const models::JMeetingMessage& message) {
    return message.thumbnailUrl().isEmpty() ? message.downloadUrl() : message.thumbnailUrl();
}

ImageBubble::ImageBubble(const models::JMeetingMessage& message, const QString& userId,
                         std::shared_ptr<const MessageBubbleEnv> env,
                         std::shared_ptr<const ContentBubbleDeps> deps, QWidget* parent)
    : BubbleRow(parent), m_message(message), m_own(message.senderId() == userId),
      m_env(std::move(env)), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("imageBubble"));
    auto* status = new MessageStatusWidget(m_env, this);
    status->setMessage(message);
    BubbleBox::Look look;
    look.border = Token::primary;
    look.own = m_own;
    look.padding = 0;
    look.fill = m_own ? Token::primary : Token::surfaceMuted;
    auto* box = new ImageBox(look, this);
    box->heightFor = [this](int width) {
        if (m_state != State::loaded || m_picture.isNull() || m_picture.width() <= 0)
            return kBoxHeight;
        // Keeps the picture's proportions up to the cap: a 1200x800 picture in a box 300 wide is
        // 200 high. Past kMaxHeight the box stops growing and CoverPicture crops.
        return std::min(kMaxHeight, int(width * qreal(m_picture.height()) / m_picture.width()));
    };
    m_box = box;
    m_box->setClipsChildren(true);
    m_box->setCursor(Qt::PointingHandCursor);
    connect(m_box, &BubbleBox::clicked, this, &ImageBubble::openDetail);
    auto* spinnerBox = new QWidget(m_box);
    auto* centre = new QVBoxLayout(spinnerBox);
    centre->addWidget(new LoadingWidget(24, spinnerBox), 0, Qt::AlignCenter);
    m_content = spinnerBox;
    m_box->column()->addWidget(m_content);
    setParts({m_own, m_own, 0.65, false, 4}, m_box, status);
    setNaturalWidth([this](int maxWidth) { return naturalWidth(maxWidth); });

    const QString source = imageBubbleSource(message);
    if (!m_deps->services.images) {
        // Fails on the next turn of the event loop, not inside the constructor. With this as
        // context, the call is dropped if the bubble is deleted first.
        QTimer::singleShot(0, this, [this] { showPicture(QPixmap()); });
        return;
    }
    m_deps->services.images->load(source, this, [this](QPixmap picture) { showPicture(picture); });
}

bool ImageBubble::borderShown() const {
    return m_box->borderShown();
}

// The widest box that shows the whole picture within maxWidth and kMaxHeight; small pictures are
// scaled up too. One twice as high as wide gets half of kMaxHeight, if maxWidth allows it. The
// spinner and the error take the full width, and 48 keeps a very narrow picture clickable.
int ImageBubble::naturalWidth(int maxWidth) const {
    if (m_state != State::loaded || m_picture.isNull())
        return maxWidth;
    const QSizeF fitted =
        QSizeF(m_picture.size()).scaled(QSizeF(maxWidth, kMaxHeight), Qt::KeepAspectRatio);
    return std::max(48, int(fitted.width()));
}

void ImageBubble::showPicture(const QPixmap& picture) {
    // Removes the spinner. Both branches below must set m_content again, because it is used right
    // after them.
    delete m_content;
    if (picture.isNull()) {
        m_state = State::failed;
        buildFailure();
    } else {
        m_state = State::loaded;
        m_picture = picture;
        m_content = new CoverPicture(picture, m_box);
        m_box->column()->addWidget(m_content);
    }
    m_content->show();
    updateGeometry();
    // The border stays only until the first frame that shows the picture or its error.
    QTimer::singleShot(0, this, [this] {
        m_box->setBorderShown(false);
        emit stateChanged();
    });
}

// Leaves the new widget in m_content, as showPicture() expects. The stretches at both ends centre
// the icon and text in the fixed-height box.
void ImageBubble::buildFailure() {
    auto* failure = new QWidget(m_box);
    failure->setObjectName(QStringLiteral("imageError"));
    auto* column = new QVBoxLayout(failure);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addStretch(1);
    auto* icon =
        new SvgIcon(QStringLiteral("assets/icons/icon-error-20.svg"), QSize(32, 32), failure);
    icon->setTintColor(m_own ? QColor(Qt::white) : QColor(0x4D, 0x4E, 0x61));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = bubbleLabel(m_env->texts().meetingRoom_failedToLoadImage(), Typo::caption2,
                             m_own ? Token::textOnColorSecondary : Token::textDisabled, failure);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch(1);
    m_content = failure;
    m_box->column()->addWidget(m_content);
}

// Creates a new screen at every call and hands it to the surface. The image cache passed on may be
// null, as it is an optional service.
void ImageBubble::openDetail() {
    if (!m_env->surface.hasDetailPane())
        return;
    m_env->surface.showDetailPage(new ImageDetailScreen(m_message, m_deps->services.images,
                                                        m_deps->closeDetailPage, m_env->texts()));
}

} // namespace mavunt::ui
