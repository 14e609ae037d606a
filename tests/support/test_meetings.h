#pragma once

#include "core/instant.h"
#include "models/meeting/meeting.h"

#include <functional>

namespace mavunt::testing {

// A meeting of alice's alone, titled after its id and updated now; `change` adjusts its fields.
inline models::JMeeting
testMeeting(const QString& id, const std::function<void(models::JMeeting::Fields&)>& change = {}) {
    models::JMeeting::Fields f;
    f.id = id;
    f.hostUserId = QStringLiteral("alice");
    f.participantIds = {QStringLiteral("alice")};
    f.title = QStringLiteral("Meeting ") + id;
    f.updatedAt = core::Instant::nowUtc();
    if (change)
        change(f);
    return models::JMeeting(std::move(f));
}

} // namespace mavunt::testing
