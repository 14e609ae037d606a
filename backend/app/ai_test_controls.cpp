/*
 * Gives tests two levers over the backend's AI answers, each served as a control handler. One
 * stores a flag in the backend's own database, which summariesFail reads back from the store when
 * asked; the other saves a guest-profile message into an existing meeting. Both handlers read
 * their request through parseControl and then answer the call with either a failure or a reply.
 */
#include "ai_test_controls.h"

#include "app_service.h"
#include "meetings.h"

#include "cloud/test_control.pb.h"
#include "meeting.pb.h"

namespace mavunt::backend::app {

namespace {

// A record of the backend's own database: closed to clients, written only by the control.
const QString kSummaryOutcomeRecord = QStringLiteral("testing/summaryOutcome");

// An empty result means the call has already been failed here, so the handler must return at once
// without answering it again.
template <class Request>
std::optional<Request> parseControl(const std::shared_ptr<ServerCall>& call,
                                    const QByteArray& bytes) {
    Request request;
    if (!request.ParseFromArray(bytes.constData(), int(bytes.size()))) {
        call->fail(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("unreadable request"));
        return std::nullopt;
    }
    return request;
}

} // namespace

bool summariesFail(AppData& data) {
    // With no record, no "fail" field or a value that is not a boolean, the answer is false, so
    // summaries succeed until a test asks otherwise.
    const auto record = data.record(kSummaryOutcomeRecord);
    return record && record->value(QStringLiteral("fail")).toBool().value_or(false);
}

void registerAiTestControls(AppService& service) {
    AppData& data = service.data();
    service.server().setControlHandler(
        QStringLiteral("SetSummaryOutcome"),
        [&data](const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
            const auto req = parseControl<cloud::SetSummaryOutcomeRequest>(call, bytes);
            if (!req)
                return;
            if (auto stored =
                    data.putRecord(kSummaryOutcomeRecord, {{QStringLiteral("fail"), req->fail()}});
                !stored)
                return call->fail(grpc::StatusCode::INTERNAL, stored.error().toString());
            call->reply(
                QByteArray::fromStdString(cloud::SetSummaryOutcomeResponse().SerializeAsString()));
        });
    service.server().setControlHandler(
        QStringLiteral("AddGuestProfileMessage"),
        [&data](const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
            const auto req = parseControl<cloud::AddGuestProfileMessageRequest>(call, bytes);
            if (!req)
                return;
            // The message travels as serialized bytes inside the request, so it needs a second
            // parse with its own failure.
            PMeetingMessage message;
            if (!message.ParseFromString(req->message()))
                return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                  QStringLiteral("unreadable message"));
            const auto meeting = loadMeeting(data, QString::fromStdString(message.meetingid()));
            if (!meeting)
                return call->fail(grpc::StatusCode::NOT_FOUND, QStringLiteral("no such meeting"));
            // The type is overwritten whatever the test sent, while the fields below are filled in
            // only when absent, so a test can fix the sender, id or time itself.
            message.set_type(MT_GUEST_PROFILE);
            if (message.senderid().empty())
                message.set_senderid("system");
            if (!message.has_visibilitytype())
                message.set_visibilitytype(PMeetingMessage::EVT_SHARED);
            if (message.id().empty())
                message.set_id(AppData::newUuid().toStdString());
            if (!message.has_createdat())
                *message.mutable_createdat() = toTimestamp(core::Instant::nowUtc());
            if (auto saved = saveMessage(data, message); !saved)
                return call->fail(grpc::StatusCode::INTERNAL, saved.error().toString());
            // The id is reported back because it may have been made here.
            cloud::AddGuestProfileMessageResponse response;
            response.set_message_id(message.id());
            call->reply(QByteArray::fromStdString(response.SerializeAsString()));
        });
}

} // namespace mavunt::backend::app
