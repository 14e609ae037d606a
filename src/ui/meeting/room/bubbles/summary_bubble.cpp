/*
 * Builds the bubble of a summary message in one of three forms, chosen once in the constructor: a
 * preview that opens the summary page, a row that asks for a new summary, or a waiting line. The
 * preview is cut from the Markdown first and rendered afterwards. A retry runs as a task in the
 * work object shared through m_deps, which also holds the ids being retried, so the mark outlives
 * the bubble. The task checks after its wait whether that work and the bubble still exist.
 */
#include "ui/meeting/room/bubbles/summary_bubble.h"

#include "core/logger.h"
#include "l10n/lt.h"
#include "ui/meeting/room/message_status_widget.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/svg_icon.h"
#include "ui/widgets/tap_area.h"

#include "meeting.pb.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTextDocument>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr int kPreviewLength = 56;

// The preview's Markdown as the reader sees it: emphasis and links rendered, raw HTML as text.
QString renderedLine(const QString& markdown) {
    // Rendered in a throwaway document, then simplified, which turns line breaks and runs of
    // blanks into single spaces.
    QTextDocument document;
    MarkdownView::fillDocument(document, markdown);
    return document.toPlainText().simplified();
}

// A row that reports a left click on itself.
class TapRow : public TapArea {
public:
    TapRow(std::function<void()> tapped, QWidget* parent) : TapArea(std::move(tapped), parent) {}

protected:
    // An accepted press is not passed on to the parent, so the tap belongs to this row and not to
    // the bubble around it.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

} // namespace

// Turns "# Title", an empty line, "We agreed." and "Next: tests" into "We agreed. Next: tests".
// The length is counted in Markdown source, markers included, because rendering comes later.
QString truncatedSummary(const QString& markdownBody) {
    QStringList kept;
    for (const QString& line : markdownBody.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // The test runs on the trimmed line, so an indented heading is dropped too.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        kept.append(line);
    }
    const QString joined = kept.join(QLatin1Char(' ')).trimmed();
    // A text of exactly 56 characters stays whole; one of 57 becomes 56 characters and three dots.
    if (joined.size() > kPreviewLength)
        return joined.left(kPreviewLength) + QStringLiteral("...");
    return joined;
}

SummaryBubble::SummaryBubble(const models::JMeetingMessage& message, const QString& userId,
                             std::shared_ptr<const MessageBubbleEnv> env,
                             std::shared_ptr<const ContentBubbleDeps> deps, QWidget* parent)
    : BubbleRow(parent), m_message(message), m_env(std::move(env)), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("summaryBubble"));
    // From here on m_env is read, as the env parameter has been moved from.
    const l10n::Lt& lt = m_env->texts();
    const bool own = message.senderId() == userId;
    auto* status = new MessageStatusWidget(m_env, this);
    status->setMessage(message);
    BubbleBox::Look look;
    look.border = Token::primary;
    look.chatCorners = false;
    look.radius = 20;
    look.padding = 16;
    auto* box = new BubbleBox(look, this);
    QVBoxLayout* column = box->column();
    // A summary with text wins over the status: a message marked as failed still shows its preview
    // when there is one.
    const bool present = message.summary() && !message.summary()->markdownBody().isEmpty();
    if (present) {
        m_state = State::present;
        auto* title =
            bubbleLabel(lt.summaryBubble_summary(), Typo::label1, Token::textPrimary, box);
        column->addWidget(title);
        column->addSpacing(8);
        m_preview = bubbleLabel(renderedLine(truncatedSummary(message.summary()->markdownBody())),
                                Typo::body2, Token::textSecondary, box);
        m_preview->setObjectName(QStringLiteral("summaryPreview"));
        column->addWidget(m_preview);
        column->addSpacing(8);
        column->addWidget(viewDetailsRow(lt, box));
        box->setCursor(Qt::PointingHandCursor);
        connect(box, &BubbleBox::clicked, this, &SummaryBubble::openSummary);
    } else if (message.summaryStatus() == PMeetingMessage::ESS_FAILED) {
        m_state = State::failed;
        // In this form only the row reacts to a tap; the box's click is connected for a present
        // summary alone.
        m_retry = new TapRow([this] { retrySummary(); }, box);
        m_retry->setObjectName(QStringLiteral("retrySummary"));
        auto* line = new QHBoxLayout(m_retry);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* icon =
            new SvgIcon(QStringLiteral("assets/icons/icon-refresh-20.svg"), QSize(20, 20), m_retry);
        icon->setTint(Token::iconPrimary);
        line->addWidget(icon);
        auto* text =
            bubbleLabel(lt.summaryBubble_retrySummary(), Typo::body2, Token::textPrimary, m_retry);
        setTextItalic(text, true);
        line->addWidget(text, 1);
        // A bubble built again for the same message while its retry runs starts with the row
        // disabled.
        m_retry->setEnabled(!isRetrying());
        column->addWidget(m_retry);
    } else {
        // Any other status without a text counts as still being generated.
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(new LoadingWidget(24, box));
        auto* text =
            bubbleLabel(lt.summaryBubble_generating(), Typo::body2, Token::textDisabled, box);
        text->setObjectName(QStringLiteral("summaryGenerating"));
        setTextItalic(text, true);
        line->addWidget(text, 1);
        column->addLayout(line);
    }
    setParts({own, own, 1.0, true, 4}, box, status);
}

QString SummaryBubble::previewText() const {
    return m_preview ? m_preview->text() : QString();
}

// Asks the shared set and not the widget, so each bubble of this message gets the same answer.
bool SummaryBubble::isRetrying() const {
    return m_deps->work->summaryRetries.contains(m_message.id());
}

void SummaryBubble::openSummary() {
    if (m_state != State::present || !m_env->surface.hasDetailPane())
        return;
    m_env->surface.showDetailPage(m_deps->pages.summary(m_deps->meeting, m_message, nullptr));
}

void SummaryBubble::retrySummary() {
    if (m_state != State::failed || isRetrying())
        return;
    // Marked before the task starts: a second tap is refused, and a task that finishes at once
    // finds the id to remove.
    m_deps->work->summaryRetries.insert(m_message.id());
    if (m_retry)
        m_retry->setEnabled(false);
    m_deps->work->tasks.start(
        runRetry(QPointer<SummaryBubble>(this), m_deps->services, m_deps->work, m_message));
}

// Static, with its parameters by value: the coroutine's frame owns copies that last across the
// wait, while the bubble and the shared work are held only weakly.
QCoro::Task<void> SummaryBubble::runRetry(QPointer<SummaryBubble> self,
                                          ContentBubbleServices services,
                                          std::weak_ptr<BubbleWork> work,
                                          models::JMeetingMessage message) {
    // The result if no summarize function was given, so that case ends as an ordinary failure with
    // a log entry and a toast.
    core::Status asked = core::Error::make(core::errc::kUnavailable, QStringLiteral("no backend"));
    if (services.summarizeMeeting)
        asked = co_await services.summarizeMeeting(message.meetingId());
    // The room may have closed during the wait. Otherwise the lock keeps the work alive for the
    // rest of this run.
    const std::shared_ptr<BubbleWork> held = work.lock();
    if (!held)
        co_return;
    // Done before the bubble is checked: if it is gone, a later bubble for the message must still
    // be able to retry.
    held->summaryRetries.remove(message.id());
    // The failed message is deleted only once the new request was accepted; after an error it
    // stays, so the user can try again. The deletion is a task of its own and is not waited for.
    if (!asked.ok())
        core::logger.error(
            QStringLiteral("[SummaryBubble] Retry failed: %1").arg(asked.error().toString()));
    else if (services.deleteMeetingMessage)
        held->tasks.start(services.deleteMeetingMessage(message.meetingId(), message.id()));
    if (!self)
        co_return;
    // Enabled again after success too, because the bubble stays until the message itself goes.
    if (self->m_retry)
        self->m_retry->setEnabled(true);
    const l10n::Lt& lt = self->m_env->texts();
    self->m_env->showToast(self,
                           asked.ok() ? lt.summaryBubble_requestSubmitted() : lt.common_retry());
}

} // namespace mavunt::ui
