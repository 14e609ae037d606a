/*
 * Feeds row changes to the database one at a time: each joins m_waiting, and a single coroutine,
 * run, takes them from the front and awaits one write before starting the next. A change queued
 * while run is busy is picked up by the same loop. The Completion kept with a change carries its
 * result to whoever waits.
 */
#include "recording/row_writes.h"

#include "core/error_code.h"
#include "core/logger.h"

namespace mavunt::recording {

using core::logger;

RowWrites::~RowWrites() {
    // The change being written has already left m_waiting, so it is not cancelled here.
    for (const Item& item : m_waiting)
        item.done->set(core::Status::failure(core::errc::kCancelled,
                                             QStringLiteral("the recording's writes went")));
}

RowWrites::Done RowWrites::add(db::RealmUtils::Body body) {
    return enqueue(std::move(body), QString());
}

void RowWrites::addLogged(db::RealmUtils::Body body, QString failed) {
    (void)enqueue(std::move(body), std::move(failed)); // the runner logs a failure
}

RowWrites::Done RowWrites::enqueue(db::RealmUtils::Body body, QString failed) {
    auto done = std::make_shared<media::Completion<core::Status>>();
    m_waiting.push_back({std::move(body), done, std::move(failed)});
    if (!m_running) {
        // Set before run starts: the coroutine executes at once up to its first suspension and may
        // clear the flag again before emplace returns.
        m_running = true;
        m_runner.emplace(run(this, m_alive));
    }
    return done;
}

QCoro::Task<core::Status>
RowWrites::modifyMessage(QString messageId, std::function<void(db::RMeetingMessage&)> change) {
    // A missing row does not fail the write: the caller still gets success if the transaction
    // commits.
    auto written = add([messageId, change](db::WriteTxn& txn) {
        if (!txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId), change))
            logger.warning(QStringLiteral("[RECOVERY] Message gone before its write: ") +
                           messageId);
    });
    auto waiting = media::Completion<core::Status>::wait(written);
    co_return co_await waiting;
}

db::Database* RowWrites::database() const {
    return m_db.realm.get();
}

std::optional<db::RMeetingMessage> RowWrites::findMessage(const QString& messageId) const {
    db::Database* realm = database();
    if (messageId.isEmpty() || !realm || !realm->isOpen())
        return std::nullopt;
    return realm->find<db::RMeetingMessage>(db::PrimaryKey(messageId));
}

QCoro::Task<void> RowWrites::run(RowWrites* self, std::weak_ptr<void> alive) {
    while (!self->m_waiting.empty()) {
        Item item = std::move(self->m_waiting.front());
        self->m_waiting.pop_front();
        auto write = self->m_db.realmUtils.write(std::move(item.body));
        const core::Status status = co_await std::move(write);
        if (!status && !item.failed.isEmpty())
            logger.error(item.failed + status.error().toString());
        item.done->set(status);
        // The object may have gone during the write or through a waiter resumed by set, so self is
        // not touched before this check; item is the coroutine's own.
        if (alive.expired())
            co_return;
    }
    self->m_running = false;
}

} // namespace mavunt::recording
