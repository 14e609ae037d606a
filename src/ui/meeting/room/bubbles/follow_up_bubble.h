#pragma once

#include "core/timer_source.h"
#include "ui/meeting/room/bubbles/bubble_parts.h"
#include "ui/meeting/room/bubbles/content_bubbles.h"

#include <memory>

class QLabel;

namespace mavunt::ui {

class BubbleBox;

// Waiting for the suggestion at most two minutes from the message's creation, then timed out;
// ready as soon as a subject or body is there.
enum class FollowUpState { waiting, timedOut, ready };
inline constexpr qint64 kFollowUpTimeoutMicros = 120LL * 1000 * 1000;
FollowUpState followUpStateOf(const models::JMeetingMessage& message, qint64 nowMicros);

// One MT_EMAIL_FOLLOWUP message: the waiting row, the time-out, or the suggestion's title and
// subject with "View Details", which opens the suggestion in the detail pane.
class FollowUpBubble : public BubbleRow {
    Q_OBJECT
public:
    FollowUpBubble(const models::JMeetingMessage& message, const QString& userId,
                   std::shared_ptr<const MessageBubbleEnv> env,
                   std::shared_ptr<const ContentBubbleDeps> deps, QWidget* parent = nullptr);

    FollowUpState state() const { return m_state; }
    QString subjectText() const;
    QWidget* viewDetails() const { return m_viewDetails; }
    bool showsTimeout() const { return m_timeout != nullptr; }
    // "View Details": the suggestion in the detail pane.
    void openDetails();
    // Works the state out again at the current time (the timer at the end of the two minutes
    // calls it).
    void refresh();

private:
    BubbleBox* buildBox();

    models::JMeetingMessage m_message;
    bool m_own;
    std::shared_ptr<const MessageBubbleEnv> m_env;
    std::shared_ptr<const ContentBubbleDeps> m_deps;
    QWidget* m_status;
    FollowUpState m_state = FollowUpState::waiting;
    QLabel* m_subject = nullptr;
    QLabel* m_timeout = nullptr;
    QWidget* m_viewDetails = nullptr;
    std::unique_ptr<core::TimerSource::Handle> m_timeoutTimer;
};

} // namespace mavunt::ui
