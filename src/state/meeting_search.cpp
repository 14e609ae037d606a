#include "state/meeting_search.h"

#include "core/awaiting.h"
#include "core/error_code.h"
#include "db/engine/database.h"
#include "db/engine/object_store.h"
#include "db/queries/chunk_queries.h"
#include "db/realm_utils.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <mutex>

namespace mavunt::state::MeetingSearch {

namespace {

bool holds(const QString& value, const QString& lowered) {
    return !value.isEmpty() && value.contains(lowered, Qt::CaseInsensitive);
}

template <class Profile> bool profileMatches(const Profile& profile, const QString& lowered) {
    return holds(profile.name(), lowered) || holds(profile.email(), lowered) ||
           holds(profile.companyName(), lowered);
}

} // namespace

bool meetingMatches(const models::JMeeting& meeting, const QString& loweredQuery) {
    if (holds(meeting.title(), loweredQuery) || holds(meeting.userSetTitle(), loweredQuery))
        return true;
    for (const QString& tag : meeting.tags()) {
        if (holds(tag, loweredQuery))
            return true;
    }
    for (const QString& id : meeting.participantIds()) {
        if (holds(id, loweredQuery))
            return true;
    }
    for (const models::JProfile& profile : meeting.userProfiles()) {
        if (profileMatches(profile, loweredQuery))
            return true;
    }
    for (const models::JGuestProfile& guest : meeting.guestProfiles()) {
        if (profileMatches(guest, loweredQuery))
            return true;
    }
    return false;
}

core::Result<QSet<QString>> search(db::RealmUtils& rows, const QString& query,
                                   const QList<models::JMeeting>& meetings) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return QSet<QString>();
    db::Database* database = rows.realm();
    if (!database || !database->store())
        return core::Error::make(core::errc::kDatabaseClosed,
                                 QStringLiteral("no open database to search"));
    // Only the distinct meeting ids are read, so no matching meeting is left out however many
    // chunks another one has.
    core::Result<QSet<QString>> found = database->store()->selectDistinctTexts(
        db::RLiveTranscriptionChunk::descriptor(), QStringLiteral("meetingId"),
        db::queries::chunksContaining(trimmed).description());
    if (!found)
        return found.error();
    const QString lowered = trimmed.toLower();
    for (const models::JMeeting& meeting : meetings) {
        if (!found->contains(meeting.id()) && meetingMatches(meeting, lowered))
            found->insert(meeting.id());
    }
    return found;
}

} // namespace mavunt::state::MeetingSearch

namespace mavunt::state {

namespace {

constexpr int kCheckEvery = 256;

core::Error superseded() {
    return core::Error::make(core::errc::kCancelled, QStringLiteral("a newer search runs"));
}

} // namespace

struct MeetingSearchWorker::Reader {
    // The search whose results still count; each new one and each cancel() moves it on.
    std::atomic<quint64> generation{0};
    // Guards the connections' hand-over against an interrupt from the owner's thread.
    std::mutex mutex;
    // Used on the worker only; replaced there by `next` when the owner opened a new one.
    std::unique_ptr<db::Connection> connection;
    std::unique_ptr<db::Connection> next;
    // The database the connection reads (owner's thread only).
    QPointer<db::Database> source;

    bool isStale(quint64 search) const { return generation.load() != search; }
};

MeetingSearchWorker::MeetingSearchWorker(db::RealmUtils& rows, QObject* parent)
    : QObject(parent), m_rows(rows), m_reader(std::make_shared<Reader>()) {
    // One statement at a time on the one connection.
    m_pool.setMaxThreadCount(1);
}

MeetingSearchWorker::~MeetingSearchWorker() {
    cancel();
    m_pool.waitForDone();
}

void MeetingSearchWorker::cancel() {
    ++m_reader->generation;
    const std::lock_guard lock(m_reader->mutex);
    if (m_reader->connection)
        m_reader->connection->interrupt();
}

QCoro::Task<core::Result<QSet<QString>>>
MeetingSearchWorker::search(QString query, QList<models::JMeeting> meetings, Found found) {
    cancel();
    const quint64 search = m_reader->generation.load();
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        co_return QSet<QString>();
    db::Database* database = m_rows.realm();
    if (!database || !database->store())
        co_return core::Error::make(core::errc::kDatabaseClosed,
                                    QStringLiteral("no open database to search"));
    if (m_reader->source != database) {
        // A database opened anew (another file, or the same one recreated) gets its own reader.
        core::Result<std::unique_ptr<db::Connection>> opened = database->openReader();
        if (!opened)
            co_return opened.error();
        const std::lock_guard lock(m_reader->mutex);
        m_reader->next = std::move(*opened);
        m_reader->source = database;
    }

    std::shared_ptr<Reader> reader = m_reader;
    // Read on the owner's thread: the worker keeps what it was given, and `this` outlives the
    // worker's tasks (the destructor waits for them).
    const auto tell = [this, reader, search, found](QSet<QString> ids) {
        if (!found)
            return;
        QMetaObject::invokeMethod(
            this,
            [reader, search, found, ids = std::move(ids)] {
                if (!reader->isStale(search))
                    found(ids);
            },
            Qt::QueuedConnection);
    };
    auto work = [reader, search, trimmed, meetings = std::move(meetings),
                 tell]() -> core::Result<QSet<QString>> {
        const auto finish = [](core::Result<QSet<QString>> result) {
            db::Connection::releaseThreadState();
            return result;
        };
        if (reader->isStale(search))
            return finish(superseded());
        {
            const std::lock_guard lock(reader->mutex);
            if (reader->next)
                reader->connection = std::move(reader->next);
        }
        // The meetings' own fields first: they show at once.
        const QString lowered = trimmed.toLower();
        QSet<QString> byFields;
        for (qsizetype i = 0; i < meetings.size(); ++i) {
            if (i % kCheckEvery == 0 && reader->isStale(search))
                return finish(superseded());
            if (MeetingSearch::meetingMatches(meetings.at(i), lowered))
                byFields.insert(meetings.at(i).id());
        }
        if (!byFields.isEmpty())
            tell(byFields);
        if (reader->isStale(search))
            return finish(superseded());

        // Then one statement over every meeting's chunks.
        const db::QueryDescription chunks = db::queries::chunksContaining(trimmed).description();
        db::Connection& connection = *reader->connection;
        auto stmt = connection.prepare(
            QStringLiteral(R"(SELECT DISTINCT "meetingId" FROM "RLiveTranscriptionChunk" WHERE )") +
            chunks.condition);
        if (!stmt || !stmt->bindAll(chunks.args))
            return finish(core::Error::make(core::errc::kSqlFailed, connection.errorText()));
        QSet<QString> ids = byFields;
        db::Statement::Step step;
        while ((step = stmt->step()) == db::Statement::Step::Row) {
            if (!stmt->isNull(0))
                ids.insert(stmt->text(0));
        }
        if (reader->isStale(search))
            return finish(superseded());
        if (step == db::Statement::Step::Error)
            return finish(core::Error::make(core::errc::kSqlFailed, connection.errorText()));
        return finish(ids);
    };
    auto running = core::workerResult(QtConcurrent::run(&m_pool, std::move(work)), this);
    std::optional<core::Result<QSet<QString>>> result = co_await std::move(running);
    if (!result || reader->isStale(search))
        co_return superseded();
    co_return std::move(*result);
}

} // namespace mavunt::state
