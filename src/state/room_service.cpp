/*
 * Gives a meeting room its stored messages, transcript context, recording paths and housekeeping,
 * turning rows into message values on the way out. Reads go straight to the database and give
 * nothing when it is absent, while writes are closures awaited through one shared write call. A
 * tab's list keeps one filter flag for each live row and derives the shown positions from the
 * flags. A change set is replayed on those flags, which yields steps in the tab's own numbering,
 * and the positions are rebuilt before listeners hear of it.
 */
#include "state/room_service.h"

#include "core/logger.h"
#include "core/private_files.h"
#include "core/sentry_utils.h"
#include "db/crypto_utils.h"
#include "db/engine/database.h"
#include "db/engine/live_results.h"
#include "db/queries/chunk_queries.h"
#include "db/queries/meeting_message_queries.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "media/audio_paths.h"
#include "models/meeting/live_transcription_chunk.h"
#include "state/room_housekeeping.h"
#include "sync/meeting_message_sync_service.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>

namespace mavunt::state {

namespace {

using core::logger;

// The tab filter on a stored row, by the stored names: a value this program does not know (which
// the conversion would read as shared) is in neither list.
bool rowPassesTabFilter(const db::RMeetingMessage& row, bool privateTab, const QString& userId) {
    if (privateTab)
        return row.visibilityType == QLatin1String("EVT_PRIVATE") && row.senderId == userId;
    return row.visibilityType == QLatin1String("EVT_SHARED");
}

RoomMessageItem itemOf(const db::RMeetingMessage& row) {
    return {models::JMeetingMessage::fromRealm(row)};
}

// The messages of one tab over the meeting's live rows. Each change set of the rows becomes the
// steps of the tab's items, converting only the rows it names; the rows around a list's position
// are converted when the list asks for them.
class LiveMessageListSource final : public MessageListSource {
public:
    // Takes ownership of the live rows, which may be none, and fills the flags at once so that the
    // list can be read before the first change.
    LiveMessageListSource(std::unique_ptr<db::LiveResults<db::RMeetingMessage>> live,
                          bool privateTab, QString userId)
        : m_live(std::move(live)), m_privateTab(privateTab), m_userId(std::move(userId)) {
        if (m_live) {
            connect(m_live.get(), &db::LiveResultsBase::changed, this,
                    &LiveMessageListSource::apply);
        }
        refilter();
    }

    int count() const override { return int(m_kept.size()); }

    QList<RoomMessageItem> slice(int first, int count) const override {
        QList<RoomMessageItem> out;
        const int begin = std::max(0, first);
        const int end = std::min(int(m_kept.size()), first + count);
        // A window past the end leaves end below begin: slice(20, 5) over 12 kept rows gives 12
        // and 20, so the reserved size is held at zero.
        out.reserve(std::max(0, end - begin));
        for (int i = begin; i < end; ++i)
            out.append(itemOf(m_live->at(m_kept[size_t(i)])));
        return out;
    }

    // Walks the kept rows in list order, so the answer is a place in the tab and not a row number.
    int indexOf(const QString& messageId) const override {
        for (size_t i = 0; i < m_kept.size(); ++i) {
            if (m_live->at(m_kept[i]).id == messageId)
                return int(i);
        }
        return -1;
    }

    void setUserId(const QString& userId) override {
        m_userId = userId;
        refilter();
    }

private:
    // Flags every row afresh. Without live rows there are no flags, so the kept list is empty and
    // slice and indexOf never reach the null m_live.
    void refilter() {
        m_passes.clear();
        if (m_live) {
            m_passes.reserve(size_t(m_live->size()));
            for (const db::RMeetingMessage& row : m_live->rows())
                m_passes.push_back(rowPassesTabFilter(row, m_privateTab, m_userId));
        }
        rebuildKept();
    }

    // Flags 1, 0, 1, 1 give the rows 0, 2, 3, so item 1 of the tab is row 2.
    void rebuildKept() {
        m_kept.clear();
        for (size_t i = 0; i < m_passes.size(); ++i) {
            if (m_passes[i])
                m_kept.push_back(int(i));
        }
    }

    // Turns a row position into a place in the tab. The row itself is not counted, so the same
    // number serves to remove, change or insert it: with flags 1, 0, 1, 1, row 3 is item 2. The
    // index may equal the number of flags, as for a row added at the end.
    int itemsBefore(int sourceIndex) const {
        return int(std::count(m_passes.begin(), m_passes.begin() + sourceIndex, true));
    }

    // Replays the change set on m_passes. Deletions count in the rows as they were, while
    // insertions and modifications are looked up in m_live, which already holds the new rows. The
    // flags must therefore lose and gain their rows before the modifications, or those indexes
    // would meet the wrong flags.
    void apply(const db::CollectionChange& change) {
        std::vector<MessageListStep> steps;
        using Kind = MessageListStep::Kind;
        // Going from the back keeps the smaller indexes valid. With flags 1, 0, 1, 1 and deletions
        // 0 and 2, row 2 gives a removal of item 1 and leaves 1, 0, 1; row 0 then gives a removal
        // of item 0 and leaves 0, 1.
        for (auto it = change.deletions.crbegin(); it != change.deletions.crend(); ++it) {
            const int source = *it;
            if (source < 0 || source >= int(m_passes.size()))
                continue;
            if (m_passes[size_t(source)])
                steps.push_back({Kind::remove, itemsBefore(source), {}});
            m_passes.erase(m_passes.begin() + source);
        }
        // Each flag goes in at its row's new position, counted after the insertions before it.
        // With flags 0, 1, a passing row inserted at 1 becomes item 0 and the flags become 0, 1,
        // 1. A position equal to the number of flags appends.
        for (const int source : change.insertions) {
            if (source < 0 || source >= m_live->size() || source > int(m_passes.size()))
                continue;
            const db::RMeetingMessage& stored = m_live->at(source);
            const bool passes = rowPassesTabFilter(stored, m_privateTab, m_userId);
            if (passes)
                steps.push_back({Kind::insert, itemsBefore(source), itemOf(stored)});
            m_passes.insert(m_passes.begin() + source, passes);
        }
        for (const int source : change.modifications) {
            if (source < 0 || source >= int(m_passes.size()) || source >= m_live->size())
                continue;
            const db::RMeetingMessage& stored = m_live->at(source);
            const bool passes = rowPassesTabFilter(stored, m_privateTab, m_userId);
            // The old flag against the new one tells whether the row stays in the tab, leaves it
            // or enters it. With flags 1, 0, 1, row 1 starting to pass is an insertion at item 1,
            // not a change. A row outside the tab before and after gives no step.
            const bool passed = m_passes[size_t(source)];
            const int item = itemsBefore(source);
            if (passed && passes)
                steps.push_back({Kind::change, item, itemOf(stored)});
            else if (passed)
                steps.push_back({Kind::remove, item, {}});
            else if (passes)
                steps.push_back({Kind::insert, item, itemOf(stored)});
            m_passes[size_t(source)] = passes;
        }
        // Comes before the signal, so a listener calling count, slice or indexOf sees the list the
        // steps lead to. It runs even without steps, because a row outside the tab still shifts
        // the positions of the rows after it.
        rebuildKept();
        if (!steps.empty())
            emit changed(steps);
    }

    // None for a room without a message layer.
    std::unique_ptr<db::LiveResults<db::RMeetingMessage>> m_live;
    bool m_privateTab;
    QString m_userId;
    // Whether each row passes the filter, in row order, and the rows that do.
    std::vector<bool> m_passes;
    std::vector<int> m_kept;
};

// Speaker numbers are stored from zero and shown from one: speaker 0 without a name of its own
// becomes "Speaker 1".
QString chunkLabel(const models::JLiveTranscriptionChunk& chunk) {
    return chunk.speakerV2().isEmpty() ? QStringLiteral("Speaker %1").arg(chunk.speaker() + 1)
                                       : chunk.speakerV2();
}

} // namespace

std::unique_ptr<MessageListSource>
liveMessageList(std::unique_ptr<db::LiveResults<db::RMeetingMessage>> live, bool privateTab,
                QString userId) {
    return std::make_unique<LiveMessageListSource>(std::move(live), privateTab, std::move(userId));
}

// The query picks the newest chunks, newest first, and the sort then puts them in speaking order.
// Neighbouring chunks with one label are joined: "hi" and "there" from A, then "ok" from B, give
// "A: hi there" and "B: ok" on two lines.
std::optional<QString> transcriptContext(const db::Database& db, const QString& meetingId) {
    const std::vector<db::RLiveTranscriptionChunk> rows =
        db.objects(db::queries::finalChunksOfMeetingNewestFirst(meetingId).limitedTo(
            kTranscriptContextChunks));
    if (rows.empty())
        return std::nullopt;
    std::vector<models::JLiveTranscriptionChunk> chunks;
    chunks.reserve(rows.size());
    for (const db::RLiveTranscriptionChunk& row : rows)
        chunks.push_back(models::JLiveTranscriptionChunk::fromRealm(row));
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const auto& a, const auto& b) { return a.createdAt() < b.createdAt(); });

    QString out;
    QString label;
    QString run;
    // Writes the finished run as one line and empties it. On the first chunk label and run are
    // both empty, so nothing is written.
    const auto flush = [&] {
        if (!label.isEmpty() && !run.isEmpty())
            out += label + QStringLiteral(": ") + run.trimmed() + QLatin1Char('\n');
        run.clear();
    };
    for (const models::JLiveTranscriptionChunk& chunk : chunks) {
        const QString own = chunkLabel(chunk);
        if (label != own) {
            flush();
            label = own;
        }
        run += chunk.text() + QLatin1Char(' ');
    }
    // The loop writes a run only when the label changes, so the last one is still waiting here.
    flush();
    // Trimmed before the length is measured, so the closing line break takes no room from the
    // text.
    out = out.trimmed();
    if (out.isEmpty())
        return std::nullopt;
    // The newest lines matter most: the front goes, even in the middle of a line.
    if (out.size() > kTranscriptContextMaxLength)
        out = out.right(kTranscriptContextMaxLength);
    return out;
}

RoomService::RoomService(db::RealmUtils& rows, sync::MeetingMessageSyncService* messages,
                         QString documentsDir)
    : m_rows(rows), m_messages(messages), m_documentsDir(std::move(documentsDir)) {}

RoomService::~RoomService() = default;

QString RoomService::newMessageId() {
    return db::CryptoUtils::genUuidV4();
}

// The row is converted before it is returned, so the caller holds a value of its own that later
// writes do not change.
std::optional<models::JMeetingMessage> RoomService::findMessage(const QString& messageId) const {
    db::Database* database = m_rows.realm();
    if (!database)
        return std::nullopt;
    const auto row = database->find<db::RMeetingMessage>(db::PrimaryKey(messageId));
    if (!row)
        return std::nullopt;
    return models::JMeetingMessage::fromRealm(*row);
}

QCoro::Task<core::Status> RoomService::setVisibility(QString messageId,
                                                     PMeetingMessage_EVisibilityType visibility) {
    // The row keeps the enum's name, the same text the tab filter compares with, such as
    // "EVT_PRIVATE". A value the enum does not know has an empty name and would put the message in
    // neither tab.
    const QString name = QString::fromStdString(PMeetingMessage_EVisibilityType_Name(visibility));
    const db::RealmUtils::Body body = [messageId, name](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(
            db::PrimaryKey(messageId),
            [&name](db::RMeetingMessage& row) { row.visibilityType = name; });
    };
    co_return co_await m_rows.write(body);
}

QCoro::Task<core::Status> RoomService::storeMessage(models::JMeetingMessage message) {
    const db::RealmUtils::Body store = [message](db::WriteTxn& txn) {
        models::JMeetingMessage::storeFrom(txn, message);
    };
    co_return co_await m_rows.write(store);
}

QCoro::Task<core::Status> RoomService::forgetCaptions(QString meetingId) {
    // The result of the removal is dropped; the caller learns of success or failure from the
    // write's status.
    const db::RealmUtils::Body forget = [meetingId](db::WriteTxn& txn) {
        (void)txn.removeWhere(db::queries::chunksOfMeeting(meetingId));
    };
    co_return co_await m_rows.write(forget);
}

QStringList RoomService::failedNoteIds(const QString& meetingId, const QString& userId) const {
    QStringList ids;
    db::Database* database = m_rows.realm();
    if (!database)
        return ids;
    for (const db::RMeetingMessage& row :
         database->objects(db::queries::failedNotesOf(meetingId, userId)))
        ids.append(row.id);
    return ids;
}

std::optional<QString> RoomService::transcriptContext(const QString& meetingId) const {
    const db::Database* database = m_rows.realm();
    if (!database)
        return std::nullopt;
    // The namespace is needed: inside the class the plain name finds this member, which hides the
    // free function.
    return state::transcriptContext(*database, meetingId);
}

std::unique_ptr<MessageListSource>
RoomService::messageList(const QString& meetingId, bool privateTab, const QString& userId) const {
    // Without a message layer the source is built over no rows, so the caller gets an empty list
    // and never a null pointer.
    return liveMessageList(m_messages ? m_messages->getMessagesForMeeting(meetingId) : nullptr,
                           privateTab, userId);
}

core::Result<QString> RoomService::newRecordingFile(const QString& meetingId) const {
    // Checked before the path is built, because the id becomes a folder name.
    if (!media::AudioPaths::isValidId(meetingId)) {
        logger.error(QStringLiteral("Failed to start recording: invalid meeting id"));
        return core::Error::make(core::errc::kInvalidArgument,
                                 QStringLiteral("invalid meeting id"));
    }
    const QString folder =
        QDir(m_documentsDir).filePath(QStringLiteral("audio/meetings/") + meetingId);
    if (!core::ensurePrivateDir(folder)) {
        logger.error(QStringLiteral("Failed to start recording: cannot create ") + folder);
        core::sentryUtils.report(QStringLiteral("[MeetingRoom] "),
                                 QStringLiteral("Failed to start recording"), folder);
        return core::Error::make(core::errc::kIoError, folder);
    }
    // Only the path is made here, not the file. With the documents folder "/data", meeting "m1"
    // and a clock at 1700000000000 it is "/data/audio/meetings/m1/recording_1700000000000.ogg".
    return folder + QStringLiteral("/recording_") +
           QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".ogg");
}

RoomHousekeeping* RoomService::startHousekeeping(const QString& meetingId,
                                                 core::TimerSource& timers,
                                                 const core::Clock* clock,
                                                 std::function<QStringList()> protectedMessageIds,
                                                 QObject* owner) const {
    // Filled by position, so the order must follow the fields of Dependencies; the three empty
    // places are the callbacks, which are set below where there is something to set.
    RoomHousekeeping::Dependencies deps{m_rows, timers, {}, {}, {}, m_documentsDir, clock};
    if (m_messages) {
        deps.markFailed = RoomHousekeeping::markFailedThrough(*m_messages);
        deps.hasUploadProgress = RoomHousekeeping::uploadProgressOf(*m_messages);
    }
    deps.protectedMessageIds = std::move(protectedMessageIds);
    // The owner is the QObject parent and deletes the housekeeping; the returned pointer is only
    // for use while the owner lives.
    auto* housekeeping = new RoomHousekeeping(meetingId, std::move(deps), owner);
    // The callbacks are in place by now, so the clean-up can ask which messages are protected.
    housekeeping->startCleanup();
    return housekeeping;
}

} // namespace mavunt::state
