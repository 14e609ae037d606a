/*
 * Keeps one meeting's transcription chunks in step between the cloud, the database and the list a
 * panel reads. Cloud documents never go straight to the list: upsertDocuments writes them to the
 * database, the live query reports the rows, onLiveChange gathers them in m_pending, and
 * evaluateChange picks the moment for acceptPending to merge and announce them. Older chunks skip
 * that wait, as loadMoreTask reads them from the database itself. Language choices take another
 * path: they apply here first and are then saved, while m_acceptRemote holds back the meeting
 * document's snapshots.
 */
#include "state/live_transcription/live_chunk_feed.h"

#include "cloud/document_store.h"
#include "core/clock.h"
#include "core/logger.h"
#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/queries/chunk_queries.h"
#include "db/schema/meeting_objects.h"

#include <QPointer>

namespace mavunt::state::live {

namespace {

constexpr QLatin1StringView kTag{"[LiveTranscription] "};
constexpr qint64 kHourMicros = 3600LL * 1000 * 1000;

QString logLine(const QString& text) {
    return kTag + text;
}

} // namespace

LiveChunkFeed::LiveChunkFeed(LiveChunkFeedDeps deps, models::JMeeting meeting, QString messageId,
                             QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_meeting(std::move(meeting)),
      m_messageId(std::move(messageId)) {
    if (!m_deps.timers)
        m_deps.timers = core::TimerSource::system();
    m_deviceLang = m_deps.deviceLanguage.isEmpty() ? deviceLanguage() : m_deps.deviceLanguage;
}

LiveChunkFeed::~LiveChunkFeed() {
    // Listeners first: nothing may call back into a feed that is going.
    m_meetingListener.reset();
    m_chunkListener.reset();
    m_live.reset();
}

qint64 LiveChunkFeed::nowMicros() const {
    return m_deps.nowMicros ? m_deps.nowMicros() : core::Clock::system().nowMicros();
}

void LiveChunkFeed::start() {
    // A second call would register every listener twice.
    if (m_started)
        return;
    m_started = true;
    if (!m_meeting.languages().isEmpty())
        m_inputLanguages = m_meeting.languages();
    else
        m_inputLanguages = {m_deviceLang};
    // The order the stored languages were chosen in is not known, so their list order stands in
    // for it: the first counts as the oldest and is dropped first on a fourth choice.
    m_inputLanguageOrder = m_inputLanguages;
    // Must come before recentTask: with no cloud store that task has nothing to wait for, and if
    // it found m_live still unset it would end the loading state, after which firstFill returns
    // without filling the list.
    setupListeners();
    m_tasks.start(recentTask());
    if (m_deps.documents) {
        QPointer<LiveChunkFeed> self(this);
        auto registration = m_deps.documents->doc(QStringLiteral("meeting/") + m_meeting.id())
                                .addSnapshotListener(
                                    this, [self](const core::Result<cloud::DocumentSnapshot>& got) {
                                        if (self && got)
                                            self->applyMeetingDocument(*got);
                                    });
        m_meetingListener = std::make_unique<cloud::ListenerRegistration>(std::move(registration));
    }
}

void LiveChunkFeed::setupListeners() {
    if (m_deps.documents) {
        cloud::Query query = m_deps.documents->collection(
            QStringLiteral("meeting/%1/live_transcription_chunk").arg(m_meeting.id()));
        if (!m_messageId.isEmpty())
            query = query.whereEqualTo(QStringLiteral("meetingMessageId"), m_messageId);
        query = query.orderBy(QStringLiteral("createdAt"), true).limit(kListenLimit);
        QPointer<LiveChunkFeed> self(this);
        auto registration =
            query.addSnapshotListener(this, [self](const core::Result<cloud::QuerySnapshot>& got) {
                if (!self)
                    return;
                if (!got) {
                    core::logger.warning(logLine(QStringLiteral("Chunk listener ended")),
                                         got.error().toString());
                    return;
                }
                self->onSnapshotDocuments(got->docs());
            });
        m_chunkListener = std::make_unique<cloud::ListenerRegistration>(std::move(registration));
    }

    // Without a database m_live stays null, firstFill never runs, and recentTask ends the loading
    // state in its place.
    db::Database* realm = m_deps.db ? m_deps.db->realm.get() : nullptr;
    if (!realm)
        return;
    const auto query = m_messageId.isEmpty()
                           ? db::queries::chunksOfMeeting(m_meeting.id())
                           : db::queries::chunksOfRecording(m_meeting.id(), m_messageId);
    m_live = realm->live(query);
    connect(m_live.get(), &db::LiveResultsBase::changed, this, &LiveChunkFeed::onLiveChange);
    // The first fill comes on the next turn, after whoever started the feed has connected.
    QMetaObject::invokeMethod(this, &LiveChunkFeed::firstFill, Qt::QueuedConnection);
}

// Besides storing the documents this moves m_oldestLoadedMicros back, the point loadMoreTask reads
// before: createdAt values of 30, 20 and 10 leave it at 10, and a later snapshot with 40 does not
// raise it.
void LiveChunkFeed::onSnapshotDocuments(const QList<cloud::DocumentSnapshot>& documents) {
    m_tasks.start(upsertDocuments(documents));
    for (const cloud::DocumentSnapshot& document : documents) {
        const auto created = document.get(QStringLiteral("createdAt")).toTimestamp();
        if (!created)
            continue;
        if (!m_oldestLoadedMicros || *m_oldestLoadedMicros > created->micros())
            m_oldestLoadedMicros = created->micros();
    }
}

// The documents are taken by value so that the coroutine owns them while it is suspended. Version
// checks and conversion come before the only co_await, so no member is used after the wait and no
// QPointer is needed.
QCoro::Task<core::Result<int>>
LiveChunkFeed::upsertDocuments(QList<cloud::DocumentSnapshot> documents) {
    std::vector<db::RLiveTranscriptionChunk> rows;
    rows.reserve(size_t(documents.size()));
    for (const cloud::DocumentSnapshot& document : documents) {
        // Without an update time (none known) the document is put as it comes.
        const qint64 version = document.updateTime().micros();
        if (version > 0) {
            const auto seen = m_documentVersions.constFind(document.path());
            // An equal version passes, as the check is strict: with 200 on record a copy at 150 is
            // skipped, while 200 or 250 goes on and becomes the recorded version.
            if (seen != m_documentVersions.constEnd() && *seen > version)
                continue;
            m_documentVersions.insert(document.path(), version);
        }
        auto chunk = models::JLiveTranscriptionChunk::fromFirestore(document.data());
        if (!chunk) {
            core::logger.warning(logLine(QStringLiteral("Chunk document not read")),
                                 chunk.error().toString());
            continue;
        }
        // A document without its "id" field keeps its own name, so such chunks never share one
        // row; one without its meeting belongs to the meeting whose collection holds it.
        const QString meetingId = m_meeting.id();
        rows.push_back(chunk
                           ->copyWith([&](auto& f) {
                               if (f.id.isEmpty())
                                   f.id = document.id();
                               if (f.meetingId.isEmpty())
                                   f.meetingId = meetingId;
                           })
                           .toRealm());
    }
    if (rows.empty() || !m_deps.db)
        co_return 0;
    const int count = int(rows.size());
    const db::RealmUtils::Body body = [rows = std::move(rows)](db::WriteTxn& txn) {
        for (const auto& row : rows) {
            // A caption final here stays final: the cloud copy of a stopped recording's last
            // line may still be its interim (its stream cut before the final), and the host's own
            // row was closed at the stop. A final copy replaces a final row.
            if (!row.isFinal) {
                const auto here = txn.find<db::RLiveTranscriptionChunk>(db::PrimaryKey(row.id));
                if (here && here->isFinal)
                    continue;
            }
            txn.addOrUpdate(row);
        }
    };
    auto writing = m_deps.db->realmUtils.write(body);
    const core::Status written = co_await writing;
    if (!written)
        co_return written.error();
    co_return count;
}

// Takes the whole query result as the first list. It is reached from the queued call in
// setupListeners or from a change that arrives sooner; in the second case the queued call finds
// m_isLoading false and returns.
void LiveChunkFeed::firstFill() {
    if (!m_live || !m_isLoading)
        return;
    QList<models::JLiveTranscriptionChunk> all;
    all.reserve(m_live->size());
    for (const auto& row : m_live->rows())
        all.append(models::JLiveTranscriptionChunk::fromRealm(row));
    m_chunks.reset(std::move(all));
    m_pending.clear();
    m_isLoading = false;
    emit chunksReset();
    emit loadingChanged();
}

void LiveChunkFeed::onLiveChange(const db::CollectionChange& change) {
    // A change before the first fill takes the whole list, not only what changed.
    if (m_isLoading) {
        firstFill();
        return;
    }
    // Insertions and modifications are treated alike: the row is read at its index in the current
    // results and stored under its id. Several changes of one chunk inside a window thus leave one
    // entry, the latest.
    for (const QList<int>* indices : {&change.insertions, &change.modifications}) {
        for (int index : *indices) {
            auto chunk = models::JLiveTranscriptionChunk::fromRealm(m_live->at(index));
            m_pending.insert(chunk.id(), std::move(chunk));
        }
    }
    evaluateChange();
}

// Throttles the merges. The window counts from the last merge, and a change that comes too early
// sets a single timer for the rest of it: last merge at 1000, now 1120 and no interim chunk gives
// a wait of 1000 + 300 - 1120 = 180 ms, with an interim chunk 380 ms.
void LiveChunkFeed::evaluateChange() {
    if (!m_live)
        return;
    bool interim = false;
    for (const auto& row : m_live->rows()) {
        if (!row.isFinal) {
            interim = true;
            break;
        }
    }
    const int window = interim ? kInterimWindowMs : kFinalWindowMs;
    const qint64 now = m_deps.timers->nowMs();
    // The comparison is strict, so a timer that fires exactly at the window's end passes.
    if (m_lastUpdateMs && now - *m_lastUpdateMs < window) {
        // Kept, not dropped: the window's end shows it.
        if (!m_trailing && (!m_pending.isEmpty() || m_isLoading)) {
            const qint64 wait = *m_lastUpdateMs + window - now;
            m_trailing = m_deps.timers->after(std::chrono::milliseconds(wait), [this] {
                // Moving the handle out keeps it alive until this callback returns and leaves
                // m_trailing empty, so evaluateChange can set a new timer. That happens when an
                // interim chunk has appeared since: 300 ms after the last merge is still inside
                // the 500 ms window, and 200 ms more are waited.
                auto self = std::move(m_trailing);
                evaluateChange();
            });
        }
        return;
    }
    // A change counts when any chunk came in or changed (text, finality or anything else), or
    // when the first list is still awaited.
    if (m_pending.isEmpty() && !(m_isLoading && m_live->isEmpty()))
        return;
    m_lastUpdateMs = now;
    acceptPending();
}

void LiveChunkFeed::acceptPending() {
    QList<models::JLiveTranscriptionChunk> changed;
    changed.reserve(m_pending.size());
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        changed.append(it.value());
    m_pending.clear();
    // A QHash iterates in no fixed order, so the chunks are sorted by creation time before they
    // are merged and handed to listeners.
    std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) {
        return a.createdAt().micros() < b.createdAt().micros();
    });
    for (const auto& chunk : changed)
        m_chunks.upsert(chunk);
    const bool wasLoading = std::exchange(m_isLoading, false);
    if (!changed.isEmpty())
        emit chunksMerged(changed);
    if (wasLoading)
        emit loadingChanged();
}

void LiveChunkFeed::loadMoreChunks() {
    if (m_isLoadingMore || !m_hasMoreData)
        return;
    m_isLoadingMore = true;
    emit loadingChanged();
    m_tasks.start(loadMoreTask());
}

QCoro::Task<void> LiveChunkFeed::loadMoreTask() {
    db::Database* realm = m_deps.db ? m_deps.db->realm.get() : nullptr;
    // When no cloud snapshot has set the mark, reading starts from the first chunk in the list, or
    // from now when the list is empty.
    if (!m_oldestLoadedMicros)
        m_oldestLoadedMicros =
            m_chunks.isEmpty() ? nowMicros() : m_chunks.at(0).createdAt().micros();
    if (!realm) {
        core::logger.error(logLine(QStringLiteral("Error loading more chunks: ")),
                           QStringLiteral("no database"));
    } else {
        const core::Instant before = core::Instant::fromMicros(*m_oldestLoadedMicros);
        // The recording's chunks are found by its message id (not by the meeting's).
        const auto query =
            m_messageId.isEmpty()
                ? db::queries::chunksOfMeetingBefore(m_meeting.id(), before)
                : db::queries::chunksOfRecordingBefore(m_meeting.id(), m_messageId, before);
        const auto rows = realm->objects(query);
        if (!rows.empty()) {
            core::logger.debug(
                logLine(QStringLiteral("Loaded %1 older chunks").arg(qsizetype(rows.size()))));
            QList<models::JLiveTranscriptionChunk> loaded;
            for (const auto& row : rows) {
                loaded.append(models::JLiveTranscriptionChunk::fromRealm(row));
                // Moves the mark back to the oldest row read, so the next call asks for chunks
                // before these and not for the same ones again.
                m_oldestLoadedMicros = std::min(*m_oldestLoadedMicros, row.createdAt.micros());
            }
            QList<models::JLiveTranscriptionChunk> changed;
            for (const auto& chunk : loaded) {
                const int at = m_chunks.indexOf(chunk.id());
                // Chunks already held with equal content are left out, so chunksMerged reports
                // real changes only and is not emitted when there are none.
                if (at < 0 || !(m_chunks.at(at) == chunk)) {
                    m_chunks.upsert(chunk);
                    changed.append(chunk);
                }
            }
            if (!changed.isEmpty())
                emit chunksMerged(changed);
        } else {
            core::logger.debug(logLine(QStringLiteral("No older chunks")));
            m_hasMoreData = false;
        }
    }
    m_isLoadingMore = false;
    emit loadingChanged();
    co_return;
}

QCoro::Task<void> LiveChunkFeed::recentTask() {
    QPointer<LiveChunkFeed> self(this);
    auto loading = loadRecentPages();
    const auto pages = co_await loading;
    if (!self)
        co_return;
    if (!pages)
        core::logger.error(logLine(QStringLiteral("Error loading recent chunks")),
                           pages.error().toString());
    // With a live query firstFill ends the loading state. Without one nothing else would, whether
    // or not the pages came.
    if (m_isLoading && !m_live) {
        m_isLoading = false;
        emit loadingChanged();
    }
}

// Pages through the last hour, newest first. With 120 documents the pages hold 50, 50 and 20 and
// the short one ends the loop; with 100 a third, empty page is fetched and counted, so both return
// 3.
QCoro::Task<core::Result<int>> LiveChunkFeed::loadRecentPages() {
    if (!m_deps.documents)
        co_return 0;
    QPointer<LiveChunkFeed> self(this);
    const core::Instant cutoff = core::Instant::fromMicros(nowMicros() - kHourMicros);
    cloud::Query query =
        m_deps.documents
            ->collection(QStringLiteral("meeting/%1/live_transcription_chunk").arg(m_meeting.id()))
            .where(QStringLiteral("createdAt"), cloud::FilterOp::GreaterThan, cutoff);
    if (!m_messageId.isEmpty())
        query = query.whereEqualTo(QStringLiteral("meetingMessageId"), m_messageId);
    query = query.orderBy(QStringLiteral("createdAt"), true).limit(kPageSize);
    int pages = 0;
    std::optional<cloud::DocumentSnapshot> cursor;
    for (;;) {
        const cloud::Query page = cursor ? query.startAfterDocument(*cursor) : query;
        auto fetching = page.get(cloud::Source::Server);
        const auto got = co_await fetching;
        if (!self)
            co_return pages;
        if (!got)
            co_return got.error();
        ++pages;
        if (got->isEmpty())
            break;
        // Not awaited: the next page is fetched while this one is written. Should a page land
        // after a newer listener copy, the version check in upsertDocuments drops its stale
        // documents.
        m_tasks.start(upsertDocuments(got->docs()));
        cursor = got->docs().last();
        if (got->size() < kPageSize)
            break;
    }
    co_return pages;
}

void LiveChunkFeed::applyMeetingDocument(const cloud::DocumentSnapshot& snapshot) {
    if (!snapshot.exists() || !m_acceptRemote)
        return;
    const MeetingLanguages applied = readMeetingLanguages(snapshot.data(), m_deviceLang);
    m_inputLanguages = applied.inputLanguages;
    m_inputLanguageOrder = m_inputLanguages;
    m_translationEnabled = applied.translationEnabled;
    m_translationTarget = applied.translationTarget;
    emit languagesChanged();
    if (m_summaryTexts != applied.summaryTexts) {
        m_summaryTexts = applied.summaryTexts;
        emit summaryChanged();
    }
}

void LiveChunkFeed::toggleInputLanguage(const QString& code, bool selected) {
    // The qualified name is needed: inside the class the bare one finds this method, not the free
    // function that works out the new set.
    const InputLanguages next =
        state::live::toggleInputLanguage({m_inputLanguages, m_inputLanguageOrder}, code, selected);
    m_inputLanguages = next.languages;
    m_inputLanguageOrder = next.order;
    applyAndSave();
}

void LiveChunkFeed::setTranslationEnabled(bool enabled) {
    m_translationEnabled = enabled;
    // The target is unset after a document with translation off was applied, since
    // readMeetingLanguages then leaves it empty. A target still held is kept.
    if (enabled && !m_translationTarget)
        m_translationTarget = targetWhenEnabled(m_inputLanguages, m_deviceLang);
    applyAndSave();
}

void LiveChunkFeed::setTranslationTarget(const QString& code) {
    m_translationTarget = code;
    applyAndSave();
}

void LiveChunkFeed::applyAndSave() {
    emit languagesChanged();
    m_tasks.start(saveLanguageSettings());
}

QCoro::Task<core::Status> LiveChunkFeed::saveLanguageSettings() {
    m_acceptRemote = false;
    // A timer left by an earlier save is dropped, or it would let snapshots in again during this
    // one.
    m_acceptAgain.reset();
    QPointer<LiveChunkFeed> self(this);
    // Stays the result when there is no store, so that case is logged as a failure too.
    core::Status saved = core::Error::make(core::errc::kUnavailable, QStringLiteral("no store"));
    if (m_deps.documents) {
        const cloud::DocumentReference meetingDoc =
            m_deps.documents->doc(QStringLiteral("meeting/") + m_meeting.id());
        // The fields are built from the members now, before the wait, so a choice made during the
        // write is not part of it and starts its own save.
        auto updating = meetingDoc.update(
            meetingLanguageFields(m_inputLanguages, m_translationEnabled, m_translationTarget));
        saved = co_await updating;
    }
    if (!self)
        co_return saved;
    if (!saved)
        core::logger.error(logLine(QStringLiteral("Failed to save meeting language settings: ")),
                           saved.error().toString());
    // The store's own echo of the write comes meanwhile and is not applied over the choice.
    m_acceptAgain = m_deps.timers->after(std::chrono::milliseconds(kSaveHoldMs + kAcceptAgainMs),
                                         [this] { m_acceptRemote = true; });
    co_return saved;
}

} // namespace mavunt::state::live
