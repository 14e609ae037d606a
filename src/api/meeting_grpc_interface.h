#pragma once

#include "api/wrapper_context.h"
#include "core/instant.h"
#include "core/result.h"
#include "models/meeting/meeting.h"
#include "models/meeting/meeting_message.h"

#include "meeting.pb.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace mavunt::api {

// What sendMeetingMessage gives: the server's copy of the message, or the failure (its code tells
// a refusal, "permission-denied" or "not-found", from a call that did not get through; its
// message carries the server's, e.g. "you are not authorized to send messages to this meeting").
// Both empty when the server answered without the message.
using SendMeetingMessageResult =
    std::pair<std::optional<models::JMeetingMessage>, std::optional<core::Error>>;

// The meeting calls of the main service: meetings, participants, join decisions, messages, and
// the AI and transcript requests. Each operation builds its request, takes the call options of
// grpcClient, calls, keeps the local database in step through the write queue where it says so,
// and gives the failure as a value: the call's own error, "failed-precondition" when the server
// answered that it did not do it, "internal" when its answer lacks what the call is for, and
// "invalid-argument" for an id left empty. None raises.
class MeetingGrpcInterface {
public:
    static constexpr const char* kArea = "[MeetingGrpcInterface]";

    explicit MeetingGrpcInterface(const WrapperContext& context) : m_context(context) {}

    // ---- Meetings, participants and messages ----

    // A meeting without title, tags or end. Nothing is stored here.
    QCoro::Task<core::Result<models::JMeeting>> createMeeting(QStringList participantIds,
                                                              core::Instant startAt);
    // Fails at once for an empty id. On success the stored meeting is deleted; the server's
    // answer is the result even when that local delete fails (logged).
    QCoro::Task<core::Status> deleteMeeting(QString meetingId);
    // 30 s deadline. Nothing is stored here; the message layer keeps the message's state.
    QCoro::Task<SendMeetingMessageResult> sendMeetingMessage(models::JMeetingMessage message);
    // On success with a meeting the meeting is stored and returned; the server's meeting is the
    // result even when storing it fails (logged).
    QCoro::Task<core::Result<models::JMeeting>> changeMeetingStatus(QString meetingId,
                                                                    EMeetingStatus status);
    QCoro::Task<core::Status> decideMeetingJoin(bool approve, QString meetingJoinRequestId,
                                                QString participantId, QString meetingId = {});
    // On success the stored meeting is deleted through the write queue without waiting.
    QCoro::Task<core::Status> leaveMeeting(QString meetingId);
    QCoro::Task<core::Result<models::JMeeting>> addMeetingParticipants(QString meetingId,
                                                                       QStringList participantIds);
    QCoro::Task<core::Result<models::JMeeting>>
    removeMeetingParticipants(QString meetingId, QStringList participantIds);
    // The answer is not read.
    QCoro::Task<void> updateMeetingParticipantInfo(QString meetingId);
    // Fails at once when either id is empty.
    QCoro::Task<core::Status> deleteMeetingMessage(QString meetingId, QString messageId);

    // ---- AI and transcripts ----

    // Stores the question as "sending" at once, asks, and then marks the stored question "sent"
    // or "failed" (unless it was deleted in between). The answer arrives later as a message.
    QCoro::Task<core::Status> askAIForMeeting(QString meetingId, models::JMeetingMessage message,
                                              ELLMModel model, QString senderId);
    QCoro::Task<core::Status> summarizeMeeting(QString meetingId);
    // The translated summary message, stored.
    QCoro::Task<core::Result<models::JMeetingMessage>>
    translateSummary(QString meetingId, QString meetingMessageId, QString targetLanguage);
    // Always asks for the long e-mail; the e-mail arrives later as a message.
    QCoro::Task<core::Status> genFollowUpEmail(QString meetingId, QString participantId);
    // The message with its new speaker names, stored.
    QCoro::Task<core::Result<models::JMeetingMessage>>
    upsertSpeakerTags(QString meetingId, QString messageId, QList<models::JSpeakerTag> speakerTags);
    QCoro::Task<core::Status> retryTranscript(QString meetingId, QString meetingMessageId);
    // The caller gives one URL and the empty text for the other. The new URL ("" when the
    // server sends none). Nothing is stored here.
    QCoro::Task<core::Result<QString>> changeTranscriptionDownloadUrl(QString downloadUrl,
                                                                      QString meetingId,
                                                                      QString messageId,
                                                                      QString processedDownloadUrl);

private:
    WrapperContext m_context;
};

// The composition root's instance.
} // namespace mavunt::api
