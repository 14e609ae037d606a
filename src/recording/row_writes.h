#pragma once

#include "core/result.h"
#include "db/db_services.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "media/completion.h"

#include <QCoroTask>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace mavunt::recording {

// The recording's changes to its message rows, handed to the database write queue one after the
// other in the order they were made, so a later segment list never lands before an earlier one.
// It owns the task that feeds them; callers may wait for their own change or not at all.
class RowWrites {
public:
    using Done = std::shared_ptr<media::Completion<core::Status>>;

    explicit RowWrites(db::DbServices& db) : m_db(db) {}
    // The changes not yet handed to the database are not made: their waiters learn so.
    ~RowWrites();
    RowWrites(const RowWrites&) = delete;
    RowWrites& operator=(const RowWrites&) = delete;

    // Queues the change; the completion is set once it has committed or failed.
    [[nodiscard]] Done add(db::RealmUtils::Body body);
    // Queues a change nobody waits for: a failure is logged as `failed` + the error.
    void addLogged(db::RealmUtils::Body body, QString failed);
    // Queues a change of the message's row and waits for it; a row gone meanwhile is logged.
    QCoro::Task<core::Status> modifyMessage(QString messageId,
                                            std::function<void(db::RMeetingMessage&)> change);
    bool isIdle() const { return !m_running && m_waiting.empty(); }

    // The message's row as committed; none without an id or an open database.
    std::optional<db::RMeetingMessage> findMessage(const QString& messageId) const;
    // The open database, or nullptr.
    db::Database* database() const;

private:
    struct Item {
        db::RealmUtils::Body body;
        Done done;
        // Logged with the error when the change fails; empty: its waiter tells.
        QString failed;
    };
    Done enqueue(db::RealmUtils::Body body, QString failed);
    static QCoro::Task<void> run(RowWrites* self, std::weak_ptr<void> alive);

    db::DbServices& m_db;
    std::deque<Item> m_waiting;
    bool m_running = false;
    std::optional<QCoro::Task<void>> m_runner;
    std::shared_ptr<void> m_alive = std::make_shared<int>(0);
};

} // namespace mavunt::recording
