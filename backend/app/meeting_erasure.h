#pragma once

#include "app_data.h"

#include "core/result.h"

#include <QString>

namespace mavunt::backend::app {

// Removes what a deleted meeting held: every document below "meeting/{id}" (messages, live
// transcript chunks, join requests), so that each listener sees them removed, and every stored
// file of the meeting's folders ("meeting/{id}/..." and "<environment>/meeting/{id}/..." in any
// bucket), whose download links then answer "not found". The meeting's own document stays,
// marked deleted by the caller. Goes on past a failure and gives the first one.
core::Status eraseMeetingContent(AppData& data, const QString& meetingId);

} // namespace mavunt::backend::app
