#pragma once

#include "core/observable.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "models/meeting/meeting_message.h"
#include "state/audio_player/audio_repair.h"

#include "meeting.pb.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::api {
class MeetingGrpcInterface;
}
namespace mavunt::cloud {
class DocumentStore;
class FileStorage;
} // namespace mavunt::cloud
namespace mavunt::db {
class DbServices;
class LiveResultsBase;
} // namespace mavunt::db
namespace mavunt::l10n {
class Lt;
}
namespace mavunt::media {
class FileCache;
}
namespace mavunt::sync {
class MeetingMessageSyncService;
}

namespace mavunt::state {

class AudioPlayerController;

// The uploaded recording as its message document describes it.
struct RemoteRecording {
    qint64 fileSize = 0;        // bytes
    qint64 durationSeconds = 0; // whole seconds
};

// What the transcript work asks of the backend and the message layer.
struct TranscriptServices {
    // ChangeTranscriptionDownloadUrl; one of the two links is "". Succeeds when the backend took
    // it.
    std::function<QCoro::Task<core::Status>(QString downloadUrl, QString meetingId,
                                            QString messageId, QString processedDownloadUrl)>
        changeTranscriptionDownloadUrl;
    // RetryTranscript; succeeds when the backend accepted the request.
    std::function<QCoro::Task<core::Status>(QString meetingId, QString messageId)> retryTranscript;
    // The message document's "fileSize" and "durationSeconds" (0 when absent); none when there
    // is no document.
    std::function<QCoro::Task<core::Result<std::optional<RemoteRecording>>>(QString meetingId,
                                                                            QString messageId)>
        remoteRecording;
    // The message layer's upload road, run again with a local file the server lacks.
    ReuploadRoad reupload;
};

// The program's services: the meeting wrapper, the "meeting/<m>/message/<i>" documents and the
// upload road with its duplicate check skipped.
TranscriptServices transcriptServicesOf(api::MeetingGrpcInterface& meetings,
                                        cloud::DocumentStore& documents,
                                        sync::MeetingMessageSyncService& messages);

// Whether a retry should first upload the local recording again: only a local copy more than
// 10 % and 1 MB larger, or more than 10 % and 10 s longer, than the server's counts. A remote
// size or length under 1 is never compared in per cent.
bool shouldReuploadBeforeRetry(qint64 localBytes, qint64 localSeconds, qint64 remoteBytes,
                               qint64 remoteSeconds);

// The transcript of the player's message: where its file is (the processed pair before the plain
// one; "gs://" paths resolved through file storage; a link on another host than the storage's
// refreshed through the backend and written into the row), the file read from the file cache
// first, the message row followed for new locations, and the host's retry. Loads are numbered:
// only the newest one's result is applied, so a slow old load never replaces a newer transcript.
// Everything runs on the UI thread.
class AudioPlayerTranscript : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        // Holds the message model this follows and the transcript-loading flag.
        AudioPlayerController& player;
        media::FileCache& fileCache;
        cloud::FileStorage& storage;
        db::DbServices& db;
        TranscriptServices services;
        // The signed-in user's id; "" when nobody is signed in.
        std::function<QString()> signedInUserId;
        // The texts of its toasts.
        const l10n::Lt& texts;
    };

    using Utterances = std::shared_ptr<const QList<PUtterance>>;

    explicit AudioPlayerTranscript(Dependencies dependencies, QObject* parent = nullptr);
    ~AudioPlayerTranscript() override;

    // A new list object for every applied load (the transcript view tells transcripts apart by
    // the object).
    core::Observable<Utterances> utterances{std::make_shared<const QList<PUtterance>>()};
    core::Observable<QString> transcriptLanguage;
    core::Observable<bool> isRetryingTranscript{false};

    // Loads the transcript file. True when this load was still the newest when it ended (its
    // result applied); an older load's result is dropped. Never fails: a failure applies an
    // empty transcript.
    QCoro::Task<bool> loadTranscript();
    // The link to fetch, refreshed when needed; "" when the message names no transcript. Fails
    // on a location of another scheme or a storage path that cannot be resolved.
    QCoro::Task<core::Result<QString>> getValidTranscriptUrl();
    // False for a link on the storage's download host; true for any other and for text that is
    // no link.
    bool shouldRefreshTranscriptUrl(const QString& url) const;
    // A fresh link for the storage path, reported to the backend and written into the row (also
    // when the backend refuses it). Fails when it cannot be resolved: invalid-argument (not a
    // storage path), the storage's own, cancelled.
    QCoro::Task<core::Result<QString>> refreshTranscriptDownloadUrl(QString storagePath);

    // Follows the message row: a change of a transcript location reloads the transcript; any
    // other change is adopted by the player (the screen's views read those fields).
    void setupMessageListener();
    QCoro::Task<void> handleTranscriptUpdate(models::JMeetingMessage message);
    // The host's retry. True when a retry was submitted or a transcript now loads. A submitted
    // retry keeps isRetryingTranscript until the row's transcript locations change.
    QCoro::Task<bool> retryTranscriptLoading();

signals:
    void toastRequested(const QString& text, bool longToast);

private:
    // Uploads the local recording again when the server's copy is clearly shorter (its toasts
    // say so); the upload's failure, cancelled when this object went.
    QCoro::Task<core::Status> reuploadIfServerCopyIsShort(models::JMeetingMessage m);
    void onRowChanged();
    void apply(Utterances list, std::optional<QString> language);

    Dependencies m_deps;
    quint64 m_loads = 0;
    bool m_retryRunning = false;
    std::unique_ptr<db::LiveResultsBase> m_row;
    core::TaskScope m_tasks;
};

} // namespace mavunt::state
