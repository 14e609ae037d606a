/*
 * Shows short messages over a window, one at a time. The free functions find or create the
 * window's overlay and enqueue a toast; showNext takes it from the queue, fills the one reused
 * box, and starts the fade-in together with the hold timer. The timer starts the fade-out, whose
 * end calls showNext again until the queue is empty and the overlay hides. m_showing stays true
 * from showNext to the end of the fade-out, so a toast enqueued meanwhile waits its turn.
 */
#include "ui/widgets/custom_toast.h"

#include "core/clock.h"
#include "core/logger.h"
#include "ui/theme/theme.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/svg_icon.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr qint64 kMicrosPerSecond = 1000000;
// The toast spans the window less its margins, up to a width that still reads as a toast on a
// wide desktop window.
constexpr int kMaxToastWidth = 560;
constexpr int kMargin = 20;
constexpr int kBottomOffset = 48;
constexpr int kTopOffset = 24;

} // namespace

// Refuses a text until its earlier duration has passed; a refusal does not extend the wait. A text
// locked at 10 s for 3 s is refused at 12 s and accepted again from exactly 13 s, which then locks
// it until 16 s.
bool ToastLocks::tryLock(const QString& text, qint64 nowMicros, int durationSeconds) {
    if (const auto it = m_until.constFind(text); it != m_until.constEnd() && nowMicros < *it)
        return false;
    m_until.insert(text, nowMicros + qint64(durationSeconds) * kMicrosPerSecond);
    // Dropping expired entries at each successful lock keeps the map from growing with every
    // different text ever shown.
    for (auto it = m_until.begin(); it != m_until.end();) {
        if (nowMicros > *it && it.key() != text)
            it = m_until.erase(it);
        else
            ++it;
    }
    return true;
}

ToastOverlay::ToastOverlay(QWidget* window, const core::Clock& clock)
    : QWidget(window), m_clock(clock), m_box(new RoundedBox(Token::surfaceMuted, 12, this)),
      m_title(new QLabel(m_box)), m_text(new QLabel(m_box)), m_action(new QPushButton(m_box)),
      m_iconHost(new QWidget(m_box)) {
    setObjectName(QStringLiteral("toastOverlay"));
    // The overlay covers the whole window, so by default it must let the mouse through to the page
    // below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(window->rect());
    // A child is not resized along with its parent, so the overlay follows the window through this
    // filter.
    window->installEventFilter(this);

    auto* row = new QHBoxLayout(m_box);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(8);
    auto* iconLayout = new QHBoxLayout(m_iconHost);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_iconHost, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    m_title->setObjectName(QStringLiteral("toastTitle"));
    m_title->setWordWrap(true);
    m_title->setTextFormat(Qt::PlainText);
    setTextRole(m_title, Typo::label2, Token::textPrimary);
    setTextWeight(m_title, 700);
    texts->addWidget(m_title);
    m_text->setObjectName(QStringLiteral("toastText"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    setTextRole(m_text, Typo::label2, Token::textPrimary);
    texts->addWidget(m_text);
    row->addLayout(texts, 1);
    m_action->setObjectName(QStringLiteral("toastAction"));
    m_action->setFlat(true);
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->hide();
    row->addWidget(m_action, 0, Qt::AlignVCenter);
    connect(m_action, &QPushButton::clicked, this, [this] {
        // The toast goes first: the action may open a window or show the next toast.
        std::function<void()> action = m_current.action;
        // This clears m_current.action, which is why the action was copied out first.
        dismissCurrent();
        if (action)
            action();
    });
    m_opacity = new QGraphicsOpacityEffect(m_box);
    m_opacity->setOpacity(0.0);
    m_box->setGraphicsEffect(m_opacity);
    m_box->hide();

    m_holdTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early, which would cut a toast short of its duration.
    m_holdTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_holdTimer, &QTimer::timeout, this, [this] {
        m_fade.setStartValue(1.0);
        m_fade.setEndValue(0.0);
        m_fade.start();
    });
    m_fade.setDuration(kFadeMs);
    connect(&m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_opacity->setOpacity(v.toReal()); });
    connect(&m_fade, &QVariantAnimation::finished, this, [this] {
        // Both fades end here, and the end value tells them apart: 1 after fading in, 0 after
        // fading out.
        if (m_fade.endValue().toReal() > 0.5)
            return; // faded in; the hold timer runs
        m_showing = false;
        m_box->hide();
        showNext();
    });
    hide();
}

void ToastOverlay::enqueue(Toast toast) {
    m_queue.enqueue(std::move(toast));
    if (!m_showing)
        showNext();
}

void ToastOverlay::showNext() {
    if (m_queue.isEmpty()) {
        hide();
        return;
    }
    m_current = m_queue.dequeue();
    m_showing = true;
    // A toast is gone in seconds, and the next one takes its place: the log keeps what was shown.
    core::logger.info(QStringLiteral("[Toast] ") +
                      (m_current.title.isEmpty()
                           ? m_current.text
                           : m_current.title + QStringLiteral(": ") + m_current.text));
    // The icon of the previous toast goes at once. Only direct children are listed, since each
    // deletes its own children and those must not be deleted twice.
    qDeleteAll(m_iconHost->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    if (!m_current.iconSrc.isEmpty()) {
        auto* icon = new SvgIcon(m_current.iconSrc, QSize(15, 15), m_iconHost);
        if (m_current.fill)
            icon->setTintColor(Qt::white);
        else
            icon->setTint(Token::textPrimary);
        m_iconHost->layout()->addWidget(icon);
        m_iconHost->show();
    } else {
        m_iconHost->hide();
    }
    m_title->setText(m_current.title);
    m_title->setVisible(!m_current.title.isEmpty());
    m_text->setText(m_current.text);
    m_action->setText(m_current.actionLabel);
    // A label without an action, or an action without a label, shows no button. The explicit
    // hidden state set here can be read below even though the box itself may not be on screen yet.
    m_action->setVisible(!m_current.actionLabel.isEmpty() && m_current.action);
    // The same widgets serve one toast after another, so each branch sets every colour the other
    // may have left behind.
    if (m_current.fill) {
        m_box->setFill(*m_current.fill);
        for (QLabel* label : {m_title, m_text})
            setFixedTextColor(label, Qt::white);
        m_action->setStyleSheet(QStringLiteral("QPushButton { border: none; background: "
                                               "transparent; color: white; font-weight: 700; "
                                               "padding: 4px 8px; }"));
    } else {
        m_box->setFill(Token::surfaceMuted);
        // Clearing the style sheet drops the white an earlier filled toast may have set.
        for (QLabel* label : {m_title, m_text})
            label->setStyleSheet({});
        m_action->setStyleSheet(
            QStringLiteral("QPushButton { border: none; background: transparent; color: %1; "
                           "font-weight: 700; padding: 4px 8px; }")
                .arg(tokensOf(this).primary.name()));
    }
    // Only a toast with an action takes clicks, and only on itself.
    setAttribute(Qt::WA_TransparentForMouseEvents, m_action->isHidden());
    setGeometry(parentWidget()->rect());
    show();
    raise();
    m_box->show();
    // Placed only now because the height depends on the texts and visible parts, and the mask on
    // the mouse attribute set above.
    placeBox();
    // Fade in, stay for the duration less the two fades, fade out.
    m_fade.stop();
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    m_fade.start();
    // The timer starts along with the fade-in, so its span includes it. The fade-out begins
    // kFadeMs before the end, and a 3 second toast is gone about 3000 ms after it appeared. A
    // duration shorter than the fade gives 0, not a negative interval.
    m_holdTimer.start(std::max(0, int(m_current.durationSeconds * 1000) - kFadeMs));
}

void ToastOverlay::placeBox() {
    // A 1000 wide window gives the capped 560 at x 220; a 400 wide one gives 360 at x 20.
    const int width = std::min(kMaxToastWidth, std::max(0, this->width() - 2 * kMargin));
    m_box->setFixedWidth(width);
    // The texts wrap, so the height follows from the width. The layout reports no positive height
    // when nothing in it depends on width, and the size hint is used then.
    const int height = m_box->layout()->totalHeightForWidth(width);
    m_box->setFixedHeight(height > 0 ? height : m_box->sizeHint().height());
    m_box->move((this->width() - width) / 2,
                m_current.atTop ? kTopOffset : this->height() - m_box->height() - kBottomOffset);
    // With a clickable toast the overlay takes the mouse, so the mask cuts it down to the box and
    // clicks beside it still reach the page.
    if (testAttribute(Qt::WA_TransparentForMouseEvents))
        clearMask();
    else
        setMask(QRegion(m_box->geometry()));
}

// Starts the fade-out early. m_showing stays true until that fade ends, so the next toast does not
// appear over this one.
void ToastOverlay::dismissCurrent() {
    if (!m_showing)
        return;
    m_holdTimer.stop();
    // The button stays drawn while the toast fades, but takes nothing more.
    m_current.action = {};
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    clearMask();
    m_fade.stop();
    // A click can come during the fade-in, so the fade-out starts from the present opacity to
    // avoid a jump to full.
    m_fade.setStartValue(m_opacity->opacity());
    m_fade.setEndValue(0.0);
    m_fade.start();
}

QWidget* ToastOverlay::box() const {
    return m_box;
}

// Null once the toast is dismissed, even while the button is still drawn in the fading box.
QPushButton* ToastOverlay::actionButton() const {
    return m_showing && m_current.action ? m_action : nullptr;
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        if (m_showing)
            placeBox();
    }
    return QWidget::eventFilter(watched, event);
}

// Paints nothing itself; what the user sees is the box.
void ToastOverlay::paintEvent(QPaintEvent*) {}

void customToast(QWidget* context, const QString& text, const QString& iconSrc, int toastDuration) {
    // The window holds its overlay and locks: nothing outlives it or is shared between windows.
    ToastOverlay* overlay = ensureToastOverlay(context);
    // The lock is taken only when there is an overlay to show the toast. It runs from this call
    // and not from the moment a queued toast appears.
    if (!overlay || !overlay->locks().tryLock(text, overlay->clock().nowMicros(), toastDuration))
        return;
    overlay->enqueue({text, iconSrc, double(toastDuration)});
}

// Does not go through the locks, so the same message can be queued more than once.
void showSnackbar(QWidget* context, const QString& title, const QString& message,
                  const QColor& fill, double seconds, const QString& actionLabel,
                  std::function<void()> action) {
    ToastOverlay* overlay = ensureToastOverlay(context);
    if (!overlay)
        return;
    ToastOverlay::Toast toast{message, {}, seconds};
    toast.title = title;
    toast.fill = fill;
    toast.atTop = true;
    // Without an action the label is dropped, so no button appears.
    if (action) {
        toast.actionLabel = actionLabel;
        toast.action = std::move(action);
    }
    overlay->enqueue(std::move(toast));
}

ToastOverlay* ensureToastOverlay(QWidget* context) {
    // Without a context the active window is used; if there is none either, the callers show
    // nothing.
    QWidget* window = context ? context->window() : QApplication::activeWindow();
    if (!window)
        return nullptr;
    ToastOverlay* overlay = toastOverlay(window);
    // The window becomes the new overlay's parent, so it owns it and the next lookup finds it.
    return overlay ? overlay : new ToastOverlay(window);
}

ToastOverlay* toastOverlay(QWidget* window) {
    // Only direct children count, so the overlay of a dialog that is itself a child of this window
    // is not mistaken for the window's own.
    return window ? window->findChild<ToastOverlay*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

} // namespace mavunt::ui
