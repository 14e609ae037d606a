/*
 * Carries out meeting operations by two roads: creating, deleting and removing a participant go
 * through the server calls, while the title and the languages are written straight into the
 * meeting's document. Failures come back as values, and creating, deleting and document writes
 * also log them. The current meeting is shared through MeetingTabService: createMeeting sets it,
 * but deleteMeeting leaves it alone, so clearing it takes a separate call to forgetIfCurrent.
 */
#include "state/meeting_actions.h"

#include "api/meeting_grpc_interface.h"
#include "cloud/document_store.h"
#include "cloud/firebase_settings.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "recording/meeting_recording_service.h"
#include "state/meeting_tab_service.h"

#include <QDateTime>
#include <QPointer>

#include <chrono>
#include <string_view>

namespace mavunt::state {

using core::logger;

namespace {

// The area and the space before the message, spelled out so the compiler builds it.
constexpr QLatin1StringView kTag{"[MeetingUtils] "};
// Ties the log prefix to the area used in error reports: without its last character, the space,
// kTag has to equal kArea, or the build fails.
static_assert(std::string_view(kTag.data(), kTag.size() - 1) == MeetingActions::kArea);
constexpr const char* kArea = MeetingActions::kArea;
// How long the deletion waits for a paused recording's stop; the stop goes on after it.
constexpr std::chrono::seconds kPausedStopTimeout{30};

// Gives the reference both document writers start from. A store that is not set up or a reference
// that reports itself invalid becomes an error here, before any request is made.
core::Result<cloud::DocumentReference> meetingDocument(const cloud::FirebaseSettings& cloud,
                                                       const QString& meetingId) {
    cloud::DocumentStore* store = cloud.baseFSRef;
    if (!store)
        return core::Error::make(core::errc::kUninitialized,
                                 QStringLiteral("the document store is not set up"));
    cloud::DocumentReference ref = store->collection(QStringLiteral("meeting")).doc(meetingId);
    if (auto invalid = ref.invalidReason())
        return *invalid;
    return ref;
}

} // namespace

MeetingActions::MeetingActions(core::Observable<QString>& uid, MeetingTabService& meetings,
                               api::MeetingGrpcInterface& calls, cloud::FirebaseSettings& cloud,
                               const core::Clock& clock)
    : m_uid(uid), m_meetings(meetings), m_calls(calls), m_cloud(cloud), m_clock(clock) {}

// Works on its own copy of the list. With nobody signed in the uid is empty and nothing is
// appended, so no blank id gets in; a uid already listed is not added twice.
QStringList MeetingActions::withSignedInUser(QStringList participantIds) const {
    const QString uid = m_uid.get();
    if (!uid.isEmpty() && !participantIds.contains(uid))
        participantIds.append(uid);
    return participantIds;
}

QCoro::Task<core::Result<models::JMeeting>>
MeetingActions::createMeeting(bool autoStartRecording, QStringList participantIds) {
    const QStringList ids = withSignedInUser(std::move(participantIds));
    const core::Result<models::JMeeting> meeting =
        co_await m_calls.createMeeting(ids, m_clock.now());
    if (!meeting) {
        logger.error(kTag + QStringLiteral("Failed to create meeting: Failed to create meeting"));
        // Keeps the server's error code, so callers can still tell failures apart, but replaces
        // its message with a fixed one.
        co_return core::Error::make(meeting.error().code,
                                    QStringLiteral("Failed to create meeting"));
    }
    logger.debug(kTag + QStringLiteral("Meeting created successfully: ") + meeting->id());
    // Reached only with a meeting the server has confirmed, so a failed creation leaves the
    // current meeting as it was.
    m_meetings.setCurrentMeeting(*meeting, autoStartRecording);
    co_return *meeting;
}

// The id is taken by value because it is used again after the waits, when a caller's string might
// be gone.
QCoro::Task<core::Status>
MeetingActions::deleteMeeting(QString meetingId, recording::MeetingRecordingService* recorder) {
    QPointer<recording::MeetingRecordingService> engine = recorder;
    // A recorder busy with another meeting is left running.
    if (engine && engine->currentMeetingId.get() == meetingId) {
        if (engine->hasActiveRecording()) {
            logger.debug(kTag + QStringLiteral("Stopping active recording for meeting ") +
                         meetingId + QStringLiteral(" before deletion"));
            (void)co_await engine->stopRecording();
        } else if (engine->isPaused()) {
            // A plain stop refuses a paused recording; left alone it would hold its files and
            // its place as the engine's recording for a meeting that no longer exists.
            logger.debug(kTag + QStringLiteral("Stopping paused recording for meeting ") +
                         meetingId + QStringLiteral(" before deletion"));
            (void)co_await engine->stopRecordingAndWait(kPausedStopTimeout);
        }
    }
    // The results of the stops above are dropped on purpose: a recording that fails to stop, or
    // takes longer than the timeout, does not keep the meeting from being deleted.
    const core::Status deleted = co_await m_calls.deleteMeeting(meetingId);
    if (!deleted)
        logger.error(kTag + QStringLiteral("Failed to delete meeting ") + meetingId);
    co_return deleted;
}

void MeetingActions::forgetIfCurrent(const QString& meetingId) {
    // The check keeps the deletion of one meeting from closing another that is open.
    if (m_meetings.isInSpecificMeeting(meetingId))
        m_meetings.clearCurrentMeeting();
}

// The fallback is built from the start time in the local zone, so a meeting begun on 7 March 2025
// at 14:05 shows as "Meeting in 25-03-07 14:05".
QString MeetingActions::getMeetingTitle(const models::JMeeting& meeting) {
    if (!meeting.userSetTitle().isEmpty())
        return meeting.userSetTitle();
    if (!meeting.title().isEmpty())
        return meeting.title();
    return QStringLiteral("Meeting in ") +
           meeting.startAt().toLocal().toDateTime().toString(QStringLiteral("yy-MM-dd HH:mm"));
}

// Reads the document first and writes only when the title differs, so an unchanged name costs no
// write and leaves updatedAt alone. Each failure on the way is logged, reported and returned as
// failed.
QCoro::Task<MeetingActions::RenameResult>
MeetingActions::updateMeetingTitleFirestore(QString meetingId, QString title) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        co_return RenameResult::invalidTitle;
    const QString failure = QStringLiteral("updateMeetingTitleFirestore error: ");
    const core::Result<cloud::DocumentReference> ref = meetingDocument(m_cloud, meetingId);
    if (!ref) {
        logger.error(kTag + failure + ref.error().message);
        core::sentryUtils.report(QString::fromLatin1(kArea), failure + ref.error().message);
        co_return RenameResult::failed;
    }
    const core::Result<cloud::DocumentSnapshot> current = co_await ref->get();
    if (!current) {
        logger.error(kTag + failure + current.error().message);
        core::sentryUtils.report(QString::fromLatin1(kArea), failure + current.error().message);
        co_return RenameResult::failed;
    }
    // A title that does not come back as a string counts as empty. The trimmed title can't be
    // empty here, so such a document is always written.
    const QString stored = current->get(QStringLiteral("title")).toString().value_or(QString());
    if (stored == trimmed)
        co_return RenameResult::unchanged;

    core::DocMap fields;
    // Both fields get the new title because getMeetingTitle prefers userSetTitle; with title alone
    // changed, an older user title would still be shown.
    fields.insert(QStringLiteral("title"), trimmed);
    fields.insert(QStringLiteral("userSetTitle"), trimmed);
    fields.insert(QStringLiteral("updatedAt"), core::DocValue::serverTimestamp());
    const core::Status written = co_await ref->update(fields);
    if (!written) {
        logger.error(kTag + failure + written.error().message);
        core::sentryUtils.report(QString::fromLatin1(kArea), failure + written.error().message);
        co_return RenameResult::failed;
    }
    logger.info(kTag + QStringLiteral("Meeting[") + meetingId +
                QStringLiteral("] title updated → \"") + trimmed + QLatin1Char('"'));
    co_return RenameResult::updated;
}

// Writes without reading first, so equal values are sent again and updatedAt moves each time.
// Unlike the rename, it hands the error itself back to the caller and only logs it, without a
// report.
QCoro::Task<core::Status> MeetingActions::updateMeetingLanguages(QString meetingId,
                                                                 MeetingLanguages values) {
    const QString failure = QStringLiteral("Error saving meeting settings: ");
    const core::Result<cloud::DocumentReference> ref = meetingDocument(m_cloud, meetingId);
    if (!ref) {
        logger.error(kTag + failure + ref.error().message);
        co_return ref.error();
    }
    core::DocMap fields;
    // All four values go out on each call, so the caller has to pass the complete set: a field
    // left at its default, such as an empty list, replaces what was stored.
    fields.insert(QStringLiteral("languages"), core::DocValue(values.languages));
    fields.insert(QStringLiteral("language"), core::DocValue(values.language));
    fields.insert(QStringLiteral("translationEnabled"), core::DocValue(values.translationEnabled));
    fields.insert(QStringLiteral("translationLanguages"),
                  core::DocValue(values.translationLanguages));
    fields.insert(QStringLiteral("updatedAt"), core::DocValue::serverTimestamp());
    const core::Status written = co_await ref->update(fields);
    if (!written) {
        logger.error(kTag + failure + written.error().message);
        co_return written;
    }
    logger.info(kTag + QStringLiteral("Meeting[") + meetingId +
                QStringLiteral("] languages updated"));
    co_return core::Status();
}

// Wraps the one id in a list, as the server call takes several. The meeting that comes back is
// used only as the sign of success and then dropped, so a caller that needs the new participant
// list has to get it elsewhere.
QCoro::Task<core::Status> MeetingActions::removeParticipant(QString meetingId,
                                                            QString participantId) {
    QStringList ids;
    ids.append(participantId);
    const core::Result<models::JMeeting> meeting =
        co_await m_calls.removeMeetingParticipants(meetingId, ids);
    if (!meeting)
        co_return meeting.error();
    co_return core::Status();
}

} // namespace mavunt::state
