// The AI and transcript operations of MeetingGrpcInterface.

#include "api/meeting_grpc_interface.h"

#include "api/grpc_client.h"
#include "api/local_store.h"
#include "api/unary_call.h"
#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "db/schema/meeting_objects.h"
#include "models/meeting/message_state.h"
#include "wire/proto_utils.h"

namespace mavunt::api {

using namespace wire;

namespace {

constexpr QLatin1StringView kTag{MeetingGrpcInterface::kArea};

// Stores a message the server returned and waits; a failed local write is logged only.
QCoro::Task<void> storeMessage(db::RealmUtils& realmUtils, const models::JMeetingMessage& message) {
    // The body keeps its own copy of the message, so the write does not rest on the caller's
    // reference staying alive.
    db::RealmUtils::Body store = [message](db::WriteTxn& txn) {
        models::JMeetingMessage::storeFrom(txn, message);
    };
    // The callers hand back the server's message even when this write fails, so the status is
    // dropped here rather than returned.
    [[maybe_unused]] const core::Status stored = co_await storeLocally(
        realmUtils, kTag, QStringLiteral("message ") + message.id(), std::move(store));
}

} // namespace

// Writes the question locally twice around one server call: first whole, as sending, then only its
// state, as sent or failed; the message id ties the two together. The returned status speaks for
// the server call alone. The arguments are taken by value because they are used after a
// suspension, when the caller's own objects may be gone.
QCoro::Task<core::Status> MeetingGrpcInterface::askAIForMeeting(QString meetingId,
                                                                models::JMeetingMessage message,
                                                                ELLMModel model, QString senderId) {
    const QString messageId = message.id();
    // A default status means success, so only the two failure branches below assign to it.
    core::Status outcome;
    const models::JMeetingMessage question =
        message.withStatus(models::messageStateName(models::EMessageState::sending));
    // Shown at once in the meeting's messages as "sending".
    db::RealmUtils::Body save = [question](db::WriteTxn& txn) {
        models::JMeetingMessage::storeFrom(txn, question);
    };
    // Not awaited, so the request goes out without waiting for the local write. The body is handed
    // over with its own copy of the question, since this function goes on while the write is
    // pending.
    storeLocallyLater(m_context.realmUtils, kTag, QStringLiteral("question ") + messageId,
                      std::move(save));

    AskAIForMeetingRequest request;
    request.set_meetingid(meetingId.toStdString());
    request.set_senderid(senderId.toStdString());
    *request.mutable_message() = question.toProto();
    request.set_model(model);
    logRequest(kTag, QStringLiteral("Ask AI for meeting request: "), request);

    auto response =
        co_await callMainService(m_context, methods::askAIForMeeting, std::move(request));
    // Three outcomes are told apart: a failed call gives its own error, a reply with success set
    // leaves the outcome as it is, and a reply without it becomes a refusal. None returns early,
    // because the stored question still needs its final state.
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to ask AI for meeting: "), response.error());
        outcome = response.error();
    } else if (response->success()) {
        logSuccess(kTag, QStringLiteral("Successfully sent AI question for meeting ") + meetingId);
    } else {
        const QString reason = QString::fromStdString(response->errormessage());
        logFailure(kTag, reason);
        logFailure(kTag, QStringLiteral("Failed to send AI question: ") + reason);
        outcome = refusedByServer(reason);
    }
    // The look-up runs inside the queue, behind the "sending" save: it finds the question even
    // when the call failed before that save committed, and a question deleted in between is not
    // brought back.
    const QString state = models::messageStateName(outcome.ok() ? models::EMessageState::sent
                                                                : models::EMessageState::failed);
    // Only the state field is changed, so whatever else was written to the row during the call is
    // kept; storing the whole question again would overwrite it.
    db::RealmUtils::Body mark = [messageId, state](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId),
                                        [&state](db::RMeetingMessage& row) { row.state = state; });
    };
    // The answer is the outcome; a failed local mark is logged by the write.
    [[maybe_unused]] const core::Status stored = co_await storeLocally(
        m_context.realmUtils, kTag, QStringLiteral("the state of question ") + messageId,
        std::move(mark));
    co_return outcome;
}

// Only submits the request: success means that the server accepted it. No summary comes back
// through this call and nothing is written locally.
QCoro::Task<core::Status> MeetingGrpcInterface::summarizeMeeting(QString meetingId) {
    SummarizeMeetingRequest request;
    request.set_meetingid(meetingId.toStdString());
    logRequest(kTag, QStringLiteral("Summarize meeting request: "), request);

    auto response =
        co_await callMainService(m_context, methods::summarizeMeeting, std::move(request));
    // This tests the call itself, and the reply may be read only once it has passed. The server's
    // own yes or no is a separate test below.
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to summarize meeting: "), response.error());
        co_return response.error();
    }
    if (!response->success()) {
        const QString why = QString::fromStdString(response->errormessage());
        logFailure(kTag, QStringLiteral("Failed to summarize meeting: ") + why);
        co_return refusedByServer(why);
    }
    logSuccess(kTag, QStringLiteral("Successfully submitted meeting summary request for meeting ") +
                         meetingId);
    co_return core::Status();
}

// Returns the translated message the server sends back, after trying to store it locally. A failed
// local write does not turn the translation into an error.
QCoro::Task<core::Result<models::JMeetingMessage>>
MeetingGrpcInterface::translateSummary(QString meetingId, QString meetingMessageId,
                                       QString targetLanguage) {
    TranslateSummaryRequest request;
    request.set_meetingid(meetingId.toStdString());
    request.set_targetlanguage(targetLanguage.toStdString());
    request.set_meetingmessageid(meetingMessageId.toStdString());
    logRequest(kTag, QStringLiteral("Translate summary request: "), request);

    auto response =
        co_await callMainService(m_context, methods::translateSummary, std::move(request));
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to translate summary: "), response.error());
        co_return response.error();
    }
    // A reply counts only when it has both the success flag and a message. With success false and
    // the text "busy" the caller gets a refusal carrying "busy"; with success true and no message
    // it gets an incomplete-answer error, since there is nothing to convert below.
    if (!response->success() || !response->has_message()) {
        const QString why = QString::fromStdString(response->errormessage());
        logFailure(kTag, QStringLiteral("Failed to translate summary: ") + why);
        co_return response->success()
            ? incompleteAnswer(QStringLiteral("the answer holds no message"))
            : refusedByServer(why);
    }
    models::JMeetingMessage translated =
        models::JMeetingMessage::fromProto(response->message(), m_context.realmUtils);
    co_await storeMessage(m_context.realmUtils, translated);
    // The two-argument form of arg() fills both places in one pass, so a "%2" inside the first
    // text would be left as it is.
    logSuccess(kTag, QStringLiteral("Successfully translated summary to %1 for message %2")
                         .arg(targetLanguage, meetingMessageId));
    co_return translated;
}

// Asks for the email without receiving it: the caller learns only whether the request was
// accepted. The length is fixed to FUEL_LONG, so callers cannot choose it.
QCoro::Task<core::Status> MeetingGrpcInterface::genFollowUpEmail(QString meetingId,
                                                                 QString participantId) {
    GenFollowUpEmailRequest request;
    request.set_meetingid(meetingId.toStdString());
    request.set_participantid(participantId.toStdString());
    request.set_emaillength(FUEL_LONG);
    logRequest(kTag, QStringLiteral("Generate follow up email request: "), request);

    auto response =
        co_await callMainService(m_context, methods::genFollowUpEmail, std::move(request));
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to generate follow up email: "), response.error());
        co_return response.error();
    }
    logResponse(kTag, QStringLiteral("Generate follow up email response: "), *response);
    if (!response->success()) {
        // This reply gives its reason as an enum value, so the log and the error carry a name made
        // from it instead of a text written by the server.
        const QString why = enumName(knownEnum(response->error()));
        logFailure(kTag, QStringLiteral("Failed to generate follow up email: ") + why);
        co_return refusedByServer(why);
    }
    logSuccess(kTag,
               QStringLiteral("Successfully requested a follow up email for meeting ") + meetingId);
    co_return core::Status();
}

// Sends the tags of one message in a single request and returns the message from the server's
// answer, which is also stored locally. As in translateSummary, a failed local write is not an
// error for the caller.
QCoro::Task<core::Result<models::JMeetingMessage>>
MeetingGrpcInterface::upsertSpeakerTags(QString meetingId, QString messageId,
                                        QList<models::JSpeakerTag> speakerTags) {
    UpsertSpeakerTagsRequest request;
    request.set_messageid(messageId.toStdString());
    request.set_meetingid(meetingId.toStdString());
    // Tags go out in the caller's order and unchecked; an empty list still makes a request, with
    // no tags in it.
    for (const models::JSpeakerTag& tag : speakerTags)
        *request.add_speakertags() = tag.toProto();
    logRequest(kTag, QStringLiteral("Upsert speaker tags request: "), request);

    auto response =
        co_await callMainService(m_context, methods::upsertSpeakerTags, std::move(request));
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to upsert speaker tags: "), response.error());
        co_return response.error();
    }
    // A refusal is reported with the name of the error value. Success without a message is an
    // error too, because the conversion below needs one.
    if (!response->success() || !response->has_meetingmessage()) {
        const QString why = enumName(knownEnum(response->error()));
        logFailure(kTag, QStringLiteral("Failed to upsert speaker tags: ") + why);
        co_return response->success()
            ? incompleteAnswer(QStringLiteral("the answer holds no message"))
            : refusedByServer(why);
    }
    models::JMeetingMessage updated =
        models::JMeetingMessage::fromProto(response->meetingmessage(), m_context.realmUtils);
    co_await storeMessage(m_context.realmUtils, updated);
    logSuccess(kTag, QStringLiteral("Successfully upserted %1 speaker tags for message %2")
                         .arg(speakerTags.size())
                         .arg(messageId));
    co_return updated;
}

// Success means that the retry was submitted; no transcript is returned and the stored message is
// not touched here.
QCoro::Task<core::Status> MeetingGrpcInterface::retryTranscript(QString meetingId,
                                                                QString meetingMessageId) {
    RetryTranscriptRequest request;
    request.set_meetingmessageid(meetingMessageId.toStdString());
    request.set_meetingid(meetingId.toStdString());
    logRequest(kTag, QStringLiteral("Retry transcript request: "), request);

    auto response =
        co_await callMainService(m_context, methods::retryTranscript, std::move(request));
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to retry transcript: "), response.error());
        co_return response.error();
    }
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not retry the transcript"));
    logSuccess(kTag, QStringLiteral("Transcript retry request submitted: ") +
                         QString::fromStdString(response->message()));
    co_return core::Status();
}

// Returns the link from the server's answer, not the one passed in, and stores nothing, so the
// caller has to keep the returned value.
QCoro::Task<core::Result<QString>> MeetingGrpcInterface::changeTranscriptionDownloadUrl(
    QString downloadUrl, QString meetingId, QString messageId, QString processedDownloadUrl) {
    ChangeTranscriptionDownloadUrlRequest request;
    request.set_meetingid(meetingId.toStdString());
    request.set_messageid(messageId.toStdString());
    request.set_downloadurl(downloadUrl.toStdString());
    request.set_processeddownloadurl(processedDownloadUrl.toStdString());
    logRequest(kTag, QStringLiteral("Change transcription download URL request: "), request);

    auto response = co_await callMainService(m_context, methods::changeTranscriptionDownloadUrl,
                                             std::move(request));
    if (!response) {
        logFailure(kTag, QStringLiteral("Failed to change transcription download URL: "),
                   response.error());
        co_return response.error();
    }
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not change the link"));
    // The new link is signed: it is returned, never logged.
    logSuccess(kTag,
               QStringLiteral("Successfully changed the transcription download URL of message ") +
                   messageId);
    co_return QString::fromStdString(response->downloadurl());
}

} // namespace mavunt::api
