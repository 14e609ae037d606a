/*
 * Runs one recording at a time through start, elapsed clock, pause, resume, stop and close, and
 * leaves the work itself to the capture, live captions, hand-off, stop pipeline, clean-up and
 * recovery objects, which share m_state. A start passes the id checks, the speech stream reset,
 * the part file, the microphone and the row, in that order, before the state shows a recording. A
 * start that cannot run yet is kept in the m_pending fields; the finalized signal of the stop
 * before it arms a timer that sends it through startRecording again. Work that no caller awaits
 * runs in m_tasks.
 */
#include "recording/meeting_recording_service.h"

#include "api/ai_grpc_interface.h"
#include "cloud/firebase_settings.h"
#include "core/app_paths.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "db/db_services.h"
#include "db/schema/meeting_objects.h"
#include "media/audio_paths.h"
#include "media/meeting_utils.h"
#include "recording/qt_audio_source.h"
#include "recording/recording_cleanup.h"
#include "recording/recording_recovery.h"
#include "recording/row_writes.h"
#include "recording/stt_service.h"
#include "recording/timed_wait.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QStorageInfo>

#include <algorithm>

namespace mavunt::recording {

using core::logger;
using std::chrono::milliseconds;

namespace {

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The outcome for a caller whose wait ended because the service went away.
core::Status cancelled() {
    return core::Status::failure(core::errc::kCancelled);
}

} // namespace

// The lambdas hold cloud and ai by reference, so both must outlive the service built from the
// result. The upload functions, the limits and the FFmpeg runner are left as they are by default;
// the caller fills in what it needs before building the service.
MeetingRecordingService::Dependencies
MeetingRecordingService::systemDependencies(std::function<QString()> currentUserId,
                                            cloud::FirebaseSettings& cloud,
                                            api::AIGRPCInterface& ai) {
    Dependencies deps;
    deps.timers = core::TimerSource::system();
    deps.audioSources = [] { return std::make_unique<QtAudioSource>(); };
    deps.documentsDir = core::AppPaths::documentsDir();
    deps.currentUserId = std::move(currentUserId);
    deps.documentStore = [&cloud] { return cloud.firestore; };
    deps.partialTranscripts.storage = [&cloud] { return cloud.storageUSRef; };
    deps.partialTranscripts.requestTranscript = [&ai](QString url, QString meetingId,
                                                      QString messageId, qint64 startTimeMs) {
        return ai.partialTranscript(std::move(url), std::move(meetingId), std::move(messageId),
                                    startTimeMs);
    };
    return deps;
}

// The constructor passes its dependencies through here too, so a caller may leave the timers
// unset. Other unset parts stay unset and are tested or passed on where they are used.
MeetingRecordingService::Dependencies
MeetingRecordingService::withDefaults(Dependencies dependencies) {
    if (!dependencies.timers)
        dependencies.timers = core::TimerSource::system();
    return dependencies;
}

// Members are built in the order the class declares them, whatever the order here: m_deps, m_files
// and m_rows come first because the later parts take references to them. The clean-up and the
// recovery need each other; the clean-up gets a lambda that reads m_recovery when it is called, so
// it can be built while that pointer is still empty. The lambda must not run before the
// constructor ends.
MeetingRecordingService::MeetingRecordingService(db::DbServices& db, Dependencies dependencies,
                                                 QObject* parent)
    : QObject(parent), m_deps(withDefaults(std::move(dependencies))),
      m_files(std::make_unique<media::MeetingUtils>(&db.realmUtils, nullptr,
                                                    core::clockOr(m_deps.clock))),
      m_rows(std::make_unique<RowWrites>(db)),
      m_capture({m_deps.timers, m_deps.audioSources, m_deps.limits,
                 [this] { m_tasks.start(stopRecording()); },
                 [this] { m_tasks.start(discardSilentRecording()); },
                 [this] {
                     // A paused recording has isRecording false, so a stall during a pause is not
                     // reported.
                     if (isRecording())
                         emit microphoneUnavailable(MicrophoneFault::stalled);
                 }},
                m_state, *m_rows),
      m_partials(std::make_unique<PartialTranscripts>(m_deps.partialTranscripts, m_deps.timers,
                                                      m_deps.documentsDir)),
      m_live({m_deps.timers, m_deps.currentUserId}, db, m_state, m_capture),
      m_handOff({m_deps.uploadAndSend, m_deps.uploadRecovered, m_deps.documentStore, m_deps.ffmpeg},
                *m_files, *m_rows, m_state, m_capture),
      m_stop({[this] { m_elapsedTimer.reset(); }, [this] { resetToIdle(); },
              [this](const StopResult& result) {
                  m_stopWatchdogTimer.reset();
                  // Stored before the signal, so that a slot on finalized reads the outcome of
                  // this stop and not of the one before.
                  m_lastStop = result.status;
                  emit finalized(result.filePath);
              }},
             m_state, m_capture, m_live, m_handOff, *m_partials, *m_files, *m_rows),
      m_cleanup(std::make_unique<RecordingCleanup>(
          [this](db::RMeetingMessage row) { return m_recovery->recoverSingleRecording(row); },
          m_state, *m_files, *m_rows)),
      m_recovery(std::make_unique<RecordingRecovery>(
          RecordingRecovery::Dependencies{m_deps.timers, m_deps.currentUserId}, m_state, m_handOff,
          *m_cleanup, *m_files, *m_rows)) {
    m_files->setDocumentsDir(m_deps.documentsDir);
    m_files->setTimerSource(m_deps.timers);
    if (m_deps.ffmpeg)
        m_files->setFFmpegRunner(m_deps.ffmpeg);
    connect(&m_capture, &RecordingCapture::segmentCut, this, &MeetingRecordingService::segmentCut);
    connect(&m_live, &LiveCaptions::liveChunkStored, this,
            &MeetingRecordingService::liveChunkStored);
    // The service listens to its own forwarded signal, so partial transcripts see the same cuts,
    // with the same arguments, as outside listeners.
    connect(this, &MeetingRecordingService::segmentCut, this,
            &MeetingRecordingService::onSegmentCut);
    // The waiting start listens for the service's whole life.
    connect(this, &MeetingRecordingService::finalized, this, &MeetingRecordingService::onFinalized);
}

MeetingRecordingService::~MeetingRecordingService() {
    // The timer callbacks hold a bare this, so they go before the members they use are destroyed.
    clearTimers();
}

// QCoro tasks start at the call and nothing is awaited here, so both steps have been made by the
// time the task is returned.
QCoro::Task<MeetingRecordingService*> MeetingRecordingService::init() {
    logger.info(QStringLiteral("MeetingRecordingService ready!"));
    m_handOff.loadUploaded();
    m_recovery->schedule();
    co_return this;
}

// ---- queries

bool MeetingRecordingService::canStartRecordingInMeeting(const QString& meetingId) const {
    // True also for the meeting that is being recorded now. startRecording does not ask this; it
    // queues a start that comes during a recording, whatever its meeting.
    if (!hasActiveRecording())
        return true;
    return currentMeetingId() == meetingId;
}

bool MeetingRecordingService::backgroundIdle() const {
    return m_stop.backgroundIdle() && m_handOff.backgroundIdle() && m_recovery->backgroundIdle() &&
           m_finalizing.isIdle();
}

bool MeetingRecordingService::rowWritesIdle() const {
    return m_rows->isIdle();
}

bool MeetingRecordingService::isRecovering() const {
    return m_recovery->isRecovering();
}

QCoro::Task<core::Status> MeetingRecordingService::recoverIncompleteRecordings() {
    return m_recovery->recoverIncompleteRecordings();
}

QCoro::Task<core::Status> MeetingRecordingService::recoverSingleRecording(db::RMeetingMessage row) {
    return m_recovery->recoverSingleRecording(std::move(row));
}

QCoro::Task<void> MeetingRecordingService::cleanupUploadedFilesForMeeting(QString meetingId) {
    return m_cleanup->cleanupUploadedFilesForMeeting(std::move(meetingId));
}

QCoro::Task<StopResult> MeetingRecordingService::stopRecording(StopOptions options) {
    // While a stop converts, uploads and sends, its meeting reads as uploading: a wait that ends
    // as soon as the file is converted still learns when the road has ended.
    const std::optional<QString> meeting =
        options.shouldUpload ? currentMeetingId() : std::optional<QString>();
    // The meeting id was copied above because the stop puts the state back to idle on its way, and
    // the same meeting must be counted down afterwards.
    QPointer<MeetingRecordingService> self(this);
    if (meeting)
        countUpload(*meeting, +1);
    // The task runs from this call, not from the co_await, so the meeting must already be counted
    // as uploading here.
    auto stopping = m_stop.stopRecording(options);
    StopResult result = co_await stopping;
    if (self && meeting)
        countUpload(*meeting, -1);
    co_return result;
}

// Keeps one count per meeting, because a new recording can be stopped while an earlier one still
// uploads. Two overlapping stops take the count to 2; the first to end leaves 1 and the meeting
// still shows as uploading, the second leaves 0 and removes it. An entry therefore exists only
// while its count is above zero.
void MeetingRecordingService::countUpload(const QString& meetingId, int change) {
    // Refers into the map, and adds a zero entry for a new meeting; it must not be used after the
    // remove below.
    int& count = m_uploadsRunning[meetingId];
    count = std::max(0, count + change);
    if (count == 0)
        m_uploadsRunning.remove(meetingId);
    QMap<QString, bool> uploading = m_state.uploadingMeetings();
    if (m_uploadsRunning.contains(meetingId))
        uploading.insert(meetingId, true);
    else
        uploading.remove(meetingId);
    m_state.uploadingMeetings.set(uploading);
}

QCoro::Task<core::Result<bool>>
MeetingRecordingService::ensureUploadedByMessageId(QString messageId) {
    return m_handOff.ensureUploadedByMessageId(std::move(messageId));
}

// ---- start

void MeetingRecordingService::checkDiskSpace() const {
    // Only writes to the log: a start goes on however little space is left, and a folder or volume
    // that cannot be read is passed over in silence. With 157286400 bytes free the result is
    // 150.0. The 200 in the message is plain text, so it has to be changed together with
    // kLowDiskSpaceMiB.
    const QString docs = m_files->documentsDir();
    if (!QFileInfo(docs).isDir())
        return;
    const QStorageInfo storage(docs);
    if (!storage.isValid())
        return;
    const double freeMiB = double(storage.bytesAvailable()) / 1048576.0;
    if (freeMiB < kLowDiskSpaceMiB)
        logger.error(QStringLiteral("[Storage] Insufficient disk space: ") +
                     QString::number(freeMiB, 'f', 1) + QStringLiteral("MB < 200MB"));
}

// The path is logged and kept for a replay, but does not choose where the audio goes: the part
// file is named from the meeting's audio folder and the message id.
QCoro::Task<core::Status> MeetingRecordingService::startRecording(QString meetingId,
                                                                  QString messageId, QString path) {
    logger.info(QStringLiteral("Meeting ID: ") + meetingId);
    logger.info(QStringLiteral("Message ID: ") + messageId);
    logger.info(QStringLiteral("Path: ") + path);
    logger.info(QStringLiteral("Current upload status for meeting: ") +
                flag(isUploadingInMeeting(meetingId)));
    m_pendingShouldUpload.reset();
    checkDiskSpace();

    // While a recording runs, starts, stops, or a waiting start is about to run, this start
    // waits in their place (a later one replaces it) and ends as the replayed start does.
    if (isRecording() || m_state.isStopping || m_replayArmed || m_starting) {
        // isRecording alone would leave gaps. m_starting covers the time in which the device opens
        // and the row is stored, and m_replayArmed the 200 ms after a finalized event, when no
        // recording or stop is under way but the next start is already chosen.
        auto queueing = queueStart(meetingId, messageId, path);
        co_return co_await queueing;
    }

    // Both ids become file names.
    if (auto valid = media::AudioPaths::checkId(messageId, QStringLiteral("message id")); !valid)
        co_return valid;
    const auto dir = m_files->getAudioDir(meetingId);
    if (!dir)
        co_return dir.error();

    if (m_live.speechToText()) {
        auto resetting = resetSpeechStream(messageId);
        // A value means that this start has ended and is its outcome; none means that it goes on.
        if (const std::optional<core::Status> ended = co_await resetting)
            co_return *ended;
    }
    auto beginning = beginRecording(meetingId, messageId, dir.value());
    co_return co_await beginning;
}

// Holds one waiting start. If A records, B is queued and then C arrives, B's caller gets
// cancelled, C takes over the fields, and C runs after A has finalized.
QCoro::Task<core::Status> MeetingRecordingService::queueStart(QString meetingId, QString messageId,
                                                              QString path) {
    QPointer<MeetingRecordingService> self(this);
    // The start this one replaces ends without recording; its caller learns so.
    if (m_pendingStart)
        m_pendingStart->set(replacedStart());
    // Shared between this coroutine and the service, so a replaced start can still be told its
    // outcome after m_pendingStart points to a later one.
    auto done = std::make_shared<core::Completion<core::Status>>();
    m_pendingStart = done;
    m_pendingMeetingId = meetingId;
    m_pendingMessageId = messageId;
    m_pendingPath = path;
    logger.info(QStringLiteral("Recording in progress; the new start waits for its stop"));
    // Only a running recording has to be stopped from here. A stop under way will emit finalized
    // by itself, an armed replay reads the fields when its timer fires, and a recording still
    // starting looks at m_pendingStart once it holds its row. The fields are filled before this
    // stop, since its finalized event is what reads them.
    if (isRecording() && !m_state.isStopping) {
        auto stop = stopRecording();
        co_await stop;
    }
    auto waiting = core::Completion<core::Status>::wait(done, this);
    // Empty when the wait ended without an outcome; the caller then gets cancelled.
    const std::optional<core::Status> started = co_await waiting;
    if (!self || !started)
        co_return cancelled();
    co_return *started;
}

QCoro::Task<std::optional<core::Status>>
MeetingRecordingService::resetSpeechStream(QString messageId) {
    QPointer<MeetingRecordingService> self(this);
    QPointer<STTService> stt = m_live.speechToText();
    // Nothing marks the service as starting during this reset, so a second start can come in here
    // beside the first. The number tells them apart.
    const quint64 start = ++m_startGeneration;
    if (stt->isStreaming()) {
        logger.info(QStringLiteral("[Live STT] A stream still runs; stopping it first"));
        auto stop = stt->stopStreamTranscribe();
        co_await stop;
        TimedWait settle(m_deps.timers, milliseconds(200), this);
        co_await settle;
        if (!self)
            co_return cancelled();
    }
    // Done even when no stream was running.
    auto reset = stt->forceResetConnection(QStringLiteral("new-session-start"), false);
    co_await reset;
    if (!self)
        co_return cancelled();
    // Example: the first start takes number 1 and waits, the second takes 2. When the first wakes,
    // 1 is no longer the current number and it ends as replaced, while the second goes on.
    if (start != m_startGeneration || isRecording() || m_state.isStopping || m_starting) {
        // Another start went ahead while this one waited: the later start wins.
        logger.warning(QStringLiteral("A later start replaced this one: ") + messageId);
        co_return replacedStart();
    }
    co_return std::nullopt;
}

QCoro::Task<core::Status> MeetingRecordingService::beginRecording(QString meetingId,
                                                                  QString messageId, QString dir) {
    QPointer<MeetingRecordingService> self(this);
    m_capture.stopCapture();
    const QString partPath = dir + QLatin1Char('/') + messageId + QStringLiteral(".pcm.part");
    // m_starting is not set yet and the microphone is still closed, so a failure here has nothing
    // to undo.
    if (auto opened = m_capture.openPart(partPath); !opened)
        co_return opened;
    // The microphone first: without one nothing may look as if it records, and no row or file
    // is left behind for recovery to try at every start. A start that comes while the device
    // opens waits for this one.
    m_starting = true;
    auto settingUp = m_capture.setupAudioStreaming();
    const core::Status listening = co_await settingUp;
    if (!self)
        co_return cancelled();
    if (!listening) {
        m_starting = false;
        m_capture.discardPart();
        logger.error(QStringLiteral("[Audio Setup] No usable microphone; the recording does not "
                                    "start: ") +
                     listening.error().toString());
        // A cancelled set-up says nothing about the device, so the user is not told that a
        // microphone is missing.
        if (listening.error().code != core::errc::kCancelled)
            emit microphoneUnavailable(MicrophoneFault::missing);
        // A start that fails emits no finalized event, which is what otherwise arms the waiting
        // start; without this call that start's caller would wait on.
        armWaitingStart();
        co_return listening;
    }

    // The row before anything records: it carries the part's path, so a recording killed before
    // its first checkpoint is still found by recovery, and audio without a row would be found by
    // nothing. A start waits here for the database and runs only once it holds the row.
    db::RMeetingMessage row(messageId, m_files->clock().now());
    // A message id that already has a row updates that row instead of adding a second one.
    row.meetingId = meetingId;
    row.senderId = m_deps.currentUserId ? m_deps.currentUserId() : QString();
    row.type = QStringLiteral("MT_AUDIO");
    row.pcmTempPath = partPath;
    // The lambda takes its own copy of the row, because the write is queued and may run after this
    // coroutine has gone.
    auto written = m_rows->add([row](db::WriteTxn& txn) { txn.addOrUpdate(row); });
    auto waitWritten = media::Completion<core::Status>::wait(written);
    const core::Status stored = co_await waitWritten;
    if (!self)
        co_return cancelled();
    // From here to the line that sets isRecording nothing is awaited, so no other start can slip
    // in between the two flags. Keep it so when adding steps.
    m_starting = false;
    if (!stored) {
        // The microphone has been open since the set-up, so it is stopped before its part file is
        // thrown away.
        m_capture.stopCapture();
        m_capture.discardPart();
        logger.error(QStringLiteral("[Audio Setup] The recording's message cannot be stored; the "
                                    "recording does not start: ") +
                     stored.error().toString());
        armWaitingStart();
        // Keeps the original error code, so callers can still test it, and adds only to the text.
        co_return core::Status::failure(stored.error().code,
                                        QStringLiteral("the recording's message cannot be "
                                                       "stored: ") +
                                            stored.error().message);
    }
    logger.info(QStringLiteral("Created or updated RMeetingMessage id=") + messageId);

    m_sessionMeetingId = meetingId;
    m_state.lastRecordedMessageId = messageId;
    currentMeetingId.set(meetingId);
    currentMessageId.set(messageId);
    recordingStartedAt.set(QDateTime::currentDateTime());
    elapsedSeconds.set(0);
    // The limit is copied at the start: a later setMaximumRecordingSeconds leaves this recording's
    // limit alone.
    maxRecordingSeconds.set(m_maximumSeconds);
    // Reads 0 until the first tick, one second in, works out the real value.
    remainingTime.set(std::chrono::seconds(0));
    isLastMinute.set(false);
    isPaused.set(false);
    // Set after the ids, the clock and the limit, so whoever reacts to it finds the values of this
    // recording.
    isRecording.set(true);

    startTimer(0);
    m_state.isCollectingBuffers = true;
    m_live.recordingStarted(meetingId);
    m_capture.startSyncTimer();
    m_capture.startCheckpointTimer();
    // A start that came while this one waited for its row: this recording stops for it, as for
    // any start during a recording.
    if (m_pendingStart)
        m_tasks.start(stopRecording());
    co_return core::Status();
}

QCoro::Task<void> MeetingRecordingService::discardSilentRecording() {
    QPointer<MeetingRecordingService> self(this);
    // The recording may have been paused or stopped by the time this task runs.
    if (!isRecording() || m_state.isStopping)
        co_return;
    emit microphoneUnavailable(MicrophoneFault::silent);
    StopOptions options;
    options.shouldUpload = false;
    auto stopping = stopRecording(options);
    const StopResult stopped = co_await stopping;
    // Too short is the expected end here: silence is noticed 3 s after the start, and a recording
    // under 5 s is discarded by the stop anyway. Cancelled means that the service was going. Other
    // failures may have left the row or file behind, so they are logged.
    if (self && !stopped.ok() && stopped.status.error().code != core::errc::kCancelled &&
        stopped.status.error().code != core::errc::kRecordingTooShort)
        logger.error(QStringLiteral("[Audio Setup] The silent recording was not discarded: ") +
                     stopped.status.error().toString());
}

void MeetingRecordingService::onFinalized() {
    armWaitingStart();
}

// Does nothing when no start waits. Called after a finalized event and after a start that failed
// while it opened the microphone or stored its row.
void MeetingRecordingService::armWaitingStart() {
    if (!m_pendingMeetingId || !m_pendingMessageId || !m_pendingPath)
        return;
    // Read when the timer fires: a start queued meanwhile replaces these.
    m_replayArmed = true;
    m_replayTimer = m_deps.timers->after(milliseconds(200), [this] {
        // Cleared before the replay, or startRecording would see it and queue the start again
        // behind itself.
        m_replayArmed = false;
        if (!m_pendingMeetingId || !m_pendingMessageId || !m_pendingPath)
            return;
        const QString meetingId = *std::exchange(m_pendingMeetingId, std::nullopt);
        const QString messageId = *std::exchange(m_pendingMessageId, std::nullopt);
        const QString path = *std::exchange(m_pendingPath, std::nullopt);
        // The fields are emptied before the start runs. If m_pendingStart still held this start,
        // beginRecording would take it for a later one and stop the new recording at once.
        m_tasks.start(replayStart(meetingId, messageId, path, std::exchange(m_pendingStart, {})));
    });
}

// Passes the outcome to the caller still waiting in queueStart. If the replayed start has to queue
// once more, or is replaced there, that outcome arrives here in the same way. After the co_await
// it uses only its own copies and no member.
QCoro::Task<void>
MeetingRecordingService::replayStart(QString meetingId, QString messageId, QString path,
                                     std::shared_ptr<core::Completion<core::Status>> done) {
    auto starting = startRecording(meetingId, messageId, path);
    const core::Status started = co_await starting;
    if (!started)
        logger.error(QStringLiteral("The waiting start of ") + messageId +
                     QStringLiteral(" failed: ") + started.error().toString());
    if (done)
        done->set(started);
}

core::Status MeetingRecordingService::replacedStart() {
    return core::Status::failure(core::errc::kCancelled,
                                 QStringLiteral("a later start replaced this one"));
}

void MeetingRecordingService::onSegmentCut(const QString& meetingId, const QString& messageId,
                                           int index, const QString& path) {
    // A segment's place in the recording is the audio before it: checkpoints go on during a
    // pause, so counting segments would put later ones too far on.
    if (index == 0)
        m_bytesBeforeSegment = 0;
    // Multiplied before the division to keep the milliseconds. If the first segment holds 30 s of
    // audio and the second only 12 s, they start at 0 and 30000 ms, and the third at 42000 ms, not
    // 60000.
    const qint64 startTimeMs = m_bytesBeforeSegment * 1000 / kBytesPerSecond;
    // Takes the size from the disk, so the file must be complete when the signal comes; a missing
    // one counts as 0 bytes and moves the later segments too early. Added up even while partial
    // transcripts are off, so the positions are right if they are switched on during a recording.
    m_bytesBeforeSegment += QFileInfo(path).size();
    if (m_partials->isEnabled())
        m_partials->queue({meetingId, messageId, index, path, startTimeMs});
}

// ---- elapsed time

void MeetingRecordingService::startTimer(int baseSeconds) {
    m_elapsedTimer.reset();
    m_elapsedBase = baseSeconds;
    m_elapsedTimerStartMs = m_deps.timers->nowMs();
    m_elapsedTimer = m_deps.timers->every(milliseconds(1000), [this] { onElapsedTick(); });
}

void MeetingRecordingService::onElapsedTick() {
    // Whole seconds since the timer started: a late tick skips ahead instead of falling behind.
    const auto n = int((m_deps.timers->nowMs() - m_elapsedTimerStartMs) / 1000);
    // Example: base 10, started at 5000 ms, and a tick that comes at 8200 ms gives n = 3 and shows
    // 13.
    elapsedSeconds.set(m_elapsedBase + n);
    const int remaining = maxRecordingSeconds() - elapsedSeconds();
    remainingTime.set(std::chrono::seconds(remaining < 1 ? 0 : remaining));
    // True from 60 s left down to 1 s; at 0 the limit itself takes over. With a limit of 7200 s it
    // turns on at 7140 and off at 7200.
    isLastMinute.set(remaining >= 1 && remaining <= 60);
    if (elapsedSeconds() >= maxRecordingSeconds() && isRecording()) {
        // The clock ends at the first tick at or past the limit, so the limit is acted on once. A
        // handler that gives true has taken on the stop, and the service does not ask again.
        m_elapsedTimer.reset();
        logger.info(QStringLiteral("Maximum recording time reached"));
        if (m_timeoutOwner && m_timeoutHandler) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // The handler may have been withdrawn, or its room gone, since the tick.
                    const bool handled = m_timeoutOwner && m_timeoutHandler && m_timeoutHandler();
                    // Tested again because the recording may have been stopped or paused between
                    // the tick and this later turn.
                    if (!handled && isRecording())
                        m_tasks.start(stopRecording());
                },
                Qt::QueuedConnection);
        } else {
            m_tasks.start(stopRecording());
        }
    }
}

void MeetingRecordingService::setRecordingTimeoutHandler(QObject* owner, TimeoutHandler handler) {
    // A new handler replaces the old one whoever owned that; a null owner removes it.
    m_timeoutOwner = owner;
    m_timeoutHandler = owner ? std::move(handler) : TimeoutHandler();
}

void MeetingRecordingService::setMaximumRecordingSeconds(int seconds) {
    // 0 or a negative number becomes 1 second.
    m_maximumSeconds = std::clamp(seconds, 1, kMaximumRecordingSeconds);
}

void MeetingRecordingService::withdrawRecordingTimeoutHandler(const QObject* owner) {
    // The pointers are only compared, not followed. When the owner is already gone nothing is
    // cleared, but the handler left behind does not run, since its use tests the owner first.
    if (!m_timeoutOwner || m_timeoutOwner.data() != owner)
        return;
    m_timeoutOwner.clear();
    m_timeoutHandler = {};
}

bool MeetingRecordingService::hasRecordingTimeoutHandler(const QObject* owner) const {
    return m_timeoutOwner && m_timeoutOwner.data() == owner && m_timeoutHandler;
}

// The time shown does not go back: with 42 on the clock, a base of 40 gives 42 and a base of 45
// gives 45.
void MeetingRecordingService::rebaseClockNoDown(int baseSeconds) {
    const int base = std::max(baseSeconds, elapsedSeconds());
    m_elapsedTimer.reset();
    elapsedSeconds.set(base);
    startTimer(base);
}

// ---- pause and resume

void MeetingRecordingService::pauseRecording() {
    applyPauseLocally();
}

void MeetingRecordingService::applyPauseLocally() {
    if (isPaused() || !isRecording())
        return;
    // Set before isRecording is cleared, so that followers do not see both false, as if the
    // recording had ended.
    isPaused.set(true);
    isRecording.set(false);
    // elapsedSeconds keeps its last value and the resume counts on from it. The part of a second
    // since the last tick is dropped: a pause at 12.7 s resumes at 12.
    m_elapsedTimer.reset();
    m_state.isCollectingBuffers = false;
    pauseAudioStreaming();
}

void MeetingRecordingService::pauseAudioStreaming() {
    m_capture.pause();
    m_live.paused();
    logger.info(QStringLiteral("Audio streaming paused"));
}

void MeetingRecordingService::resumeRecording() {
    applyResumeLocally();
}

void MeetingRecordingService::applyResumeLocally() {
    if (isRecording())
        return;
    isPaused.set(false);
    isRecording.set(true);
    // Starts a new timer from the seconds already shown, so the length of the pause is not
    // counted.
    rebaseClockNoDown(elapsedSeconds());
    resumeAudioStreaming();
    logger.info(QStringLiteral("Audio streaming resumed"));
}

void MeetingRecordingService::resumeAudioStreaming() {
    // The file takes the audio from the first buffer; live transcription joins once it streams.
    m_state.isCollectingBuffers = true;
    // A failure is logged; the watchdog tries again.
    m_capture.setupAudioStreamingLater(QStringLiteral("The microphone did not resume"));
    m_live.resumed();
}

// ---- idle and close

void MeetingRecordingService::resetToIdle() {
    m_elapsedTimer.reset();
    m_state.showIdle();
    m_state.isCollectingBuffers = false;
    m_capture.resetToIdle();
}

void MeetingRecordingService::clearTimers() {
    m_elapsedTimer.reset();
    m_capture.clearTimers();
    m_replayTimer.reset();
    // Goes together with the timer: left true, it would make later starts queue for a replay that
    // no longer comes.
    m_replayArmed = false;
}

QCoro::Task<void> MeetingRecordingService::onClose() {
    QPointer<MeetingRecordingService> self(this);
    logger.info(QStringLiteral("[Service] Closing MeetingRecordingService"));
    // Comes before the stop below, whose finalized event would otherwise try to arm a waiting
    // start on a service that is closing.
    disconnect(this, &MeetingRecordingService::finalized, this,
               &MeetingRecordingService::onFinalized);
    m_replayTimer.reset();
    m_replayArmed = false;
    // The waiting start never runs now; its caller learns so.
    if (m_pendingStart)
        std::exchange(m_pendingStart, {})
            ->set(core::Status::failure(core::errc::kCancelled,
                                        QStringLiteral("the recording service closed")));
    m_pendingMeetingId.reset();
    m_pendingMessageId.reset();
    m_pendingPath.reset();
    // A paused recording is stopped too: closing must not leave data only in memory.
    auto stop = stopRecording({.initiatedByNative = true});
    co_await stop;
    // The service can be deleted during the stop; no member may be touched then.
    if (!self)
        co_return;
    clearTimers();
    // Released only after the stop has ended, since the stop still writes the last audio.
    m_capture.releaseRecorder();
    logger.info(QStringLiteral("[Service] MeetingRecordingService closed"));
}

} // namespace mavunt::recording
