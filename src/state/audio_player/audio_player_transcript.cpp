#include "state/audio_player/audio_player_transcript.h"

#include "api/meeting_grpc_interface.h"
#include "cloud/document_store.h"
#include "cloud/file_storage.h"
#include "core/awaiting.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "db/db_services.h"
#include "db/queries/meeting_message_queries.h"
#include "db/schema/meeting_objects.h"
#include "l10n/lt.h"
#include "media/file_cache.h"
#include "state/audio_player/audio_player_controller.h"
#include "state/audio_player/transcript_file.h"
#include "sync/meeting_message_sync_service.h"

#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent>

namespace mavunt::state {

using core::logger;

namespace {

// Compares the four fields that say where a transcript can be found. A difference in another
// field, such as the upload state, does not count, so it does not cause a reload.
bool sameLocations(const models::JMeetingMessage& a, const models::JMeetingMessage& b) {
    return a.processedTranscriptDownloadUrl() == b.processedTranscriptDownloadUrl() &&
           a.processedTranscriptStoragePath() == b.processedTranscriptStoragePath() &&
           a.transcriptDownloadUrl() == b.transcriptDownloadUrl() &&
           a.transcriptStoragePath() == b.transcriptStoragePath();
}

// Falls back to the error's full text form when it carries no message, so that a log line does not
// end in nothing.
QString errorText(const core::Error& error) {
    return error.message.isEmpty() ? error.toString() : error.message;
}

} // namespace

namespace {

// The services' coroutines take their targets as references to parts that outlive the player;
// the closures that call them hold nothing a coroutine frame would need later.
QCoro::Task<core::Status> changeUrl(api::MeetingGrpcInterface& meetings, QString downloadUrl,
                                    QString meetingId, QString messageId,
                                    QString processedDownloadUrl) {
    // The task stays in a named local, which keeps it alive in this coroutine's frame for the
    // whole wait.
    auto changing = meetings.changeTranscriptionDownloadUrl(
        std::move(downloadUrl), std::move(meetingId), std::move(messageId),
        std::move(processedDownloadUrl));
    const auto answer = co_await changing;
    if (!answer)
        co_return answer.error();
    // A call that succeeds but brings back an empty link counts as a failed precondition, so
    // callers have one status to test.
    if (answer->isEmpty())
        co_return core::Status::failure(core::errc::kFailedPrecondition,
                                        QStringLiteral("the backend answered without the link"));
    co_return core::Status();
}

// Keeps three outcomes apart: an error when the reference is invalid or the read fails, an empty
// optional when the document does not exist, and the two numbers when it does.
QCoro::Task<core::Result<std::optional<RemoteRecording>>>
readRemoteRecording(cloud::DocumentStore& documents, QString meetingId, QString messageId) {
    const cloud::DocumentReference ref = documents.collection(QStringLiteral("meeting"))
                                             .doc(meetingId)
                                             .collection(QStringLiteral("message"))
                                             .doc(messageId);
    // An invalid reference, for example one built from an unusable id, ends here with its reason
    // before a read is started.
    if (const auto invalid = ref.invalidReason())
        co_return *invalid;
    auto reading = ref.get();
    const auto snapshot = co_await reading;
    if (!snapshot)
        co_return snapshot.error();
    if (!snapshot->exists())
        co_return std::optional<RemoteRecording>();
    // Reads a number stored either as an integer or as a floating-point value. The latter is cut
    // to whole units, so 12.9 becomes 12, and a field that reads as neither gives 0.
    const auto whole = [&](const QString& field) -> qint64 {
        const core::DocValue value = snapshot->get(field);
        if (const auto integer = value.toInt())
            return *integer;
        if (const auto number = value.toDouble())
            return qint64(*number);
        return 0;
    };
    co_return std::optional<RemoteRecording>(RemoteRecording{
        whole(QStringLiteral("fileSize")), whole(QStringLiteral("durationSeconds"))});
}

} // namespace

TranscriptServices transcriptServicesOf(api::MeetingGrpcInterface& meetings,
                                        cloud::DocumentStore& documents,
                                        sync::MeetingMessageSyncService& messages) {
    TranscriptServices services;
    // The closures keep plain pointers to the services, so the three objects passed in must
    // outlive the returned struct and the calls made through it.
    services.changeTranscriptionDownloadUrl =
        [target = &meetings](QString downloadUrl, QString meetingId, QString messageId,
                             QString processedDownloadUrl) {
            return changeUrl(*target, std::move(downloadUrl), std::move(meetingId),
                             std::move(messageId), std::move(processedDownloadUrl));
        };
    services.retryTranscript = [target = &meetings](QString meetingId, QString messageId) {
        return target->retryTranscript(std::move(meetingId), std::move(messageId));
    };
    services.remoteRecording = [target = &documents](QString meetingId, QString messageId) {
        return readRemoteRecording(*target, std::move(meetingId), std::move(messageId));
    };
    services.reupload = reuploadThrough(messages);
    return services;
}

// Takes sizes in bytes and lengths in seconds, and needs both a relative and an absolute excess,
// so that small files and rounding do not trigger an upload. With 12 MB here and 10 MB there the
// excess is 20 % and 2 MB, which is enough. With 0.7 MB against 0.5 MB it is 40 % but 0.2 MB,
// which is not.
bool shouldReuploadBeforeRetry(qint64 localBytes, qint64 localSeconds, qint64 remoteBytes,
                               qint64 remoteSeconds) {
    const double sizePct =
        remoteBytes < 1 ? 0.0 : double(localBytes - remoteBytes) / double(remoteBytes) * 100.0;
    const double sizeMb = double(localBytes - remoteBytes) / 1048576.0;
    // The limits are strict: 60 s against 50 s is 20 % longer but exactly 10 s, so it does not
    // count, while 61 s does. A shorter local copy gives negative values and fails both tests.
    const qint64 durDiff = localSeconds - remoteSeconds;
    const double durPct = remoteSeconds < 1 ? 0.0 : double(durDiff) / double(remoteSeconds) * 100.0;
    return (sizePct > 10 && sizeMb > 1.0) || (durPct > 10 && durDiff > 10);
}

AudioPlayerTranscript::AudioPlayerTranscript(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)) {}

AudioPlayerTranscript::~AudioPlayerTranscript() = default;

// Decides by the host alone, so a storage link that has expired still counts as current here.
bool AudioPlayerTranscript::shouldRefreshTranscriptUrl(const QString& url) const {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        logger.warning(QStringLiteral("Cannot parse the transcript URL's host"));
        return true;
    }
    const QString storageHost = m_deps.storage.downloadHost();
    // The empty check comes first because every string contains the empty string. Without it an
    // unset storage host would make each link look like a storage link. The link's host is lowered
    // before the comparison; the storage host is used as it comes.
    const bool onStorage = !storageHost.isEmpty() && parsed.host().toLower().contains(storageHost);
    logger.debug(QStringLiteral("isFirebaseStorageUrl: ") +
                 (onStorage ? QStringLiteral("true") : QStringLiteral("false")));
    return !onStorage;
}

// Picks one location, then treats it by its scheme. A failed refresh is not a failure here, as
// long as there is still a link to fall back on.
QCoro::Task<core::Result<QString>> AudioPlayerTranscript::getValidTranscriptUrl() {
    QPointer<AudioPlayerTranscript> self(this);
    const models::JMeetingMessage m = m_deps.player.message.get();
    // The order of choice is processed link, processed path, plain link, plain path. A message
    // with a plain link and a processed path therefore uses the processed path.
    QString location =
        m.transcriptDownloadUrl().isEmpty() ? m.transcriptStoragePath() : m.transcriptDownloadUrl();
    if (!m.processedTranscriptDownloadUrl().isEmpty())
        location = m.processedTranscriptDownloadUrl();
    else if (!m.processedTranscriptStoragePath().isEmpty())
        location = m.processedTranscriptStoragePath();
    if (location.isEmpty())
        co_return QString();

    const auto failed = [](const QString& text) {
        logger.error(QStringLiteral("Error getting valid transcript URL: ") + text);
        return core::Error::make(core::errc::kInvalidArgument, text);
    };
    // Refreshing reports the new link to the backend, so it is tried just for a signed-in user.
    // Without one, the link is used as it was found.
    const bool participant = m_deps.signedInUserId && !m_deps.signedInUserId().isEmpty();
    if (location.startsWith(QLatin1String("gs://"))) {
        const auto ref = m_deps.storage.refFromUrl(location);
        // Starts out as the error for an unusable path, so when no reference can be made the code
        // below handles it like a failed lookup.
        core::Result<QString> resolved =
            core::Error::make(core::errc::kInvalidArgument, QStringLiteral("not a storage path"));
        if (ref) {
            auto resolving = ref->getDownloadUrl();
            resolved = co_await resolving;
        }
        // The player may have been closed during the wait. Members must not be touched before this
        // test.
        if (!self)
            co_return core::Error::make(core::errc::kCancelled, QStringLiteral("closed"));
        if (!resolved) {
            logger.error(QStringLiteral("Failed to get transcript download URL from gs:// URL: ") +
                         resolved.error().toString());
            co_return failed(QStringLiteral("Failed to get transcript download URL: ") +
                             resolved.error().toString());
        }
        logger.info(QStringLiteral("Got transcript download URL: ") + *resolved);
        // Reached when the resolved link points to a host other than the storage's. If the refresh
        // fails, the link resolved above is still returned.
        if (participant && shouldRefreshTranscriptUrl(*resolved)) {
            auto refreshing = refreshTranscriptDownloadUrl(location);
            const auto refreshed = co_await refreshing;
            if (refreshed)
                co_return *refreshed;
        }
        co_return *resolved;
    }
    // The prefix "http" admits both http and https links. Other text ends as an invalid-argument
    // error instead of being handed to the file cache.
    if (!location.startsWith(QLatin1String("http")))
        co_return failed(QStringLiteral("Invalid transcript URL: ") + location);
    if (participant && shouldRefreshTranscriptUrl(location)) {
        // A processed link is refreshed from the processed path when there is one, so that the
        // fresh link names the same kind of transcript. In the other cases the plain path is
        // taken.
        const QString path = location == m.processedTranscriptDownloadUrl() &&
                                     !m.processedTranscriptStoragePath().isEmpty()
                                 ? m.processedTranscriptStoragePath()
                                 : m.transcriptStoragePath();
        // Without a storage path there is nothing to make a fresh link from, and the stored link
        // is returned unchanged.
        if (!path.isEmpty()) {
            auto refreshing = refreshTranscriptDownloadUrl(path);
            const auto refreshed = co_await refreshing;
            if (refreshed)
                co_return *refreshed;
        }
    }
    co_return location;
}

// Works in three steps: resolve the path to a link, tell the backend, then write the row and the
// player's model. Once the first step has succeeded, a refusal by the backend or a failed write is
// logged and the link is still returned.
QCoro::Task<core::Result<QString>>
AudioPlayerTranscript::refreshTranscriptDownloadUrl(QString storagePath) {
    const auto gone = [] {
        return core::Error::make(core::errc::kCancelled, QStringLiteral("gone"));
    };
    QPointer<AudioPlayerTranscript> self(this);
    const QString path = storagePath.startsWith(QLatin1String("gs://"))
                             ? storagePath
                             : QStringLiteral("gs://") + storagePath;
    logger.debug(QStringLiteral("Refreshing transcript URL for storage path: ") + path);
    const auto ref = m_deps.storage.refFromUrl(path);
    if (!ref) {
        logger.error(QStringLiteral("Error refreshing transcript download URL: not a storage "
                                    "path: ") +
                     path);
        co_return core::Error::make(core::errc::kInvalidArgument,
                                    QStringLiteral("not a storage path"));
    }
    auto resolving = ref->getDownloadUrl();
    const auto resolved = co_await resolving;
    if (!self)
        co_return gone();
    if (!resolved) {
        logger.error(QStringLiteral("Error refreshing transcript download URL: ") +
                     resolved.error().toString());
        co_return resolved.error();
    }
    const QString fresh = *resolved;
    // Read after the link has been resolved, so the ids sent to the backend are those of the
    // message the player holds at this moment.
    const models::JMeetingMessage m = m_deps.player.message.get();
    const bool processed = path == m.processedTranscriptStoragePath();
    // One of the two link arguments carries the fresh link and the other is empty. The same flag
    // later selects the row field, which keeps backend and row in step.
    auto telling = m_deps.services.changeTranscriptionDownloadUrl(
        processed ? QString() : fresh, m.meetingId(), m.id(), processed ? fresh : QString());
    const core::Status taken = co_await telling;
    if (!self)
        co_return gone();
    logger.debug(QStringLiteral("API response for ChangeTranscriptionDownloadUrl: ") +
                 (taken ? QStringLiteral("accepted") : QStringLiteral("none")));
    if (!taken)
        logger.warning(QStringLiteral("The backend did not take the refreshed transcript URL of "
                                      "message ") +
                       m.id() + QStringLiteral(": ") + taken.error().toString());

    // The fresh link works whatever the backend answered; the row keeps it for the next open.
    db::DbServices& store = m_deps.db;
    const QString id = m.id();
    // Looked up before writing so that no write is started for a message this database does not
    // hold.
    if (store.realm && store.realm->find<db::RMeetingMessage>(db::PrimaryKey(id))) {
        // The closure holds copies of the id, the link and the flag, so it does not depend on the
        // model or on this object while the write runs.
        auto writing = store.realmUtils.write([id, fresh, processed](db::WriteTxn& txn) {
            auto row = txn.find<db::RMeetingMessage>(db::PrimaryKey(id));
            // The row is searched again inside the transaction, since it may have been deleted
            // after the first lookup. In that case nothing is written and no row is created.
            if (!row)
                return;
            if (processed)
                row->processedTranscriptDownloadUrl = fresh;
            else
                row->transcriptDownloadUrl = fresh;
            txn.addOrUpdate(*row);
        });
        const core::Status written = co_await writing;
        // The link is already valid at this point, so it is returned even though the object is
        // gone. Just the update of the player is skipped.
        if (!self)
            co_return fresh;
        if (!written)
            logger.error(QStringLiteral("Error refreshing transcript download URL: ") +
                         written.error().toString());
        else if (store.realm) {
            // The model is rebuilt from the stored row, so it takes over the new link. A row event
            // handled after this finds equal locations and does not start another load for this
            // write.
            if (const auto row = store.realm->find<db::RMeetingMessage>(db::PrimaryKey(id)))
                m_deps.player.message.set(models::JMeetingMessage::fromRealm(*row));
        }
    }
    co_return fresh;
}

// The language is set before the utterances, so whoever reacts to a new list already finds its
// language. When the file names none, the previous language stays.
void AudioPlayerTranscript::apply(Utterances list, std::optional<QString> language) {
    if (language) {
        logger.info(QStringLiteral("Transcript language from metadata: ") + *language);
        transcriptLanguage.set(*language);
    }
    utterances.set(std::move(list));
}

// Each call takes the next number, and a result is applied if that number is still the latest. If
// load 1 is waiting for a download when load 2 starts, the counter stands at 2, so load 1 finds 1
// against 2 and drops what it fetched.
QCoro::Task<bool> AudioPlayerTranscript::loadTranscript() {
    QPointer<AudioPlayerTranscript> self(this);
    const quint64 ticket = ++m_loads;
    // Makes a new list object on each call, because the view tells transcripts apart by the object
    // and not by its contents.
    const auto empty = [] { return std::make_shared<const QList<PUtterance>>(); };
    // Tests the object first; the counter is a member and can be read just while the object lives.
    const auto newest = [&] { return self && ticket == m_loads; };

    auto locating = getValidTranscriptUrl();
    const auto url = co_await locating;
    if (!self)
        co_return false;
    if (!url) {
        logger.error(QStringLiteral("Error loading transcript: ") + errorText(url.error()));
        if (newest())
            apply(empty(), std::nullopt);
        co_return newest();
    }
    const QString id = m_deps.player.message.get().id();
    // An empty link means that the message names no transcript. This is a normal state, logged as
    // information, and it clears a list left from before.
    if (url->isEmpty()) {
        logger.info(QStringLiteral("No transcript URL available for message ") + id);
        if (newest())
            apply(empty(), std::nullopt);
        co_return newest();
    }
    logger.info(QStringLiteral("Loading transcript from URL: ") + *url);

    // Has three states: empty while no file has been read, a failed result, or a parsed
    // transcript. The download below runs just in the first state.
    std::optional<core::Result<TranscriptFile>> file;
    // The cache entry alone is not enough. If its file has since disappeared from the disk, the
    // load goes on to the download.
    if (const auto cached = m_deps.fileCache.lookup(*url); cached && QFileInfo(*cached).isFile()) {
        // The file is read and parsed on a worker thread, so a long transcript does not hold up
        // the UI thread. The coroutine continues when the worker's result is there.
        auto reading = core::workerResult(QtConcurrent::run(readTranscriptFile, *cached), this);
        auto read = co_await reading;
        // When the worker delivers no result at all, the load ends without applying anything. That
        // is different from a result that holds a read error.
        if (!self || !read)
            co_return false;
        // A cached file that cannot be read does not end the load: the optional stays empty and
        // the file is fetched.
        if (*read)
            file = std::move(*read);
        else
            logger.warning(QStringLiteral("Failed to read cached transcript: ") +
                           errorText(read->error()));
    }
    if (!file) {
        auto fetching = m_deps.fileCache.fetch(*url, media::DownloadKind::transcript);
        const auto fetched = co_await fetching;
        if (!self)
            co_return false;
        if (!fetched) {
            logger.error(QStringLiteral("Error loading transcript: ") + errorText(fetched.error()));
            // A failed download shows as an empty transcript, but an older load must not clear the
            // list that a newer one has put there.
            if (newest())
                apply(empty(), std::nullopt);
            co_return newest();
        }
        auto reading = core::workerResult(QtConcurrent::run(readTranscriptFile, *fetched), this);
        auto read = co_await reading;
        if (!self || !read)
            co_return false;
        // A read error is kept here too. After a download there is no further source, so the test
        // below turns it into an empty transcript.
        file = std::move(*read);
    }
    // The last test before applying. There is no wait between here and the calls of apply() below,
    // so no other load can start in between on this thread.
    if (!newest()) {
        logger.info(QStringLiteral("A newer transcript load replaced this one for message ") + id);
        co_return false;
    }
    // Looks through the optional at the result inside it. The failure counts as an applied load,
    // hence true: callers learn that this load was the newest, not that it found text.
    if (!*file) {
        logger.error(QStringLiteral("Error loading transcript: ") + errorText(file->error()));
        apply(empty(), std::nullopt);
        co_return true;
    }
    TranscriptFile& parsed = **file;
    // The file could be read but has no utterance list. Its language is still passed on, unlike in
    // the failure cases above.
    if (!parsed.utterances) {
        logger.warning(QStringLiteral("The transcript of message ") + id +
                       QStringLiteral(" holds no utterances"));
        apply(empty(), parsed.language);
        co_return true;
    }
    int words = 0;
    // The words are counted for the log, and this has to come before the list is moved away below.
    // The const view keeps the loop from detaching the list and copying it.
    for (const PUtterance& utterance : std::as_const(*parsed.utterances))
        words += utterance.words_size();
    logger.info(QStringLiteral("Successfully loaded %1 utterances").arg(parsed.utterances->size()));
    logger.info(QStringLiteral("Total words loaded: %1").arg(words));
    apply(std::make_shared<const QList<PUtterance>>(std::move(*parsed.utterances)),
          parsed.language);
    co_return true;
}

// The query is bound to the id the player's message has now, so this is to be called once that
// message is set. Calling it again replaces the earlier live query.
void AudioPlayerTranscript::setupMessageListener() {
    db::DbServices& store = m_deps.db;
    if (!store.realm) {
        logger.warning(QStringLiteral("No database: the player does not follow its message"));
        return;
    }
    auto live = store.realm->live(db::queries::messageById(m_deps.player.message.get().id()));
    // This object is the connection's context, so the closure is not called after it has been
    // destroyed.
    connect(live.get(), &db::LiveResultsBase::changed, this, [this] { onRowChanged(); });
    m_row = std::move(live);
}

// Sorts a row event into one of two ways: new transcript locations start a reload, and other
// differences go straight to the player.
void AudioPlayerTranscript::onRowChanged() {
    // The cast relies on setupMessageListener(), the one place that fills this pointer, storing
    // live results of exactly this row type.
    const auto* live = static_cast<db::LiveResults<db::RMeetingMessage>*>(m_row.get());
    // The result is empty when the row does not exist, for instance after a deletion. The player
    // then keeps the message it has.
    if (!live || live->isEmpty() || m_deps.player.isDisposed())
        return;
    const auto changed = models::JMeetingMessage::fromRealm(live->at(0));
    const models::JMeetingMessage current = m_deps.player.message.get();
    if (!sameLocations(changed, current)) {
        logger.info(QStringLiteral("The transcript location of message ") + changed.id() +
                    QStringLiteral(" changed"));
        // The task scope holds the running update, since nobody waits for it here. It adopts the
        // whole message itself, so fields that changed along with the location are not lost by
        // returning.
        m_tasks.start(handleTranscriptUpdate(changed));
        return;
    }
    // Upload state, links and paths decide the screen's waiting views and whether the player
    // can start now.
    if (!(changed == current))
        m_deps.player.adoptMessage(changed);
}

// Adopts the message first, because getValidTranscriptUrl() and loadTranscript() read the player's
// model and would otherwise look at the old locations.
QCoro::Task<void> AudioPlayerTranscript::handleTranscriptUpdate(models::JMeetingMessage message) {
    QPointer<AudioPlayerTranscript> self(this);
    m_deps.player.adoptMessage(message);
    m_deps.player.isTranscriptLoading.set(true);
    // The link is resolved here to drop its cached file. The cache is keyed by link, so a new
    // transcript stored under an unchanged link would otherwise be read from the old copy.
    auto locating = getValidTranscriptUrl();
    const auto url = co_await locating;
    if (!self)
        co_return;
    if (!url)
        logger.warning(QStringLiteral("Failed to clear cached transcript: ") +
                       errorText(url.error()));
    else if (!url->isEmpty() && !m_deps.fileCache.remove(*url))
        logger.warning(QStringLiteral("Failed to clear cached transcript: the file stays"));
    auto loading = loadTranscript();
    const bool applied = co_await loading;
    if (!self || m_deps.player.isDisposed())
        co_return;
    // Ends the indicator that retryTranscriptLoading() leaves on after a submitted retry, whether
    // or not this load was the newest.
    isRetryingTranscript.set(false);
    // When a newer load has taken over, the loading flag is left as it is and no toast is shown
    // for the dropped result.
    if (!applied)
        co_return;
    m_deps.player.isTranscriptLoading.set(false);
    // A failed load also counts as applied but leaves an empty list, so success is announced just
    // when there are utterances.
    if (!utterances.get()->isEmpty())
        emit toastRequested(m_deps.texts.audioPlayerScreen_transcriptLoadedSuccessfully(), false);
}

// Success means that the retry may go on, also when there was nothing to compare. A failure comes
// from the upload itself or from this object having gone.
QCoro::Task<core::Status>
AudioPlayerTranscript::reuploadIfServerCopyIsShort(models::JMeetingMessage m) {
    QPointer<AudioPlayerTranscript> self(this);
    const auto gone = [] {
        return core::Status::failure(core::errc::kCancelled, QStringLiteral("gone"));
    };
    db::DbServices& store = m_deps.db;
    // The file path and length are taken from the stored row, not from the message passed in. The
    // copy stays valid through the waits below.
    std::optional<db::RMeetingMessage> row;
    if (store.realm)
        row = store.realm->find<db::RMeetingMessage>(db::PrimaryKey(m.id()));
    // Without a row, a local file or a way to ask for the server's numbers, the check is skipped
    // and the retry proceeds.
    if (row && !row->filePath.isEmpty() && QFileInfo(row->filePath).isFile() &&
        m_deps.services.remoteRecording) {
        const qint64 localBytes = QFileInfo(row->filePath).size();
        const qint64 localSeconds = row->durationSeconds;
        auto reading = m_deps.services.remoteRecording(m.meetingId(), m.id());
        const auto remote = co_await reading;
        if (!self)
            co_return gone();
        // Not knowing the server's numbers does not block the retry. An existing document is
        // compared; a missing one is passed over silently.
        if (!remote) {
            logger.warning(QStringLiteral("[RETRY VALIDATION] Failed to check remote file info: ") +
                           errorText(remote.error()));
        } else if (*remote) {
            const qint64 remoteBytes = (*remote)->fileSize;
            const qint64 remoteSeconds = (*remote)->durationSeconds;
            const auto mb = [](qint64 bytes) { return QString::number(bytes / 1048576.0, 'f', 2); };
            const qint64 durDiff = localSeconds - remoteSeconds;
            // These percentages are worked out again for the log line; the decision is made by
            // shouldReuploadBeforeRetry() from the raw numbers.
            const double sizePct =
                remoteBytes < 1 ? 0.0 : double(localBytes - remoteBytes) / remoteBytes * 100.0;
            const double durPct = remoteSeconds < 1 ? 0.0 : double(durDiff) / remoteSeconds * 100.0;
            logger.info(QStringLiteral("[RETRY VALIDATION] Local: %1MB %2s, Remote: %3MB %4s")
                            .arg(mb(localBytes))
                            .arg(localSeconds)
                            .arg(mb(remoteBytes))
                            .arg(remoteSeconds));
            logger.info(QStringLiteral("[RETRY VALIDATION] Diff: %1MB (%2%), %3s (%4%)")
                            .arg(mb(localBytes - remoteBytes))
                            .arg(QString::number(sizePct, 'f', 1))
                            .arg(durDiff)
                            .arg(QString::number(durPct, 'f', 1)));
            if (shouldReuploadBeforeRetry(localBytes, localSeconds, remoteBytes, remoteSeconds)) {
                logger.warning(QStringLiteral("[RETRY VALIDATION] The local recording is larger "
                                              "than the server's: uploading it again"));
                emit toastRequested(QStringLiteral("Uploading updated audio file..."), false);
                // The upload uses the same message id and the model built from the row, so it
                // renews the existing message's recording.
                auto uploading = m_deps.services.reupload(
                    m.meetingId(), models::JMeetingMessage::fromRealm(*row), m.id(), row->filePath);
                const core::Status uploaded = co_await uploading;
                if (!self)
                    co_return gone();
                // The failure is passed up and stops the retry, because the backend would
                // otherwise transcribe the short copy again.
                if (!uploaded) {
                    logger.error(QStringLiteral("[RETRY VALIDATION] The upload failed"));
                    emit toastRequested(QStringLiteral("Failed to upload updated audio file"),
                                        false);
                    co_return uploaded;
                }
                logger.info(QStringLiteral("[RETRY VALIDATION] The updated audio file is up"));
                emit toastRequested(QStringLiteral("Audio file updated"), false);
            }
        }
    }

    co_return core::Status();
}

// Runs one retry at a time. It first repairs the server's recording if needed, then asks the
// backend for a new transcript, and when the request is refused it tries to load whatever
// transcript already exists.
QCoro::Task<bool> AudioPlayerTranscript::retryTranscriptLoading() {
    if (m_retryRunning)
        co_return false;
    QPointer<AudioPlayerTranscript> self(this);
    m_retryRunning = true;
    // Returns that follow this point while the object lives go through here. A plain co_return
    // would leave the guard set and block later retries.
    const auto done = [&](bool result) {
        if (self)
            m_retryRunning = false;
        return result;
    };
    const l10n::Lt& lt = m_deps.texts;
    // One copy serves the whole retry, so the upload check and the request concern the same
    // message even if the player's model changes meanwhile.
    const models::JMeetingMessage m = m_deps.player.message.get();
    logger.info(QStringLiteral("Retrying the transcript of message ") + m.id());
    isRetryingTranscript.set(true);

    // A server copy cut short is transcribed short: send the whole local file first.
    auto checking = reuploadIfServerCopyIsShort(m);
    const core::Status checked = co_await checking;
    if (!self)
        co_return false;
    // No toast is sent here, since the upload step has already announced its own failure.
    if (!checked) {
        isRetryingTranscript.set(false);
        co_return done(false);
    }

    auto asking = m_deps.services.retryTranscript(m.meetingId(), m.id());
    const core::Status submitted = co_await asking;
    if (!self)
        co_return false;
    // The guard is released but the indicator stays on, so another retry can be started while the
    // new transcript is still awaited.
    if (submitted) {
        // The new transcript arrives through the row; its update clears the indicator.
        emit toastRequested(lt.audioPlayerScreen_transcriptRetrySubmitted(), true);
        co_return done(true);
    }
    auto loading = loadTranscript();
    // The returned flag is not used. What counts for the host is whether a transcript is present
    // now, and the list itself tells that.
    co_await loading;
    if (!self)
        co_return false;
    isRetryingTranscript.set(false);
    if (!utterances.get()->isEmpty()) {
        emit toastRequested(lt.audioPlayerScreen_transcriptLoadedSuccessfully(), false);
        co_return done(true);
    }
    emit toastRequested(lt.audioPlayerScreen_failedToLoadTranscript(), false);
    co_return done(false);
}

} // namespace mavunt::state
