/*
 * Sorts a meeting message into a bubble kind, draws the bubble outline and frames one message of
 * the list with its sending clock. Control runs through setMessage: it classifies the message,
 * updates or rebuilds the child bubble, then sets the clock from the delivery state. The size
 * methods read the bubble that call left behind, so a frame without one has zero height. The clock
 * sits outside the layout, which is why it is placed by hand when shown and on resize.
 */
#include "ui/meeting/room/message_bubble.h"

#include "l10n/localization.h"
#include "sync/meeting_message_sync_service.h"
#include "ui/meeting/room/audio_bubble.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/svg_icon.h"

#include "meeting.pb.h"

#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace mavunt::ui {

BubbleKind bubbleKindFor(const models::JMeetingMessage& message) {
    if (message.senderId() == QLatin1String("system"))
        return BubbleKind::system;
    switch (message.type()) {
    case MT_AUDIO:
        return BubbleKind::audio;
    case MT_TEXT:
        return BubbleKind::text;
    case MT_SUMMARY:
        return BubbleKind::summary;
    case MT_IMAGE:
        return BubbleKind::image;
    case MT_EMAIL_FOLLOWUP:
        return BubbleKind::followUp;
    case MT_GUEST_PROFILE:
        return BubbleKind::guestProfile;
    default:
        return BubbleKind::none;
    }
}

const l10n::Lt& MessageBubbleEnv::texts() const {
    return l10n::textsOf(localization);
}

// Runs clockwise from the top edge. Qt measures arc angles counter-clockwise from three o'clock,
// so each corner sweeps -90.
QPainterPath bubblePath(const QRectF& box, bool own) {
    // Capped at half the shorter side so that opposite corners cannot overlap: a 100 by 30 box
    // gets radius 15, not 20.
    const qreal r = std::min<qreal>(kBubbleRadius, std::min(box.width(), box.height()) / 2);
    const qreal tail = std::min<qreal>(kBubbleTailRadius, r);
    const qreal bl = own ? r : tail;
    const qreal br = own ? tail : r;
    QPainterPath path;
    path.moveTo(box.left() + r, box.top());
    path.lineTo(box.right() - r, box.top());
    path.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(box.right(), box.bottom() - br);
    path.arcTo(QRectF(box.right() - 2 * br, box.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(box.left() + bl, box.bottom());
    path.arcTo(QRectF(box.left(), box.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(box.left(), box.top() + r);
    path.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
    path.closeSubpath();
    return path;
}

MessageBubbleWithTimestamp::MessageBubbleWithTimestamp(std::shared_ptr<const MessageBubbleEnv> env,
                                                       QString userId, QWidget* parent)
    : QWidget(parent), m_env(std::move(env)), m_userId(std::move(userId)) {
    setObjectName(QStringLiteral("messageBubble"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kBubbleSideMargin, 0, kBubbleSideMargin, 0);
    column->setSpacing(0);
    m_clock = new SvgIcon(QStringLiteral("assets/icons/icon-clock-20.svg"), QSize(14, 14), this);
    m_clock->setObjectName(QStringLiteral("sendingClock"));
    m_clock->setTint(Token::textDisabled);
    m_clock->hide();
}

void MessageBubbleWithTimestamp::setMessage(const models::JMeetingMessage& message) {
    const BubbleKind kind = bubbleKindFor(message);
    m_message = message;
    auto* audio = qobject_cast<AudioBubble*>(m_bubble.data());
    // Only an audio bubble takes a new message in place. Factories return a plain QWidget with no
    // way to update it, so other kinds are rebuilt even when the kind is unchanged.
    if (kind == m_kind && audio) {
        audio->setMessage(message);
    } else {
        // Deleted at once, which also takes it out of the layout and clears the QPointer. A
        // handler running inside that bubble must therefore not call setMessage directly.
        delete m_bubble;
        m_kind = kind;
        QWidget* built = nullptr;
        if (kind == BubbleKind::audio)
            built = new AudioBubble(message, m_userId, m_env, this);
        else if (const BubbleFactory& factory = m_env->content[size_t(kind)];
                 kind != BubbleKind::none && factory)
            built = factory(message, m_userId, *m_env, this);
        m_bubble = built;
        if (built)
            layout()->addWidget(built);
    }
    // The system line and kinds without a bubble carry no indicator; others' messages neither.
    const bool indicator = m_kind != BubbleKind::system && m_kind != BubbleKind::none && m_bubble &&
                           message.senderId() == m_userId;
    // The callback wins over the service when both are set; with neither, the clock stays hidden.
    bool sending = false;
    const BubbleStates& states = m_env->states;
    if (indicator && states.deliveryState)
        sending = states.deliveryState(message.id()) == sync::EMessageState::sending;
    else if (indicator && states.messages)
        sending = states.messages->getMessageState(message.id()) == sync::EMessageState::sending;
    m_clock->setVisible(sending);
    if (sending) {
        // A bubble built later is stacked above its older siblings and would cover the clock.
        m_clock->raise();
        placeClock();
    }
    updateGeometry();
}

bool MessageBubbleWithTimestamp::showsClock() const {
    // Asks for the clock's own flag, because isVisible would also be false while the frame or its
    // window is not shown.
    return !m_clock->isHidden();
}

QSize MessageBubbleWithTimestamp::sizeHint() const {
    if (!m_bubble)
        return {0, 0};
    return QWidget::sizeHint();
}

int MessageBubbleWithTimestamp::heightForWidth(int width) const {
    if (!m_bubble)
        return 0;
    // Must match the layout's side margins: a width of 400 leaves 368 for the bubble. The vertical
    // margins are zero, so nothing is added to the height.
    const int inner = width - 2 * kBubbleSideMargin;
    if (m_bubble->hasHeightForWidth())
        return m_bubble->heightForWidth(inner);
    return m_bubble->sizeHint().expandedTo(m_bubble->minimumSize()).height();
}

void MessageBubbleWithTimestamp::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeClock();
}

void MessageBubbleWithTimestamp::placeClock() {
    // Keeps 16 pixels from the right and 4 from the bottom: a 14 by 14 clock in a 300 by 80 frame
    // goes to (270, 62).
    m_clock->move(width() - 16 - m_clock->width(), height() - 4 - m_clock->height());
}

} // namespace mavunt::ui
