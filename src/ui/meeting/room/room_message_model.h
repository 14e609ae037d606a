#pragma once

#include "models/meeting/meeting_message.h"
#include "state/room_messages.h"

#include <QAbstractListModel>

#include <memory>
#include <optional>
#include <vector>

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

// The messages of one tab of a room, oldest first, over a message list source: the rows the list
// shows are asked from the source around their position and kept; each change of the source
// becomes the matching row removals, insertions and changes here.
class RoomMessageModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { MessageIdRole = Qt::UserRole + 1, HeaderRole };
    // How many items one question to the source brings, around the row asked for.
    static constexpr int kSliceSize = 64;

    // The Private tab lists the user's own private messages, the Public tab everyone's shared
    // ones; any other visibility is in neither.
    static bool passesTabFilter(const models::JMeetingMessage& message, bool privateTab,
                                const QString& userId);

    // The date headers are written in the language of lt.
    RoomMessageModel(bool privateTab, QString userId, const l10n::Lt& lt,
                     QObject* parent = nullptr);
    ~RoomMessageModel() override;

    // Follows the source from now on (none: empty). The source must list this model's tab.
    void setSource(std::unique_ptr<state::MessageListSource> source);
    // Fixed rows, in createdAt order, without a live source (pictures, benchmarks).
    void setMessages(const QList<models::JMeetingMessage>& all);
    void setUserId(const QString& userId);
    bool isPrivateTab() const { return m_privateTab; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const models::JMeetingMessage& messageAt(int row) const { return held(row).message; }
    // The date header above the row ("MMM d, yyyy"), empty when the row before it is of the
    // same local day.
    QString headerAt(int row) const;
    int rowOf(const QString& messageId) const;
    // The rows asked from the source and kept (for tests and benchmarks).
    int heldRowCount() const;

private:
    struct Row {
        models::JMeetingMessage message;
        // The local calendar day, worked out when a header first asks for it.
        mutable std::optional<qint64> day;
    };
    const Row& held(int row) const;
    qint64 dayOf(int row) const;
    void applySteps(const std::vector<state::MessageListStep>& steps);
    void resetRows();

    bool m_privateTab;
    QString m_userId;
    const l10n::Lt& m_lt;
    std::unique_ptr<state::MessageListSource> m_source;
    // One entry per row; filled from the source when a row is first asked for.
    mutable std::vector<std::optional<Row>> m_rows;
};

} // namespace mavunt::ui
