#pragma once

#include "app_data.h"

#include "meeting.pb.h"

#include <grpcpp/support/status.h>

#include <QString>

#include <optional>

namespace mavunt::backend::app {

// Meetings and their messages live as the documents the program listens to: "meeting/{id}" and
// "meeting/{id}/message/{id}", in the shape the program's models read.
QString meetingPath(const QString& meetingId);
QString messagePath(const QString& meetingId, const QString& messageId);

std::optional<PMeeting> loadMeeting(AppData& data, const QString& meetingId);
// The meeting, only when the caller takes part in it; none for a missing meeting too.
std::optional<PMeeting> participantMeeting(AppData& data, const QString& meetingId,
                                           const Principal& caller);
// Stamps updatedAt, refreshes the participants' profiles and writes the document with merge, so
// that keys the program wrote itself stay.
core::Status saveMeeting(AppData& data, PMeeting& meeting);
// Listed by user id, or by "em:" and the account's e-mail address (as the access rules read it).
bool isParticipant(const PMeeting& meeting, const Principal& principal);
// The caller's ids among the participants.
QStringList participantIdsOf(const PMeeting& meeting, const Principal& principal);

std::optional<PMeetingMessage> loadMessage(AppData& data, const QString& meetingId,
                                           const QString& messageId);
// The message, only when the caller may read it (a private message is its sender's alone), with
// its links issued to the caller; none for a missing message too.
std::optional<PMeetingMessage> visibleMessage(AppData& data, const QString& meetingId,
                                              const QString& messageId, const Principal& caller);
QList<PMeetingMessage> loadMessages(AppData& data, const QString& meetingId);
// Both write nothing once the message (its id), or its meeting, was deleted
// (BackendStore::kDeletedId): a late result does not bring a deleted message back. What they
// store counts against the sender's quota (AppData::writeDocument).
core::Status saveMessage(AppData& data, const PMeetingMessage& message,
                         QuotaCheck quota = QuotaCheck::Refuse);
// Writes the given fields of a message document (merge).
core::Status mergeMessage(AppData& data, const QString& meetingId, const QString& messageId,
                          const core::DocMap& fields, QuotaCheck quota = QuotaCheck::Refuse);

// A participant's name as others see it: the profile's name, the guest's name, or the id's own
// text after its prefix.
QString participantName(AppData& data, const PMeeting& meeting, const QString& participantId);

// A message id a client chose (limits::isClientId): the program's UUIDs, nothing else; never
// one ending as a name the backend derives from another id (AccessRules::isReservedId).
bool isValidId(const std::string& id);

// Binds a client's message id to the caller (AccessRules::claimId), answered as
// AccessRules::claimStatus: OK, PERMISSION_DENIED, RESOURCE_EXHAUSTED or UNAVAILABLE.
grpc::Status claimMessageId(AppData& data, const QString& meetingId, const QString& messageId,
                            const QString& uid);

} // namespace mavunt::backend::app
