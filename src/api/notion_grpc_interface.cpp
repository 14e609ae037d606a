/*
 * Sends the two Notion requests to the main service and passes the replies on without judging
 * them. Both methods build a request, log it and await the call; a failed call is logged and
 * becomes an error. A reply whose own flags say no is still returned as a value, so callers must
 * read those flags before they take the operation as done.
 */
#include "api/notion_grpc_interface.h"

#include "api/wrapper_log.h"
#include "api/wrapper_support.h"

namespace mavunt::api {

namespace {

constexpr QLatin1StringView kArea{NotionGrpcInterface::kArea};

} // namespace

QCoro::Task<core::Result<NotionExchangeCodeForTokenResponse>>
NotionGrpcInterface::notionExchangeCodeForToken(QString code) {
    NotionExchangeCodeForTokenRequest request;
    request.set_code(toStd(code));
    logRequest(kArea, QStringLiteral("notionExchangeCodeForToken: "), request);
    core::Result<NotionExchangeCodeForTokenResponse> response = co_await callMainService(
        m_context, methods::notionExchangeCodeForToken, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Error exchanging Notion code for token: "),
                   response.error());
        co_return response.error();
    }
    // The line is written for any reply that arrived, and shows its success flag rather than its
    // contents: a refused code is logged as "success false".
    logSuccess(kArea,
               QStringLiteral("notionExchangeCodeForToken: success %1")
                   .arg(response->success() ? QStringLiteral("true") : QStringLiteral("false")));
    co_return std::move(response.value());
}

QCoro::Task<core::Result<UploadMeetingToNotionResponse>>
NotionGrpcInterface::uploadMeetingToNotion(QString meetingId) {
    UploadMeetingToNotionRequest request;
    request.set_meetingid(toStd(meetingId));
    logRequest(kArea, QStringLiteral("uploadMeetingToNotion: "), request);
    core::Result<UploadMeetingToNotionResponse> response =
        co_await callMainService(m_context, methods::uploadMeetingToNotion, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Error uploading meeting to Notion: "), response.error());
        co_return response.error();
    }
    logResponse(kArea, QStringLiteral("uploadMeetingToNotion: answered "), response.value());
    co_return std::move(response.value());
}

} // namespace mavunt::api
