/*
 * Wraps the main service's meeting calls as coroutines that turn failures into returned values.
 * Each operation fills a request, logs it, awaits callMainService and then checks the answer in
 * steps: did the call get through, did the server accept it, and does it hold the data needed.
 * Deleting a meeting, leaving one and changing its status also update the local database, and only
 * after the server has accepted. The other operations leave stored data alone. Running tasks use
 * m_context, so the interface object must outlive them.
 */
#include "api/meeting_grpc_interface.h"

#include "api/grpc_client.h"
#include "api/local_store.h"
#include "api/unary_call.h"
#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "db/schema/meeting_objects.h"
#include "wire/proto_utils.h"

namespace mavunt::api {

using namespace wire;

namespace {

constexpr QLatin1StringView kTag{MeetingGrpcInterface::kArea};

} // namespace

QCoro::Task<core::Result<models::JMeeting>>
MeetingGrpcInterface::createMeeting(QStringList participantIds, core::Instant startAt) {
    CreateMeetingRequest request;
    for (const QString& id : participantIds)
        request.add_participantids(id.toStdString());
    *request.mutable_startat() = fromDateTime(startAt);
    request.set_title(std::string());
    // Logged before the call because the request is moved into it and must not be read afterwards.
    logRequest(kTag, QStringLiteral("Create meeting request: "), request);

    auto response = co_await callMainService(m_context, methods::createMeeting, std::move(request));
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to create meeting: "), response.error());
        co_return response.error();
    }
    // Protobuf gives a default message for a field that is not set, so without this check the
    // caller would receive an empty meeting as a success.
    if (!response->has_meeting()) {
        logFailure(kTag, QStringLiteral("Failed to create meeting: the answer holds no meeting"));
        co_return incompleteAnswer(QStringLiteral("the answer holds no meeting"));
    }
    models::JMeeting meeting =
        models::JMeeting::fromProto(response->meeting(), m_context.realmUtils);
    logSuccess(kTag, QStringLiteral("Successfully created meeting ") + meeting.id());
    co_return meeting;
}

// Waits for the local removal before returning, so after a success the caller can read the
// database without meeting the old entry, unless the write failed and was logged.
QCoro::Task<core::Status> MeetingGrpcInterface::deleteMeeting(QString meetingId) {
    if (meetingId.isEmpty())
        co_return core::Status::failure(core::errc::kInvalidArgument,
                                        QStringLiteral("no meeting id"));
    DeleteMeetingRequest request;
    request.set_meetingid(meetingId.toStdString());
    logRequest(kTag, QStringLiteral("Delete meeting request: "), request);

    auto response = co_await callMainService(m_context, methods::deleteMeeting, std::move(request));
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to delete meeting: "), response.error());
        co_return response.error();
    }
    // The call can get through and still be refused. Returning here leaves the stored meeting in
    // place.
    if (!response->success()) {
        logFailure(kTag, QStringLiteral("Failed to delete meeting ") + meetingId);
        co_return refusedByServer(QStringLiteral("the server did not delete meeting ") + meetingId);
    }
    // The look-up runs inside the queued body, so it sees every write queued before it.
    db::RealmUtils::Body remove = [meetingId](db::WriteTxn& txn) {
        txn.removeByKey<db::RMeeting>(meetingId);
    };
    // The server deleted it: that is the outcome; a failed local copy is logged by the write.
    [[maybe_unused]] const core::Status stored = co_await storeLocally(
        m_context.realmUtils, kTag, QStringLiteral("the deletion of meeting ") + meetingId,
        std::move(remove));
    logSuccess(kTag, QStringLiteral("Successfully deleted meeting ") + meetingId);
    co_return core::Status();
}

QCoro::Task<SendMeetingMessageResult>
MeetingGrpcInterface::sendMeetingMessage(models::JMeetingMessage message) {
    SendMeetingMessageRequest request;
    *request.mutable_meetingmessage() = message.toProto();
    logRequest(kTag, QStringLiteral("Send meeting message request: "), request);

    auto response =
        co_await callMainService(m_context, methods::sendMeetingMessage, std::move(request));
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to send meeting message: "), response.error());
        co_return SendMeetingMessageResult{std::nullopt, response.error()};
    }
    if (!response->has_meetingmessage()) {
        logFailure(kTag,
                   QStringLiteral("Failed to send meeting message: the answer holds no message"));
        // Neither half of the pair is set here, so a caller that only looks for an error would
        // take this for a sent message. It has to check that the message is present too.
        co_return SendMeetingMessageResult{};
    }
    models::JMeetingMessage sent =
        models::JMeetingMessage::fromProto(response->meetingmessage(), m_context.realmUtils);
    logSuccess(kTag, QStringLiteral("Successfully sent meeting message ") + sent.id());
    co_return SendMeetingMessageResult{std::move(sent), std::nullopt};
}

QCoro::Task<core::Result<models::JMeeting>>
MeetingGrpcInterface::changeMeetingStatus(QString meetingId, EMeetingStatus status) {
    ChangeMeetingStatusRequest request;
    request.set_meetingid(meetingId.toStdString());
    request.set_status(status);
    logRequest(kTag, QStringLiteral("Change meeting status request: "), request);

    auto response =
        co_await callMainService(m_context, methods::changeMeetingStatus, std::move(request));
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to change meeting status: "), response.error());
        co_return response.error();
    }
    // Tested before the meeting is looked for, so a refusal that carries no meeting is reported as
    // a refusal and not as an incomplete answer.
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not change the status"));
    if (!response->has_meeting())
        co_return incompleteAnswer(QStringLiteral("the answer holds no meeting"));
    models::JMeeting meeting =
        models::JMeeting::fromProto(response->meeting(), m_context.realmUtils);
    // The body holds its own copy because it runs from the write queue, while the meeting is still
    // needed below for the log and the result.
    db::RealmUtils::Body store = [meeting](db::WriteTxn& txn) {
        models::JMeeting::storeFrom(txn, meeting);
    };
    // The server changed the status: that is the outcome, whatever happens to our copy.
    [[maybe_unused]] const core::Status stored = co_await storeLocally(
        m_context.realmUtils, kTag, QStringLiteral("meeting ") + meeting.id(), std::move(store));
    logSuccess(kTag, QStringLiteral("Successfully changed meeting status to ") + enumName(status));
    co_return meeting;
}

// Approval and rejection are the same call, told apart by the approve flag. An empty meetingId is
// sent as it is. Only the success flag decides the outcome: an answer without a meeting is logged
// with an empty id and 0 participants and can still succeed. The meeting that comes back is
// neither stored nor returned, so a caller that needs the new participant list must get it another
// way.
QCoro::Task<core::Status> MeetingGrpcInterface::decideMeetingJoin(bool approve,
                                                                  QString meetingJoinRequestId,
                                                                  QString participantId,
                                                                  QString meetingId) {
    DecideMeetingJoinRequest request;
    request.set_meetingjoinrequestid(meetingJoinRequestId.toStdString());
    request.set_meetingid(meetingId.toStdString());
    request.set_participantid(participantId.toStdString());
    request.set_approve(approve);
    logRequest(kTag, QStringLiteral("Decide meeting join request: "), request);

    auto response =
        co_await callMainService(m_context, methods::decideMeetingJoin, std::move(request));
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to decide meeting join: "), response.error());
        co_return response.error();
    }
    // The answer carries the whole meeting, hundreds of lines each time a guest is let in: one
    // line says what came back.
    logDebug(kTag, QStringLiteral("Decide meeting join response: success %1, meeting %2 of %3 "
                                  "participants")
                       .arg(response->success() ? QStringLiteral("true") : QStringLiteral("false"),
                            QString::fromStdString(response->meeting().id()))
                       .arg(response->meeting().participantids_size()));
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not take the decision"));
    logSuccess(kTag, QStringLiteral("Successfully decided meeting join for participant %1: %2")
                         .arg(participantId,
                              approve ? QStringLiteral("approved") : QStringLiteral("rejected")));
    co_return core::Status();
}

QCoro::Task<core::Status> MeetingGrpcInterface::leaveMeeting(QString meetingId) {
    LeaveMeetingRequest request;
    request.set_meetingid(meetingId.toStdString());
    logRequest(kTag, QStringLiteral("Leave meeting request: "), request);

    auto response = co_await callMainService(m_context, methods::leaveMeeting, std::move(request));
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to leave meeting: "), response.error());
        co_return response.error();
    }
    if (!response->success()) {
        // The server's own reason goes both into the log and into the returned error, so the
        // caller can tell why leaving was refused.
        const QString why = QString::fromStdString(response->errormsg());
        logFailure(kTag, QStringLiteral("Failed to leave meeting: ") + why);
        co_return refusedByServer(why);
    }
    logSuccess(kTag, QStringLiteral("Successfully left meeting ") + meetingId);
    // The id is captured by value because the body may run after this coroutine has ended and its
    // parameters are gone.
    db::RealmUtils::Body remove = [meetingId](db::WriteTxn& txn) {
        txn.removeByKey<db::RMeeting>(meetingId);
    };
    // The caller can resume before the removal has run and may still find the meeting in the
    // database for a while. A failed write shows up only in the log, not in the result.
    storeLocallyLater(m_context.realmUtils, kTag,
                      QStringLiteral("the removal of meeting ") + meetingId, std::move(remove));
    co_return core::Status();
}

namespace {

// The shared path for adding and removing participants. Any method fits whose request takes a
// meeting id and participant ids and whose answer has a success flag and a meeting. The verb only
// shapes the log: "Add" gives "Add meeting participants request: " and, lowercased, "Failed to add
// meeting participants: ". The context is a reference, which holds because both callers await this
// task from a member coroutine.
template <class Method>
QCoro::Task<core::Result<models::JMeeting>>
changeParticipants(const WrapperContext& context, Method method, QString verb, QString meetingId,
                   QStringList participantIds) {
    typename Method::Request request;
    request.set_meetingid(meetingId.toStdString());
    // The ids go out in the given order, duplicates included, and an empty list is still sent,
    // which leaves the judgement to the server.
    for (const QString& id : participantIds)
        request.add_participantids(id.toStdString());
    logRequest(kTag, verb + QStringLiteral(" meeting participants request: "), request);

    auto response = co_await callMainService(context, method, std::move(request));
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to %1 meeting participants: ").arg(verb.toLower()),
                   response.error());
        co_return response.error();
    }
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not change the participants"));
    if (!response->has_meeting())
        co_return incompleteAnswer(QStringLiteral("the answer holds no meeting"));
    // The updated meeting is only returned. Unlike changeMeetingStatus, nothing is written
    // locally, so a caller that wants the stored copy to follow must store it.
    co_return models::JMeeting::fromProto(response->meeting(), context.realmUtils);
}

} // namespace

QCoro::Task<core::Result<models::JMeeting>>
MeetingGrpcInterface::addMeetingParticipants(QString meetingId, QStringList participantIds) {
    co_return co_await changeParticipants(m_context, methods::addMeetingParticipants,
                                          QStringLiteral("Add"), std::move(meetingId),
                                          std::move(participantIds));
}

QCoro::Task<core::Result<models::JMeeting>>
MeetingGrpcInterface::removeMeetingParticipants(QString meetingId, QStringList participantIds) {
    co_return co_await changeParticipants(m_context, methods::removeMeetingParticipants,
                                          QStringLiteral("Remove"), std::move(meetingId),
                                          std::move(participantIds));
}

// The only field filled in is the meeting id. The task gives no result, so a failed call is
// visible in the log alone and the caller cannot react to it.
QCoro::Task<void> MeetingGrpcInterface::updateMeetingParticipantInfo(QString meetingId) {
    UpdateMeetingParticipantInfoRequest request;
    request.set_meetingid(meetingId.toStdString());
    logRequest(kTag, QStringLiteral("Change meeting language request: "), request);

    auto response = co_await callMainService(m_context, methods::updateMeetingParticipantInfo,
                                             std::move(request));
    if (!response)
        logFailure(kTag, QStringLiteral("Failed to change meeting language: "), response.error());
}

QCoro::Task<core::Status> MeetingGrpcInterface::deleteMeetingMessage(QString meetingId,
                                                                     QString messageId) {
    // Both ids are needed to name one message, so a half-filled pair is turned down before
    // anything is logged or sent.
    if (meetingId.isEmpty() || messageId.isEmpty()) {
        co_return core::Status::failure(core::errc::kInvalidArgument,
                                        QStringLiteral("no meeting or message id"));
    }
    DeleteMeetingMessageRequest request;
    request.set_meetingid(meetingId.toStdString());
    request.set_messageid(messageId.toStdString());
    logRequest(kTag, QStringLiteral("Delete meeting message request: "), request);

    auto response =
        co_await callMainService(m_context, methods::deleteMeetingMessage, std::move(request));
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to delete meeting message: "), response.error());
        co_return response.error();
    }
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not delete the message"));
    // Success speaks for the server only. A locally stored copy of the message is not touched
    // here, so removing it is up to the caller.
    co_return core::Status();
}

} // namespace mavunt::api
