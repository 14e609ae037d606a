#include "api/ai_grpc_interface.h"

#include "api/wrapper_log.h"
#include "api/wrapper_support.h"

namespace mavunt::api {

namespace {

constexpr QLatin1StringView kArea{AIGRPCInterface::kArea};

} // namespace

QCoro::Task<core::Result<PMeetingMessage>>
AIGRPCInterface::partialTranscript(QString audioDownloadUrl, QString meetingId, QString messageId,
                                   qint64 startTimeMs) {
    ai_server::PartialTranscriptRequest request;
    request.set_meetingid(toStd(meetingId));
    request.set_messageid(toStd(messageId));
    request.set_audiodownloadurl(toStd(audioDownloadUrl));
    request.set_starttimems(startTimeMs);
    logRequest(kArea, QStringLiteral("Partial transcript request: "), request);
    // The AI server takes the same credentials as the main service.
    core::Result<ai_server::PartialTranscriptResponse> response =
        co_await callWithCredentials(m_context, &GrpcClient::aiServiceClientStub,
                                     methods::partialTranscript, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to get partial transcript: "), response.error());
        co_return response.error();
    }
    if (!response->success()) {
        const QString why = fromStd(response->errormessage());
        logFailure(kArea, QStringLiteral("Failed to get partial transcript: ") + why);
        co_return refusedByServer(why);
    }
    logSuccess(kArea,
               QStringLiteral("Successfully got partial transcript for message ") + messageId);
    // An answer without a message still succeeded: give an empty one, not none.
    co_return response->meetingmessage();
}

} // namespace mavunt::api
