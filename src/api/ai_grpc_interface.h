#pragma once

#include "core/result.h"

#include "ai_server.pb.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace mavunt::api {

// The AI server: the transcript of one finished recording segment.
class AIGRPCInterface {
public:
    static constexpr const char* kArea = "[AIGRPCInterface]";

    // The transcribed message (an empty one when the server sent none); none when the server
    // said no or the call failed.
    QCoro::Task<core::Result<PMeetingMessage>> partialTranscript(QString audioDownloadUrl,
                                                                 QString meetingId,
                                                                 QString messageId,
                                                                 qint64 startTimeMs);
};

// The composition root's instance.
AIGRPCInterface& aiGrpcInterface();

} // namespace mavunt::api
