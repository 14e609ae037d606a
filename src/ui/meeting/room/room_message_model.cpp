/*
 * Presents one tab's messages as a Qt list model that fetches rows from its source only when they
 * are read. `m_rows` has one slot per source row, empty until held() fills it with a slice, and
 * the source's change steps are replayed on the slots in order. Date headers are derived from
 * neighbouring rows, so a change to one row can also alter the header of the next.
 */
#include "ui/meeting/room/room_message_model.h"

#include "ui/meeting/room/message_formats.h"

#include <algorithm>

namespace mavunt::ui {

bool RoomMessageModel::passesTabFilter(const models::JMeetingMessage& message, bool privateTab,
                                       const QString& userId) {
    return state::passesTabFilter(message, privateTab, userId);
}

RoomMessageModel::RoomMessageModel(bool privateTab, QString userId, const l10n::Lt& lt,
                                   QObject* parent)
    : QAbstractListModel(parent), m_privateTab(privateTab), m_userId(std::move(userId)), m_lt(lt) {}

RoomMessageModel::~RoomMessageModel() = default;

void RoomMessageModel::setSource(std::unique_ptr<state::MessageListSource> source) {
    // Cut off first, so the old source can send no more steps against rows that are about to be
    // replaced.
    if (m_source)
        disconnect(m_source.get(), nullptr, this, nullptr);
    beginResetModel();
    m_source = std::move(source);
    if (m_source) {
        connect(m_source.get(), &state::MessageListSource::changed, this,
                &RoomMessageModel::applySteps);
    }
    resetRows();
    endResetModel();
}

void RoomMessageModel::setMessages(const QList<models::JMeetingMessage>& all) {
    setSource(std::make_unique<state::FixedMessageListSource>(all, m_privateTab, m_userId));
}

void RoomMessageModel::setUserId(const QString& userId) {
    if (userId == m_userId)
        return;
    m_userId = userId;
    // A different user can change which messages pass the filter, so the rows are reset as a whole
    // rather than step by step.
    beginResetModel();
    if (m_source)
        m_source->setUserId(m_userId);
    resetRows();
    endResetModel();
}

void RoomMessageModel::resetRows() {
    // Only the count is read here; every slot starts empty, and without a source there are none.
    m_rows.assign(m_source ? size_t(m_source->count()) : 0, std::nullopt);
}

// The row must be in range. Filling slots from a const method changes only what is cached, not
// what the model shows.
const RoomMessageModel::Row& RoomMessageModel::held(int row) const {
    std::optional<Row>& entry = m_rows[size_t(row)];
    if (!entry) {
        // The rows around it come along: a list asks for its neighbours next.
        const int first = std::max(0, row - kSliceSize / 2);
        // The slice starts half a slice above the row, or at 0 near the top. Slots already filled
        // are left alone, which keeps their computed day.
        const QList<state::RoomMessageItem> items = m_source->slice(first, kSliceSize);
        for (int i = 0; i < int(items.size()) && first + i < int(m_rows.size()); ++i) {
            std::optional<Row>& slot = m_rows[size_t(first + i)];
            if (!slot)
                slot = Row{items[i].message, std::nullopt};
        }
    }
    return *entry;
}

int RoomMessageModel::heldRowCount() const {
    return int(std::count_if(m_rows.begin(), m_rows.end(),
                             [](const std::optional<Row>& row) { return row.has_value(); }));
}

// `dirty` runs parallel to `m_rows`, so every insert and erase is made on both. Each index refers
// to the list as the steps before it left it. For example, an insert at 0 into three rows gives
// four flags with only row 1 set, since the former first row may lose its header.
void RoomMessageModel::applySteps(const std::vector<state::MessageListStep>& steps) {
    // The rows whose values or date headers changed, reported once the steps are all applied, so
    // a list that reads them sees the source as it is now.
    std::vector<char> dirty(m_rows.size(), 0);
    const auto mark = [&dirty](int row) {
        if (row >= 0 && row < int(dirty.size()))
            dirty[size_t(row)] = 1;
    };
    using Kind = state::MessageListStep::Kind;
    for (const state::MessageListStep& step : steps) {
        const int row = step.index;
        switch (step.kind) {
        case Kind::remove:
            if (row < 0 || row >= int(m_rows.size()))
                continue;
            beginRemoveRows({}, row, row);
            m_rows.erase(m_rows.begin() + row);
            dirty.erase(dirty.begin() + row);
            endRemoveRows();
            // The row after it may gain or lose its date header.
            mark(row);
            break;
        case Kind::insert:
            if (row < 0 || row > int(m_rows.size()))
                continue;
            beginInsertRows({}, row, row);
            // The step brings the message along, so the slot is filled at once with no fetch.
            m_rows.insert(m_rows.begin() + row, Row{step.item.message, std::nullopt});
            dirty.insert(dirty.begin() + row, 0);
            endInsertRows();
            mark(row + 1);
            break;
        case Kind::change:
            if (row < 0 || row >= int(m_rows.size()))
                continue;
            // Replacing the whole row also drops its cached day, which a new creation time would
            // make wrong.
            m_rows[size_t(row)] = Row{step.item.message, std::nullopt};
            mark(row);
            mark(row + 1);
            break;
        }
    }
    // Neighbouring flags are merged into one signal: a change at row 2 of 5 marks 2 and 3 and is
    // reported as the single range 2 to 3.
    for (int row = 0; row < int(dirty.size());) {
        if (!dirty[size_t(row)]) {
            ++row;
            continue;
        }
        int last = row;
        while (last + 1 < int(dirty.size()) && dirty[size_t(last + 1)])
            ++last;
        emit dataChanged(index(row), index(last));
        row = last + 1;
    }
}

int RoomMessageModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RoomMessageModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return messageAt(index.row()).text();
    case MessageIdRole:
        return messageAt(index.row()).id();
    case HeaderRole:
        return headerAt(index.row());
    default:
        return {};
    }
}

// The first row always has a header; a later one only when its day differs from the row above.
// Days D, D, D+1 give headers at rows 0 and 2.
QString RoomMessageModel::headerAt(int row) const {
    if (row < 0 || row >= int(m_rows.size()))
        return {};
    if (row == 0 || dayOf(row) != dayOf(row - 1))
        return messageDateText(messageAt(row).createdAt(), m_lt);
    return {};
}

// Days are counted in local time, so 23:59 and 00:01 fall on different days though two minutes
// apart. The result is kept in the row until the row is replaced.
qint64 RoomMessageModel::dayOf(int row) const {
    const Row& kept = held(row);
    if (!kept.day) {
        kept.day = QDateTime::fromMSecsSinceEpoch(kept.message.createdAt().millis(), Qt::LocalTime)
                       .date()
                       .toJulianDay();
    }
    return *kept.day;
}

// Searches the rows already held, then asks the source, so looking up a message loads no slices.
// Without a source the answer is -1.
int RoomMessageModel::rowOf(const QString& messageId) const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i] && m_rows[i]->message.id() == messageId)
            return int(i);
    }
    return m_source ? m_source->indexOf(messageId) : -1;
}

} // namespace mavunt::ui
