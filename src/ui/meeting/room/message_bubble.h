#pragma once

#include "ui/meeting/room/message_bubble_env.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace mavunt::ui {

class SvgIcon;

// Side margin of every bubble to the list's edge.
inline constexpr int kBubbleSideMargin = 16;
// The share of the list's width an audio, text or image bubble may take.
inline constexpr double kBubbleWidthShare = 0.65;
inline constexpr int kBubbleRadius = 20;
inline constexpr int kBubbleTailRadius = 4;

// The outline of a bubble: radius 20, the lower corner on the sender's side 4.
QPainterPath bubblePath(const QRectF& box, bool own);

// The frame of one message in the room's list: picks the bubble for the message's kind and lays
// the clock over the user's own messages while they are being sent. Messages of a kind without a
// bubble take no space.
class MessageBubbleWithTimestamp : public QWidget {
    Q_OBJECT
public:
    MessageBubbleWithTimestamp(std::shared_ptr<const MessageBubbleEnv> env, QString userId,
                               QWidget* parent = nullptr);

    // Shows the message; the bubble is built again only when its kind changes or the bubble
    // cannot follow a changed message itself.
    void setMessage(const models::JMeetingMessage& message);
    const models::JMeetingMessage& message() const { return m_message; }

    BubbleKind kind() const { return m_kind; }
    QWidget* bubble() const { return m_bubble; }
    bool showsClock() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeClock();

    std::shared_ptr<const MessageBubbleEnv> m_env;
    QString m_userId;
    models::JMeetingMessage m_message;
    BubbleKind m_kind = BubbleKind::none;
    QPointer<QWidget> m_bubble;
    SvgIcon* m_clock;
};

} // namespace mavunt::ui
