#pragma once

#include "db/engine/live_results.h"
#include "db/schema/meeting_objects.h"
#include "models/meeting/meeting_message.h"

#include <QAbstractListModel>

#include <memory>
#include <optional>
#include <vector>

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

// The messages of one tab of a room, oldest first, kept in step with the meeting's live rows:
// each change set of the rows becomes the matching row removals, insertions and changes here,
// converting only the rows it names.
class RoomMessageModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { MessageIdRole = Qt::UserRole + 1, HeaderRole };

    // The Private tab lists the user's own private messages, the Public tab everyone's shared
    // ones; any other visibility is in neither.
    static bool passesTabFilter(const models::JMeetingMessage& message, bool privateTab,
                                const QString& userId);
    // The same on a stored row, by the stored names: a value this program does not know (which
    // the conversion would read as shared) is in neither list.
    static bool passesTabFilter(const db::RMeetingMessage& row, bool privateTab,
                                const QString& userId);

    // The date headers are written in the language of lt.
    RoomMessageModel(bool privateTab, QString userId, const l10n::Lt& lt,
                     QObject* parent = nullptr);
    ~RoomMessageModel() override;

    // Follows the live rows from now on (none: empty).
    void setSource(std::unique_ptr<db::LiveResults<db::RMeetingMessage>> live);
    // Fixed rows, in createdAt order, without a source (pictures, benchmarks).
    void setMessages(const QList<models::JMeetingMessage>& all);
    void setUserId(const QString& userId);
    bool isPrivateTab() const { return m_privateTab; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const models::JMeetingMessage& messageAt(int row) const { return m_rows[size_t(row)].message; }
    // The date header above the row ("MMM d, yyyy"), empty when the row before it is of the
    // same local day.
    QString headerAt(int row) const;
    int rowOf(const QString& messageId) const;

    // Applies one change set of the source's rows (public for the benchmarks).
    void applyChange(const db::CollectionChange& change);

private:
    struct Row {
        models::JMeetingMessage message;
        // The local calendar day, worked out when a header first asks for it.
        mutable std::optional<qint64> day;
    };
    qint64 dayOf(int row) const;
    Row makeRow(const models::JMeetingMessage& message) const;
    int rowsBefore(int sourceIndex) const;
    void touchNeighbour(int row);
    void refilter();

    bool m_privateTab;
    QString m_userId;
    const l10n::Lt& m_lt;
    std::unique_ptr<db::LiveResults<db::RMeetingMessage>> m_live;
    // The fixed rows of setMessages, kept for a refilter.
    QList<models::JMeetingMessage> m_fixed;
    // Whether each source row passes the filter, in source order.
    std::vector<bool> m_passes;
    std::vector<Row> m_rows;
};

} // namespace mavunt::ui
