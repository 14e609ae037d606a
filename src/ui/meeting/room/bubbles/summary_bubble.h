#pragma once

#include "ui/meeting/room/bubbles/bubble_parts.h"
#include "ui/meeting/room/bubbles/content_bubbles.h"

#include <memory>

class QLabel;

namespace mavunt::ui {

class BubbleBox;
class MessageStatusWidget;

// The preview of a summary: headings and empty lines dropped, the rest joined by one space,
// at most 56 characters and then "...".
QString truncatedSummary(const QString& markdownBody);

// One MT_SUMMARY message: the preview with "View Details" (a tap opens the summary in the
// detail pane), "Retry Summary" for a failed one, or the waiting row.
class SummaryBubble : public BubbleRow {
    Q_OBJECT
public:
    enum class State { waiting, failed, present };

    SummaryBubble(const models::JMeetingMessage& message, const QString& userId,
                  std::shared_ptr<const MessageBubbleEnv> env,
                  std::shared_ptr<const ContentBubbleDeps> deps, QWidget* parent = nullptr);

    State state() const { return m_state; }
    QString previewText() const;
    QWidget* retryRow() const { return m_retry; }
    bool isRetrying() const;
    // A tap on the bubble: the summary page, once there is a summary.
    void openSummary();
    // A tap on "Retry Summary": a new summary is asked for and the failed one deleted; nothing
    // while a retry of this message runs.
    void retrySummary();

private:
    // Holds no strong reference to the room's shared parts: the room may close meanwhile.
    static QCoro::Task<void> runRetry(QPointer<SummaryBubble> self, ContentBubbleServices services,
                                      std::weak_ptr<BubbleWork> work,
                                      models::JMeetingMessage message);

    models::JMeetingMessage m_message;
    std::shared_ptr<const MessageBubbleEnv> m_env;
    std::shared_ptr<const ContentBubbleDeps> m_deps;
    State m_state = State::waiting;
    QLabel* m_preview = nullptr;
    QWidget* m_retry = nullptr;
};

} // namespace mavunt::ui
