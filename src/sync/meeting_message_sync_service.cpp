/*
 * Mirrors the Firestore messages of meetings into local rows and keeps the message states, upload
 * progress and online flag beside them. A listener's snapshots go through handleFirestoreUpdate,
 * and the first full one from the server also starts readOlderMessages, which pages through what
 * lies behind the window. Both roads end in queueWrite, so their writes enter the database queue
 * in the order they were asked for. Every start of a listener has its own number, which page reads
 * and failure reports compare with the newest one before they act, since both can finish after a
 * stop or restart.
 */
#include "sync/meeting_message_sync_service.h"

#include "api/meeting_grpc_interface.h"
#include "cloud/document_store.h"
#include "cloud/firebase_settings.h"
#include "core/awaiting.h"
#include "db/engine/live_results.h"
#include "db/queries/meeting_message_queries.h"
#include "db/realm_utils.h"
#include "media/storage_upload.h"
#include "sync/connectivity.h"
#include "sync/sync_support.h"

#include <QNetworkInformation>
#include <QPointer>

namespace mavunt::sync {

using namespace detail;

namespace {

constexpr int kSummaryLogLength = 50;

QString changeKindName(cloud::DocumentChangeType type) {
    switch (type) {
    case cloud::DocumentChangeType::Added:
        return QStringLiteral("added");
    case cloud::DocumentChangeType::Modified:
        return QStringLiteral("modified");
    case cloud::DocumentChangeType::Removed:
        return QStringLiteral("removed");
    }
    // Reached only by a value that no case names; without a default label the compiler can warn
    // when a new kind is added.
    return QStringLiteral("unknown");
}

// Runs a write nobody waits for and logs what became of it.
QCoro::Task<void> runQueuedWrite(db::RealmUtils& realmUtils, db::RealmUtils::Body body,
                                 QString what, std::function<void()> done) {
    // The body, text and callback are taken by value because the coroutine's frame must own them
    // across this wait; the database reference has to outlive the task. The callback runs after a
    // successful write only.
    const core::Status written = co_await realmUtils.write(body);
    if (!written) {
        logError(what + QStringLiteral(" failed: ") + written.error().toString());
        co_return;
    }
    if (done)
        done();
}

} // namespace

// Storage uploads report their progress to the service through this.
class MeetingMessageSyncService::ProgressSink : public media::UploadProgressSink {
public:
    explicit ProgressSink(MeetingMessageSyncService& service) : m_service(service) {}
    bool setUploadProgress(const QString& messageId, int percent) override {
        return m_service.setUploadProgress(messageId, percent);
    }

private:
    MeetingMessageSyncService& m_service;
};

struct MeetingMessageSyncService::Listeners {
    std::map<QString, cloud::ListenerRegistration> byMeeting;
    // Each start's number, by meeting: a refusal is told only while its listener is the
    // meeting's newest one.
    std::map<QString, quint64> starts;
    // Counts up over all meetings and is not reset by a stop, so a number is not used twice: a
    // meeting stopped at 3 and started again gets 4 or more, and whatever still carries 3 is
    // ignored.
    quint64 started = 0;
};

MeetingMessageSyncService::MeetingMessageSyncService(db::RealmUtils& realmUtils,
                                                     media::MeetingUtils& files,
                                                     api::MeetingGrpcInterface& meetings,
                                                     const cloud::FirebaseSettings* cloud,
                                                     QObject* parent)
    : QObject(parent), m_realmUtils(realmUtils), m_files(files), m_meetings(meetings),
      m_cloud(cloud), m_listeners(std::make_unique<Listeners>()),
      m_progressSink(std::make_unique<ProgressSink>(*this)) {}

MeetingMessageSyncService::~MeetingMessageSyncService() {
    // Runs while the members still exist, because the listener and connectivity callbacks reach
    // them through this.
    onClose();
}

void MeetingMessageSyncService::setTimerSource(std::shared_ptr<core::TimerSource> timers) {
    m_timers = std::move(timers);
}

void MeetingMessageSyncService::setProbeRunner(std::shared_ptr<media::FFmpegRunner> runner) {
    m_probeRunner = std::move(runner);
}

void MeetingMessageSyncService::setDocumentStore(cloud::DocumentStore* store) {
    m_store = store;
}

std::shared_ptr<core::TimerSource> MeetingMessageSyncService::timers() const {
    return m_timers ? m_timers : core::TimerSource::system();
}

// Created at the first use and then kept. The reference is good only as long as m_probeRunner
// holds that runner, so it must not be kept across a setProbeRunner call.
media::FFmpegRunner& MeetingMessageSyncService::probeRunner() {
    if (!m_probeRunner)
        m_probeRunner = std::make_shared<media::ProcessFFmpegRunner>(QStringLiteral("ffprobe"));
    return *m_probeRunner;
}

// A store given through setDocumentStore wins over the one of the cloud settings. It is looked up
// at each call, so a change takes effect at the next start of a listener; null when there is
// neither.
cloud::DocumentStore* MeetingMessageSyncService::documentStore() const {
    if (m_store)
        return m_store;
    return m_cloud ? m_cloud->firestore : nullptr;
}

void MeetingMessageSyncService::onInit() {
    setupConnectivityListener();
}

void MeetingMessageSyncService::onClose() {
    stopAllListeners();
    for (const QMetaObject::Connection& connection : std::as_const(m_connectivitySubscription))
        disconnect(connection);
    m_connectivitySubscription.clear();
    // Only the pointer is dropped: the object is Qt's own single instance and does not belong to
    // the service.
    m_connectivity = nullptr;
    // Lets a later onInit() subscribe again; while the flag is set, setupConnectivityListener
    // returns at once.
    m_followsConnectivity = false;
}

// ---- States ----

QCoro::Task<core::Status> MeetingMessageSyncService::updateMessageState(QString messageId,
                                                                        EMessageState state) {
    const QString name = messageStateName(state);
    // Carries the result out of the write's body, which may be copied before it runs; it means
    // something only once the write has succeeded.
    auto found = std::make_shared<bool>(false);
    // Read before the write is queued, so the stamp is the time of the call and not the time the
    // write gets its turn.
    const core::Instant now = m_files.clock().nowUtc();
    const db::RealmUtils::Body body = [messageId, name, found, now](db::WriteTxn& txn) {
        *found = txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId),
                                                 [&name, now](db::RMeetingMessage& row) {
                                                     row.state = name;
                                                     // A state change thus also moves the message within
                                                     // a list ordered by createdAt.
                                                     row.createdAt = now;
                                                 });
    };
    const core::Status written = co_await m_realmUtils.write(body);
    if (written && *found)
        logDebug(QStringLiteral("State of ") + messageId + QStringLiteral(": ") + name);
    else if (!written)
        logError(QStringLiteral("Cannot set the state of ") + messageId + QStringLiteral(" to ") +
                 name + QStringLiteral(": ") + written.error().toString());
    if (state == EMessageState::sent)
        logDebug(QStringLiteral("Message sent, removed from retry queue: ") + messageId);
    else if (state == EMessageState::failed)
        logWarning(QStringLiteral("Message marked as failed and queued for retry: ") + messageId);
    co_return written;
}

EMessageState MeetingMessageSyncService::getMessageState(const QString& messageId) const {
    const std::optional<db::RMeetingMessage> row = findRow(m_realmUtils, messageId);
    if (!row)
        return EMessageState::unknown;
    return messageStateFromName(row->state).value_or(EMessageState::unknown);
}

std::unique_ptr<db::LiveResults<db::RMeetingMessage>>
MeetingMessageSyncService::getMessagesForMeeting(const QString& meetingId) const {
    db::Database* database = m_realmUtils.realm();
    if (!database)
        return nullptr;
    return database->live(db::queries::messagesOfMeeting(meetingId));
}

QCoro::Task<core::Status> MeetingMessageSyncService::deleteMessage(QString meetingId,
                                                                   QString messageId) {
    // The service may be destroyed while the backend answers, so members are touched after the
    // wait only if this pointer is still set.
    QPointer<MeetingMessageSyncService> self(this);
    const core::Status deleted = co_await m_meetings.deleteMeetingMessage(meetingId, messageId);
    if (!deleted)
        co_return deleted;
    // Cancelled here does not mean that the message still exists: the backend has deleted it, and
    // only the removal of the local row was not queued.
    if (!self)
        co_return core::Status::failure(core::errc::kCancelled);
    removeMessageFromRealm(messageId);
    logInfo(QStringLiteral("Message deleted successfully: ") + messageId);
    co_return core::Status();
}

// Returns before the write is done, so the body and the callback must own what they use; captured
// references to a caller's locals would dangle. A failure reaches the log, not the caller.
void MeetingMessageSyncService::queueWrite(std::function<void(db::WriteTxn&)> body, QString what,
                                           std::function<void()> done) {
    // Started here, so the write enters the queue now, in the order of the calls.
    m_tasks.start(runQueuedWrite(m_realmUtils, std::move(body), std::move(what), std::move(done)));
}

void MeetingMessageSyncService::removeMessageFromRealm(const QString& messageId) {
    auto removed = std::make_shared<bool>(false);
    queueWrite(
        [messageId, removed](db::WriteTxn& txn) {
            // A row that is already gone is no error. After deleteMessage, for example, the
            // listener may report the same removal; the second write then finds nothing, leaves
            // the flag false and logs nothing.
            if (txn.find<db::RMeetingMessage>(db::PrimaryKey(messageId)))
                *removed = txn.removeByKey<db::RMeetingMessage>(db::PrimaryKey(messageId));
        },
        QStringLiteral("Removing message ") + messageId,
        [messageId, removed] {
            if (*removed)
                logDebug(QStringLiteral("Removed message ") + messageId +
                         QStringLiteral(" from Realm"));
        });
}

// ---- Upload progress ----

bool MeetingMessageSyncService::setUploadProgress(const QString& messageId, int percent) {
    // A copy is changed and set as a whole, because set() is the way a new value reaches those who
    // watch the map.
    QMap<QString, int> progress = uploadProgress.get();
    progress.insert(messageId, percent);
    uploadProgress.set(std::move(progress));
    return true;
}

media::UploadProgressSink* MeetingMessageSyncService::uploadProgressSink() const {
    return m_progressSink.get();
}

void MeetingMessageSyncService::removeUploadProgress(const QString& messageId) {
    QMap<QString, int> progress = uploadProgress.get();
    // Sets the map only if an entry really went, so watchers are not handed an unchanged one.
    if (progress.remove(messageId) > 0)
        uploadProgress.set(std::move(progress));
}

// ---- Connectivity ----

void MeetingMessageSyncService::setupConnectivityListener() {
    // A second call would connect the signals twice. The flag stays set even when no backend
    // loads, so another attempt needs onClose() first.
    if (m_followsConnectivity)
        return;
    m_followsConnectivity = true;
    isOnline.set(true);
    // The instance is null until a backend has been loaded, by this call or by other code in the
    // program.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) {
        logDebug(QStringLiteral("No connectivity information on this platform; taken as online"));
        return;
    }
    m_connectivity = QNetworkInformation::instance();
    if (!m_connectivity)
        return;
    const auto update = [this] {
        if (m_connectivity)
            isOnline.set(isUsableConnection(m_connectivity->reachability(),
                                            m_connectivity->transportMedium()));
    };
    // The signals tell changes only, so the present state has to be read once by hand.
    update();
    // Both signals are needed, since the verdict depends on both values: a move from Wi-Fi to
    // Bluetooth may change the medium while the reachability stays the same.
    m_connectivitySubscription.append(
        connect(m_connectivity, &QNetworkInformation::reachabilityChanged, this, update));
    m_connectivitySubscription.append(
        connect(m_connectivity, &QNetworkInformation::transportMediumChanged, this, update));
}

// ---- Meeting message listener ----

void MeetingMessageSyncService::startListeningToMeeting(const QString& meetingId) {
    // Comes before the store is looked up, so the earlier listener and its number are gone even
    // when no new one can start.
    stopListeningToMeeting(meetingId);
    logDebug(QStringLiteral("Starting Firestore listener for meeting: ") + meetingId);
    cloud::DocumentStore* store = documentStore();
    if (!store) {
        logError(QStringLiteral("Firestore listener error for meeting ") + meetingId +
                 QStringLiteral(": the document store is not set up"));
        return;
    }
    // Built segment by segment: an id holding "/" makes an invalid reference instead of naming
    // another collection. Newest first, so that the window holds the newest messages.
    const cloud::Query window = store->collection(QStringLiteral("meeting"))
                                    .doc(meetingId)
                                    .collection(QStringLiteral("message"))
                                    .orderBy(QStringLiteral("createdAt"), true)
                                    .limit(kLiveWindow);
    // The number is stored before the listener is added, so the first snapshot or error finds it
    // in place however soon it comes.
    const quint64 start = ++m_listeners->started;
    m_listeners->starts.insert_or_assign(meetingId, start);
    // Shared by all deliveries of this listener: the older messages are read once per start,
    // however many full snapshots follow.
    auto olderRead = std::make_shared<bool>(false);
    cloud::ListenerRegistration registration =
        window.addSnapshotListener(this, [this, meetingId, start, window, olderRead](
                                             const core::Result<cloud::QuerySnapshot>& snapshot) {
            if (!snapshot) {
                logError(QStringLiteral("Firestore listener error for meeting ") + meetingId +
                         QStringLiteral(": ") + snapshot.error().toString());
                tellMirrorFailure(meetingId, start, snapshot.error());
                return;
            }
            handleFirestoreUpdate(snapshot.value(), &window.description());
            // The older messages once the server's full window is in: a window from the cache
            // alone may lack newer ones.
            if (!*olderRead && !snapshot->isFromCache() && snapshot->size() >= kLiveWindow) {
                *olderRead = true;
                // With the newest first, the last document is the window's oldest, and the first
                // page begins right behind it.
                m_tasks.start(readOlderMessages(meetingId, start, window, snapshot->docs().last()));
            }
        });
    m_listeners->byMeeting.insert_or_assign(meetingId, std::move(registration));
}

QCoro::Task<void> MeetingMessageSyncService::readOlderMessages(QString meetingId, quint64 start,
                                                               cloud::Query window,
                                                               cloud::DocumentSnapshot after) {
    for (;;) {
        // Keeps the window's collection and order, with the page size as limit, and starts behind
        // the last document read so far.
        const cloud::Query page = window.limit(kOlderPage).startAfterDocument(after);
        auto reading = page.get();
        auto owned = core::guarded(this, std::move(reading));
        const core::Result<cloud::QuerySnapshot> read = co_await std::move(owned);
        // The listener may have been stopped or replaced during the wait. The page is then dropped
        // unwritten, so a meeting no longer followed gets no further rows from it.
        if (!isListenerStart(meetingId, start))
            co_return;
        if (!read) {
            logError(QStringLiteral("Reading older messages of meeting ") + meetingId +
                     QStringLiteral(" failed: ") + read.error().toString());
            // Rows from earlier pages stay; the read is not resumed, and a new start of the
            // listener begins again behind its window.
            tellMirrorFailure(meetingId, start, read.error());
            co_return;
        }
        syncPageToRealm(read->docs());
        logDebug(QStringLiteral("Read %1 older messages of meeting %2")
                     .arg(read->size())
                     .arg(meetingId));
        // A short page is the last one. With 11,500 older messages the pages hold 5000, 5000 and
        // 1500; with exactly 10,000 a third, empty page ends the loop. Past this check the page is
        // full, so last() below has a document to return.
        if (read->size() < kOlderPage)
            co_return;
        after = read->docs().last();
    }
}

// False after a stop too, because stopping erases the meeting's number.
bool MeetingMessageSyncService::isListenerStart(const QString& meetingId, quint64 start) const {
    const auto newest = m_listeners->starts.find(meetingId);
    return newest != m_listeners->starts.end() && newest->second == start;
}

void MeetingMessageSyncService::tellMirrorFailure(const QString& meetingId, quint64 start,
                                                  const core::Error& error) {
    // Told on a later turn: whoever hears it may stop this listener, which is still delivering.
    const bool refused = error.code == core::errc::kPermissionDenied;
    // Turned into text now, because the error is a reference that may be gone when the queued call
    // runs.
    const QString reason = error.toString();
    QMetaObject::invokeMethod(
        this,
        [this, meetingId, start, refused, reason] {
            // Checked at delivery and not when queued: a stop or restart in between makes the
            // failure stale, and telling it would blame the new listener. With this as context
            // object, Qt drops the call if the service is destroyed first.
            if (!isListenerStart(meetingId, start))
                return;
            if (refused)
                emit meetingRefused(meetingId);
            else
                emit meetingMessagesStalled(meetingId, reason);
        },
        Qt::QueuedConnection);
}

void MeetingMessageSyncService::stopListeningToMeeting(const QString& meetingId) {
    // Erased whether or not a listener is registered; page reads under way and failures already
    // queued lapse with it.
    m_listeners->starts.erase(meetingId);
    const auto it = m_listeners->byMeeting.find(meetingId);
    if (it != m_listeners->byMeeting.end()) {
        it->second.remove();
        m_listeners->byMeeting.erase(it);
    }
    logDebug(QStringLiteral("Stopped Firestore listener for meeting: ") + meetingId);
}

int MeetingMessageSyncService::listenerCount() const {
    return int(m_listeners->byMeeting.size());
}

// Stays true after the listener has reported a failure, since only a stop takes the entry out.
bool MeetingMessageSyncService::isListeningToMeeting(const QString& meetingId) const {
    return m_listeners->byMeeting.contains(meetingId);
}

void MeetingMessageSyncService::stopAllListeners() {
    for (auto& [meetingId, registration] : m_listeners->byMeeting)
        registration.remove();
    m_listeners->byMeeting.clear();
    // Without the numbers, page reads still waiting for an answer end at their next check.
    m_listeners->starts.clear();
}

namespace {

// The message a document holds, named by the document when it names none itself. The stored row
// is read inside the write, where it cannot change before it is replaced.
core::Result<models::JMeetingMessage> messageOf(const cloud::DocumentSnapshot& doc) {
    auto converted = models::JMeetingMessage::fromFirestore(doc.data(), models::StoredRows::none());
    if (!converted)
        return converted.error();
    models::JMeetingMessage message = std::move(converted).value();
    // Without an id the row would have no usable primary key, and messages lacking one would share
    // a single row.
    if (message.id().isEmpty())
        message = message.copyWith([&](models::JMeetingMessage::Fields& f) { f.id = doc.id(); });
    return message;
}

// Whether a document the window dropped is still there, pushed past the edge of a full window by
// newer ones: it then sorts after the window's last document.
bool leftFullWindow(const cloud::QueryDescription& window, const cloud::QuerySnapshot& snapshot,
                    const cloud::DocumentSnapshot& dropped) {
    // A window below its limit has room left, so nothing was pushed out of it and the document is
    // really gone.
    if (!window.limit || snapshot.size() < *window.limit || snapshot.isEmpty())
        return false;
    const cloud::DocumentSnapshot& edge = snapshot.docs().last();
    // Asks the window's own query, without its limit and starting behind the edge, whether it
    // would return the dropped document. Say messages 1 to 500 fill the window and 501 arrives:
    // the edge is now 2, message 1 sorts behind it and is kept. If 300 is then deleted, 1 moves
    // back in as the edge; 300 sorts before it, the result is empty and its row goes.
    cloud::QueryDescription beyond = window;
    beyond.limit.reset();
    beyond.startAfter = cloud::cursorAfter(window, edge.data(), edge.path());
    cloud::StoredDocument candidate;
    candidate.path = dropped.path();
    candidate.fields = dropped.data();
    return !cloud::evaluateQuery(beyond, {candidate}).isEmpty();
}

} // namespace

void MeetingMessageSyncService::handleFirestoreUpdate(const cloud::QuerySnapshot& snapshot,
                                                      const cloud::QueryDescription* window) {
    for (const cloud::DocumentChange& change : snapshot.changes()) {
        // Without a window every removal deletes its row; with one, a document that merely slid
        // out of it is passed over.
        if (change.type == cloud::DocumentChangeType::Removed && window &&
            leftFullWindow(*window, snapshot, change.document))
            continue;
        auto converted = messageOf(change.document);
        if (!converted) {
            logError(QStringLiteral("Error handling Firestore update: ") +
                     converted.error().toString());
            return;
        }
        const models::JMeetingMessage message = std::move(converted).value();
        if (message.type() == MT_SUMMARY) {
            QString text = message.text();
            // A text of 120 characters is logged as its first 50 and three dots; one of exactly 50
            // is logged whole.
            if (text.size() > kSummaryLogLength)
                text = text.left(kSummaryLogLength) + QStringLiteral("...");
            core::logger.warning(QStringLiteral("[AI Summary] Firestore event: ") +
                                 changeKindName(change.type) + QStringLiteral(" | msgId=") +
                                 message.id() + QStringLiteral(" | text=") + text);
        }
        if (change.type == cloud::DocumentChangeType::Removed)
            removeMessageFromRealm(message.id());
        else
            syncMessageToRealm(message);
    }
}

namespace {

// The row of a mirrored message: "sent", unless this device holds it "failed".
void mirrorMessage(db::WriteTxn& txn, const models::JMeetingMessage& message) {
    const auto stored = txn.find<db::RMeetingMessage>(db::PrimaryKey(message.id()));
    // The cloud may hold a message this device marked "failed". Writing "sent" over it would hide
    // that it still waits for a retry. The row is read in the same transaction that replaces it,
    // so the state cannot change in between.
    const bool failed = stored && stored->state == messageStateName(EMessageState::failed);
    models::JMeetingMessage mirrored = message.copyWith([&](auto& f) {
        f.status = messageStateName(failed ? EMessageState::failed : EMessageState::sent);
        if (!stored)
            return;
        // A message still on its way keeps what this device already knows of its upload until
        // the document carries it too.
        if (f.storagePath.isEmpty())
            f.storagePath = stored->storagePath;
        if (f.downloadUrl.isEmpty())
            f.downloadUrl = stored->downloadUrl;
        // Zero counts as not known: a document with size 0 keeps a stored 48000, while a document
        // with 52000 replaces it.
        if (f.fileSize == 0)
            f.fileSize = stored->fileSize;
        if (f.durationSeconds == 0)
            f.durationSeconds = stored->durationSeconds;
    });
    // Keeps the local paths and the recording's segment list of the stored row.
    models::JMeetingMessage::storeFrom(txn, mirrored);
}

} // namespace

void MeetingMessageSyncService::syncMessageToRealm(const models::JMeetingMessage& message) {
    // The message is captured by value, because the write runs after the caller's reference may
    // have ended.
    queueWrite([message](db::WriteTxn& txn) { mirrorMessage(txn, message); },
               QStringLiteral("Mirroring message ") + message.id());
}

void MeetingMessageSyncService::syncPageToRealm(const QList<cloud::DocumentSnapshot>& docs) {
    QList<models::JMeetingMessage> messages;
    messages.reserve(docs.size());
    for (const cloud::DocumentSnapshot& doc : docs) {
        auto converted = messageOf(doc);
        if (!converted) {
            logError(QStringLiteral("Error handling Firestore update: ") +
                     converted.error().toString());
            // One unreadable document is logged and left out; the rest of the page is still
            // written.
            continue;
        }
        messages.append(std::move(converted).value());
    }
    // An empty page, as after an exact multiple of the page size, queues no write.
    if (messages.isEmpty())
        return;
    // Built before the call below: the lambda moves the list out, and the order in which arguments
    // are evaluated is not fixed, so counting there could give 0.
    const QString what = QStringLiteral("Mirroring %1 older messages").arg(messages.size());
    queueWrite(
        [messages = std::move(messages)](db::WriteTxn& txn) {
            for (const models::JMeetingMessage& message : messages)
                mirrorMessage(txn, message);
        },
        what);
}

} // namespace mavunt::sync
