// Meetings, participants, join decisions and messages.
#include "app_service.h"
#include "extractive_summary.h"
#include "input_checks.h"
#include "meeting_erasure.h"
#include "meetings.h"
#include "message_rules.h"
#include "proto_documents.h"
#include "recording_transcript_job.h"

#include "meeting.pb.h"

namespace mavunt::backend::app {

namespace {

// The same text answers a missing meeting, a deleted one, a caller who takes no part, and a
// message id the caller may not learn about. Wording any of these differently would tell them
// apart.
const char* const kNotAuthorized = "you are not authorized to send messages to this meeting";

// Protobuf strings hold UTF-8 bytes and QString holds UTF-16 units, so the length limits below,
// which measure the converted text, count units rather than bytes: "é" is two bytes in the request
// and counts as one.
QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// The meeting's languages follow its user participants' meeting settings (their documents
// "user/{uid}/setting/meeting"): the host's view language, everybody's spoken and translation
// languages, translation on when anybody wants it.
void applyLanguageSettings(AppData& data, PMeeting& meeting) {
    // Both lists keep the order in which languages are first met, going through the participants
    // in meeting order. That order matters below, where the first spoken language can become the
    // meeting's language.
    QStringList languages;
    QStringList translations;
    bool translate = false;
    QString hostLanguage;
    for (const std::string& raw : meeting.participantids()) {
        const QString id = text(raw);
        // The id becomes part of a document path, so one that cannot stand as a single segment is
        // skipped before the path is built.
        if (!cloud::DocPath::isValidSegment(id))
            continue;
        // A participant without a settings document adds nothing and does not stop the others from
        // counting.
        const auto settings = data.document(QStringLiteral("user/%1/setting/meeting").arg(id));
        if (!settings)
            continue;
        // A missing field counts as an empty list. With one participant speaking ko and en and the
        // next en and ja, the result is ko, en, ja.
        for (const QString& language : settings->value(QStringLiteral("originalLanguages"))
                                           .toStringList()
                                           .value_or(QStringList())) {
            if (!languages.contains(language))
                languages.append(language);
        }
        for (const QString& language : settings->value(QStringLiteral("translationLanguages"))
                                           .toStringList()
                                           .value_or(QStringList())) {
            if (!translations.contains(language))
                translations.append(language);
        }
        // One participant who wants translation is enough: once true, the flag stays true whatever
        // the later participants' settings say.
        translate = translate ||
                    settings->value(QStringLiteral("translationEnabled")).toBool().value_or(false);
        // The host's view language is found only while the host is among the listed participants
        // and has settings. Otherwise hostLanguage stays empty and the fallback at the end
        // applies.
        if (id == text(meeting.hostuserid()))
            hostLanguage =
                settings->value(QStringLiteral("viewLanguage")).toString().value_or(QString());
    }
    // The add calls append, so the old entries are cleared first. Without that, each recomputation
    // would repeat the languages already stored, and those of participants who have left would
    // remain.
    meeting.clear_languages();
    for (const QString& language : languages)
        meeting.add_languages(language.toStdString());
    meeting.clear_translationlanguages();
    for (const QString& language : translations)
        meeting.add_translationlanguages(language.toStdString());
    meeting.set_translationenabled(translate);
    // With no view language from the host, the first spoken language is taken: ko for the list ko,
    // en. If nobody has any, value(0) on the empty list gives an empty string, and the meeting's
    // language becomes empty instead of keeping its old value.
    meeting.set_language(
        (hostLanguage.isEmpty() ? languages.value(0) : hostLanguage).toStdString());
}

// Drops every entry that matches one of the ids and keeps the rest in order. Ids that are not
// listed are ignored. It changes only the meeting in memory, so the caller has to save it.
void removeParticipants(PMeeting& meeting, const QStringList& ids) {
    google::protobuf::RepeatedPtrField<std::string> kept;
    for (const std::string& id : meeting.participantids()) {
        if (!ids.contains(text(id)))
            *kept.Add() = id;
    }
    // Swapping avoids a second copy of the kept ids; the old list ends up in the local variable
    // and is freed on return.
    meeting.mutable_participantids()->Swap(&kept);
}

// Keeps the participant list free of empty and repeated ids, so callers may pass a request's ids
// as they come: adding a, b, a to an empty list gives a, b. Like removeParticipants, it saves
// nothing.
void addParticipant(PMeeting& meeting, const std::string& id) {
    if (id.empty())
        return;
    for (const std::string& existing : meeting.participantids()) {
        if (existing == id)
            return;
    }
    meeting.add_participantids(id);
}

// A banned account may not start meetings, invite people or send messages.
bool isBanned(AppData& data, const AppCall& call) {
    // A caller without an account record counts as not banned.
    const auto account = data.account(call.uid());
    return account && account->isBanned();
}

// Shared by the handlers that check isBanned; each returns a copy of it.
const grpc::Status kBanned(grpc::StatusCode::PERMISSION_DENIED, "the account is banned");

QStringList texts(const google::protobuf::RepeatedPtrField<std::string>& values) {
    QStringList out;
    for (const std::string& value : values)
        out.append(text(value));
    return out;
}

// What a new meeting may carry: participant ids of the known forms, a bounded title and tags.
std::optional<QString> newMeetingProblem(const CreateMeetingRequest& req) {
    // Gives the first problem found as text for the client, or nothing when the request can be
    // used. The ids are checked here, before the handler adds any of them to a meeting.
    if (auto problem = participantIdsProblem(texts(req.participantids())))
        return problem;
    // The limits are inclusive: a title of exactly kTitleLength passes, and one unit more is
    // refused.
    if (text(req.title()).size() > limits::kTitleLength)
        return QStringLiteral("a title longer than %1 characters").arg(limits::kTitleLength);
    // The count is checked before the loop, so the loop converts at most kMeetingTags tags.
    if (req.tags_size() > limits::kMeetingTags)
        return QStringLiteral("more than %1 tags").arg(limits::kMeetingTags);
    for (const std::string& tag : req.tags()) {
        if (text(tag).size() > limits::kTitleLength)
            return QStringLiteral("a tag longer than %1 characters").arg(limits::kTitleLength);
    }
    return std::nullopt;
}

// Names for a transcript's speakers, as the speaker sheet makes them.
bool speakerTagsUsable(
    const google::protobuf::RepeatedPtrField<PMeetingMessage::SpeakerTag>& tags) {
    // The size is checked first, so that an oversized list is refused without looking at its
    // entries.
    if (tags.size() > limits::kSpeakerTagsPerMessage)
        return false;
    // One bad entry refuses the whole list. Speaker number 0 is allowed, and so is an empty
    // participant id, which leaves the speaker named but tied to no participant.
    // participantIdProblem gives a value when the id is bad, so a value here means refusal.
    for (const auto& tag : tags) {
        if (text(tag.name()).size() > limits::kSpeakerNameLength || tag.speakerid() < 0 ||
            (!tag.participantid().empty() && participantIdProblem(text(tag.participantid()))))
            return false;
    }
    return true;
}

// The meeting would list more participants than it may.
bool overParticipantLimit(const PMeeting& meeting) {
    // Meant to be asked after the additions, when repeated ids have already dropped out. A meeting
    // at exactly the limit passes. On refusal the caller returns without saving, so the stored
    // meeting keeps its old list.
    return meeting.participantids_size() > limits::kParticipantsPerMeeting;
}

} // namespace

// Registers one handler per call. The handlers keep references to the service's data and outlive
// this function, so that data must live as long as the service does. Expected refusals mostly come
// back as an OK status with success false, some with an error code; bans, unusable input to some
// calls and failed writes come back as a gRPC error.
void registerMeetingMethods(AppService& service) {
    AppData& data = service.data();

    service.unary<CreateMeetingRequest, CreateMeetingResponse>(
        "/ApiService/CreateMeeting", Access::SignedIn,
        [&data](const AppCall& call, const CreateMeetingRequest& req, CreateMeetingResponse& res) {
            // Asked before the input is checked, so a banned caller gets the same answer whatever
            // the request holds.
            if (isBanned(data, call))
                return kBanned;
            if (auto problem = newMeetingProblem(req))
                return invalidParams(*problem);
            PMeeting meeting;
            // Read once, so that a meeting without a requested start has exactly the same startAt
            // and createdAt.
            const auto now = toTimestamp(core::Instant::nowUtc());
            meeting.set_id(AppData::newUuid().toStdString());
            meeting.set_hostuserid(call.uid().toStdString());
            // The ids go through addParticipant rather than being copied over, so an id the
            // request repeats is listed once.
            for (const std::string& id : req.participantids())
                addParticipant(meeting, id);
            // A caller can be listed under an id other than the uid, so the check goes by the
            // caller and not by the uid string. The uid is added only when the request names the
            // caller in no form, which keeps the host from being listed twice.
            if (!isParticipant(meeting, *call.caller))
                addParticipant(meeting, call.uid().toStdString());
            *meeting.mutable_startat() = req.has_startat() ? req.startat() : now;
            // An end time that was not requested stays unset. ChangeMeetingStatus relies on that
            // to fill it in when the meeting stops being live.
            if (req.has_endat())
                *meeting.mutable_endat() = req.endat();
            // The meeting is live from its creation, even when the requested start lies elsewhere
            // in time.
            meeting.set_status(MS_LIVE);
            meeting.set_title(req.title());
            *meeting.mutable_tags() = req.tags();
            *meeting.mutable_createdat() = now;
            meeting.set_usersettitle("");
            // Comes after the participants are complete, because the languages are worked out from
            // the settings of those listed at this moment.
            applyLanguageSettings(data, meeting);
            if (auto status = saveMeeting(data, meeting); !status)
                return internalError(status.error());
            *res.mutable_meeting() = meeting;
            return grpc::Status::OK;
        });

    // One call with two effects: for the host it erases the meeting, for another participant it
    // only takes the caller off the list. When participantMeeting gives no meeting, the answer is
    // success false without a reason.
    service.unary<DeleteMeetingRequest, DeleteMeetingResponse>(
        "/ApiService/DeleteMeeting", Access::SignedIn,
        [&data](const AppCall& call, const DeleteMeetingRequest& req, DeleteMeetingResponse& res) {
            auto meeting = participantMeeting(data, text(req.meetingid()), *call.caller);
            res.set_success(false);
            if (!meeting)
                return grpc::Status::OK;
            if (text(meeting->hostuserid()) == call.uid()) {
                // Gone for everybody: nothing of it stays readable or writable, not even by an
                // old link; the meeting leaves every participant's listened list.
                if (auto status = eraseMeeting(data, text(meeting->id())); !status)
                    return internalError(status.error());
            } else {
                // Somebody else's meeting only leaves this user's list.
                removeParticipants(*meeting, participantIdsOf(*meeting, *call.caller));
                // Only the participant list has changed on this path; the messages and files stay
                // for those who remain.
                if (auto status = saveMeeting(data, *meeting); !status)
                    return internalError(status.error());
            }
            res.set_success(true);
            return grpc::Status::OK;
        });

    // Open to each participant, not only the host. The checks run from the meeting to the caller
    // to the status, so the error code names the first one that failed, and nothing is changed
    // until all have passed.
    service.unary<ChangeMeetingStatusRequest, ChangeMeetingStatusResponse>(
        "/ApiService/ChangeMeetingStatus", Access::SignedIn,
        [&data](const AppCall& call, const ChangeMeetingStatusRequest& req,
                ChangeMeetingStatusResponse& res) {
            auto meeting = loadMeeting(data, text(req.meetingid()));
            res.set_success(false);
            if (!meeting) {
                res.set_error(EE_CONTENTS_NOT_FOUND);
                return grpc::Status::OK;
            }
            if (!isParticipant(*meeting, *call.caller)) {
                res.set_error(EE_INVALID_USER);
                return grpc::Status::OK;
            }
            if (req.status() == EMS_UNSPECIFIED) {
                res.set_error(EE_INVALID_PARAMS);
                return grpc::Status::OK;
            }
            meeting->set_status(req.status());
            // The end time is filled in only where there is none. A meeting that ended at 10:00
            // and moves to another status that is not live at 10:05 keeps 10:00, and an end time
            // given at creation is kept as well.
            if (req.status() != MS_LIVE && !meeting->has_endat())
                *meeting->mutable_endat() = toTimestamp(core::Instant::nowUtc());
            if (auto status = saveMeeting(data, *meeting); !status)
                return internalError(status.error());
            res.set_success(true);
            *res.mutable_meeting() = *meeting;
            return grpc::Status::OK;
        });

    // Takes the caller off the list. Unlike DeleteMeeting, it never erases anything, not even when
    // the host calls it.
    service.unary<LeaveMeetingRequest, LeaveMeetingResponse>(
        "/ApiService/LeaveMeeting", Access::SignedIn,
        [&data](const AppCall& call, const LeaveMeetingRequest& req, LeaveMeetingResponse& res) {
            auto meeting = loadMeeting(data, text(req.meetingid()));
            res.set_success(false);
            if (!meeting) {
                res.set_errormsg("meeting not found");
                return grpc::Status::OK;
            }
            // The caller may be listed under more than one id. All of them go, since one left
            // behind would still make the caller a participant.
            const QStringList mine = participantIdsOf(*meeting, *call.caller);
            if (mine.isEmpty()) {
                res.set_errormsg("not a participant of this meeting");
                return grpc::Status::OK;
            }
            removeParticipants(*meeting, mine);
            if (auto status = saveMeeting(data, *meeting); !status)
                return internalError(status.error());
            res.set_success(true);
            return grpc::Status::OK;
        });

    // Adding and removing share their shape; the requests and responses differ only in type.
    RateLimits& rates = service.rates();
    // The generic parameters let one body serve both request and response types. The lambda is
    // copied into the two handlers below and holds references only to the service's data and rate
    // limits, not to anything local to this function. Each return has to be a grpc::Status,
    // because the return type is deduced from them.
    auto changeParticipants = [&data, &rates](const AppCall& call, const auto& req, auto& res,
                                              bool add) {
        res.set_success(false);
        auto meeting = participantMeeting(data, text(req.meetingid()), *call.caller);
        if (!meeting)
            return grpc::Status::OK;
        if (add) {
            if (isBanned(data, call))
                return kBanned;
            // Only adding is limited. The limiter is asked before the ids are checked, so a
            // request refused for its ids has passed through it too.
            if (!rates.invitations.admit(call.uid()))
                return tooManyRequests();
            if (auto problem = participantIdsProblem(texts(req.participantids())))
                return invalidParams(*problem);
            for (const std::string& id : req.participantids())
                addParticipant(*meeting, id);
            // Checked on the resulting list and not on the request's size: three ids of which two
            // are already listed make the meeting grow by one. The additions so far exist only in
            // memory and are dropped by this return.
            if (overParticipantLimit(*meeting))
                return invalidParams(QStringLiteral("a meeting lists at most %1 participants")
                                         .arg(limits::kParticipantsPerMeeting));
        } else {
            // The host removes anybody; everybody else only themselves, as leaving does.
            const bool host = text(meeting->hostuserid()) == call.uid();
            // Holds each id the caller is listed under, so that participants can remove themselves
            // by whichever one the request uses.
            const QStringList mine = participantIdsOf(*meeting, *call.caller);
            QStringList removed;
            // The ids are only collected here and removed after the loop. If a participant names
            // themselves and somebody else, the second id refuses the whole request and the first
            // is not removed either.
            for (const std::string& id : req.participantids()) {
                if (!host && !mine.contains(text(id)))
                    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                                        "only the host removes other participants");
                // The host stays: the meeting would have nobody to answer for it.
                if (id != meeting->hostuserid())
                    removed.append(text(id));
            }
            removeParticipants(*meeting, removed);
        }
        // Reached also when nothing changed, as when the added ids were all listed already or the
        // host named only the host. The call then still succeeds.
        if (auto status = saveMeeting(data, *meeting); !status)
            return internalError(status.error());
        res.set_success(true);
        *res.mutable_meeting() = *meeting;
        return grpc::Status::OK;
    };
    service.unary<AddMeetingParticipantsRequest, AddMeetingParticipantsResponse>(
        "/ApiService/AddMeetingParticipants", Access::SignedIn,
        [changeParticipants](const AppCall& call, const AddMeetingParticipantsRequest& req,
                             AddMeetingParticipantsResponse& res) {
            // The last argument picks the branch: true adds, false in the handler below removes.
            return changeParticipants(call, req, res, true);
        });
    service.unary<RemoveMeetingParticipantsRequest, RemoveMeetingParticipantsResponse>(
        "/ApiService/RemoveMeetingParticipants", Access::SignedIn,
        [changeParticipants](const AppCall& call, const RemoveMeetingParticipantsRequest& req,
                             RemoveMeetingParticipantsResponse& res) {
            return changeParticipants(call, req, res, false);
        });

    // Carries no settings of its own. A client calls it after changing its settings document, and
    // the meeting's languages are worked out again from the stored settings of all listed
    // participants, not just the caller's.
    service.unary<UpdateMeetingParticipantInfoRequest, UpdateMeetingParticipantInfoResponse>(
        "/ApiService/UpdateMeetingParticipantInfo", Access::SignedIn,
        [&data](const AppCall& call, const UpdateMeetingParticipantInfoRequest& req,
                UpdateMeetingParticipantInfoResponse& res) {
            auto meeting = loadMeeting(data, text(req.meetingid()));
            res.set_success(false);
            if (!meeting || !isParticipant(*meeting, *call.caller)) {
                // A missing meeting and a caller who takes no part share this branch; the error
                // code tells them apart.
                res.set_error(meeting ? EE_INVALID_USER : EE_CONTENTS_NOT_FOUND);
                return grpc::Status::OK;
            }
            applyLanguageSettings(data, *meeting);
            if (auto status = saveMeeting(data, *meeting); !status)
                return internalError(status.error());
            res.set_success(true);
            return grpc::Status::OK;
        });

    // A join request is the document "meeting/{id}/join_request/{requestId}" that the requester's
    // side writes as "pending"; only the meeting's host decides it, and only once.
    service.unary<DecideMeetingJoinRequest, DecideMeetingJoinResponse>(
        "/ApiService/DecideMeetingJoin", Access::SignedIn,
        [&data](const AppCall& call, const DecideMeetingJoinRequest& req,
                DecideMeetingJoinResponse& res) {
            res.set_success(false);
            const QString requestId = text(req.meetingjoinrequestid());
            const QString meetingId = text(req.meetingid());
            // Both ids go into the document path below, so each has to be a single segment. The
            // participant id must not be empty either: a request document without that field reads
            // as an empty string and would otherwise match.
            if (!cloud::DocPath::isValidSegment(requestId) ||
                !cloud::DocPath::isValidSegment(meetingId) || req.participantid().empty()) {
                res.set_error(EE_INVALID_PARAMS);
                return grpc::Status::OK;
            }
            auto meeting = loadMeeting(data, meetingId);
            // An erased meeting still has a document, which holds deletedAt, so finding one is not
            // enough.
            if (!meeting || meeting->has_deletedat()) {
                res.set_error(EE_CONTENTS_NOT_FOUND);
                return grpc::Status::OK;
            }
            if (text(meeting->hostuserid()) != call.uid()) {
                res.set_error(EE_INVALID_USER);
                return grpc::Status::OK;
            }
            const QString path =
                QStringLiteral("meeting/%1/join_request/%2").arg(meetingId, requestId);
            const std::optional<core::DocMap> request = data.document(path);
            if (!request) {
                res.set_error(EE_CONTENTS_NOT_FOUND);
                return grpc::Status::OK;
            }
            // The decision lets in the participant who asked, nobody the decider names instead.
            const auto field = [&request](const char* key) {
                // A missing field reads as an empty string, which matches neither a participant id
                // nor "pending", so an incomplete request document is refused by the two checks
                // below.
                return request->value(QLatin1String(key)).toString().value_or(QString());
            };
            if (field("participantId") != text(req.participantid())) {
                res.set_error(EE_INVALID_PARAMS);
                return grpc::Status::OK;
            }
            // Makes a decision final: after a rejection the status is "rejected", and a later
            // approval of the same request ends here.
            if (field("status") != QLatin1String("pending")) {
                res.set_error(EE_INVALID_PARAMS);
                return grpc::Status::OK;
            }
            // A rejection skips this block and leaves the stored meeting untouched.
            if (req.approve()) {
                addParticipant(*meeting, req.participantid());
                // Checked after the addition, so the limit counts the newcomer, while somebody
                // already listed does not count twice. A refusal writes nothing: the request stays
                // pending and can be decided again once there is room.
                if (participantIdProblem(text(req.participantid())) ||
                    overParticipantLimit(*meeting)) {
                    res.set_error(EE_INVALID_PARAMS);
                    return grpc::Status::OK;
                }
                // The meeting is saved before the request is marked. If the second write fails,
                // the request is still pending and the host can approve again, where
                // addParticipant finds the id already listed. In the other order, a failure could
                // leave a request marked approved for somebody who was never let in.
                if (auto status = saveMeeting(data, *meeting); !status)
                    return internalError(status.error());
            }
            const core::DocMap decision{
                {QStringLiteral("status"),
                 req.approve() ? QStringLiteral("approved") : QStringLiteral("rejected")},
                {QStringLiteral("decidedBy"), call.uid()},
                {QStringLiteral("decidedAt"), core::Instant::nowUtc()}};
            // Merge keeps the other fields of the request document, such as who asked.
            if (auto status = data.writeDocument(path, cloud::WriteMode::Merge, decision); !status)
                return internalError(status.error());
            res.set_success(true);
            *res.mutable_meeting() = *meeting;
            return grpc::Status::OK;
        });

    // Checks the sender, settles the message id, stores the message and then starts the work that
    // depends on it. The order matters: a resend has to be recognised before the id is claimed,
    // and the id has to be claimed before anything is written under it.
    service.unary<SendMeetingMessageRequest, SendMeetingMessageResponse>(
        "/ApiService/SendMeetingMessage", Access::SignedIn,
        [&data](const AppCall& call, const SendMeetingMessageRequest& req,
                SendMeetingMessageResponse& res) {
            if (!req.has_meetingmessage())
                return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no message");
            if (isBanned(data, call))
                return kBanned;
            // A copy, because the server overwrites the id, sender and creation time where needed.
            // The copy is what gets stored and returned.
            PMeetingMessage message = req.meetingmessage();
            auto meeting = loadMeeting(data, text(message.meetingid()));
            if (!meeting || meeting->has_deletedat() || !isParticipant(*meeting, *call.caller))
                return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, kNotAuthorized);
            // A client that wants to be able to resend has to choose the id itself: with an empty
            // id, each attempt gets a new one and becomes a separate message.
            if (message.id().empty())
                message.set_id(AppData::newUuid().toStdString());
            // Has to come before the lookup below, which uses the id to find the stored message.
            if (!isValidId(message.id()))
                return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "unusable message id");
            if (const auto existing =
                    loadMessage(data, text(message.meetingid()), text(message.id()))) {
                // A resend after a lost answer gets the stored message; another sender's id is
                // taken. Another's private message is not to be told of, not even that it is
                // there: its id is refused as the meeting of somebody else would be.
                if (existing->senderid() != call.uid().toStdString())
                    return visibleMessage(data, text(message.meetingid()), text(message.id()),
                                          *call.caller)
                               ? grpc::Status(grpc::StatusCode::ALREADY_EXISTS,
                                              "the message id is taken")
                               : grpc::Status(grpc::StatusCode::PERMISSION_DENIED, kNotAuthorized);
                *res.mutable_meetingmessage() = *existing;
                // Returns before anything is written, so a resend changes neither the stored
                // message nor its creation time and starts no second transcript. The new content
                // is ignored even if it differs.
                return grpc::Status::OK;
            }
            // The sender is who signed the call, whatever the message claims.
            message.set_senderid(call.uid().toStdString());
            // Runs once the id and sender are final, and before the claim, so that a message
            // refused for its content does not take the id.
            if (auto problem = clientMessageProblem(data, call.uid(), message))
                return invalidParams(*problem);
            // The id is its first user's: a recording running under it (its captions name it),
            // its uploads, or a message deleted before keep it from everybody else, who learns
            // no more of it than of a meeting of somebody else.
            if (auto claimed =
                    claimMessageId(data, text(message.meetingid()), text(message.id()), call.uid());
                !claimed.ok())
                return claimed.error_code() == grpc::StatusCode::PERMISSION_DENIED
                           ? grpc::Status(grpc::StatusCode::PERMISSION_DENIED, kNotAuthorized)
                           : claimed;
            *message.mutable_createdat() = toTimestamp(core::Instant::nowUtc());
            // If this write fails, the id is already claimed, but for this caller, so the same
            // message can be sent again under it.
            if (auto status = saveMessage(data, message); !status)
                return internalError(status.error());
            // The meeting moves to the top of its participants' lists.
            if (auto status = saveMeeting(data, *meeting); !status)
                return internalError(status.error());
            // Comes after the message is saved, because the transcript belongs to a stored
            // message. The result is not looked at: the message counts as sent whether or not a
            // transcript could be started.
            if (message.type() == MT_AUDIO && !message.storagepath().empty())
                startRecordingTranscript(data, text(message.meetingid()), text(message.id()),
                                         text(message.storagepath()));
            // Live captions of a recording sent as private are its sender's from now on: the
            // live summary everybody reads is made again without them.
            if (message.visibilitytype() == PMeetingMessage::EVT_PRIVATE &&
                !data.documents(meetingPath(text(message.meetingid())) +
                                    QStringLiteral("/live_transcription_chunk"),
                                {{QStringLiteral("meetingMessageId"), cloud::FilterOp::Equal,
                                  core::DocValue(text(message.id()))}})
                     .isEmpty())
                writeLiveSummary(data, text(message.meetingid()));
            *res.mutable_meetingmessage() = message;
            return grpc::Status::OK;
        });

    // An unknown meeting, a message the caller cannot see and one the caller may not delete all
    // give success false with no reason, so the answer does not reveal that a hidden message
    // exists.
    service.unary<DeleteMeetingMessageRequest, DeleteMeetingMessageResponse>(
        "/ApiService/DeleteMeetingMessage", Access::SignedIn,
        [&data](const AppCall& call, const DeleteMeetingMessageRequest& req,
                DeleteMeetingMessageResponse& res) {
            res.set_success(false);
            const auto meeting = participantMeeting(data, text(req.meetingid()), *call.caller);
            if (!meeting)
                return grpc::Status::OK;
            // Looked up as the caller sees it, so being host does not by itself reach a private
            // message of somebody else.
            const auto message =
                visibleMessage(data, text(req.meetingid()), text(req.messageid()), *call.caller);
            // The sender's own messages, and anything the host can see in the host's meeting,
            // may go.
            if (!message || (message->senderid() != call.uid().toStdString() &&
                             meeting->hostuserid() != call.uid().toStdString()))
                return grpc::Status::OK;
            // Its files, transcripts and captions go with it; its id stays its sender's.
            if (auto status = eraseMessage(data, *message); !status)
                return internalError(status.error());
            res.set_success(true);
            return grpc::Status::OK;
        });

    // Open to each participant who can see the message, not only its sender. The list in the
    // request replaces the stored one as a whole, so a client has to send the names it wants to
    // keep, and an empty list clears them.
    service.unary<UpsertSpeakerTagsRequest, UpsertSpeakerTagsResponse>(
        "/ApiService/UpsertSpeakerTags", Access::SignedIn,
        [&data](const AppCall& call, const UpsertSpeakerTagsRequest& req,
                UpsertSpeakerTagsResponse& res) {
            res.set_success(false);
            const auto meeting = loadMeeting(data, text(req.meetingid()));
            if (!meeting || !isParticipant(*meeting, *call.caller)) {
                res.set_error(meeting ? EE_INVALID_USER : EE_CONTENTS_NOT_FOUND);
                return grpc::Status::OK;
            }
            auto message =
                visibleMessage(data, text(req.meetingid()), text(req.messageid()), *call.caller);
            // A message hidden from the caller gets the same answer as one that does not exist.
            if (!message) {
                res.set_error(EE_CONTENTS_NOT_FOUND);
                return grpc::Status::OK;
            }
            if (!speakerTagsUsable(req.speakertags())) {
                res.set_error(EE_INVALID_PARAMS);
                return grpc::Status::OK;
            }
            *message->mutable_speakertags() = req.speakertags();
            // Only this one field is merged into the stored message. Saving the whole loaded copy
            // could overwrite what a transcript job has written to other fields in the meantime.
            core::DocArray tags;
            for (const auto& tag : req.speakertags())
                tags.append(toDocument(tag));
            if (auto status = mergeMessage(data, text(req.meetingid()), text(req.messageid()),
                                           {{QStringLiteral("speakerTags"), tags}});
                !status)
                return internalError(status.error());
            res.set_success(true);
            *res.mutable_meetingmessage() = *message;
            return grpc::Status::OK;
        });

    service.unary<RetryTranscriptRequest, RetryTranscriptResponse>(
        "/ApiService/RetryTranscript", Access::SignedIn,
        [&data](const AppCall& call, const RetryTranscriptRequest& req,
                RetryTranscriptResponse& res) {
            res.set_success(false);
            const auto meeting = participantMeeting(data, text(req.meetingid()), *call.caller);
            if (!meeting) {
                res.set_message("not a participant of this meeting");
                return grpc::Status::OK;
            }
            // The conditions below are tried in order and stop at the first that fails: the
            // message is there before its type is read, and startRecordingTranscript, which does
            // the actual work, is called only for an audio message.
            const auto message = visibleMessage(data, text(req.meetingid()),
                                                text(req.meetingmessageid()), *call.caller);
            // Submitted only when there is a recording to transcribe again.
            if (!message || message->type() != MT_AUDIO ||
                !startRecordingTranscript(data, text(req.meetingid()), text(req.meetingmessageid()),
                                          text(message->storagepath()))) {
                res.set_message("no recording to transcribe");
                return grpc::Status::OK;
            }
            // Success means the work was started, not that a transcript is ready.
            res.set_success(true);
            res.set_message("Transcript retry request submitted");
            return grpc::Status::OK;
        });

    // The URL in the request only shows which file is meant and is never stored. Once it proves to
    // point to the message's own transcript, two new links are made: one for the sender, which is
    // stored, and one for the caller, which is returned.
    service.unary<ChangeTranscriptionDownloadUrlRequest, ChangeTranscriptionDownloadUrlResponse>(
        "/ApiService/ChangeTranscriptionDownloadUrl", Access::SignedIn,
        [&data](const AppCall& call, const ChangeTranscriptionDownloadUrlRequest& req,
                ChangeTranscriptionDownloadUrlResponse& res) {
            res.set_success(false);
            const auto meeting = participantMeeting(data, text(req.meetingid()), *call.caller);
            if (!meeting)
                return grpc::Status::OK;
            const auto message =
                visibleMessage(data, text(req.meetingid()), text(req.messageid()), *call.caller);
            if (!message)
                return grpc::Status::OK;
            // The link is the host's to refresh, or the recording's sender's.
            if (text(meeting->hostuserid()) != call.uid() &&
                text(message->senderid()) != call.uid())
                return grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                                    "only the host or the sender refreshes a transcript link");
            // Exactly one of the two addresses is refreshed at a time.
            const bool processed = !req.processeddownloadurl().empty();
            // With only the processed URL given, that one is used; with only the plain one, that.
            // With both, processed is true and the plain URL is not empty, so the next check
            // refuses; with neither, the chosen URL is empty and is refused too.
            const std::string& url = processed ? req.processeddownloadurl() : req.downloadurl();
            if (url.empty() || (processed && !req.downloadurl().empty()))
                return grpc::Status::OK;
            // Only to the backend's current address of the message's own transcript file.
            const auto location = meetingObjectLocation(
                text(req.meetingid()), text(processed ? message->processedtranscriptstoragepath()
                                                      : message->transcriptstoragepath()));
            // The expected file comes from the path stored in the message and the actual one from
            // the URL. Both have to resolve and agree in bucket and path, so a link to another
            // file is refused even if the backend made it. Either may be empty, hence the tests
            // before the comparison.
            const auto object = objectOfDownloadUrl(data, text(url));
            if (!location || !object || object->bucket != location->bucket ||
                object->path != location->path)
                return invalidParams(
                    QStringLiteral("the URL is not the backend's for the message's transcript"));
            // Follows the same choice as the URL and the storage path above, so that the link
            // lands in the field of the transcript it was checked against.
            const QString key = processed ? QStringLiteral("processedTranscriptDownloadUrl")
                                          : QStringLiteral("transcriptDownloadUrl");
            // The message's links are its sender's, whoever refreshes them.
            const QString own =
                data.server().storage().downloadUrl(*object, text(message->senderid()));
            // Merges the one link field and leaves the rest of the message, the other transcript's
            // link included, as it is.
            if (auto status =
                    mergeMessage(data, text(req.meetingid()), text(req.messageid()), {{key, own}});
                !status)
                return internalError(status.error());
            res.set_success(true);
            // The caller's own link to it: the sender's stays the sender's.
            res.set_downloadurl(
                data.server().storage().downloadUrl(*object, call.uid()).toStdString());
            return grpc::Status::OK;
        });
}

} // namespace mavunt::backend::app
