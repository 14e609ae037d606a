#pragma once

#include "api/wrapper_context.h"
#include "core/result.h"

#include "meeting.pb.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace mavunt::api {

// The notes-service connection and upload. The user is the one of the call's credentials, so
// the requests leave their user id empty.
class NotionGrpcInterface {
public:
    static constexpr const char* kArea = "[NotionInterface]";

    explicit NotionGrpcInterface(const WrapperContext& context) : m_context(context) {}

    // The answers as they came; none when the call failed.
    QCoro::Task<core::Result<NotionExchangeCodeForTokenResponse>>
    notionExchangeCodeForToken(QString code);
    // Read shouldConnectNotion first: when it is true the user has to connect first.
    QCoro::Task<core::Result<UploadMeetingToNotionResponse>>
    uploadMeetingToNotion(QString meetingId);

private:
    WrapperContext m_context;
};

// The composition root's instance.
} // namespace mavunt::api
