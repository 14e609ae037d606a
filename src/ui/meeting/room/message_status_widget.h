#pragma once

#include "core/task_scope.h"
#include "core/timer_source.h"
#include "models/meeting/meeting_message.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

struct MessageBubbleEnv;
class RetryElement;

// Whether an audio message is still being turned into its file, so that "failed" must not show
// yet: a processing message, or a failed one inside the first minute after it was marked.
// nowMicros is core::Clock's time.
bool isMessageMerging(const models::JMeetingMessage& message, qint64 nowMicros);

// What the status line shows for a message.
struct StatusLine {
    enum class Kind { text, retry };
    Kind kind = Kind::text;
    QString text;

    bool operator==(const StatusLine&) const = default;
};

// The line for the stored state at nowMicros; `progress` is the running upload's percent
// (none without a value), `hasProgressSource` whether a sync service follows uploads at all. The
// texts are lt's.
StatusLine statusLineFor(const models::JMeetingMessage& message, qint64 nowMicros,
                         std::optional<int> progress, bool hasProgressSource, const l10n::Lt& lt);

// The status line beside a bubble: the upload state, the local time once settled, or the retry
// element of a message that did not get through. The uploading text follows the upload progress
// live; the element is disabled while its own retry runs.
class MessageStatusWidget : public QWidget {
    Q_OBJECT
public:
    MessageStatusWidget(std::shared_ptr<const MessageBubbleEnv> env, QWidget* parent = nullptr);
    ~MessageStatusWidget() override;

    void setMessage(const models::JMeetingMessage& message);
    const models::JMeetingMessage& message() const { return m_message; }

    const StatusLine& line() const { return m_line; }
    bool isRetrying() const { return m_retrying; }
    // Taps the retry element (as a click on it does); nothing while it is not shown or busy.
    void retry();

private:
    void refresh();
    static QCoro::Task<void> runRetry(QPointer<MessageStatusWidget> self, QString messageId);

    std::shared_ptr<const MessageBubbleEnv> m_env;
    models::JMeetingMessage m_message;
    StatusLine m_line;
    QLabel* m_text;
    RetryElement* m_retry;
    bool m_retrying = false;
    // Ends the grace minute of a failed recording on screen.
    std::unique_ptr<core::TimerSource::Handle> m_windowEnd;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
