/*
 * Takes a finished recording from PCM audio on disk to a sent message: it converts the audio to
 * Ogg, records the new path in the message's row, makes sure the row holds a tab, and passes the
 * message to the upload function it was given. Two sets of message ids steer the sending: one of
 * messages known to be uploaded, which are not sent again, and one of messages held back because
 * their tab could not be stored. A tab therefore has to be stored before the upload is tried, or
 * the hold comes too late. Row writes are queued and awaited, and the object may be destroyed
 * during such a wait, so a coroutine that needs its members afterwards checks for that first. A
 * separate query asks the cloud whether a message already has a processed transcript.
 */
#include "recording/recording_hand_off.h"

#include "cloud/document_store.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "db/queries/meeting_message_queries.h"
#include "db/schema/meeting_objects.h"
#include "media/audio_paths.h"
#include "media/ffmpeg_runner.h"
#include "media/meeting_utils.h"
#include "models/meeting/message_state.h"
#include "recording/later_turn.h"
#include "recording/row_writes.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace mavunt::recording {

using core::logger;

namespace {

// Below this many bytes an Ogg file is taken to be broken.
constexpr qint64 kMinimumOggBytes = 100;

// Gives the refusals and failures of the automatic upload one error code; the text tells them
// apart.
core::Status uploadFailed(const QString& message) {
    return core::Status::failure(core::errc::kUploadFailed, message);
}

core::Error notConverted(const QString& why) {
    return core::Error::make(core::errc::kConversionFailed, why);
}

// The answer of a coroutine whose object was destroyed while it waited. Its code is the one for
// cancelling, so a caller can tell it from a conversion or upload that failed.
core::Error gone() {
    return core::Error::make(core::errc::kCancelled, QStringLiteral("gone"));
}

} // namespace

// The files, rows, state and capture are held by reference and must outlive this object; the
// dependencies are moved in and owned.
RecordingHandOff::RecordingHandOff(Dependencies dependencies, media::MeetingUtils& files,
                                   RowWrites& rows, RecordingState& state,
                                   RecordingCapture& capture, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_files(files), m_rows(rows),
      m_state(state), m_capture(capture) {}

void RecordingHandOff::loadUploaded() {
    // A new row starts in "sent" before anything is uploaded, so only a stored object proves an
    // upload.
    db::Database* realm = m_rows.database();
    // The set then stays as it was. That costs no correctness: attemptAutoUpload() looks at the
    // message's row as well before it sends.
    if (!realm) {
        logger.warning(QStringLiteral("[Upload] Failed to load uploaded message IDs: "),
                       QStringLiteral("no database"));
        return;
    }
    const auto rows = realm->objects(db::queries::messagesByTypeAndState(
        QStringLiteral("MT_AUDIO"), models::messageStateName(models::EMessageState::sent)));
    for (const auto& row : rows) {
        // Ids are added to the set, not put in its place, so uploads finished before this call
        // stay known.
        if (!row.storagePath.isEmpty())
            m_uploadedMessageIds.insert(row.id);
    }
    logger.info(QStringLiteral("[Upload] Loaded ") + QString::number(m_uploadedMessageIds.size()) +
                QStringLiteral(" uploaded message IDs from Realm"));
}

// ---- conversion

void RecordingHandOff::logFailedRun(const media::FFmpegSession& run, const QString& pcm) {
    // A run can end without a return code, which is logged as "null" to keep it apart from a code
    // of 0.
    logger.error(QStringLiteral("FFmpeg conversion failed with return code: ") +
                 (run.returnCode ? QString::number(*run.returnCode) : QStringLiteral("null")));
    for (const QString& line : run.log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        logger.debug(QStringLiteral("FFmpeg log: ") + line);
    // The whole output is logged once more as an error, so it can be read where debug lines are
    // not kept; output of nothing but white space is left out.
    if (!run.log.trimmed().isEmpty())
        logger.error(QStringLiteral("FFmpeg output: ") + run.log);
    logger.warning(QStringLiteral("Keeping PCM file for retry: ") + pcm);
}

// Only for the log: FFmpeg describes the file it was asked to open, and the caller gives its own
// error whatever comes out. With an input and no output FFmpeg ends with an error code even for a
// good file, so the code is not looked at.
QCoro::Task<void> RecordingHandOff::probeSmallOgg(QString ogg) {
    // The frame holds its own share of the runner, which keeps it alive until the probe has ended.
    // After the await just local values are used, so no check for the object is needed.
    std::shared_ptr<media::FFmpegRunner> probe = m_deps.ffmpeg;
    if (!probe)
        probe = std::make_shared<media::ProcessFFmpegRunner>();
    auto probing = probe->execute({QStringLiteral("-i"), ogg, QStringLiteral("-hide_banner")},
                                  media::FFmpegTimeLimit().floor);
    const media::FFmpegSession probed = co_await probing;
    for (const QString& line : probed.log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        logger.debug(QStringLiteral("FFmpeg probe: ") + line);
}

QCoro::Task<core::Result<QString>> RecordingHandOff::convertPcmWithMessageId(QString meetingId,
                                                                             QString messageId) {
    QPointer<RecordingHandOff> self(this);
    const auto dir = m_files.getAudioDir(meetingId);
    // Both ids become parts of file paths, so they are checked before a path is built from them.
    if (!dir || !media::AudioPaths::isValidId(messageId)) {
        logger.error(QStringLiteral("Error converting PCM to ogg: invalid ids"));
        co_return notConverted(QStringLiteral("invalid ids"));
    }
    // The base has no extension: for the message "m1" it ends in "/m1", the input is "m1.pcm" and
    // the output "m1.ogg".
    const QString base = dir.value() + QLatin1Char('/') + messageId;
    const QString ogg = base + QStringLiteral(".ogg");
    const QString pcm = base + QStringLiteral(".pcm");
    if (!QFileInfo::exists(pcm)) {
        logger.error(QStringLiteral("PCM file does not exist: ") + pcm);
        co_return notConverted(QStringLiteral("no PCM file"));
    }
    const qint64 pcmBytes = QFileInfo(pcm).size();
    // Raw PCM has no header, so a file of 0 bytes holds no audio at all and FFmpeg is not started
    // for it.
    if (pcmBytes == 0) {
        logger.error(QStringLiteral("PCM file is empty, nothing to convert: ") + pcm);
        co_return notConverted(QStringLiteral("the PCM file is empty"));
    }

    auto converting = m_files.compressPcmToCompatibleFile(base);
    const auto run = co_await converting;
    // The run ends also when the program quits past its limit: the runner goes with the
    // services and wakes this frame after the hand-off has gone.
    if (!self)
        co_return gone();
    // The rest runs on a later turn of the event loop, not inside the call by which the runner
    // woke this frame. The answer is false when the object went before that turn came.
    auto afterRun = laterTurn(this);
    if (!co_await afterRun)
        co_return gone();
    // No session at all, so there is no FFmpeg output to log; a run that took place but failed is
    // handled by the next check.
    if (!run) {
        logger.error(QStringLiteral("Error converting PCM to ogg: ") + run.error().toString());
        core::sentryUtils.report(QStringLiteral("[FFMPEG]"), run.error().toString());
        // Leftover audio of the stopped recording must not reach the next one; the audio of a
        // recording that runs now (recovery converts other messages meanwhile) is kept.
        if (!m_state.currentMessageId.get().has_value())
            m_capture.clearQueue();
        co_return notConverted(run.error().toString());
    }
    if (!run->isSuccess()) {
        logFailedRun(*run, pcm);
        co_return notConverted(QStringLiteral("FFmpeg failed"));
    }
    // A good return code is not taken as proof: the path handed back and written to the row must
    // name a file that exists.
    if (!QFileInfo::exists(ogg)) {
        logger.error(QStringLiteral("Ogg file missing after a successful conversion: ") + ogg);
        co_return notConverted(QStringLiteral("no Ogg file after the conversion"));
    }
    const qint64 oggBytes = QFileInfo(ogg).size();
    // The size has not been checked yet, so an Ogg file of 0 bytes gets here; max() makes the
    // divisor 1 then. 3,200,000 bytes of PCM and 200,000 of Ogg are logged as 16.0:1.
    logger.debug(QStringLiteral("[FFMPEG] pcm=%1 ogg=%2 ratio=%3:1")
                     .arg(pcmBytes)
                     .arg(oggBytes)
                     .arg(QString::number(double(pcmBytes) / double(std::max<qint64>(1, oggBytes)),
                                          'f', 1)));
    // 99 bytes are refused and 100 pass. The return below comes before the row is written and the
    // PCM file deleted, so the audio is still there for another conversion.
    if (oggBytes < kMinimumOggBytes) {
        logger.error(QStringLiteral("Error: Output file is too small (") +
                     QString::number(oggBytes) + QStringLiteral(" bytes), likely corrupted"));
        auto probing = probeSmallOgg(ogg);
        co_await probing;
        co_return notConverted(QStringLiteral("the Ogg file is too small"));
    }
    auto recording = updateMessageFilePath(ogg, messageId);
    const core::Status recorded = co_await recording;
    // The conversion itself is done, so its path is still the right answer; what is skipped is the
    // deletion, which needs members of this object.
    if (!self)
        co_return ogg;
    // Only once the row names the Ogg file is the PCM file no longer needed.
    if (recorded)
        m_background.start(m_files.deletePcmFile(messageId));
    // The path is returned also when the row could not be written. The PCM file stays on disk in
    // that case.
    co_return ogg;
}

QCoro::Task<core::Status> RecordingHandOff::updateMessageFilePath(QString path, QString messageId) {
    const QFileInfo info(path);
    if (!info.isFile()) {
        logger.error(QStringLiteral("Failed to update message file path: no file ") + path);
        co_return core::Status::failure(core::errc::kNotFound, QStringLiteral("no file"));
    }
    // Measured before the write is queued, so that the transaction does not have to touch the
    // disk.
    const qint64 size = info.size();
    // The outer function takes copies because it may run after this call has moved on. The inner
    // one can use references, since it runs inside the outer one.
    auto written = m_rows.add([messageId, path, size](db::WriteTxn& txn) {
        const bool found = txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId),
                                                           [&](db::RMeetingMessage& row) {
                                                               row.filePath = path;
                                                               row.fileSize = size;
                                                           });
        if (found)
            logger.debug(QStringLiteral("Updated message file path: ") + path);
        else
            logger.warning(QStringLiteral("Message not found in Realm: ") + messageId);
    });
    auto waitWritten = media::Completion<core::Status>::wait(written);
    // Nothing of this object is used after the wait, so unlike the methods around it this one
    // needs no guard pointer.
    const core::Status status = co_await waitWritten;
    if (!status) {
        logger.error(QStringLiteral("Failed to update message file path: ") +
                     status.error().toString());
    }
    co_return status;
}

// ---- hand-off

QCoro::Task<core::Status> RecordingHandOff::storeTab(QString messageId, QString tab) {
    QPointer<RecordingHandOff> self(this);
    // Read before the write because the meeting's id is needed afterwards, to find the note beside
    // the audio. It is empty when the message has no row.
    const auto before = m_rows.findMessage(messageId);
    const QString meetingId = before ? before->meetingId : QString();
    auto written = m_rows.add([messageId, tab](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId),
                                        [&tab](db::RMeetingMessage& r) { r.visibilityType = tab; });
    });
    auto waitWritten = media::Completion<core::Status>::wait(written);
    const core::Status status = co_await waitWritten;
    if (!self)
        co_return gone();
    if (status) {
        // Lifts the hold that an earlier failed attempt may have set, so attemptAutoUpload() lets
        // the message through again.
        m_heldMessageIds.remove(messageId);
        // The row holds the tab now: the note's work is done.
        (void)m_files.forgetRecordingTab(meetingId, messageId); // a note left is logged
        co_return status;
    }
    // From here on attemptAutoUpload() refuses this message, until a later storeTab() for it
    // succeeds.
    m_heldMessageIds.insert(messageId);
    logger.error(QStringLiteral("[STOP] Cannot store the tab of ") + messageId +
                 QStringLiteral(": ") + status.error().toString());
    // The hold above ends with the program; the note beside the audio outlives it, and the
    // message layer sends the recording only once its row holds the noted tab.
    if (const core::Status noted = m_files.keepRecordingTab(meetingId, messageId, tab); !noted)
        logger.error(QStringLiteral("[STOP] Cannot note the tab of ") + messageId +
                     QStringLiteral(" beside its audio; it is held until the program ends: ") +
                     noted.error().toString());
    // The caller gets the failure even when the note was written: the tab is still not in the row.
    co_return status;
}

QCoro::Task<core::Status> RecordingHandOff::setSharedVisibility(QString messageId) {
    QPointer<RecordingHandOff> self(this);
    // Whether the tab is empty is asked inside the transaction, not taken from the caller's
    // earlier look. A tab stored by another write in between is therefore kept and not replaced by
    // the shared one.
    auto written = m_rows.add([messageId](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId), [](db::RMeetingMessage& r) {
            if (r.visibilityType.isEmpty())
                r.visibilityType = QStringLiteral("EVT_SHARED");
        });
    });
    auto waitWritten = media::Completion<core::Status>::wait(written);
    const core::Status status = co_await waitWritten;
    if (!self)
        co_return gone();
    // Sent without a stored tab, the message would land wherever the server puts it.
    if (!status)
        logger.error(QStringLiteral("[AUTO-UPLOAD] Cannot store the tab of ") + messageId +
                     QStringLiteral(": ") + status.error().toString());
    co_return status;
}

QCoro::Task<core::Status> RecordingHandOff::attemptAutoUpload(QString path, QString meetingId,
                                                              QString messageId) {
    QPointer<RecordingHandOff> self(this);
    if (path.isEmpty())
        co_return uploadFailed(QStringLiteral("no file"));
    // Success without sending: a second call for a message that is already up must not send it
    // twice.
    if (m_uploadedMessageIds.contains(messageId))
        co_return core::Status();
    // Comes before the row is read because the row may hold no tab, which the code further down
    // would fill with the shared one, and the message would land in the wrong place.
    if (m_heldMessageIds.contains(messageId)) {
        logger.warning(QStringLiteral("[AUTO-UPLOAD] Held, its tab was not stored: ") + messageId);
        co_return uploadFailed(QStringLiteral("the tab it lands in was not stored"));
    }
    const auto row = m_rows.findMessage(messageId);
    if (!row) {
        logger.warning(QStringLiteral("[AUTO-UPLOAD] Realm message not found: ") + messageId);
        co_return uploadFailed(QStringLiteral("the message's row is gone"));
    }
    // A new row starts as "sent" before anything is uploaded: only a stored object proves it.
    if (models::messageStateOf(row->state) == models::EMessageState::sent &&
        !row->storagePath.isEmpty()) {
        logger.debug(QStringLiteral("[Auto Upload] Already uploaded (Realm check): ") + messageId);
        // Remembered, so that the next call for this message ends at the first check without a
        // look at the database.
        m_uploadedMessageIds.insert(messageId);
        co_return core::Status();
    }
    if (row->visibilityType.isEmpty()) {
        auto setting = setSharedVisibility(messageId);
        // This also covers the object's end: setSharedVisibility() answers with a failure if it
        // went, so after a success the members below can be used.
        if (const core::Status set = co_await setting; !set)
            co_return set;
    }
    if (!m_deps.uploadAndSend) {
        logger.warning(QStringLiteral("[AUTO-UPLOAD] No upload road connected; ") + messageId +
                       QStringLiteral(" waits for the retry"));
        co_return uploadFailed(QStringLiteral("no upload road connected"));
    }
    // The row is read a second time because the first copy was taken before the tab was filled in;
    // sending that one would pass on an empty tab. The row may also have been deleted during the
    // wait.
    const auto current = m_rows.findMessage(messageId);
    if (!current) {
        logger.warning(QStringLiteral("[AUTO-UPLOAD] Realm message not found: ") + messageId);
        co_return uploadFailed(QStringLiteral("the message's row is gone"));
    }
    auto sending = m_deps.uploadAndSend(meetingId, models::JMeetingMessage::fromRealm(*current),
                                        messageId, path);
    const core::Status sent = co_await sending;
    if (!self)
        co_return gone();
    // The id is not added to the uploaded set, so a later call tries again. The upload's own error
    // text is kept inside the new one.
    if (!sent)
        co_return uploadFailed(QStringLiteral("the upload road did not send ") + messageId +
                               QStringLiteral(": ") + sent.error().toString());
    m_uploadedMessageIds.insert(messageId);
    logger.info(QStringLiteral("[AUTO-UPLOAD] Success. msg=") + messageId);
    co_return core::Status();
}

// ---- the cloud's answer

QCoro::Task<core::Result<bool>> RecordingHandOff::ensureUploadedByMessageId(QString messageId) {
    // True means that a processed transcript exists, false that the document names none, and an
    // error that the question could not be answered. A caller must not read an error as false.
    cloud::DocumentStore* store = m_deps.documentStore ? m_deps.documentStore() : nullptr;
    if (!store)
        co_return core::Error::make(core::errc::kUninitialized,
                                    QStringLiteral("no document store"));
    if (messageId.isEmpty())
        co_return core::Error::make(core::errc::kInvalidArgument, QStringLiteral("no message id"));
    // The meeting is not known here, so the query covers the collections named "message" under
    // whatever parent and matches the field "id"; one hit is enough.
    const cloud::Query query = store->collectionGroup(QStringLiteral("message"))
                                   .whereEqualTo(QStringLiteral("id"), messageId)
                                   .limit(1);
    auto getting = query.get(cloud::Source::Default);
    const auto snapshot = co_await getting;
    if (!snapshot) {
        logger.error(QStringLiteral("[UPLOAD-BY-ID] error querying message: ") +
                     snapshot.error().toString());
        co_return snapshot.error();
    }
    if (snapshot->isEmpty()) {
        logger.warning(QStringLiteral("[UPLOAD-BY-ID] message not found in Firestore: ") +
                       messageId);
        co_return core::Error::make(core::errc::kNotFound, QStringLiteral("no message document"));
    }
    // There is a first document, since an empty result has returned above.
    const cloud::DocumentSnapshot& doc = snapshot->docs().first();
    // A field that is there but not text is a damaged document: not processed.
    auto text = [&doc](const QString& field) -> std::optional<QString> {
        // Three outcomes: null becomes an empty string, text is passed on, and another type, such
        // as a number, gives no value and leads to the malformed-document error below.
        const core::DocValue value = doc.get(field);
        if (value.isNull())
            return QString();
        return value.toString();
    };
    const auto meetingId = text(QStringLiteral("meetingId"));
    const auto url = text(QStringLiteral("processedTranscriptDownloadUrl"));
    const auto path = text(QStringLiteral("processedTranscriptStoragePath"));
    if (!meetingId || !url || !path) {
        logger.error(QStringLiteral("[UPLOAD-BY-ID] error querying message: a field is not text"));
        co_return core::Error::make(core::errc::kMalformedDocument,
                                    QStringLiteral("a field is not text"));
    }
    if (meetingId->isEmpty()) {
        logger.warning(QStringLiteral("[UPLOAD-BY-ID] meetingId empty for msg=") + messageId);
        co_return false;
    }
    // One of the two fields is enough: a transcript with a storage path but no download link yet
    // counts as there.
    if (!url->isEmpty() || !path->isEmpty()) {
        logger.info(QStringLiteral("[UPLOAD-BY-ID] processed transcript exists → skip upload. "
                                   "msg=") +
                    messageId);
        co_return true;
    }
    co_return false;
}

} // namespace mavunt::recording
