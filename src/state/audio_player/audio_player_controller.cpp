/*
 * Plays the recording of one meeting message: it finds a source, loads it into the player and
 * mirrors the player's state into observable fields. A run tries the caller's link or a local
 * file, else a cached or downloaded cloud copy, else streaming; a failure leads to a second
 * download, files with other extensions and one conversion. The listeners are connected after a
 * source is loaded. The message field is shared by these steps and can be replaced while one of
 * them waits, and the controller can go away then too, so the coroutines check it again before
 * using its members.
 */
#include "state/audio_player/audio_player_controller.h"

#include "cloud/file_storage.h"
#include "core/clock.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "db/db_services.h"
#include "db/schema/meeting_objects.h"
#include "media/audio_download.h"
#include "media/audio_paths.h"
#include "media/file_cache.h"
#include "media/media_playback.h"

#include <QFileInfo>
#include <QMetaEnum>
#include <QPointer>
#include <QUrl>

#include <cstdlib>

namespace mavunt::state {

using core::logger;
using media::MediaPlayback;

namespace {

// An error without a message is shown by its toString, so the page never gets a blank reason from
// that case.
QString errorText(const core::Error& error) {
    return error.message.isEmpty() ? error.toString() : error.message;
}

core::Status playerGone() {
    return core::Status::failure(core::errc::kCancelled, QStringLiteral("the player is gone"));
}

} // namespace

AudioPlayerController::AudioPlayerController(Dependencies dependencies, Input input,
                                             QObject* parent)
    : QObject(parent), message(input.message), m_deps(std::move(dependencies)),
      m_input(std::move(input)) {}

// Disconnects the listeners but does not dispose the player; that takes a call of dispose().
AudioPlayerController::~AudioPlayerController() {
    unsubscribe();
}

qint64 AudioPlayerController::nowMicros() const {
    return m_deps.nowMicros ? m_deps.nowMicros() : core::Clock::system().nowMicros();
}

QString AudioPlayerController::failedToLoad(const QString& error) const {
    return m_deps.texts.failedToLoadAudio ? m_deps.texts.failedToLoadAudio(error)
                                          : QStringLiteral("Failed to load audio: ") + error;
}

// A QCoro task begins to run when it is called, so initializePlayer has reached its first wait by
// the time afterPlayer is called. That hook therefore does not mean that the audio is loaded.
void AudioPlayerController::start() {
    if (m_deps.hooks.beforePlayer)
        m_deps.hooks.beforePlayer();
    m_tasks.start(initializePlayer());
    if (m_deps.hooks.afterPlayer)
        m_deps.hooks.afterPlayer();
}

// A second call does nothing. The listeners go before the player is disposed, so what it signals
// while shutting down no longer changes the fields.
void AudioPlayerController::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    unsubscribe();
    m_deps.player.dispose();
}

// True while the message has raw PCM but neither a link nor a storage path, and is younger than
// kGeneratingMicros. Past that age the same message counts as having no audio, and loadSources
// gives an error instead of waiting for an upload.
bool AudioPlayerController::isAudioGenerating() const {
    const auto& m = message.get();
    return m.downloadUrl().isEmpty() && m.storagePath().isEmpty() && !m.pcmPath().isEmpty() &&
           nowMicros() - m.createdAt().micros() < kGeneratingMicros;
}

// The result is a path, not a promise that a file is there: a filePath in the message is returned
// unchecked, and without a match on disk the ".ogg" name is returned. Callers test it with isFile.
// None means that an id was refused or no folder could be formed.
std::optional<QString> AudioPlayerController::getLocalAudioPath() const {
    const auto& m = message.get();
    if (!m.filePath().isEmpty())
        return m.filePath();
    // The id becomes part of a file name below, so it is checked before any path is built from it.
    if (auto id = media::AudioPaths::checkId(m.id(), QStringLiteral("message id")); !id) {
        logger.error(QStringLiteral("Error getting local audio path: ") + id.error().message);
        return std::nullopt;
    }
    const auto dir = meetingAudioDir(m_deps.documentsDir, m.meetingId());
    if (!dir) {
        logger.error(QStringLiteral("Error getting local audio path: ") + dir.error().message);
        return std::nullopt;
    }
    // For the id "m1" the candidates are m1.ogg, m1.m4a, m1.mp3, m1.mp4 and m1.wav, in this order,
    // so the Ogg file wins when several exist.
    const QString base = *dir + QLatin1Char('/') + m.id() + QLatin1Char('.');
    // The player's own downloads keep the format's extension; every one is found again.
    for (const char* extension : {"ogg", "m4a", "mp3", "mp4", "wav"}) {
        const QString candidate = base + QLatin1String(extension);
        if (!QFileInfo(candidate).isFile())
            continue;
        if (qstrcmp(extension, "ogg") != 0)
            logger.debug(QStringLiteral("Found alternative format file: ") + candidate);
        return candidate;
    }
    return base + QStringLiteral("ogg");
}

// There are three results to tell apart: an empty string is a success and means that the message
// names no cloud copy, an error means that it names one which cannot be used, and anything else is
// a link on an allowed host. The download link is preferred to the storage path.
QCoro::Task<core::Result<QString>> AudioPlayerController::getValidAudioUrl() {
    const auto m = message.get();
    const QString url = m.downloadUrl().isEmpty() ? m.storagePath() : m.downloadUrl();
    if (url.isEmpty())
        co_return QString();
    const auto failed = [](core::Errc code, const QString& text) {
        logger.error(QStringLiteral("Error getting valid audio URL: ") + text);
        return core::Error::make(code, text);
    };
    const bool gs = url.startsWith(QLatin1String("gs://"));
    // The prefix test lets both http and https links through to the host check; anything else,
    // such as a bare path, is refused here.
    if (!gs && !url.startsWith(QLatin1String("http")))
        co_return failed(core::errc::kInvalidArgument, QStringLiteral("Invalid audio URL: ") + url);
    // Only the storage's own hosts: a link another participant wrote is neither cached,
    // downloaded nor streamed from anywhere else.
    const auto onStorageHost = [this, &failed](const QString& link) -> core::Result<QString> {
        if (m_deps.fileCache.hosts().allows(QUrl(link)))
            return link;
        return failed(core::errc::kPermissionDenied,
                      QStringLiteral("the audio link is not on the storage's download hosts"));
    };
    if (!gs)
        co_return onStorageHost(url);
    const auto ref = m_deps.storage.refFromUrl(url);
    // Preset to a failure, so a path that refFromUrl does not accept and a failed request both end
    // in the same error branch below.
    core::Result<QString> resolved =
        core::Error::make(core::errc::kInvalidArgument, QStringLiteral("not a storage path"));
    if (ref) {
        QPointer<AudioPlayerController> self(this);
        auto resolving = ref->getDownloadUrl();
        resolved = co_await resolving;
        // The page may have closed while the storage answered: its player is gone.
        if (!self)
            co_return playerGone().error();
    }
    if (!resolved) {
        logger.error(QStringLiteral("Failed to get download URL from gs:// URL: ") +
                     resolved.error().toString());
        co_return failed(resolved.error().code, QStringLiteral("Failed to get download URL: ") +
                                                    resolved.error().toString());
    }
    // The link carries its access token: it is not logged.
    logger.info(QStringLiteral("Got the recording's download URL"));
    // The resolved link passes the same host check as a stored one. The lambda uses this, which is
    // why the check on self has to come before this call.
    co_return onStorageHost(*resolved);
}

// Reduces the player's result to a status. It touches no member after the wait, so it makes no
// check of its own; its callers check that the controller is still there.
QCoro::Task<core::Status> AudioPlayerController::loadFile(QString path) {
    auto loading = m_deps.player.loadFile(std::move(path));
    const auto loaded = co_await loading;
    if (!loaded)
        co_return loaded.error();
    co_return core::Status();
}

// Runs beside the audio load. If the hook gives false, isTranscriptLoading is left as it is;
// without a hook it is cleared at once.
QCoro::Task<void> AudioPlayerController::runTranscript() {
    QPointer<AudioPlayerController> self(this);
    bool stands = true;
    if (m_deps.hooks.loadTranscript) {
        auto loading = m_deps.hooks.loadTranscript();
        stands = co_await loading;
    }
    if (self && alive() && stands)
        isTranscriptLoading.set(false);
}

// Takes a newer copy of the message and, if the last run ended because the audio was still being
// made, starts the player once that audio has arrived.
void AudioPlayerController::adoptMessage(const models::JMeetingMessage& newer) {
    if (!alive())
        return;
    message.set(newer);
    const bool hasAudio = !newer.filePath().isEmpty() || !newer.downloadUrl().isEmpty() ||
                          !newer.storagePath().isEmpty();
    // A restart needs all three: a run that ended waiting, no run in progress, and a message that
    // names a file, a link or a storage path. Otherwise the newer message is just kept, and a run
    // in progress sees it the next time it reads the field.
    if (!m_waitingForAudio || m_initializing || !hasAudio)
        return;
    logger.info(QStringLiteral("The recording of message ") + newer.id() +
                QStringLiteral(" arrived: starting the player"));
    // Cleared before the new run, so another update of the same message does not start a second
    // one.
    m_waitingForAudio = false;
    errorMessage.set(std::nullopt);
    isLoading.set(true);
    m_tasks.start(initializePlayer());
}

// Sends the message again, then reads its row and starts the player anew. Busy means that a resend
// is already running or no retry function was given; Error carries a text to show, while Failed
// has none. isResending stays set until the new load has ended, so a second tap during it also
// gives Busy.
QCoro::Task<AudioPlayerController::Resend> AudioPlayerController::resendMessage() {
    if (isResending.get() || !m_deps.retryMessage)
        co_return Resend{ResendOutcome::Busy, {}};
    QPointer<AudioPlayerController> self(this);
    isResending.set(true);
    const QString id = message.get().id();
    auto retrying = m_deps.retryMessage(id);
    const core::Result<sync::RetryOutcome> sent = co_await retrying;
    if (!self)
        co_return Resend{ResendOutcome::Failed, {}};
    // The test of sent comes first because reading *sent needs a value. A refused retry, or a
    // player closed while the retry ran, ends as Failed even though there is no error to report.
    if (!sent || !alive() || *sent == sync::RetryOutcome::Refused) {
        isResending.set(false);
        if (!sent) {
            const core::Error& error = sent.error();
            logger.error(QStringLiteral("Error resending message: ") + error.toString());
            core::sentryUtils.report(QStringLiteral("[AudioPlayer]"),
                                     QStringLiteral("Error resending message"), error.toString());
            co_return Resend{ResendOutcome::Error, error.message.isEmpty()
                                                       ? core::errcToString(error.code)
                                                       : error.message};
        }
        co_return Resend{ResendOutcome::Failed, {}};
    }
    db::DbServices& store = m_deps.db;
    // The row is read again because the retry may have changed it. Without a realm or a row the
    // player is not restarted, but the outcome is still Sent.
    if (store.realm) {
        if (const auto row = store.realm->find<db::RMeetingMessage>(db::PrimaryKey(id))) {
            message.set(models::JMeetingMessage::fromRealm(*row));
            errorMessage.set(std::nullopt);
            isLoading.set(true);
            auto starting = initializePlayer();
            co_await starting;
            if (!self)
                co_return Resend{ResendOutcome::Sent, {}};
        }
    }
    isResending.set(false);
    co_return Resend{ResendOutcome::Sent, {}};
}

// One complete run: repair the cloud file if needed, start the transcript, load a source, then
// connect the listeners or show why there is no sound. It is used by start, by adoptMessage and by
// resendMessage, so it resets the waiting state itself.
QCoro::Task<void> AudioPlayerController::initializePlayer() {
    QPointer<AudioPlayerController> self(this);
    // While this is set, adoptMessage stores newer messages but starts no second run.
    m_initializing = true;
    m_waitingForAudio = false;
    // Every end of this run, also a cancelled one, lets a later arrival of the audio start it.
    struct Running {
        QPointer<AudioPlayerController> owner;
        // The owner is a QPointer because the coroutine may end after the controller was
        // destroyed; the flag is then left alone.
        ~Running() {
            if (owner)
                owner->m_initializing = false;
        }
    } running{self};
    if (m_deps.hooks.configureAudioSession)
        m_deps.hooks.configureAudioSession();
    auto checking = m_deps.repair.checkAndReuploadIfNeeded(message.get());
    const auto updated = co_await checking;
    if (!self || !alive())
        co_return;
    // The result holds an optional: an error and an empty optional both leave the message as it
    // is, and the load goes on with it.
    if (updated && *updated)
        message.set(**updated);
    // Not awaited, so a slow transcript does not hold up the sound.
    m_tasks.start(runTranscript());

    auto loading = loadSources();
    const auto outcome = co_await loading;
    if (!self || !alive())
        co_return;
    // failurePath sets the loading flag, the error text and the listeners itself, so nothing is
    // left to do here after it.
    if (!outcome) {
        auto failing = failurePath(errorText(outcome.error()));
        co_await failing;
        co_return;
    }
    // Waiting is no error: the page shows neither a spinner nor a message, and adoptMessage starts
    // a new run when the audio arrives.
    if (*outcome == Outcome::Waiting) {
        m_waitingForAudio = true;
        isLoading.set(false);
        errorMessage.set(std::nullopt);
        co_return;
    }
    subscribe(ListenerSet::Main);
    isLoading.set(false);
}

std::optional<QString> AudioPlayerController::firstLocalFile() const {
    // The caller's file, the message's own file, the meeting's audio folder.
    if (!m_input.localFilePath.isEmpty() && QFileInfo(m_input.localFilePath).isFile())
        return m_input.localFilePath;
    const QString filePath = message.get().filePath();
    if (!filePath.isEmpty()) {
        if (QFileInfo(filePath).isFile())
            return filePath;
        logger.warning(QStringLiteral("File path exists but not found: ") + filePath);
    }
    if (const auto local = getLocalAudioPath(); local && QFileInfo(*local).isFile())
        return local;
    if (!message.get().pcmPath().isEmpty())
        logger.info(QStringLiteral("PCM exists but cannot be played directly: ") +
                    message.get().pcmPath());
    return std::nullopt;
}

// Tries the sources in order and gives Loaded, Waiting or the error that failurePath works on. A
// caller's link counts when no caller's file was named, and it then skips the search for local
// files.
QCoro::Task<core::Result<AudioPlayerController::Outcome>> AudioPlayerController::loadSources() {
    QPointer<AudioPlayerController> self(this);
    const auto cancelled = [] {
        return core::Error::make(core::errc::kCancelled, QStringLiteral("the player is gone"));
    };
    // The caller's link; else the first local file there is.
    const bool callerLink = m_input.localFilePath.isEmpty() && !m_input.audioUrl.isEmpty();
    const std::optional<QString> file = callerLink ? std::nullopt : firstLocalFile();
    if (callerLink || file) {
        core::Status status;
        if (callerLink) {
            auto loading = m_deps.player.loadUrl(m_input.audioUrl);
            const auto loaded = co_await loading;
            if (!loaded)
                status = loaded.error();
        } else {
            auto loading = loadFile(*file);
            status = co_await loading;
        }
        if (!self || !alive())
            co_return cancelled();
        // A caller's link or local file that does not load ends the search here. The cloud copy is
        // then tried through failurePath and fallbackLoad, not below.
        if (!status)
            co_return status.error();
        co_return Outcome::Loaded;
    }

    // The cloud copy.
    auto resolving = getValidAudioUrl();
    const auto url = co_await resolving;
    if (!self || !alive())
        co_return cancelled();
    if (!url)
        co_return url.error();
    if (url->isEmpty()) {
        if (isAudioGenerating())
            co_return Outcome::Waiting;
        // failurePath recognises this case by the words "No audio URL" in the text, so the two
        // have to be changed together.
        co_return core::Error::make(core::errc::kNotFound,
                                    QStringLiteral("No audio URL available"));
    }
    auto copying = loadCloudCopy(*url);
    const core::Status copied = co_await copying;
    if (!self || !alive())
        co_return cancelled();
    if (copied)
        co_return Outcome::Loaded;
    // The last source: the same link is streamed when no copy of it could be stored and loaded.
    // The reason the copy failed is not passed on; if streaming fails too, its error is the one
    // returned.
    auto streaming = m_deps.player.loadUrl(*url);
    const auto streamed = co_await streaming;
    if (!self || !alive())
        co_return cancelled();
    if (!streamed)
        co_return streamed.error();
    co_return Outcome::Loaded;
}

// Tries the shared file cache first, then a download into the meeting's own audio folder, where
// getLocalAudioPath looks for it on a later opening.
QCoro::Task<core::Status> AudioPlayerController::loadCloudCopy(QString url) {
    QPointer<AudioPlayerController> self(this);
    media::FileCache& cache = m_deps.fileCache;
    auto caching = cache.getSingleFile(url, media::DownloadKind::audio);
    const auto cached = co_await caching;
    if (!self || !alive())
        co_return playerGone();
    // A cache error, a cached file missing from the disk and one the player cannot load all fall
    // through to the download below.
    if (cached && QFileInfo(*cached).isFile()) {
        auto loading = loadFile(*cached);
        const auto status = co_await loading;
        if (!self || !alive())
            co_return playerGone();
        if (status)
            co_return status;
    }
    const auto m = message.get();
    const auto dir = meetingAudioDir(m_deps.documentsDir, m.meetingId());
    if (!dir) {
        logger.warning(QStringLiteral("Saving to local failed: ") + dir.error().message);
        co_return dir.error();
    }
    auto downloading = m_deps.downloader.downloadAndSaveAudio(url, *dir, m.id());
    const auto path = co_await downloading;
    if (!self || !alive())
        co_return playerGone();
    if (!path)
        co_return path.error();
    auto loading = loadFile(*path);
    const auto status = co_await loading;
    if (!self || !alive())
        co_return playerGone();
    if (!status)
        logger.warning(QStringLiteral("Saving to local failed: ") + errorText(status.error()));
    co_return status;
}

// Decides what the page shows after a failed load. When there is no link at all, a fallback has
// nothing to download, so this ends at once; any other error gets one pass through fallbackLoad.
QCoro::Task<void> AudioPlayerController::failurePath(QString error) {
    QPointer<AudioPlayerController> self(this);
    logger.error(QStringLiteral("Error initializing audio player: ") + error);
    if (error.contains(QLatin1String("No audio URL"))) {
        m_waitingForAudio = isAudioGenerating();
        isLoading.set(false);
        if (!m_waitingForAudio)
            errorMessage.set(failedToLoad(error));
        co_return;
    }
    auto falling = fallbackLoad();
    const core::Status loaded = co_await falling;
    if (!self || !alive())
        co_return;
    if (!loaded) {
        isLoading.set(false);
        // The first error is shown, not that of the fallback, which is dropped here.
        errorMessage.set(failedToLoad(error));
        co_return;
    }
    // With the fallback set, onDuration fills in a missing length but does not replace a stored
    // one.
    subscribe(ListenerSet::Fallback);
    isLoading.set(false);
    errorMessage.set(std::nullopt);
}

// Resolves the link again and downloads it without asking the cache. If that file does not load,
// its siblings with other extensions are tried, then one conversion. If neither helps, the error
// of the downloaded file is returned, since it describes the recording itself.
QCoro::Task<core::Status> AudioPlayerController::fallbackLoad() {
    QPointer<AudioPlayerController> self(this);
    auto resolving = getValidAudioUrl();
    const auto url = co_await resolving;
    if (!self || !alive())
        co_return playerGone();
    if (!url)
        co_return url.error();
    if (url->isEmpty())
        co_return core::Status::failure(core::errc::kNotFound, QStringLiteral("no audio URL"));
    const auto m = message.get();
    const auto dir = meetingAudioDir(m_deps.documentsDir, m.meetingId());
    if (!dir)
        co_return dir.error();
    auto downloading = m_deps.downloader.downloadAndSaveAudio(*url, *dir, m.id());
    const auto downloaded = co_await downloading;
    if (!self || !alive())
        co_return playerGone();
    if (!downloaded)
        co_return downloaded.error();
    const QString path = *downloaded;
    logger.info(QStringLiteral("[Fallback] Downloaded and saved to: ") + path);
    auto loading = loadFile(path);
    const auto status = co_await loading;
    if (!self || !alive())
        co_return playerGone();
    if (status) {
        logger.info(QStringLiteral("[Fallback] Successfully loaded audio from: ") + path);
        co_return status;
    }
    logger.error(QStringLiteral("[Fallback] Failed to load ") + path + QStringLiteral(": ") +
                 errorText(status.error()));

    // For "m1.m4a" this gives "m4a", which tells the repair what the file claimed to be; a path
    // without a dot gives an empty extension.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : path.mid(dot + 1);
    auto trying = loadAlternative(path);
    // Leaves either because a sibling file plays or because the player closed during the wait; the
    // second test tells which. Otherwise the conversion follows.
    if (const core::Status tried = co_await trying; tried || !self || !alive())
        co_return self&& alive() ? tried : playerGone();

    if (m_recoveryAttempted)
        co_return status;
    // Set before the wait and not reset by a new run, so a resend on the same controller does not
    // convert a second time.
    m_recoveryAttempted = true;
    auto recovering =
        m_deps.repair.attemptAudioRecoveryWithConversion(message.get(), path, extension);
    const auto recovered = co_await recovering;
    if (!self || !alive())
        co_return playerGone();
    if (!recovered)
        co_return status;
    logger.info(QStringLiteral("[Fallback] ✅ Recovery successful! Recovered file: ") + *recovered);
    auto playing = loadFile(*recovered);
    const auto played = co_await playing;
    if (!self || !alive())
        co_return playerGone();
    if (!played) {
        logger.error(QStringLiteral("[Fallback] Recovery error: ") + errorText(played.error()));
        co_return played;
    }
    // Not awaited: the recovered file is already loaded, so playback need not wait for the upload.
    m_tasks.start(reuploadRecovered(*recovered));
    co_return played;
}

// Looks for files with the same base name. For "m1.mp3", which has just failed, it tries m1.ogg,
// m1.m4a and m1.wav and stops at the first one that loads. Files that do not exist or do not load
// are passed over.
QCoro::Task<core::Status> AudioPlayerController::loadAlternative(QString path) {
    QPointer<AudioPlayerController> self(this);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? path : path.left(dot);
    const QString extension = dot < 0 ? QString() : path.mid(dot + 1);
    QStringList alternatives;
    for (const char* candidate : {"ogg", "m4a", "mp3", "wav"}) {
        if (extension != QLatin1String(candidate))
            alternatives.append(QString::fromLatin1(candidate));
    }
    logger.info(QStringLiteral("[Fallback] Trying alternative extensions: ") +
                alternatives.join(QStringLiteral(", ")));
    for (const QString& alternative : alternatives) {
        const QString candidate = base + QLatin1Char('.') + alternative;
        if (!QFileInfo(candidate).isFile()) {
            logger.debug(QStringLiteral("[Fallback] Alternative file does not exist: ") +
                         candidate);
            continue;
        }
        logger.info(QStringLiteral("[Fallback] Found alternative file: ") + candidate);
        auto trying = loadFile(candidate);
        const auto tried = co_await trying;
        if (!self || !alive())
            co_return playerGone();
        if (tried) {
            logger.info(QStringLiteral("[Fallback] Successfully loaded from alternative path: ") +
                        candidate);
            co_return tried;
        }
        logger.warning(QStringLiteral("[Fallback] Alternative ") + candidate +
                       QStringLiteral(" also failed: ") + errorText(tried.error()));
    }

    co_return core::Status::failure(core::errc::kNotFound,
                                    QStringLiteral("no other file of the recording plays"));
}

QCoro::Task<void> AudioPlayerController::reuploadRecovered(QString path) {
    QPointer<AudioPlayerController> self(this);
    // The upload goes on when the player closes; then it only updates the row and logs.
    AudioRepair& repair = m_deps.repair;
    auto uploading =
        repair.reuploadCorrectedAudioToFirebase(message.get(), path, QFileInfo(path).suffix());
    const auto uploaded = co_await uploading;
    // Tested before self because a failed upload is merely logged, which needs no controller.
    if (!uploaded) {
        logger.warning(QStringLiteral("[Fallback] The recovered file was not uploaded: ") + path);
        co_return;
    }
    if (!self || !alive())
        co_return;
    // An upload can succeed without giving a new message; the field then stays as it is and the
    // toast is still shown.
    if (uploaded->message)
        message.set(*uploaded->message);
    emit toastRequested(QStringLiteral("Audio recovered and updated successfully"));
}

// Drops the old connections first, so that a second run on the same player does not deliver each
// signal twice. The set is captured by the listeners and decides when a measured length is written
// to the row.
void AudioPlayerController::subscribe(ListenerSet set) {
    unsubscribe();
    MediaPlayback* player = &m_deps.player;
    m_subscriptions.append(connect(
        player, &MediaPlayback::stateChanged, this,
        [this, set](bool playing, MediaPlayback::ProcessingState state) {
            if (set == ListenerSet::Main)
                logger.debug(
                    QStringLiteral("Player state: playing=%1, ps=%2")
                        .arg(playing ? QStringLiteral("true") : QStringLiteral("false"),
                             QString::fromLatin1(
                                 QMetaEnum::fromType<MediaPlayback::ProcessingState>().valueToKey(
                                     int(state)))));
            // Set on a real change alone, since the signal also comes when just the processing
            // state has changed.
            if (alive() && playing != isPlaying.get())
                isPlaying.set(playing);
        }));
    m_subscriptions.append(connect(player, &MediaPlayback::durationChanged, this,
                                   [this, set](qint64 ms) { onDuration(ms, set); }));
    m_subscriptions.append(
        connect(player, &MediaPlayback::positionChanged, this, [this](qint64 ms) {
            if (alive())
                position.set(ms);
        }));
    m_subscriptions.append(
        connect(player, &MediaPlayback::playbackError, this, [this](const QString& text) {
            logger.error(QStringLiteral("Audio player error: ") + text);
            if (!alive())
                return;
            errorMessage.set(m_deps.texts.playbackError
                                 ? m_deps.texts.playbackError(text)
                                 : QStringLiteral("Playback error: ") + text);
        }));
    // The source's length was announced while it loaded, before these listeners were there.
    if (const auto known = player->knownDuration())
        onDuration(*known, set);
}

void AudioPlayerController::unsubscribe() {
    for (const auto& connection : std::as_const(m_subscriptions))
        disconnect(connection);
    m_subscriptions.clear();
}

// Shows the length in milliseconds and compares it in whole seconds with the stored one; a
// negative reading is ignored.
void AudioPlayerController::onDuration(qint64 ms, ListenerSet set) {
    if (!alive() || ms < 0)
        return;
    duration.set(ms);
    const qint64 stored = message.get().durationSeconds();
    // The division drops the fraction: 63900 ms counts as 63 seconds, and 900 ms as 0.
    const qint64 actual = ms / 1000;
    // With 60 seconds stored, a reading of 64 differs by 4 and changes nothing, while 66 differs
    // by 6 and is written. With 0 stored, any reading of at least a second is written.
    if (set == ListenerSet::Main) {
        // A reading under a second is no length: it never replaces a stored one.
        if (actual > 0 && (stored == 0 || std::abs(actual - stored) > 5)) {
            logger.info(QStringLiteral("[DURATION-FIX] Updating duration: stored=%1, actual=%2")
                            .arg(stored)
                            .arg(actual));
            m_tasks.start(updateMessageDuration(actual));
        }
    } else if (stored == 0 && actual > 0) {
        m_tasks.start(updateMessageDuration(actual));
    }
}

// Writes the length to the message's row, then reloads the message from it. After that the stored
// length equals the reading, so onDuration does not write the same value again.
QCoro::Task<void> AudioPlayerController::updateMessageDuration(qint64 seconds) {
    QPointer<AudioPlayerController> self(this);
    const QString id = message.get().id();
    logger.info(QStringLiteral("Updating duration of ") + id +
                QStringLiteral(" to %1s").arg(seconds));
    db::DbServices& store = m_deps.db;
    if (!store.realm || !store.realm->find<db::RMeetingMessage>(db::PrimaryKey(id)))
        co_return;
    // The id and the length are captured by value, so the write does not depend on the controller.
    // The row is looked up again inside the transaction because it may have been deleted since the
    // check above.
    auto writing = store.realmUtils.write([id, seconds](db::WriteTxn& txn) {
        auto row = txn.find<db::RMeetingMessage>(db::PrimaryKey(id));
        if (!row)
            return;
        row->durationSeconds = seconds;
        txn.addOrUpdate(*row);
    });
    const core::Status written = co_await writing;
    if (!written) {
        logger.error(QStringLiteral("Failed to update the duration of ") + id +
                     QStringLiteral(": ") + written.error().toString());
        co_return;
    }
    // The realm is tested again because it may have been closed while the write was awaited.
    if (!self || !store.realm)
        co_return;
    if (const auto row = store.realm->find<db::RMeetingMessage>(db::PrimaryKey(id)))
        message.set(models::JMeetingMessage::fromRealm(*row));
}

} // namespace mavunt::state
