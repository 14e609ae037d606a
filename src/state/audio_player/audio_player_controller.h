#pragma once

#include "core/observable.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "models/meeting/meeting_message.h"
#include "state/audio_player/audio_repair.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace mavunt::media {
class AudioDownloader;
class FileCache;
class MediaPlayback;
} // namespace mavunt::media

namespace mavunt::state {

// The message layer's retry of a message that did not reach the server.
using MessageRetry =
    std::function<QCoro::Task<core::Result<sync::RetryOutcome>>(QString messageId)>;

// The audio player of one audio message, without its widgets: finds a playable source (the given
// file or link, the message's file, the meeting's audio folder, the file cache's copy of the
// download link, a download of its own, the link itself), falls back to other extensions and one
// conversion when loading fails, follows the player's signals, and corrects the stored duration.
// Everything runs on the UI thread; after dispose() nothing changes any more.
class AudioPlayerController : public QObject {
    Q_OBJECT
public:
    // The recording counts as still being made this long after it was created.
    static constexpr qint64 kGeneratingMicros = 5LL * 60 * 1000 * 1000;

    struct Texts {
        // "Failed to load audio: {error}" and "Playback error: {error}" by default.
        std::function<QString(const QString&)> failedToLoadAudio;
        std::function<QString(const QString&)> playbackError;
    };

    // Work of the screen around playback; each is optional.
    struct Hooks {
        // Loads the transcript; started, not awaited, by every initializePlayer run. True when
        // its result stands (a newer load that replaced it clears the loading flag itself).
        std::function<QCoro::Task<bool>()> loadTranscript;
        // Start-up steps of the screen before and after the player starts (the target
        // language, the meeting row, the message row's listener, the tabs).
        std::function<void()> beforePlayer;
        std::function<void()> afterPlayer;
        // Prepares the platform's audio session for playback.
        std::function<void()> configureAudioSession;
    };

    struct Dependencies {
        media::MediaPlayback& player;
        media::FileCache& fileCache;
        media::AudioDownloader& downloader;
        cloud::FileStorage& storage;
        db::DbServices& db;
        AudioRepair& repair;
        QString documentsDir;
        // Microseconds since the epoch. Unset: core::Clock.
        std::function<qint64()> nowMicros;
        Texts texts;
        Hooks hooks;
        // The resend.
        MessageRetry retryMessage;
    };

    struct Input {
        models::JMeetingMessage message;
        // A local file to play; a missing one loads nothing and the link is not tried.
        QString localFilePath;
        // A link to play when there is no local file.
        QString audioUrl;
    };

    AudioPlayerController(Dependencies dependencies, Input input, QObject* parent = nullptr);
    ~AudioPlayerController() override;

    core::Observable<models::JMeetingMessage> message;
    // Milliseconds, as the player reports them.
    core::Observable<qint64> duration{0};
    core::Observable<qint64> position{0};
    core::Observable<bool> isPlaying{false};
    core::Observable<bool> isLoading{true};
    core::Observable<bool> isTranscriptLoading{true};
    // The failure text of loading or playback; none while all is well.
    core::Observable<std::optional<QString>> errorMessage;
    // A resend is under way; further taps are ignored.
    core::Observable<bool> isResending{false};

    bool recoveryAttempted() const { return m_recoveryAttempted; }
    bool isDisposed() const { return m_disposed; }

    // The start-up: the hooks around the first initializePlayer run, which is not awaited.
    void start();
    // Loads a source and follows the player. Never fails; leaves isLoading false, with
    // errorMessage set on failure. Runs again after a resend; the conversion recovery is tried
    // at most once per controller.
    QCoro::Task<void> initializePlayer();
    // Stops following the player and disposes it.
    void dispose();

    // Takes a newer model of the message (its row changed). When the player found nothing to
    // play because the recording was still being made, and the message now names a file, a
    // link or a storage path, the player starts again.
    void adoptMessage(const models::JMeetingMessage& newer);
    // Whether the last start ended waiting for the recording instead of loading it.
    bool isWaitingForAudio() const { return m_waitingForAudio; }

    // Sends a message that did not reach the server again through the message layer and, once
    // it went, reloads the message row and starts the player again. Ignored (Busy) while a
    // resend runs. Failed: the backend refused it for good; Error: the resend itself failed
    // (the upload or the send, the message stays for a later retry), with what went wrong.
    enum class ResendOutcome { Busy, Sent, Failed, Error };
    struct Resend {
        ResendOutcome outcome;
        QString error;
    };
    QCoro::Task<Resend> resendMessage();

    // True while the recording is still converted and uploaded: no link yet, the PCM file there,
    // and fewer than 5 minutes since it was created.
    bool isAudioGenerating() const;
    // The local file to try: the message's file as it is named, else the first of
    // "<id>.ogg|m4a|mp3|mp4|wav" in the meeting's audio folder, else "<id>.ogg" there; none on
    // an error (an id that cannot name a file among them).
    std::optional<QString> getLocalAudioPath() const;
    // The first file of the recording here, in the order the player tries them.
    std::optional<QString> firstLocalFile() const;
    // A playable link: the download link, else the storage path with "gs://" resolved; an empty
    // text when the message has neither; an error for any other scheme or a failed resolution.
    QCoro::Task<core::Result<QString>> getValidAudioUrl();
    // Stores the length in the message row through the write queue and reloads the message.
    QCoro::Task<void> updateMessageDuration(qint64 seconds);

signals:
    // A short note for the user ("Audio recovered and updated successfully").
    void toastRequested(const QString& text);

private:
    enum class Outcome { Loaded, Waiting };
    QCoro::Task<core::Result<Outcome>> loadSources();
    // The cached copy of the link, else a download into the meeting's folder, loaded; the failed
    // step's error (cancelled once the player is gone).
    QCoro::Task<core::Status> loadCloudCopy(QString url);
    QCoro::Task<void> failurePath(QString error);
    // The download, another extension of it, then its repair; the failure of the download or
    // of the last file tried.
    QCoro::Task<core::Status> fallbackLoad();
    // The first file of the same name with another audio extension that loads.
    QCoro::Task<core::Status> loadAlternative(QString path);
    QCoro::Task<void> runTranscript();
    QCoro::Task<void> reuploadRecovered(QString path);
    QCoro::Task<core::Status> loadFile(QString path);

    enum class ListenerSet { Main, Fallback };
    void subscribe(ListenerSet set);
    void unsubscribe();
    void onDuration(qint64 ms, ListenerSet set);
    bool alive() const { return !m_disposed; }
    QString failedToLoad(const QString& error) const;
    qint64 nowMicros() const;

    Dependencies m_deps;
    Input m_input;
    bool m_recoveryAttempted = false;
    bool m_disposed = false;
    bool m_waitingForAudio = false;
    bool m_initializing = false;
    QList<QMetaObject::Connection> m_subscriptions;
    core::TaskScope m_tasks;
};

} // namespace mavunt::state
