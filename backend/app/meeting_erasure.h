#pragma once

#include "app_data.h"

#include "core/result.h"

#include <QString>

namespace mavunt::backend::app {

// Deletes a meeting whole: every document below "meeting/{id}" (messages, live transcript chunks,
// join requests), so that each listener sees them removed, and every stored file of the
// meeting's folders ("meeting/{id}/..." and "<environment>/meeting/{id}/..." in any bucket),
// whose download links then answer "not found". The meeting's own document becomes a tombstone
// holding only "deletedAt": no title, participant, name or summary stays, the access rules give
// it to no client, and a meeting without participants takes no further write or call. Goes on
// past a failure and gives the first one.
core::Status eraseMeeting(AppData& data, const QString& meetingId);

} // namespace mavunt::backend::app
