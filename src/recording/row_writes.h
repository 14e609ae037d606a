#pragma once

#include "core/result.h"
#include "db/realm_utils.h"
#include "media/completion.h"

#include <QCoroTask>
#include <QObject>

#include <deque>
#include <memory>
#include <optional>

namespace mavunt::recording {

// The recording's changes to its message row, handed to the database write queue one after the
// other in the order they were made, so a later segment list never lands before an earlier one.
// It owns the task that feeds them; callers may wait for their own change or not at all.
class RowWrites {
public:
    using Done = std::shared_ptr<media::Completion<core::Status>>;

    RowWrites() = default;
    RowWrites(const RowWrites&) = delete;
    RowWrites& operator=(const RowWrites&) = delete;

    // Queues the change; the completion is set once it has committed or failed.
    Done add(db::RealmUtils::Body body);
    bool isIdle() const { return !m_running && m_waiting.empty(); }

private:
    struct Item {
        db::RealmUtils::Body body;
        Done done;
    };
    static QCoro::Task<void> run(RowWrites* self, std::weak_ptr<void> alive);

    std::deque<Item> m_waiting;
    bool m_running = false;
    std::optional<QCoro::Task<void>> m_runner;
    std::shared_ptr<void> m_alive = std::make_shared<int>(0);
};

} // namespace mavunt::recording
