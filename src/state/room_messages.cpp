/*
 * Decides which tab a message belongs to and serves a fixed set of messages through the list
 * interface. The full set is kept beside the filtered items, so a change of user filters the full
 * set again, while slices and lookups read the filtered items alone.
 */
#include "state/room_messages.h"

#include "meeting.pb.h"

#include <algorithm>

namespace mavunt::state {

bool passesTabFilter(const models::JMeetingMessage& message, bool privateTab,
                     const QString& userId) {
    if (privateTab) {
        return message.visibilityType() == PMeetingMessage_EVisibilityType_EVT_PRIVATE &&
               message.senderId() == userId;
    }
    return message.visibilityType() == PMeetingMessage_EVisibilityType_EVT_SHARED;
}

FixedMessageListSource::FixedMessageListSource(QList<models::JMeetingMessage> all, bool privateTab,
                                               QString userId, QObject* parent)
    : MessageListSource(parent), m_all(std::move(all)), m_privateTab(privateTab),
      m_userId(std::move(userId)) {
    refilter();
}

void FixedMessageListSource::refilter() {
    m_items.clear();
    for (const models::JMeetingMessage& message : std::as_const(m_all)) {
        if (passesTabFilter(message, m_privateTab, m_userId))
            m_items.push_back({message});
    }
}

QList<RoomMessageItem> FixedMessageListSource::slice(int first, int count) const {
    QList<RoomMessageItem> out;
    // The window is clipped to the list: slice(-2, 5) over ten items gives items 0 to 2, and a
    // window past the end gives an empty list.
    const int begin = std::max(0, first);
    const int end = std::min(int(m_items.size()), first + count);
    for (int i = begin; i < end; ++i)
        out.append(m_items[size_t(i)]);
    return out;
}

int FixedMessageListSource::indexOf(const QString& messageId) const {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].message.id() == messageId)
            return int(i);
    }
    return -1;
}

// Refilters without emitting changed.
void FixedMessageListSource::setUserId(const QString& userId) {
    m_userId = userId;
    refilter();
}

} // namespace mavunt::state
