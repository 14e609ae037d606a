/*
 * Shows a follow-up e-mail suggestion as a bubble that is waiting, timed out or ready. The state
 * is derived from the message's mail and its age, and refresh() throws the box away and builds a
 * new one for that state while the status line is kept. While waiting, a one-shot timer calls
 * refresh() again just past the deadline. A left click on the details row goes through an event
 * filter to openDetails(), which puts the suggestion page in the detail pane.
 */
#include "ui/meeting/room/bubbles/follow_up_bubble.h"

#include "core/clock.h"
#include "l10n/lt.h"
#include "ui/meeting/room/message_status_widget.h"
#include "ui/widgets/loading_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// The "View Details" row as the one tap target of the bubble.
class DetailsTarget : public QObject {
public:
    // The row is the QObject parent, so the filter lives exactly as long as the row it watches and
    // nobody has to keep a pointer to it.
    DetailsTarget(QWidget* row, std::function<void()> tapped)
        : QObject(row), m_tapped(std::move(tapped)) {
        row->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The cast holds because the filter is installed on the row alone.
            auto* row = static_cast<QWidget*>(watched);
            // Qt sends the release to the widget that took the press even when the pointer has
            // left it, so the rect test lets a user drag off the row to cancel.
            if (mouse->button() == Qt::LeftButton &&
                row->rect().contains(mouse->position().toPoint())) {
                m_tapped();
                return true;
            }
        }
        return false;
    }

private:
    std::function<void()> m_tapped;
};

} // namespace

// Content is tested before age, so a mail that arrives late still turns a timed-out message ready.
// The comparison is strict: at exactly 120,000,000 microseconds the message is still waiting.
FollowUpState followUpStateOf(const models::JMeetingMessage& message, qint64 nowMicros) {
    const auto& mail = message.emailFollowUp();
    const bool empty = !mail || (mail->subject().isEmpty() && mail->bodyHtml().isEmpty());
    if (!empty)
        return FollowUpState::ready;
    return nowMicros - message.createdAt().micros() > kFollowUpTimeoutMicros
               ? FollowUpState::timedOut
               : FollowUpState::waiting;
}

FollowUpBubble::FollowUpBubble(const models::JMeetingMessage& message, const QString& userId,
                               std::shared_ptr<const MessageBubbleEnv> env,
                               std::shared_ptr<const ContentBubbleDeps> deps, QWidget* parent)
    : BubbleRow(parent), m_message(message), m_own(message.senderId() == userId),
      m_env(std::move(env)), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("followUpBubble"));
    // Made once, before refresh(), which hands m_status to setParts at every rebuild.
    auto* status = new MessageStatusWidget(m_env, this);
    status->setMessage(message);
    m_status = status;
    refresh();
}

void FollowUpBubble::refresh() {
    m_state = followUpStateOf(m_message, m_env->nowMicros());
    // These point into the old box and die with it; buildBox sets again only those its state
    // shows.
    m_subject = nullptr;
    m_timeout = nullptr;
    m_viewDetails = nullptr;
    delete bubble();
    BubbleBox* box = buildBox();
    setParts({m_own, m_own, 0.75, true, 8}, box, m_status);
    // A child added to a parent that is already visible stays hidden until it is shown.
    box->show();
    m_timeoutTimer.reset();
    if (m_state == FollowUpState::waiting && m_env->timers) {
        // Nothing else changes a suggestion that never comes: the time-out must still appear.
        const qint64 left =
            kFollowUpTimeoutMicros - (m_env->nowMicros() - m_message.createdAt().micros());
        // The division cuts off part of a millisecond, so one is added to land past the deadline:
        // 45,000,500 microseconds left give 45,001 ms. Firing early would find the state still
        // waiting.
        m_timeoutTimer =
            m_env->timers->after(std::chrono::milliseconds(left / 1000 + 1), [this] { refresh(); });
    }
}

BubbleBox* FollowUpBubble::buildBox() {
    const l10n::Lt& lt = m_env->texts();
    BubbleBox::Look look;
    look.border = Token::primary;
    look.own = m_own;
    look.padding = 16;
    auto* box = new BubbleBox(look, this);
    QVBoxLayout* column = box->column();
    if (m_state == FollowUpState::waiting) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(new LoadingWidget(24, box));
        auto* text =
            bubbleLabel(lt.followUpBubble_generating(), Typo::body2, Token::textDisabled, box);
        text->setObjectName(QStringLiteral("followUpGenerating"));
        setTextItalic(text, true);
        line->addWidget(text, 1);
        column->addLayout(line);
        return box;
    }
    // No return here: a timed-out bubble goes on to the title, an empty subject and the details
    // row, so the page can still be opened.
    if (m_state == FollowUpState::timedOut) {
        m_timeout = bubbleLabel(lt.bubble_timeout(), Typo::body2, Token::textDisabled, box);
        m_timeout->setObjectName(QStringLiteral("followUpTimeout"));
        setTextItalic(m_timeout, true);
        column->addWidget(m_timeout);
        column->addSpacing(8);
    }
    column->addWidget(
        bubbleLabel(lt.followUpBubble_title(), Typo::label1, Token::textPrimary, box));
    column->addSpacing(8);
    const auto& mail = m_message.emailFollowUp();
    m_subject = bubbleLabel(m_state == FollowUpState::ready && mail ? mail->subject() : QString(),
                            Typo::body2, Token::textSecondary, box);
    m_subject->setObjectName(QStringLiteral("followUpSubject"));
    column->addWidget(m_subject);
    column->addSpacing(8);
    m_viewDetails = viewDetailsRow(m_env->texts(), box);
    new DetailsTarget(m_viewDetails, [this] { openDetails(); });
    column->addWidget(m_viewDetails);
    return box;
}

QString FollowUpBubble::subjectText() const {
    return m_subject ? m_subject->text() : QString();
}

// Also callable without the row, so it checks the state itself; only waiting refuses, timed out
// does not.
void FollowUpBubble::openDetails() {
    if (m_state == FollowUpState::waiting || !m_env->surface.hasDetailPane())
        return;
    m_env->surface.showDetailPage(
        m_deps->pages.emailSuggestion(m_deps->meeting, m_message, nullptr));
}

} // namespace mavunt::ui
