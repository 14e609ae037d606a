/*
 * Shows a small card that names the person waiting to join and sends the host's answer. The
 * constructor builds the card, starts the slide and starts the name lookup; each animation step
 * goes through placeCard, as does a resize. The lookup and the decision are coroutines that may
 * outlast the widget, so both keep a weak pointer to m_alive and test it after waiting, before
 * they touch a member.
 */
#include "ui/meeting/room/join_request_overlay.h"

#include "core/logger.h"
#include "ui/meeting/room/room_join_requests.h"
#include "ui/theme/theme.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/rounded_box.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace mavunt::ui {

using core::logger;

namespace {

constexpr int kMargin = 12;

// A person with a plus beside it, in the accent colour.
class PersonAddIcon : public QWidget {
public:
    explicit PersonAddIcon(QWidget* parent) : QWidget(parent) { setFixedSize(24, 24); }

protected:
    // The body is one curve between (1, 21) and (15, 21) with both control points at y 14, so it
    // peaks at 21 / 4 + 14 * 3 / 4 = 15.75, below the head, which ends at y 11.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = tokensOf(this).iconBrand;
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(QRectF(4, 3, 8, 8));
        QPainterPath body;
        body.moveTo(1, 21);
        body.cubicTo(1, 14, 15, 14, 15, 21);
        body.closeSubpath();
        p.drawPath(body);
        p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(19, 7), QPointF(19, 15));
        p.drawLine(QPointF(15, 11), QPointF(23, 11));
    }
};

} // namespace

JoinRequestOverlay::JoinRequestOverlay(models::JMeetingJoinRequest request, QString meetingId,
                                       JoinRequestSource& source, QWidget* parent)
    : QWidget(parent), m_request(std::move(request)), m_meetingId(std::move(meetingId)),
      m_source(source) {
    setObjectName(QStringLiteral("joinRequestOverlay"));
    // No layout holds the card: placeCard sets its geometry by hand, so the slide can put it above
    // the widget's top edge.
    m_card = new RoundedBox(Token::surface, 16, this);
    m_card->setObjectName(QStringLiteral("joinRequestCard"));
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 40));
    m_card->setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new PersonAddIcon(m_card));
    auto* title = new QLabel(QStringLiteral("Join Request"), m_card);
    setTextRole(title, Typo::label2, Token::textSecondary);
    header->addWidget(title, 1);
    column->addLayout(header);
    m_nameLabel = new QLabel(m_card);
    m_nameLabel->setObjectName(QStringLiteral("joinRequestName"));
    setTextRole(m_nameLabel, Typo::title2, Token::textPrimary);
    // The name comes from a lookup, so it is shown as written; QLabel's default format would read
    // tags in it as markup.
    m_nameLabel->setTextFormat(Qt::PlainText);
    column->addWidget(m_nameLabel);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    m_decline = new DefaultButton(QStringLiteral("Decline"), tokensOf(this).surfaceMuted, m_card);
    m_decline->setObjectName(QStringLiteral("joinRequestDecline"));
    m_decline->setTextColor(tokensOf(this).textPrimary);
    m_decline->setInsets(10, 12);
    m_decline->setOnTap([this] { m_tasks.start(handleReject()); });
    m_approve = new DefaultButton(QStringLiteral("Approve"), tokensOf(this).primary, m_card);
    m_approve->setObjectName(QStringLiteral("joinRequestApprove"));
    m_approve->setTextColor(tokensOf(this).onPrimary);
    m_approve->setInsets(10, 12);
    m_approve->setOnTap([this] { m_tasks.start(handleApprove()); });
    buttons->addWidget(m_decline, 1);
    buttons->addWidget(m_approve, 1);
    column->addLayout(buttons);
    m_nameLabel->setText(shownName());

    m_slide.setStartValue(0.0);
    m_slide.setEndValue(1.0);
    m_slide.setDuration(kSlideMs);
    m_slide.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this] { placeCard(); });
    m_slide.start();
    m_tasks.start(checkName(m_request.participantId()));
}

JoinRequestOverlay::~JoinRequestOverlay() = default;

QString JoinRequestOverlay::shownName() const {
    return m_name.isEmpty() ? QStringLiteral("Loading...") : m_name;
}

// A slide stopped halfway keeps its last value, yet the card must count as in place, so the value
// is read just while the slide runs.
double JoinRequestOverlay::slideProgress() const {
    return m_slide.state() == QAbstractAnimation::Running ? m_slide.currentValue().toDouble() : 1.0;
}

// Stopping emits no valueChanged, so the card is placed here once more, now with a progress of 1.
void JoinRequestOverlay::finishSlide() {
    m_slide.stop();
    placeCard();
}

QSize JoinRequestOverlay::sizeHint() const {
    const QSize card = m_card->sizeHint();
    return {card.width() + 2 * kMargin, card.height() + 2 * kMargin};
}

void JoinRequestOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCard();
}

void JoinRequestOverlay::placeCard() {
    const int height = m_card->sizeHint().height();
    const double progress = slideProgress();
    // With a card 100 px high, progress 0 gives y = 12 - 112 = -100, just out of sight; 0.5 gives
    // 12 - 56 = -44, and 1 gives the margin, 12.
    const int y = kMargin - int((1.0 - progress) * (height + kMargin));
    m_card->setGeometry(kMargin, y, width() - 2 * kMargin, height);
}

void JoinRequestOverlay::setRequest(models::JMeetingJoinRequest request) {
    // Compared before the move overwrites the old id. A new request from the same person keeps the
    // name, while later decisions use the new request's id.
    const bool newPerson = request.participantId() != m_request.participantId();
    m_request = std::move(request);
    if (newPerson)
        m_tasks.start(checkName(m_request.participantId()));
}

QCoro::Task<void> JoinRequestOverlay::checkName(QString participantId) {
    const std::weak_ptr<bool> self = m_alive;
    // Numbers the lookups so that a late answer can't name the wrong person: if lookup 1 is still
    // waiting when setRequest starts lookup 2, m_lookup is 2 and the answer to 1 is dropped.
    const quint64 lookup = ++m_lookup;
    // The lambda holds the source's address and not this, so the search doesn't depend on the
    // card; the source must outlive it.
    auto naming = joinRequesterName(participantId, [source = &m_source](QStringList ids) {
        return source->searchUsers(std::move(ids));
    });
    const QString name = co_await naming;
    // A later request's lookup owns the card now.
    if (self.expired() || lookup != m_lookup)
        co_return;
    m_name = name;
    m_nameLabel->setText(shownName());
}

void JoinRequestOverlay::setBusy(bool busy) {
    m_busy = busy;
    m_decline->setEnabled(!busy);
    m_approve->setEnabled(!busy);
    m_approve->setBusy(busy);
}

QCoro::Task<void> JoinRequestOverlay::handleApprove() {
    co_await decide(true);
}

QCoro::Task<void> JoinRequestOverlay::handleReject() {
    co_await decide(false);
}

// Runs one decision at a time: m_busy turns away a second call, also one made through the public
// handlers while the buttons are disabled. A failure is just logged; the buttons come back either
// way, so the host can try again.
QCoro::Task<void> JoinRequestOverlay::decide(bool approve) {
    if (m_busy)
        co_return;
    const std::weak_ptr<bool> self = m_alive;
    // A copy, because m_toast goes with the card and the toast is told after the wait.
    const std::function<void(const QString&)> toast = m_toast;
    setBusy(true);
    // Both decisions name the room's meeting: the backend finds the request under it.
    auto deciding =
        m_source.decide(approve, m_request.id(), m_request.participantId(), m_meetingId);
    const core::Status decided = co_await deciding;
    if (decided && toast) {
        toast(approve ? QStringLiteral("Join request approved")
                      : QStringLiteral("Join request declined"));
    } else if (!decided) {
        logger.error((approve ? QStringLiteral("Error approving join request: ")
                              : QStringLiteral("Error rejecting join request: ")) +
                     decided.error().toString());
    }
    if (!self.expired())
        setBusy(false);
}

} // namespace mavunt::ui
