#pragma once

#include "app_data.h"

#include "core/result.h"

#include "meeting.pb.h"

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

// Deletes one message with what goes with it: the documents under it (partial transcripts), the
// live transcript chunks that name it, and its files, whose links then answer "not found": those
// its locations name (recording, picture, thumbnail, transcripts) unless another message still
// names them, and every file directly in the meeting's folder named after its id (the recording,
// its segments, a recovered upload, the transcripts), of its sender or the backend. The
// summaries made while it was there are made again without it (remakeMeetingSummaries). The id
// stays its sender's (AccessRules::claimId). Goes on past a failure and gives the first one.
// Both erasures end with the store's eraseLeftovers, so that no deleted text stays in its files.
core::Status eraseMessage(AppData& data, const PMeetingMessage& message);

} // namespace mavunt::backend::app
