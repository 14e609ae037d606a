#pragma once

#include "core/result.h"
#include "core/task_scope.h"
#include "core/timer_source.h"
#include "models/meeting/meeting.h"
#include "state/live_transcription/live_panel_rules.h"
#include "state/live_transcription/sorted_chunks.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::cloud {
class DocumentStore;
class DocumentSnapshot;
class ListenerRegistration;
} // namespace mavunt::cloud
namespace mavunt::db {
class DbServices;
struct CollectionChange;
struct RLiveTranscriptionChunk;
template <class T> class LiveResults;
} // namespace mavunt::db

namespace mavunt::state::live {

// What a live feed uses; the references outlive it.
struct LiveChunkFeedDeps {
    // Reads and the live query on its database; chunk upserts through its write queue.
    db::DbServices* db = nullptr;
    // The cloud's chunk documents and the meeting document. None: the database alone.
    cloud::DocumentStore* documents = nullptr;
    // The change windows and the save's hold.
    std::shared_ptr<core::TimerSource> timers;
    // Wall-clock microseconds for the last hour's cut-off. Unset: core::Clock.
    std::function<qint64()> nowMicros;
    // Empty: the app's locale.
    QString deviceLanguage;
};

// The data side of the live transcription panel for a meeting, or one recording of it: copies
// the newest chunk documents and the last hour of them into the database, follows the
// database's chunks with a throttled merge, pages older chunks in, and follows (and, for the
// host, writes) the meeting document's language fields and live summary.
//
// Changes arrive at most every 500 ms while interim chunks exist and every 300 ms otherwise; a
// change inside a window is kept and shown when the window ends, so the last caption always
// reaches its final form.
class LiveChunkFeed : public QObject {
    Q_OBJECT
public:
    static constexpr int kInterimWindowMs = 500;
    static constexpr int kFinalWindowMs = 300;
    static constexpr int kListenLimit = 10;
    static constexpr int kPageSize = 50;
    static constexpr int kSaveHoldMs = 500;
    static constexpr int kAcceptAgainMs = 300;

    LiveChunkFeed(LiveChunkFeedDeps deps, models::JMeeting meeting, QString messageId,
                  QObject* parent = nullptr);
    ~LiveChunkFeed() override;

    // Starts the listeners, the live query and the last hour's load.
    void start();

    const models::JMeeting& meeting() const { return m_meeting; }
    const QString& messageId() const { return m_messageId; }
    const SortedChunks& chunks() const { return m_chunks; }
    bool isLoading() const { return m_isLoading; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    bool hasMoreData() const { return m_hasMoreData; }
    const QString& deviceLang() const { return m_deviceLang; }
    // The earliest createdAt the cloud listener or a load of older chunks has seen.
    std::optional<qint64> oldestLoadedMicros() const { return m_oldestLoadedMicros; }

    // Older chunks than the oldest seen, from the database (nothing while one load runs or once
    // a load found none).
    void loadMoreChunks();
    // The last hour of chunk documents, page by page, into the database; the number of pages
    // fetched, or the failure that ended it.
    QCoro::Task<core::Result<int>> loadRecentPages();
    // Puts the cloud's chunk documents into the database (one write); the chunks written. A
    // document older than the version of it already put there is left out: a page read before
    // a change may land after the listener brought the change.
    QCoro::Task<core::Result<int>> upsertDocuments(QList<cloud::DocumentSnapshot> documents);

    // ---- languages and live summary
    const QStringList& inputLanguages() const { return m_inputLanguages; }
    bool translationEnabled() const { return m_translationEnabled; }
    const std::optional<QString>& translationTarget() const { return m_translationTarget; }
    // The target translations are shown in, none while translation is off.
    std::optional<QString> translationCode() const {
        return m_translationEnabled ? m_translationTarget : std::nullopt;
    }
    const QStringList& summaryTexts() const { return m_summaryTexts; }
    bool acceptsRemoteLanguages() const { return m_acceptRemote; }

    // The host's choices: each applies at once and is saved (not awaited).
    void toggleInputLanguage(const QString& code, bool selected);
    void setTranslationEnabled(bool enabled);
    void setTranslationTarget(const QString& code);
    // Writes the four language fields; snapshots are ignored from its start until 800 ms after
    // it ends. A failure is logged.
    QCoro::Task<core::Status> saveLanguageSettings();

    core::TaskScope& tasks() { return m_tasks; }

signals:
    // The chunks changed: each chunk that came in or changed, as it is now.
    void chunksMerged(const QList<models::JLiveTranscriptionChunk>& changed);
    // Every chunk was replaced (the first fill).
    void chunksReset();
    void loadingChanged();
    void languagesChanged();
    void summaryChanged();

private:
    void setupListeners();
    void onSnapshotDocuments(const QList<cloud::DocumentSnapshot>& documents);
    void firstFill();
    void onLiveChange(const db::CollectionChange& change);
    void evaluateChange();
    void acceptPending();
    QCoro::Task<void> loadMoreTask();
    QCoro::Task<void> recentTask();
    void applyMeetingDocument(const cloud::DocumentSnapshot& snapshot);
    void applyAndSave();
    qint64 nowMicros() const;

    LiveChunkFeedDeps m_deps;
    models::JMeeting m_meeting;
    QString m_messageId;
    QString m_deviceLang;

    SortedChunks m_chunks;
    QHash<QString, models::JLiveTranscriptionChunk> m_pending;
    bool m_started = false;
    bool m_isLoading = true;
    bool m_isLoadingMore = false;
    bool m_hasMoreData = true;
    std::optional<qint64> m_oldestLoadedMicros;
    // The update time of each chunk document put into the database, by path.
    QHash<QString, qint64> m_documentVersions;
    std::optional<qint64> m_lastUpdateMs;
    std::unique_ptr<core::TimerSource::Handle> m_trailing;

    QStringList m_inputLanguages{QStringLiteral("en")};
    QStringList m_inputLanguageOrder;
    bool m_translationEnabled = false;
    std::optional<QString> m_translationTarget = QStringLiteral("en");
    QStringList m_summaryTexts;
    bool m_acceptRemote = true;
    std::unique_ptr<core::TimerSource::Handle> m_acceptAgain;

    std::unique_ptr<db::LiveResults<db::RLiveTranscriptionChunk>> m_live;
    std::unique_ptr<cloud::ListenerRegistration> m_chunkListener;
    std::unique_ptr<cloud::ListenerRegistration> m_meetingListener;
    core::TaskScope m_tasks;
};

} // namespace mavunt::state::live
