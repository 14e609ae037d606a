#pragma once

#include "cloud/file_storage.h"
#include "core/result.h"
#include "core/timer_source.h"
#include "media/completion.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace mavunt::media {

// Where uploads report their progress: the message layer's per-message progress map.
class UploadProgressSink {
public:
    virtual ~UploadProgressSink() = default;
    // Sets the message's entry to percent. False when it could not be set; the upload then offers
    // the next step again.
    virtual bool setUploadProgress(const QString& messageId, int percent) = 0;
};

// The sink in place at this moment, or nullptr; asked at every step, because the service that
// holds the map may come and go while an upload runs.
using UploadProgressSinkLookup = std::function<UploadProgressSink*()>;

// One running upload to file storage, watched until it ends: progress steps of 10 % to the sink,
// a stall watchdog, and an overall limit. The owner awaits done(); destroying the upload before
// the end cancels the transfer and completes done() with "cancelled".
class StorageUpload : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kWatchdogInterval{10000};
    static constexpr qint64 kStallLimitMs = 120000;
    static constexpr qint64 kMinimumLimitMs = 180000;
    // The overall limit grows with the file: the time it takes at this rate, when that is longer
    // than the minimum.
    static constexpr qint64 kSlowestBytesPerSecond = 256000 / 8;

    // How the wait ended: "STREAM" (a progress event reported success) or "AWAIT" (the task's
    // completion did).
    struct Outcome {
        QString via;
        cloud::TaskSnapshot snapshot;
    };

    StorageUpload(std::shared_ptr<cloud::UploadTask> task, QString messageId,
                  UploadProgressSinkLookup sinks, std::shared_ptr<core::TimerSource> timers,
                  QObject* parent = nullptr);
    ~StorageUpload() override;

    static qint64 limitMsFor(qint64 bytes);
    // "Upload timed out after 3 minutes" for the minimum limit.
    static QString timeoutText(qint64 limitMs);

    std::shared_ptr<Completion<core::Result<Outcome>>> done() const { return m_done; }
    cloud::UploadTask* task() const { return m_task.get(); }
    int lastReportedPercent() const { return m_lastPercent; }

private:
    void onProgress(const cloud::TaskSnapshot& snapshot);
    void onWatchdogTick();
    void onLimit();
    void onTaskResult(core::Result<cloud::TaskSnapshot> result);
    void settle(core::Result<Outcome> result);
    static QCoro::Task<void> awaitTask(std::shared_ptr<cloud::UploadTask> task,
                                       QPointer<StorageUpload> self);

    std::shared_ptr<cloud::UploadTask> m_task;
    QString m_messageId;
    UploadProgressSinkLookup m_sinks;
    std::shared_ptr<core::TimerSource> m_timers;
    std::shared_ptr<Completion<core::Result<Outcome>>> m_done;
    qint64 m_startedMs = 0;
    qint64 m_lastProgressMs = 0;
    qint64 m_lastBytes = 0;
    int m_lastPercent = -1;
    // Set when the watchdog or the limit cancelled the transfer: the reason reported.
    std::optional<core::Error> m_cancelReason;
    std::unique_ptr<core::TimerSource::Handle> m_watchdog;
    std::unique_ptr<core::TimerSource::Handle> m_limit;
    QCoro::Task<void> m_awaiting;
};

// The content type of an upload, from the lower-cased text after the name's last ".".
QString contentTypeFor(const QString& fileName);
// "running", "paused", "success", "canceled", "error".
QString taskStateName(cloud::TaskState state);

} // namespace mavunt::media
