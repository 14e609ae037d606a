#pragma once

#include "core/result.h"

#include "ai_server.pb.h"
#include "api/wrapper_context.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace mavunt::api {

// The AI server: the transcript of one finished recording segment.
class AIGRPCInterface {
public:
    static constexpr const char* kArea = "[AIGRPCInterface]";

    explicit AIGRPCInterface(const WrapperContext& context) : m_context(context) {}

    // The transcribed message (an empty one when the server sent none); none when the server
    // said no or the call failed.
    QCoro::Task<core::Result<PMeetingMessage>> partialTranscript(QString audioDownloadUrl,
                                                                 QString meetingId,
                                                                 QString messageId,
                                                                 qint64 startTimeMs);

private:
    WrapperContext m_context;
};

// The composition root's instance.
} // namespace mavunt::api
