#pragma once

#include "models/meeting/meeting_message.h"

#include <QList>
#include <QObject>
#include <QString>

#include <vector>

namespace mavunt::state {

// What one bubble of a room's message list shows.
struct RoomMessageItem {
    models::JMeetingMessage message;
};

// One step of a list's change. Applied in order, each step's index counts the items as the steps
// before it left them: a removal names the item that goes, an insertion the place its item takes,
// a change the item it replaces.
struct MessageListStep {
    enum class Kind { remove, insert, change };
    Kind kind = Kind::change;
    int index = 0;
    // The new item of an insertion or a change.
    RoomMessageItem item;
};

// The Private tab lists the user's own private messages, the Public tab everyone's shared ones;
// any other visibility is in neither.
bool passesTabFilter(const models::JMeetingMessage& message, bool privateTab,
                     const QString& userId);

// The messages of one tab of a room, oldest first, as a list shows them. The list asks for the
// items around the rows it shows; the source follows the stored messages and reports each change
// as the steps that turn the old items into the new ones.
class MessageListSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual int count() const = 0;
    // The items from `first` on, at most `count` of them; fewer at the end of the list.
    virtual QList<RoomMessageItem> slice(int first, int count) const = 0;
    // The place of a message in the list; -1 when it is not in it.
    virtual int indexOf(const QString& messageId) const = 0;
    // The user whose private messages the Private tab lists. The caller resets its rows after it.
    virtual void setUserId(const QString& userId) = 0;

signals:
    void changed(const std::vector<mavunt::state::MessageListStep>& steps);
};

// Fixed messages, in createdAt order, filtered for one tab (pictures, benchmarks, tests).
class FixedMessageListSource final : public MessageListSource {
    Q_OBJECT
public:
    FixedMessageListSource(QList<models::JMeetingMessage> all, bool privateTab, QString userId,
                           QObject* parent = nullptr);

    int count() const override { return int(m_items.size()); }
    QList<RoomMessageItem> slice(int first, int count) const override;
    int indexOf(const QString& messageId) const override;
    void setUserId(const QString& userId) override;

private:
    void refilter();

    QList<models::JMeetingMessage> m_all;
    bool m_privateTab;
    QString m_userId;
    std::vector<RoomMessageItem> m_items;
};

} // namespace mavunt::state
