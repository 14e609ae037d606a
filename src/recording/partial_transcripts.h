#pragma once

#include "core/awaiting.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "core/timer_source.h"

#include "meeting.pb.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace mavunt::cloud {
class FileStorage;
}

namespace mavunt::media {
class ProcessFFmpegRunner;
}

namespace mavunt::recording {

// Partial transcripts of a running recording: every segment a checkpoint cuts is copied,
// converted to Ogg, uploaded as the temporary object
// "prod/meeting/<meeting id>/<message id>_temp_seg<N>.ogg" and handed to the AI server by its
// download URL with the segment's start in the recording. Jobs run one at a time in the order
// the segments were cut; a failing job ends only itself. The AI server's answer is only logged:
// the backend stores the transcript.
class PartialTranscripts : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kConversionLimit{30000};
    static constexpr std::chrono::milliseconds kUploadLimit{60000};

    using RequestTranscript = std::function<QCoro::Task<core::Result<PMeetingMessage>>(
        QString audioDownloadUrl, QString meetingId, QString messageId, qint64 startTimeMs)>;

    struct Dependencies {
        // The bucket the temporary objects go to; nullptr switches partial transcripts off.
        std::function<cloud::FileStorage*()> storage;
        // The AI server's PartialTranscript call.
        RequestTranscript requestTranscript;
        // A fresh runner per conversion, so that a conversion past its limit can be killed.
        // Unset: FFmpeg from the PATH.
        std::function<std::shared_ptr<media::ProcessFFmpegRunner>()> ffmpeg;
        // The clock of the limits. Unset: the recording's.
        std::shared_ptr<core::TimerSource> timers;
    };

    struct Job {
        QString meetingId;
        QString messageId;
        int segmentIndex = 0;
        QString segmentPath;
        // The audio before this segment, in milliseconds.
        qint64 startTimeMs = 0;
    };

    PartialTranscripts(Dependencies dependencies, std::shared_ptr<core::TimerSource> timers,
                       QString documentsDir, QObject* parent = nullptr);
    ~PartialTranscripts() override;

    bool isEnabled() const;
    // Queues the job; the runner starts when it is idle.
    void queue(Job job);
    // Drops the jobs that have not started; a running one finishes. The number dropped.
    int clearPending();
    // Deletes the message's temporary objects in the meeting's storage folder, and nothing else,
    // once the message's running job has uploaded its segment and the AI server has answered its
    // requests: an object uploaded or read after the listing would stay in storage for good, and
    // one deleted under the backend would lose that segment's transcript. Never fails (problems
    // are logged). The number deleted.
    QCoro::Task<int> cleanupTempSegments(QString meetingId, QString messageId);

    bool isProcessing() const { return m_processing; }
    int pendingCount() const { return int(m_jobs.size()); }
    // The AI requests sent and not yet answered.
    bool requestsIdle() const { return m_requests.isIdle(); }

    static QString tempObjectPath(const QString& meetingId, const QString& messageId, int index);

signals:
    void jobStarted(int segmentIndex);
    // After the job's local work and upload (the AI request may still run).
    void jobFinished(int segmentIndex);

private:
    static QCoro::Task<void> runQueue(QPointer<PartialTranscripts> self);
    QCoro::Task<void> processSegment(Job job);
    // The segment's copy "<base>.pcm" converted to "<base>.ogg" within the limit; a failure
    // (logged) when it was not: deadline-exceeded, conversion-failed, cancelled.
    QCoro::Task<core::Status> convertCopy(QString base, QString n);
    // The download URL of the uploaded segment; a failure (logged) when there is none:
    // uninitialized (no storage), deadline-exceeded, or the storage's own.
    QCoro::Task<core::Result<QString>> uploadTempSegment(QString oggPath, Job job);
    static QCoro::Task<void> request(QPointer<PartialTranscripts> self, RequestTranscript call,
                                     Job job, QString url);
    // The message's work under way (its running job, its unanswered AI requests) goes up and down.
    void hold(const QString& messageId);
    void release(const QString& messageId);
    void fail(const QString& message);

    Dependencies m_deps;
    std::shared_ptr<core::TimerSource> m_timers;
    QString m_documentsDir;
    std::deque<Job> m_jobs;
    bool m_processing = false;
    std::optional<QCoro::Task<void>> m_runner;
    core::TaskScope m_requests;
    std::map<QString, int> m_underWay;
    // Set (and replaced) whenever a message's work ends; the clean-up waits on it.
    std::shared_ptr<core::Completion<bool>> m_workEnded;
};

} // namespace mavunt::recording
