/*
 * Covers a window with a scrim and places one card on it, centred or near the bottom.
 * showAndWait() shows the layer and suspends its caller until finish() gives a value, the layer is
 * destroyed or the owner goes. Escape, a press outside the card and a downward drag of the card
 * all end in finish() when their flags allow it. Event filters on the host window and on the card
 * keep the layer's size in step and track the drag.
 */
#include "ui/widgets/modal_overlay.h"

#include "ui/theme/app_tokens.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

#include <memory>
#include <utility>

namespace mavunt::ui {

namespace {

// In pixels, downward from the press, and strictly more: a press at y 300 dismisses at 361, not at
// 360.
constexpr int kDragDismissDistance = 60;

// Takes the context's window, else the active one, else the first visible top-level of plain
// window type, which leaves out dialogs, popups and tool tips. Null when there is none.
QWidget* hostWindow(QWidget* context) {
    if (context)
        return context->window();
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && !top->isHidden() && top->windowType() == Qt::Window)
            return top;
    }
    return nullptr;
}

} // namespace

ModalOverlay::ModalOverlay(QWidget* context, Placement placement)
    : QWidget(nullptr), m_placement(placement) {
    QWidget* host = hostWindow(context);
    if (!host) {
        // Nothing on screen yet: the layer gets a small window of its own.
        m_ownWindow = new QWidget;
        m_ownWindow->setAttribute(Qt::WA_DeleteOnClose);
        m_ownWindow->resize(480, 720);
        m_ownWindow->show();
        host = m_ownWindow;
    }
    // The layer becomes a child of the host, so it is deleted with it; closing a window of its own
    // therefore deletes both.
    setParent(host);
    setObjectName(QStringLiteral("modalOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(host->rect());
    host->installEventFilter(this);
}

// The card becomes a child of the layer and is deleted with it. The sizes must be stored before
// placeCard() reads them.
void ModalOverlay::setCard(QWidget* card, int maxWidth, int sideInset, int bottomGap) {
    m_card = card;
    card->setParent(this);
    card->installEventFilter(this);
    m_maxWidth = maxWidth;
    m_sideInset = sideInset;
    m_bottomGap = bottomGap;
    placeCard();
}

void ModalOverlay::placeCard() {
    if (!m_card)
        return;
    // With a maximum of 480 and an inset of 16, a layer 400 wide gives a card of 368, and one 800
    // wide gives 480.
    const int width = std::min(m_maxWidth, std::max(0, this->width() - 2 * m_sideInset));
    // The style sheet gives the texts their sizes only once polished; measure after that.
    m_card->ensurePolished();
    // The width is fixed before the height is asked for, since wrapped text needs it to know its
    // height.
    m_card->setFixedWidth(width);
    if (QLayout* layout = m_card->layout())
        layout->activate();
    const int wanted =
        m_card->hasHeightForWidth() ? m_card->heightForWidth(width) : m_card->sizeHint().height();
    const int height = std::min(wanted, this->height());
    m_card->resize(width, height);
    const int x = (this->width() - width) / 2;
    const int y = m_placement == Placement::center ? (this->height() - height) / 2
                                                   : this->height() - height - m_bottomGap;
    // A card as tall as the layer would start above it once the bottom gap is taken off; at 0 its
    // top stays in view and the gap gives way.
    m_card->move(x, std::max(0, y));
}

// Only the first call counts. The flag is set before hiding and emitting, so a slot that calls
// finish() again changes nothing and the first value stands.
void ModalOverlay::finish(QVariant value) {
    if (m_finished)
        return;
    m_finished = true;
    m_result = std::move(value);
    hide();
    emit finished(m_result);
}

QCoro::Task<QVariant> ModalOverlay::showAndWait(QPointer<ModalOverlay> overlay, core::Owner owner) {
    if (!overlay)
        co_return QVariant();
    overlay->placeCard();
    overlay->show();
    overlay->raise();
    overlay->setFocus();
    // Closed or deleted, the waiter resumes from the event loop, never inside a destructor: a
    // layer deleted with its window (a screen that went, a test that ended) still lets its
    // waiter end instead of leaving it suspended for good.
    auto closed = std::make_shared<core::Completion<QVariant>>();
    // A layer finished before the wait has already emitted its signal, so its result is handed
    // over directly.
    if (overlay->isFinished())
        closed->set(overlay->result());
    // Both connections share ownership of the completion, so it stays valid whether the layer or
    // the waiter goes first.
    connect(overlay.data(), &ModalOverlay::finished,
            [closed](const QVariant& value) { closed->set(value); });
    connect(overlay.data(), &QObject::destroyed, [closed] { closed->set(QVariant()); });
    auto waiting = core::Completion<QVariant>::wait(closed, std::move(owner));
    const std::optional<QVariant> awaited = co_await waiting;
    // Nothing: whoever waited went first; the layer closes without a value.
    const QVariant value = awaited.value_or(QVariant());
    if (!overlay)
        co_return value;
    // Does nothing after a normal close; it hides the layer when the wait ended because the owner
    // went.
    overlay->finish();
    // Deleted only after the wait has resumed, so the queued resume is never lost.
    if (overlay->m_ownWindow)
        overlay->m_ownWindow->close();
    else
        overlay->deleteLater();
    co_return value;
}

// The cast comes first because looking for windows needs a QApplication; a program with only a
// QCoreApplication, or none, gets false.
bool ModalOverlay::hasWindow() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && hostWindow(nullptr);
}

// Layers are direct children of their host window, so no deeper search is needed. Hidden but
// unfinished ones count as open; a null window means all top-level widgets.
QList<ModalOverlay*> ModalOverlay::openOverlays(const QWidget* window) {
    QList<ModalOverlay*> out;
    const auto collect = [&out](const QWidget* top) {
        for (ModalOverlay* overlay :
             top->findChildren<ModalOverlay*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!overlay->m_finished)
                out.append(overlay);
        }
    };
    if (window) {
        collect(window);
        return out;
    }
    for (const QWidget* top : QApplication::topLevelWidgets())
        collect(top);
    return out;
}

// Measured again on each show, as the card's content may have changed with no window resize to
// place it anew.
void ModalOverlay::showEvent(QShowEvent* event) {
    setGeometry(parentWidget()->rect());
    placeCard();
    QWidget::showEvent(event);
}

void ModalOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), fixed::kScrim);
}

void ModalOverlay::mousePressEvent(QMouseEvent* event) {
    if (m_card && !m_card->geometry().contains(event->position().toPoint()) && m_dismissOutside)
        finish();
    // Accepted wherever it lands, so a press does not travel on to the window behind.
    event->accept();
}

void ModalOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape is consumed even when it may not close the layer, so the window behind never acts
        // on it.
        if (m_backClosable)
            finish();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ModalOverlay::focusNextPrevChild(bool next) {
    // Tab moves among the layer's own controls, in their focus order, and wraps around: the
    // window behind takes no key press while the layer is open.
    QList<QWidget*> stops;
    // The focus chain is a ring through the whole window, so the walk ends on coming back to the
    // layer.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) &&
            w->isEnabled())
            stops.append(w);
    }
    if (stops.isEmpty()) {
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    const qsizetype count = stops.size();
    // Adding count - 1 steps back without going negative: with three stops, back from 0 gives 2
    // and forward from 2 gives 0. With focus on none of them, it starts at the first or the last.
    const qsizetype target =
        at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    stops[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// Hides the window's visible layers while a page is there, without finishing them, so their
// waiters stay suspended. Each returns when the page is destroyed, unless it has finished by then.
void ModalOverlay::stepAsideFor(const QWidget* window, QObject* page) {
    if (!window || !page)
        return;
    for (ModalOverlay* overlay : openOverlays(window)) {
        // A layer already hidden by an earlier page is left to come back with that page's end.
        if (!overlay->isVisible())
            continue;
        overlay->hide();
        // The layer is the connection's context, so one deleted before the page is not called.
        connect(page, &QObject::destroyed, overlay, [overlay] {
            if (overlay->m_finished)
                return;
            overlay->show();
            overlay->raise();
        });
    }
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // No layout holds the layer, so it has to follow the window's size itself.
        setGeometry(parentWidget()->rect());
        placeCard();
    } else if (watched == m_card && m_dragToDismiss) {
        if (event->type() == QEvent::MouseButtonPress) {
            m_dragStart = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            m_dragging = true;
        } else if (event->type() == QEvent::MouseMove && m_dragging) {
            const QPoint now = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            if (now.y() - m_dragStart.y() > kDragDismissDistance) {
                m_dragging = false;
                finish();
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            m_dragging = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace mavunt::ui
