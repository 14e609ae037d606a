/*
 * Turns a message's status into one short line, either plain text or a retry button, and keeps it
 * current. statusLineFor() makes the choice from its arguments alone, with the time passed in;
 * refresh() gathers the upload progress, the clock and the texts, and applies the result. It runs
 * again on a new message, on upload progress, and when a failed recording's waiting time ends. A
 * click on the button starts a coroutine that may outlive the widget.
 */
#include "ui/meeting/room/message_status_widget.h"

#include "core/clock.h"
#include "core/logger.h"
#include "l10n/lt.h"
#include "models/meeting/message_state.h"
#include "sync/meeting_message_sync_service.h"
#include "ui/meeting/room/message_bubble_env.h"
#include "ui/theme/theme.h"
#include "ui/widgets/svg_icon.h"

#include "meeting.pb.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace mavunt::ui {

using models::EMessageState;

namespace {

// Used both to judge a failed recording and to time the refresh that ends the wait. The two must
// agree, or the timer would fire while the answer is still the same.
constexpr qint64 kMergeWindowSeconds = 60;

// The stored instant is converted to this computer's time zone and shown on a 24-hour clock.
QString localTime(const core::Instant& createdAt) {
    return QDateTime::fromMSecsSinceEpoch(createdAt.millis())
        .toLocalTime()
        .toString(QStringLiteral("HH:mm"));
}

} // namespace

// The refresh icon over "Failed" in the error colour; inert while its retry runs.
class RetryElement : public QAbstractButton {
public:
    explicit RetryElement(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("statusRetry"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    // Icon height, a gap of 2 and one line of text. paintEvent() uses the same measures and starts
    // the text at 18, so the two have to be changed together.
    QSize sizeHint() const override {
        const QFontMetrics fm(typoStyle(typoOf(this), Typo::caption2).font());
        return {std::max(16, fm.horizontalAdvance(text())), 16 + 2 + fm.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ink = tokenColor(tokensOf(this), Token::danger);
        // The faded ink is set before the icon is rendered and the text drawn, so both show that
        // the button is disabled.
        if (!isEnabled())
            ink.setAlphaF(0.4);
        const QPixmap icon = renderSvgIcon(QStringLiteral("assets/icons/icon-refresh-20.svg"),
                                           QSize(16, 16), ink, devicePixelRatioF());
        p.drawPixmap(QPointF((width() - 16) / 2.0, 0), icon);
        p.setFont(typoStyle(typoOf(this), Typo::caption2).font());
        p.setPen(ink);
        p.drawText(QRect(0, 18, width(), height() - 18), Qt::AlignHCenter | Qt::AlignTop, text());
    }
};

// Tells whether an audio message still waits for its final recording: nothing stored yet, and no
// local file other than a raw .pcm one. While processing this holds at any age, after a failure
// only for the first minute. Age is cut to whole seconds, so 59.9 seconds counts as 59 and still
// waits, while 60 does not.
bool isMessageMerging(const models::JMeetingMessage& message, qint64 nowMicros) {
    if (message.type() != MT_AUDIO)
        return false;
    if (!message.storagePath().isEmpty())
        return false;
    if (!message.filePath().isEmpty() && !message.filePath().endsWith(QLatin1String(".pcm")))
        return false;
    const EMessageState state = models::messageStateOf(message.status());
    if (state == EMessageState::processing)
        return true;
    if (state != EMessageState::failed)
        return false;
    // A raw recording alone does not keep a failed message waiting: past the window it must be
    // retryable, or it would read "Generating audio..." for ever.
    const qint64 age = (nowMicros - message.createdAt().micros()) / 1000000;
    if (age < kMergeWindowSeconds) {
        core::logger.info(QStringLiteral("[MERGE DETECT] ✅ Recent audio processing (%1s old)! "
                                         "Overriding failed status")
                              .arg(age));
        return true;
    }
    core::logger.debug(
        QStringLiteral("[MERGE DETECT] Audio too old (%1s), treating as actually failed").arg(age));
    return false;
}

// Picks the line for each state; a state not named here shows the time the message was created.
StatusLine statusLineFor(const models::JMeetingMessage& message, qint64 nowMicros,
                         std::optional<int> progress, bool hasProgressSource, const l10n::Lt& lt) {
    const EMessageState state = models::messageStateOf(message.status());
    if (state == EMessageState::processing) {
        return {StatusLine::Kind::text, isMessageMerging(message, nowMicros)
                                            ? lt.audioBubble_mergingSegments()
                                            : lt.common_processing()};
    }
    if (state == EMessageState::uploading) {
        // Without a service, without an entry for this message or at 0 percent the plain text is
        // shown; from 1 on the number is added, as in "42%".
        if (!hasProgressSource || !progress || *progress < 1)
            return {StatusLine::Kind::text, lt.common_uploading()};
        return {StatusLine::Kind::text,
                QStringLiteral("%1 %2%").arg(lt.common_uploading()).arg(*progress)};
    }
    if (state == EMessageState::sending)
        return {StatusLine::Kind::text, lt.common_sending()};
    if (state == EMessageState::failed) {
        // The one case where a failed message gets text and not a retry. refresh() recognises the
        // waiting time by exactly this pair.
        if (isMessageMerging(message, nowMicros))
            return {StatusLine::Kind::text, lt.audioBubble_mergingSegments()};
        return {StatusLine::Kind::retry, lt.common_failed()};
    }
    // Refused by the backend for good (not a participant, or the meeting is gone): it says so
    // and offers no retry, which would only be refused again.
    if (state == EMessageState::unauthorized)
        return {StatusLine::Kind::text, lt.meetingRoom_messageRefused()};
    return {StatusLine::Kind::text, localTime(message.createdAt())};
}

MessageStatusWidget::MessageStatusWidget(std::shared_ptr<const MessageBubbleEnv> env,
                                         QWidget* parent)
    : QWidget(parent), m_env(std::move(env)) {
    setObjectName(QStringLiteral("messageStatus"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("statusText"));
    setTextRole(m_text, Typo::caption2, Token::textDisabled);
    column->addWidget(m_text, 0, Qt::AlignBottom);
    m_retry = new RetryElement(this);
    column->addWidget(m_retry, 0, Qt::AlignBottom);
    m_retry->hide();
    connect(m_retry, &QAbstractButton::clicked, this, &MessageStatusWidget::retry);
    if (m_env->states.messages) {
        // The progress map is shared by all uploads, so most widgets have nothing to update when
        // it changes; only one whose message is uploading looks up its entry.
        connect(&m_env->states.messages->uploadProgress, &core::ObservableBase::changed, this,
                [this] {
                    if (models::messageStateOf(m_message.status()) == EMessageState::uploading)
                        refresh();
                });
    }
}

MessageStatusWidget::~MessageStatusWidget() = default;

void MessageStatusWidget::setMessage(const models::JMeetingMessage& message) {
    m_message = message;
    refresh();
}

void MessageStatusWidget::refresh() {
    std::optional<int> progress;
    if (m_env->states.messages) {
        const auto& map = m_env->states.messages->uploadProgress.get();
        if (const auto it = map.constFind(m_message.id()); it != map.constEnd())
            progress = it.value();
    }
    const qint64 now = m_env->nowMicros();
    const StatusLine line =
        statusLineFor(m_message, now, progress, m_env->states.messages != nullptr, m_env->texts());
    // The handle of an earlier wait is let go first, as the message or its state may have changed
    // since; a new one is kept only for a failed message still inside its window.
    m_windowEnd.reset();
    if (m_env->timers && models::messageStateOf(m_message.status()) == EMessageState::failed &&
        line.kind == StatusLine::Kind::text) {
        // Nothing else changes the message when its minute is up: the retry must still appear.
        const qint64 leftMs =
            (m_message.createdAt().micros() + kMergeWindowSeconds * 1000000 - now + 999) / 1000;
        // The rest of the window is rounded up to whole milliseconds, so the refresh does not come
        // just before the minute is over: 1500 microseconds left become 2 ms. The minimum of 1
        // covers a window that is already at its end.
        m_windowEnd = m_env->timers->after(std::chrono::milliseconds(std::max<qint64>(1, leftMs)),
                                           [this] { refresh(); });
    }
    // isVisible() is also false while a parent is hidden, so a widget not yet on screen applies
    // its line again even if it is the same.
    if (line == m_line && (m_text->isVisible() || m_retry->isVisible()))
        return;
    m_line = line;
    const bool retry = line.kind == StatusLine::Kind::retry;
    m_text->setVisible(!retry);
    m_retry->setVisible(retry);
    m_text->setText(retry ? QString() : line.text);
    m_retry->setText(retry ? line.text : QString());
    // A refresh during a running retry, for example from setMessage(), must not make the button
    // clickable again.
    m_retry->setEnabled(!m_retrying);
    m_retry->updateGeometry();
    updateGeometry();
}

void MessageStatusWidget::retry() {
    if (m_line.kind != StatusLine::Kind::retry || m_retrying)
        return;
    // Set before the coroutine is called. QCoro tasks start at once, and without a service this
    // one ends without waiting and clears the flag; setting it afterwards would leave the button
    // disabled.
    m_retrying = true;
    m_retry->setEnabled(false);
    m_tasks.start(runRetry(QPointer<MessageStatusWidget>(this), m_message.id()));
}

// The guarded pointer and the id are taken by value, so they live in the coroutine and stay valid
// while it waits, even if the widget is destroyed or shows another message.
QCoro::Task<void> MessageStatusWidget::runRetry(QPointer<MessageStatusWidget> self,
                                                QString messageId) {
    sync::MeetingMessageSyncService* messages = self->m_env->states.messages;
    bool ok = false;
    if (messages) {
        const core::Result<sync::RetryOutcome> retried = co_await messages->retryMessage(messageId);
        ok = retried.ok();
    }
    // The widget may have gone during the wait; no member may be used before this check.
    if (!self)
        co_return;
    // Only the button is released here. The line itself changes when refresh() next runs with a
    // new state.
    self->m_retrying = false;
    self->m_retry->setEnabled(true);
    const l10n::Lt& lt = self->m_env->texts();
    // Without a service nothing was tried and ok is still false, so the user is told it failed.
    self->m_env->showToast(self, ok ? lt.common_success() : lt.common_failed());
}

} // namespace mavunt::ui
