#pragma once

#include "ui/meeting/room/message_bubble_env.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

class QLabel;

namespace mavunt::ui {

class MessageBubbleWithTimestamp;
class RoomMessageModel;

// One message of the list: its date header when due, and its bubble frame. Rows are reused for
// other messages as the list scrolls. A long press (500 ms), a right click or the context-menu
// key asks for the message's actions.
class MessageRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    MessageRow(std::shared_ptr<const MessageBubbleEnv> env, QString userId,
               QWidget* parent = nullptr);

    void bind(const models::JMeetingMessage& message, const QString& header);
    const models::JMeetingMessage& message() const;
    QString headerText() const;
    MessageBubbleWithTimestamp* frame() const { return m_frame; }
    int heightFor(int width);

signals:
    void actionsRequested(const mavunt::models::JMeetingMessage& message);
    // The row's content asked for a new layout (a picture arrived, a card changed its form).
    void contentResized(mavunt::ui::MessageRow* row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void watch(QObject* object);

    QLabel* m_header;
    MessageBubbleWithTimestamp* m_frame;
    QTimer m_pressTimer;
    QPoint m_pressAt;
    bool m_pressFired = false;
    bool m_resizePending = false;
};

// The list of one tab: the messages newest at the bottom, with the uploading item below them
// (Public, while a recording of the meeting uploads) and the spacer above them (Public, for a
// user with a handle). It keeps its place counted from the bottom, builds row widgets only for
// what is on screen and reuses them, and follows the model's row changes without reading the
// other rows again.
class MessageListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kTopPadding = 52;
    // Below the input bar's height: the toolbar and a gap.
    static constexpr int kBottomExtra = 44;
    static constexpr int kSpacerHeight = 24;
    static constexpr int kUploadingHeight = 48;

    enum class ItemKind { uploading, message, spacer };

    MessageListView(RoomMessageModel& model, std::shared_ptr<const MessageBubbleEnv> env,
                    QString userId, QWidget* parent = nullptr);
    ~MessageListView() override;

    RoomMessageModel& model() const { return m_model; }

    void setShowsUploading(bool shown);
    bool showsUploading() const { return m_uploading; }
    void setShowsSpacer(bool shown);
    bool showsSpacer() const { return m_spacer; }
    void setInputAreaHeight(int height);
    int bottomPadding() const { return m_inputAreaHeight + kBottomExtra; }

    // Items counted from the bottom of the screen upwards.
    int itemCount() const;
    ItemKind itemKindAt(int index) const;
    // The model row of a message item; -1 for the others.
    int modelRowAt(int index) const;

    // The row widgets on screen, bottom first, and the extra items when shown.
    QList<MessageRow*> visibleRows() const;
    MessageRow* visibleRowOf(const QString& messageId) const;
    QWidget* uploadingItem() const { return m_uploadingItem; }
    QWidget* spacerItem() const { return m_spacerItem; }
    // Row widgets built so far (shown and pooled).
    int builtRowCount() const { return int(m_allRows.size()); }

    bool isAtBottom() const { return m_anchor == 0 && m_shift == 0; }
    void scrollToBottom();
    // Moves the content by dy pixels; positive shows older messages.
    void scrollBy(int dy);
    // Lays out at once instead of at the next turn of the event loop.
    void layoutNow();

signals:
    void actionsRequested(const mavunt::models::JMeetingMessage& message);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    void scheduleLayout();
    int itemHeight(int index, bool measure);
    int estimatedHeight(int index) const;
    MessageRow* takeRow();
    void bindRow(MessageRow* row, int modelRow);
    void syncScrollBar(int total, int below);
    // One item placed in the viewport: its index, top edge and height.
    struct Placed {
        int index;
        int top;
        int height;
    };
    // Moves the anchor to the lowest item whose bottom edge is at or above the bottom line.
    void settleAnchor(int count);
    // The items on screen around the anchor; the oldest stays below the top padding unless
    // everything fits.
    std::vector<Placed> placeItems();
    // Binds and shows the placed items' widgets; the rows no longer shown go back to the pool.
    void showPlaced(const std::vector<Placed>& placed, int width);
    void syncScrollBarToItems();
    void onRowsInserted(int first, int last);
    void onRowsRemoved(int first, int last);
    void onDataChanged(int first, int last);
    void onRowContentResized(MessageRow* row);

    RoomMessageModel& m_model;
    std::shared_ptr<const MessageBubbleEnv> m_env;
    QString m_userId;
    bool m_uploading = false;
    bool m_spacer = false;
    int m_inputAreaHeight = 100;
    // The item whose bottom edge the view keeps, and how far that edge sits above the bottom
    // padding's line (positive: scrolled towards older messages).
    int m_anchor = 0;
    int m_shift = 0;
    int m_measuredWidth = -1;
    // Measured heights of the model's rows, -1 while unknown.
    std::vector<int> m_heights;
    QHash<QString, MessageRow*> m_visible;
    std::vector<MessageRow*> m_pool;
    std::vector<MessageRow*> m_allRows;
    QWidget* m_uploadingItem;
    QWidget* m_spacerItem;
    bool m_layoutPending = false;
    bool m_syncingBar = false;
};

} // namespace mavunt::ui
