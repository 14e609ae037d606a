#pragma once

#include "ui/meeting/room/bubbles/bubble_parts.h"
#include "ui/meeting/room/bubbles/content_bubbles.h"

#include <QPixmap>

#include <memory>

namespace mavunt::ui {

class BubbleBox;

// The picture an image message's bubble shows: the thumbnail, else the download.
QString imageBubbleSource(const models::JMeetingMessage& message);

// One MT_IMAGE message: the picture (through the program's picture rule: anything it refuses
// shows the error box and is never requested), a loading or an error box 200 px high, and a
// border until the picture or its error has been shown. A tap opens the image detail screen.
class ImageBubble : public BubbleRow {
    Q_OBJECT
public:
    static constexpr int kBoxHeight = 200;
    static constexpr int kMaxHeight = 300;
    enum class State { loading, loaded, failed };

    ImageBubble(const models::JMeetingMessage& message, const QString& userId,
                std::shared_ptr<const MessageBubbleEnv> env,
                std::shared_ptr<const ContentBubbleDeps> deps, QWidget* parent = nullptr);

    State state() const { return m_state; }
    bool borderShown() const;
    BubbleBox* box() const { return m_box; }
    void openDetail();

signals:
    void stateChanged();

private:
    void showPicture(const QPixmap& picture);
    void buildFailure();
    int naturalWidth(int maxWidth) const;

    models::JMeetingMessage m_message;
    bool m_own;
    std::shared_ptr<const MessageBubbleEnv> m_env;
    std::shared_ptr<const ContentBubbleDeps> m_deps;
    BubbleBox* m_box;
    QWidget* m_content = nullptr;
    State m_state = State::loading;
    QPixmap m_picture;
};

} // namespace mavunt::ui
