#include "recording/row_writes.h"

namespace mavunt::recording {

RowWrites::Done RowWrites::add(db::RealmUtils::Body body) {
    auto done = std::make_shared<media::Completion<core::Status>>();
    m_waiting.push_back({std::move(body), done});
    if (!m_running) {
        m_running = true;
        m_runner.emplace(run(this, m_alive));
    }
    return done;
}

QCoro::Task<void> RowWrites::run(RowWrites* self, std::weak_ptr<void> alive) {
    while (!self->m_waiting.empty()) {
        Item item = std::move(self->m_waiting.front());
        self->m_waiting.pop_front();
        auto write = db::realmUtils().write(std::move(item.body));
        const core::Status status = co_await std::move(write);
        item.done->set(status);
        if (alive.expired())
            co_return;
    }
    self->m_running = false;
}

} // namespace mavunt::recording
