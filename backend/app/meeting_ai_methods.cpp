// The AI's work on meetings (questions, summaries, translations, follow-up e-mails), the partial
// transcripts of the AI server and the speech-to-text service's language list. The AI here is a
// deterministic stand-in: requests are accepted at once and their results written a moment later
// as the message documents the program listens to; a question's answer quotes the transcript
// context it came with (ai_stand_in.h).
#include "access_rules.h"
#include "ai_stand_in.h"
#include "ai_test_controls.h"
#include "app_service.h"
#include "extractive_summary.h"
#include "meetings.h"
#include "message_rules.h"
#include "partial_transcript_job.h"
#include "proto_documents.h"
#include "recording_transcript_job.h"

#include "ai_server.pb.h"
#include "meeting.pb.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace mavunt::backend::app {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// The list items of the meeting's latest summary that has any (a translation, whose lines are
// tagged with its language, has none and leaves the original in place).
QStringList latestSummaryPoints(AppData& data, const PMeeting& meeting) {
    QStringList latest;
    for (const PMeetingMessage& message : loadMessages(data, text(meeting.id()))) {
        if (message.type() != MT_SUMMARY || message.summarystatus() != PMeetingMessage::ESS_SUCCESS)
            continue;
        QStringList points;
        for (const QString& line :
             text(message.summary().markdownbody()).split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            if (trimmed.startsWith(QLatin1String("- ")) || trimmed.startsWith(QLatin1String("* ")))
                points.append(unescapeMarkdown(trimmed.mid(2).trimmed()));
        }
        if (!points.isEmpty())
            latest = points;
    }
    return latest;
}

// A draft from the meeting's own material only (its latest summary, else its transcript, else
// what was shared), with the placeholders the program fills per recipient and sender. Every
// value taken from the meeting is escaped: names and texts are other people's input.
QString followUpDraft(AppData& data, const PMeeting& meeting, const QString& title) {
    QStringList points = latestSummaryPoints(data, meeting);
    if (points.isEmpty())
        points = pickSentences(spokenSentences(data, meeting));
    if (points.isEmpty())
        points = sharedTexts(data, meeting);
    QString body = QStringLiteral("<p>Hi :recipient_name:,</p>");
    body += title.isEmpty()
                ? QStringLiteral("<p>Thank you for your time in our meeting.</p>")
                : QStringLiteral("<p>Thank you for your time in our meeting \u201C%1\u201D.</p>")
                      .arg(title.toHtmlEscaped());
    if (points.isEmpty()) {
        body += QStringLiteral("<p>Nothing was summarized, transcribed or shared in this meeting "
                               "yet, so this draft holds no notes from it.</p>");
    } else {
        body += QStringLiteral("<p>Here is what we covered:</p><ul>");
        for (qsizetype i = 0; i < points.size() && i < 8; ++i)
            body += QStringLiteral("<li>%1</li>").arg(points[i].toHtmlEscaped());
        body += QStringLiteral("</ul>");
    }
    body += QStringLiteral("<p>Best regards,<br>:sender_name:</p>");
    return body;
}

PMeetingMessage newAiMessage(const PMeeting& meeting, const QString& requester,
                             EMeetingMessageType type) {
    PMeetingMessage message;
    message.set_id(AppData::newUuid().toStdString());
    message.set_meetingid(meeting.id());
    message.set_senderid(requester.toStdString());
    message.set_type(type);
    message.set_visibilitytype(PMeetingMessage::EVT_SHARED);
    *message.mutable_createdat() = toTimestamp(core::Instant::nowUtc());
    return message;
}

// A meeting the caller takes part in; its absence or the caller's is the reason text.
std::optional<PMeeting> meetingFor(AppData& data, const AppCall& call, const std::string& meetingId,
                                   std::string* reason) {
    auto meeting = loadMeeting(data, text(meetingId));
    if (!meeting || meeting->has_deletedat()) {
        *reason = "meeting not found";
        return std::nullopt;
    }
    if (!isParticipant(*meeting, *call.caller)) {
        *reason = "not a participant of this meeting";
        return std::nullopt;
    }
    return meeting;
}

// The same, with the reason written as the response's error message.
template <typename Response>
std::optional<PMeeting> meetingFor(AppData& data, const AppCall& call, const std::string& meetingId,
                                   Response& res) {
    std::string reason;
    auto meeting = meetingFor(data, call, meetingId, &reason);
    if (!meeting)
        res.set_errormessage(reason);
    return meeting;
}

} // namespace

void registerMeetingAiMethods(AppService& service) {
    AppData& data = service.data();

    service.unary<AskAIForMeetingRequest, AskAIForMeetingResponse>(
        "/ApiService/AskAIForMeeting", Access::SignedIn,
        [&data, &service](const AppCall& call, const AskAIForMeetingRequest& req,
                          AskAIForMeetingResponse& res) {
            const auto meeting = meetingFor(data, call, req.meetingid(), res);
            res.set_success(false);
            if (!meeting)
                return grpc::Status::OK;
            if (!req.has_message() || req.message().text().empty()) {
                res.set_errormessage("no question");
                return grpc::Status::OK;
            }
            if (auto problem = questionProblem(req.message())) {
                res.set_errormessage(
                    (QStringLiteral("EE_INVALID_PARAMS: ") + *problem).toStdString());
                return grpc::Status::OK;
            }
            if (!req.senderid().empty() && text(req.senderid()) != call.uid()) {
                res.set_errormessage("the sender is not the signed-in user");
                return grpc::Status::OK;
            }
            // The question becomes a message of the meeting; the answer is written into it later.
            PMeetingMessage question = req.message();
            if (question.id().empty())
                question.set_id(AppData::newUuid().toStdString());
            if (!isValidId(question.id())) {
                res.set_errormessage("unusable message id");
                return grpc::Status::OK;
            }
            // Asking again under one's own text's id renews it; a recording or any message of
            // the server's, and an id another user holds, stay as they are and whose they are.
            if (const auto existing = loadMessage(data, text(meeting->id()), text(question.id()));
                existing && (existing->senderid() != call.uid().toStdString() ||
                             existing->type() != MT_TEXT || !existing->storagepath().empty())) {
                res.set_errormessage("the message id is taken");
                return grpc::Status::OK;
            }
            if (const auto claimed =
                    claimMessageId(data, text(meeting->id()), text(question.id()), call.uid());
                !claimed.ok()) {
                // A store that could not check the id is no answer to the question: the call
                // fails, and the program asks again.
                if (claimed.error_code() == grpc::StatusCode::UNAVAILABLE)
                    return claimed;
                res.set_errormessage(claimed.error_code() == grpc::StatusCode::PERMISSION_DENIED
                                         ? std::string("the message id is taken")
                                         : "EE_TOO_MANY_REQUESTS: " + claimed.error_message());
                return grpc::Status::OK;
            }
            question.set_meetingid(meeting->id());
            question.set_senderid(call.uid().toStdString());
            if (question.type() == MT_UNSPECIFIED)
                question.set_type(MT_TEXT);
            question.set_llmmodel(req.model());
            question.clear_aianswer();
            if (!question.has_createdat())
                *question.mutable_createdat() = toTimestamp(core::Instant::nowUtc());
            if (auto status = saveMessage(data, question); !status)
                return internalError(status.error());

            const QString meetingId = text(meeting->id());
            const QString messageId = text(question.id());
            // Answered from the context that came with the question, as a model would be; a
            // question asked while nothing records comes without one and is answered from the
            // meeting's stored transcripts.
            const QString asked = text(question.text());
            const qsizetype marker = asked.lastIndexOf(kAiContextMarker);
            const bool withContext = marker > 0 && !asked.left(marker).trimmed().isEmpty();
            const QString answer = standInAnswer(
                asked, req.model(), withContext ? QStringList() : spokenSentences(data, *meeting));
            service.later(AppService::kAiDelayMs, [&data, meetingId, messageId, answer] {
                // A question deleted in the meantime gets no answer.
                if (loadMessage(data, meetingId, messageId))
                    (void)mergeMessage(data, meetingId, messageId,
                                       {{QStringLiteral("aiAnswer"), answer}},
                                       QuotaCheck::CountOnly);
            });
            res.set_success(true);
            return grpc::Status::OK;
        });

    service.unary<SummarizeMeetingRequest, SummarizeMeetingResponse>(
        "/ApiService/SummarizeMeeting", Access::SignedIn,
        [&data, &service](const AppCall& call, const SummarizeMeetingRequest& req,
                          SummarizeMeetingResponse& res) {
            const auto meeting = meetingFor(data, call, req.meetingid(), res);
            if (!meeting) {
                res.set_success(false);
                return grpc::Status::OK;
            }
            // The summary message shows "generating" until its body arrives.
            PMeetingMessage summary = newAiMessage(*meeting, call.uid(), MT_SUMMARY);
            summary.set_summarystatus(PMeetingMessage::ESS_UNSPECIFIED);
            if (auto status = saveMessage(data, summary); !status)
                return internalError(status.error());
            const QString meetingId = text(meeting->id());
            const QString messageId = text(summary.id());
            // The newest summary asked for is the one the next transcript renews.
            rememberMeetingSummary(data, meetingId, messageId);
            service.later(AppService::kAiDelayMs, [&data, meetingId, messageId] {
                const auto current = loadMeeting(data, meetingId);
                if (!current || !loadMessage(data, meetingId, messageId))
                    return;
                if (summariesFail(data)) {
                    (void)mergeMessage(
                        data, meetingId, messageId,
                        {{QStringLiteral("summaryStatus"), QStringLiteral("ESS_FAILED")}},
                        QuotaCheck::CountOnly);
                    return;
                }
                (void)mergeMessage(data, meetingId, messageId,
                                   summaryFields(meetingSummaryBody(data, *current)),
                                   QuotaCheck::CountOnly);
            });
            res.set_success(true);
            return grpc::Status::OK;
        });

    service.unary<TranslateSummaryRequest, TranslateSummaryResponse>(
        "/ApiService/TranslateSummary", Access::SignedIn,
        [&data](const AppCall& call, const TranslateSummaryRequest& req,
                TranslateSummaryResponse& res) {
            const auto meeting = meetingFor(data, call, req.meetingid(), res);
            res.set_success(false);
            if (!meeting)
                return grpc::Status::OK;
            const QString language = text(req.targetlanguage());
            if (!isLanguageCode(language)) {
                res.set_errormessage("unknown target language");
                return grpc::Status::OK;
            }
            const auto source = visibleMessage(data, text(meeting->id()),
                                               text(req.meetingmessageid()), *call.caller);
            if (!source || source->type() != MT_SUMMARY ||
                source->summary().markdownbody().empty()) {
                res.set_errormessage("no summary to translate");
                return grpc::Status::OK;
            }
            // The translation is the message of whoever asked for it, one per summary, language
            // and asker: asking again replaces one's own, never another participant's.
            PMeetingMessage translated = *source;
            translated.set_id((text(source->id()) + QLatin1Char('-') + language.toLower() +
                               QLatin1Char('-') + AppData::hashSecret(call.uid()).left(12))
                                  .toStdString());
            translated.set_senderid(call.uid().toStdString());
            QStringList lines;
            for (const QString& line :
                 text(source->summary().markdownbody()).split(QLatin1Char('\n')))
                lines.append(line.trimmed().isEmpty()
                                 ? line
                                 : QStringLiteral("[%1] %2").arg(language, line));
            const QString body = lines.join(QLatin1Char('\n'));
            translated.mutable_summary()->set_markdownbody(body.toStdString());
            translated.mutable_summary()->set_aimodel(kAiModel.data(), kAiModel.size());
            translated.set_text(body.toStdString());
            translated.set_summarystatus(PMeetingMessage::ESS_SUCCESS);
            *translated.mutable_createdat() = toTimestamp(core::Instant::nowUtc());
            if (auto status = saveMessage(data, translated); !status)
                return internalError(status.error());
            res.set_success(true);
            *res.mutable_message() = translated;
            return grpc::Status::OK;
        });

    service.unary<GenFollowUpEmailRequest, GenFollowUpEmailResponse>(
        "/ApiService/GenFollowUpEmail", Access::SignedIn,
        [&data, &service](const AppCall& call, const GenFollowUpEmailRequest& req,
                          GenFollowUpEmailResponse& res) {
            std::string reason;
            const auto meeting = meetingFor(data, call, req.meetingid(), &reason);
            res.set_success(false);
            if (!meeting) {
                res.set_error(EE_CONTENTS_NOT_FOUND);
                return grpc::Status::OK;
            }
            const auto& ids = meeting->participantids();
            // No participant: the requester is alone in the meeting; the draft names nobody.
            if (!req.participantid().empty() &&
                std::find(ids.begin(), ids.end(), req.participantid()) == ids.end()) {
                res.set_error(EE_INVALID_PARAMS);
                return grpc::Status::OK;
            }
            // The e-mail message waits empty ("generating") until the text is written.
            PMeetingMessage email = newAiMessage(*meeting, call.uid(), MT_EMAIL_FOLLOWUP);
            // A draft for the requester to review, not yet a message to the others (the guests
            // it is written to among them): it waits in the requester's private tab, where the
            // room turns after the request.
            email.set_visibilitytype(PMeetingMessage::EVT_PRIVATE);
            email.mutable_emailfollowup()->set_emaillength(req.emaillength());
            if (auto status = saveMessage(data, email); !status)
                return internalError(status.error());
            const QString meetingId = text(meeting->id());
            const QString messageId = text(email.id());
            const QString length =
                QString::fromStdString(EFollowUpEmailLength_Name(req.emaillength()));
            service.later(AppService::kAiDelayMs, [&data, meetingId, messageId, length] {
                const auto current = loadMeeting(data, meetingId);
                if (!current || !loadMessage(data, meetingId, messageId))
                    return;
                const QString title = current->usersettitle().empty()
                                          ? text(current->title())
                                          : text(current->usersettitle());
                (void)mergeMessage(
                    data, meetingId, messageId,
                    {{QStringLiteral("emailFollowUp"),
                      core::DocMap{
                          {QStringLiteral("subject"),
                           QStringLiteral("Follow-up: %1")
                               .arg(title.isEmpty() ? QStringLiteral("our meeting") : title)},
                          {QStringLiteral("bodyHtml"), followUpDraft(data, *current, title)},
                          {QStringLiteral("emailLength"), length}}}},
                    QuotaCheck::CountOnly);
            });
            res.set_success(true);
            return grpc::Status::OK;
        });

    service.unary<ai_server::PartialTranscriptRequest, ai_server::PartialTranscriptResponse>(
        "/ai_server.AIServer/PartialTranscript", Access::SignedIn,
        [&data](const AppCall& call, const ai_server::PartialTranscriptRequest& req,
                ai_server::PartialTranscriptResponse& res) {
            const auto meeting = meetingFor(data, call, req.meetingid(), res);
            res.set_success(false);
            if (!meeting)
                return grpc::Status::OK;
            if (req.audiodownloadurl().empty() || req.starttimems() < 0 ||
                !isValidId(req.messageid())) {
                res.set_errormessage("incomplete segment");
                return grpc::Status::OK;
            }
            // Transcribed after the answer, as a real AI server does.
            if (auto refused = startPartialTranscript(
                    data, call.uid(), text(req.meetingid()), text(req.messageid()),
                    text(req.audiodownloadurl()), req.starttimems())) {
                res.set_errormessage(refused->toStdString());
                return grpc::Status::OK;
            }
            res.set_success(true);
            if (const auto message = visibleMessage(data, text(req.meetingid()),
                                                    text(req.messageid()), *call.caller)) {
                *res.mutable_meetingmessage() = *message;
            } else {
                res.mutable_meetingmessage()->set_id(req.messageid());
                res.mutable_meetingmessage()->set_meetingid(req.meetingid());
            }
            return grpc::Status::OK;
        });
}

} // namespace mavunt::backend::app
