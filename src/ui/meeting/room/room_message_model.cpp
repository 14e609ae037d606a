#include "ui/meeting/room/room_message_model.h"

#include "ui/meeting/room/message_formats.h"

#include "meeting.pb.h"

#include <algorithm>

namespace mavunt::ui {

bool RoomMessageModel::passesTabFilter(const models::JMeetingMessage& message, bool privateTab,
                                       const QString& userId) {
    if (privateTab) {
        return message.visibilityType() == PMeetingMessage_EVisibilityType_EVT_PRIVATE &&
               message.senderId() == userId;
    }
    return message.visibilityType() == PMeetingMessage_EVisibilityType_EVT_SHARED;
}

bool RoomMessageModel::passesTabFilter(const db::RMeetingMessage& row, bool privateTab,
                                       const QString& userId) {
    if (privateTab)
        return row.visibilityType == QLatin1String("EVT_PRIVATE") && row.senderId == userId;
    return row.visibilityType == QLatin1String("EVT_SHARED");
}

RoomMessageModel::RoomMessageModel(bool privateTab, QString userId, const l10n::Lt& lt,
                                   QObject* parent)
    : QAbstractListModel(parent), m_privateTab(privateTab), m_userId(std::move(userId)), m_lt(lt) {}

RoomMessageModel::~RoomMessageModel() = default;

RoomMessageModel::Row RoomMessageModel::makeRow(const models::JMeetingMessage& message) const {
    return {message, std::nullopt};
}

void RoomMessageModel::setSource(std::unique_ptr<db::LiveResults<db::RMeetingMessage>> live) {
    if (m_live)
        disconnect(m_live.get(), nullptr, this, nullptr);
    m_live = std::move(live);
    m_fixed.clear();
    if (m_live) {
        connect(m_live.get(), &db::LiveResultsBase::changed, this, &RoomMessageModel::applyChange);
    }
    refilter();
}

void RoomMessageModel::setMessages(const QList<models::JMeetingMessage>& all) {
    if (m_live)
        disconnect(m_live.get(), nullptr, this, nullptr);
    m_live.reset();
    m_fixed = all;
    refilter();
}

void RoomMessageModel::setUserId(const QString& userId) {
    if (userId == m_userId)
        return;
    m_userId = userId;
    refilter();
}

void RoomMessageModel::refilter() {
    beginResetModel();
    m_passes.clear();
    m_rows.clear();
    const auto take = [this](const models::JMeetingMessage& message) {
        const bool passes = passesTabFilter(message, m_privateTab, m_userId);
        m_passes.push_back(passes);
        if (passes)
            m_rows.push_back(makeRow(message));
    };
    if (m_live) {
        m_passes.reserve(size_t(m_live->size()));
        for (const db::RMeetingMessage& row : m_live->rows()) {
            const bool passes = passesTabFilter(row, m_privateTab, m_userId);
            m_passes.push_back(passes);
            if (passes)
                m_rows.push_back(makeRow(models::JMeetingMessage::fromRealm(row)));
        }
    } else {
        for (const models::JMeetingMessage& message : m_fixed)
            take(message);
    }
    endResetModel();
}

int RoomMessageModel::rowsBefore(int sourceIndex) const {
    return int(std::count(m_passes.begin(), m_passes.begin() + sourceIndex, true));
}

void RoomMessageModel::touchNeighbour(int row) {
    // The row after a change may gain or lose its date header.
    if (row >= 0 && row < int(m_rows.size()))
        emit dataChanged(index(row), index(row), {HeaderRole});
}

void RoomMessageModel::applyChange(const db::CollectionChange& change) {
    if (!m_live)
        return;
    for (auto it = change.deletions.crbegin(); it != change.deletions.crend(); ++it) {
        const int source = *it;
        if (source < 0 || source >= int(m_passes.size()))
            continue;
        if (m_passes[size_t(source)]) {
            const int row = rowsBefore(source);
            beginRemoveRows({}, row, row);
            m_rows.erase(m_rows.begin() + row);
            m_passes.erase(m_passes.begin() + source);
            endRemoveRows();
            touchNeighbour(row);
        } else {
            m_passes.erase(m_passes.begin() + source);
        }
    }
    for (const int source : change.insertions) {
        if (source < 0 || source >= m_live->size() || source > int(m_passes.size()))
            continue;
        const db::RMeetingMessage& stored = m_live->at(source);
        if (!passesTabFilter(stored, m_privateTab, m_userId)) {
            m_passes.insert(m_passes.begin() + source, false);
            continue;
        }
        const int row = rowsBefore(source);
        Row made = makeRow(models::JMeetingMessage::fromRealm(stored));
        beginInsertRows({}, row, row);
        m_passes.insert(m_passes.begin() + source, true);
        m_rows.insert(m_rows.begin() + row, std::move(made));
        endInsertRows();
        touchNeighbour(row + 1);
    }
    for (const int source : change.modifications) {
        if (source < 0 || source >= int(m_passes.size()) || source >= m_live->size())
            continue;
        const db::RMeetingMessage& stored = m_live->at(source);
        const bool passes = passesTabFilter(stored, m_privateTab, m_userId);
        const bool passed = m_passes[size_t(source)];
        const int row = rowsBefore(source);
        if (passed && passes) {
            m_rows[size_t(row)] = makeRow(models::JMeetingMessage::fromRealm(stored));
            emit dataChanged(index(row), index(row));
            touchNeighbour(row + 1);
        } else if (passed) {
            beginRemoveRows({}, row, row);
            m_rows.erase(m_rows.begin() + row);
            m_passes[size_t(source)] = false;
            endRemoveRows();
            touchNeighbour(row);
        } else if (passes) {
            Row made = makeRow(models::JMeetingMessage::fromRealm(stored));
            beginInsertRows({}, row, row);
            m_rows.insert(m_rows.begin() + row, std::move(made));
            m_passes[size_t(source)] = true;
            endInsertRows();
            touchNeighbour(row + 1);
        }
    }
}

int RoomMessageModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RoomMessageModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row& row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row.message.text();
    case MessageIdRole:
        return row.message.id();
    case HeaderRole:
        return headerAt(index.row());
    default:
        return {};
    }
}

QString RoomMessageModel::headerAt(int row) const {
    if (row < 0 || row >= int(m_rows.size()))
        return {};
    if (row == 0 || dayOf(row) != dayOf(row - 1))
        return messageDateText(m_rows[size_t(row)].message.createdAt(), m_lt);
    return {};
}

qint64 RoomMessageModel::dayOf(int row) const {
    const Row& held = m_rows[size_t(row)];
    if (!held.day) {
        held.day = QDateTime::fromMSecsSinceEpoch(held.message.createdAt().millis(), Qt::LocalTime)
                       .date()
                       .toJulianDay();
    }
    return *held.day;
}

int RoomMessageModel::rowOf(const QString& messageId) const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].message.id() == messageId)
            return int(i);
    }
    return -1;
}

} // namespace mavunt::ui
