#include "state/meeting_search.h"

#include "core/awaiting.h"
#include "core/error_code.h"
#include "db/engine/database.h"
#include "db/engine/object_store.h"
#include "db/queries/chunk_queries.h"
#include "db/realm_utils.h"

#include <QPointer>
#include <QStringMatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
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

namespace {

// Ends every folded field: no field can hold a match that runs into the next one unless the query
// itself holds it, and such a query is tested field by field.
constexpr char16_t kEnd = u'\0';
constexpr int kCheckEvery = 256;

// Writes `value` folded as QString::toCaseFolded folds it, one code point for one (so the length
// stays), and gives the place after it.
QChar* writeFolded(QChar* out, const QString& value) {
    const QChar* in = value.constData();
    const qsizetype size = value.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = in[i].unicode();
        if (c < 0x80) {
            *out++ = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && in[i + 1].isLowSurrogate()) {
            const char32_t folded =
                QChar::toCaseFolded(QChar::surrogateToUcs4(c, in[i + 1].unicode()));
            *out++ = QChar(QChar::highSurrogate(folded));
            *out++ = QChar(QChar::lowSurrogate(folded));
            ++i;
        } else {
            *out++ = QChar(char16_t(QChar::toCaseFolded(char32_t(c))));
        }
    }
    return out;
}

// Every field the search tests, in meetingMatches' order; empty ones never match and are left out.
template <class Each> void eachField(const models::JMeeting& meeting, Each&& each) {
    const auto field = [&each](const QString& value) {
        if (!value.isEmpty())
            each(value);
    };
    field(meeting.title());
    field(meeting.userSetTitle());
    for (const QString& tag : meeting.tags())
        field(tag);
    for (const QString& id : meeting.participantIds())
        field(id);
    for (const models::JProfile& profile : meeting.userProfiles()) {
        field(profile.name());
        field(profile.email());
        field(profile.companyName());
    }
    for (const models::JGuestProfile& guest : meeting.guestProfiles()) {
        field(guest.name());
        field(guest.email());
        field(guest.companyName());
    }
}

} // namespace

MeetingFields::MeetingFields(const QList<models::JMeeting>& meetings) : m_meetings(meetings) {
    qsizetype size = 0;
    for (const models::JMeeting& meeting : meetings)
        eachField(meeting, [&size](const QString& value) { size += value.size() + 1; });
    m_text.resize(size);
    m_ends.reserve(meetings.size());
    QChar* const start = m_text.data();
    QChar* out = start;
    for (const models::JMeeting& meeting : meetings) {
        eachField(meeting, [&out](const QString& value) {
            out = writeFolded(out, value);
            *out++ = QChar(kEnd);
        });
        m_ends.append(out - start);
    }
}

bool MeetingFields::isOf(const QList<models::JMeeting>& meetings) const {
    return m_meetings.size() == meetings.size() && m_meetings.constData() == meetings.constData();
}

std::optional<QList<int>> MeetingFields::matching(const QString& loweredQuery,
                                                  const std::function<bool()>& stop) const {
    QList<int> found;
    const QString needle = loweredQuery.toCaseFolded();
    if (needle.isEmpty() || needle.contains(QChar(kEnd))) {
        for (qsizetype i = 0; i < m_meetings.size(); ++i) {
            if (i % kCheckEvery == 0 && stop && stop())
                return std::nullopt;
            if (meetingMatches(m_meetings.at(i), loweredQuery))
                found.append(int(i));
        }
        return found;
    }
    const QStringMatcher matcher(needle);
    const QStringView text(m_text);
    for (qsizetype from = 0;;) {
        const qsizetype at = matcher.indexIn(text, from);
        if (at < 0)
            break;
        // The meeting whose part holds the match; the search goes on with the next one.
        const auto end = std::upper_bound(m_ends.cbegin(), m_ends.cend(), at);
        found.append(int(end - m_ends.cbegin()));
        from = *end;
        if (found.size() % kCheckEvery == 0 && stop && stop())
            return std::nullopt;
    }
    return found;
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
    const QList<int> places = *MeetingFields(meetings).matching(trimmed.toLower());
    for (const int at : places)
        found->insert(meetings.at(at).id());
    return found;
}

} // namespace mavunt::state::MeetingSearch

namespace mavunt::state {

namespace {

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
    // The last list's folded fields, made again when another list comes. A statement's thread
    // that waits for the fields' work may take it over, so two could meet here.
    std::mutex fieldsMutex;
    MeetingSearch::MeetingFields fields;

    bool isStale(quint64 search) const { return generation.load() != search; }
};

MeetingSearchWorker::MeetingSearchWorker(db::RealmUtils& rows, QObject* parent)
    : QObject(parent), m_rows(rows), m_reader(std::make_shared<Reader>()) {
    m_pool.setMaxThreadCount(1);
    m_fieldPool.setMaxThreadCount(1);
}

MeetingSearchWorker::~MeetingSearchWorker() {
    cancel();
    m_pool.waitForDone();
    m_fieldPool.waitForDone();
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
    // workers' tasks (the destructor waits for them).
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

    // The meetings' own fields on one thread; they are told as soon as they are known.
    using Ids = std::optional<QSet<QString>>;
    QFuture<Ids> byFields = QtConcurrent::run(
        &m_fieldPool, [reader, search, lowered = trimmed.toLower(), meetings, tell]() -> Ids {
            std::optional<QList<int>> places;
            {
                const std::lock_guard lock(reader->fieldsMutex);
                if (reader->isStale(search))
                    return std::nullopt;
                if (!reader->fields.isOf(meetings))
                    reader->fields = MeetingSearch::MeetingFields(meetings);
                places = reader->fields.matching(lowered, [&] { return reader->isStale(search); });
            }
            if (!places)
                return std::nullopt;
            QSet<QString> ids;
            ids.reserve(places->size());
            for (const int at : std::as_const(*places))
                ids.insert(meetings.at(at).id());
            if (!ids.isEmpty())
                tell(ids);
            return ids;
        });

    // Meanwhile one statement over every meeting's chunks, on the other; it joins the two.
    auto work = [reader, search, trimmed, byFields]() mutable -> core::Result<QSet<QString>> {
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
        const db::QueryDescription chunks = db::queries::chunksContaining(trimmed).description();
        db::Connection& connection = *reader->connection;
        auto stmt = connection.prepare(
            QStringLiteral(R"(SELECT DISTINCT "meetingId" FROM "RLiveTranscriptionChunk" WHERE )") +
            chunks.condition);
        if (!stmt || !stmt->bindAll(chunks.args))
            return finish(core::Error::make(core::errc::kSqlFailed, connection.errorText()));
        QSet<QString> ids;
        db::Statement::Step step;
        while ((step = stmt->step()) == db::Statement::Step::Row) {
            if (!stmt->isNull(0))
                ids.insert(stmt->text(0));
        }
        if (reader->isStale(search))
            return finish(superseded());
        if (step == db::Statement::Step::Error)
            return finish(core::Error::make(core::errc::kSqlFailed, connection.errorText()));
        byFields.waitForFinished();
        const Ids fields = byFields.result();
        if (!fields || reader->isStale(search))
            return finish(superseded());
        ids.unite(*fields);
        return finish(ids);
    };
    auto running = core::workerResult(QtConcurrent::run(&m_pool, std::move(work)), this);
    std::optional<core::Result<QSet<QString>>> result = co_await std::move(running);
    if (!result || reader->isStale(search))
        co_return superseded();
    co_return std::move(*result);
}

} // namespace mavunt::state
