/*
 * Fails messages that have stayed unsent too long and deletes a meeting's audio files that are no
 * longer needed. The stuck check reads rows on a timer and starts a task for each overdue one. The
 * cleanup reads the rows and the ids to protect first, then hands copies to a worker, which lists
 * the folder, has a plan built from names, sizes and rows, and carries it out step by step.
 * Planning touches no disk: log lines and deletions sit in one ordered list, so the log reads in
 * the order of the decisions. When the data gives no clear reason to delete, the file stays.
 */
#include "state/room_housekeeping.h"

#include "core/awaiting.h"
#include "core/clock.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "db/engine/database.h"
#include "db/queries/meeting_message_queries.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "media/audio_paths.h"
#include "models/meeting/message_state.h"
#include "sync/meeting_message_sync_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtConcurrent>

#include <optional>

namespace mavunt::state {

namespace {

// Whole minutes come from integer division by this, so part of a minute is dropped.
constexpr qint64 kMicrosPerMinute = 60LL * 1000 * 1000;
// A partial recording up to this size holds about 11 seconds.
constexpr qint64 kSmallPartBytes = 1024 * 1024;

// Ends in ".part", so the plain ".pcm" test for finished files does not match these names.
const QString kPartSuffix = QStringLiteral(".pcm.part");
const QString kSegmentMark = QStringLiteral("_seg");

// An empty text still gives the bare prefix, which is how the plan writes its blank separator
// lines.
QString line(const QString& text) {
    return QStringLiteral("[MeetingRoom] ") + text;
}

// Counts 1024 * 1024 bytes to the megabyte, with two decimals: 1572864 bytes gives "1.50", while a
// file of 1000 bytes shows as "0.00".
QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 2);
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The kind decides which planning pass judges a file. Other is neither planned for nor counted, so
// unrelated files in the folder are left alone.
enum class FileKind { Part, Segment, Final, Other };

struct Classified {
    FileKind kind = FileKind::Other;
    QString messageId;
};

// Tells the kind of a file and its message id from the name alone. The order of the tests matters:
// "m1_seg2.pcm" also ends in ".pcm" and would count as a finished file with the id "m1_seg2",
// matching no row, if the segment mark were not looked for first.
Classified classify(const QString& name) {
    if (name.endsWith(kPartSuffix))
        return {FileKind::Part, name.chopped(kPartSuffix.size())};
    // The id is all that stands before the first mark: "m1_seg2.pcm" gives "m1", so the segments
    // of one recording share an id.
    if (const qsizetype at = name.indexOf(kSegmentMark); at >= 0)
        return {FileKind::Segment, name.left(at)};
    if (name.endsWith(QLatin1String(".pcm")) || name.endsWith(QLatin1String(".m4a")) ||
        name.endsWith(QLatin1String(".ogg"))) {
        QString id = name;
        // Removes each of these extensions wherever it occurs, so "m1.pcm", "m1.m4a" and "m1.ogg"
        // all give "m1" and fall into one group. planFinals relies on this to see a PCM file
        // beside its compressed copy.
        id.remove(QStringLiteral(".pcm"))
            .remove(QStringLiteral(".m4a"))
            .remove(QStringLiteral(".ogg"));
        return {FileKind::Final, id};
    }
    return {};
}

// Files of one message id, in the order the first of them was found.
struct Group {
    QString messageId;
    QList<AudioFolderFile> files;
};

// Searches the groups one after another instead of using a hash, which keeps them in the order of
// discovery and so keeps the log's order stable for a sorted listing.
void addToGroup(std::vector<Group>& groups, const QString& messageId, const AudioFolderFile& file) {
    for (Group& group : groups) {
        if (group.messageId == messageId) {
            group.files.append(file);
            return;
        }
    }
    groups.push_back({messageId, {file}});
}

// Appends steps to a plan it does not own, so the plan must outlive the writer. Each text gets the
// log prefix here, and callers pass theirs without it.
class PlanWriter {
public:
    explicit PlanWriter(OrphanCleanupPlan& plan) : m_plan(plan) {}

    void say(const QString& text) {
        m_plan.steps.push_back({OrphanCleanupPlan::Step::Kind::Line, line(text), 0, {}, {}});
    }
    void remove(const AudioFolderFile& file, const QString& failurePrefix,
                const QString& doneLine = {}) {
        // For a Delete step the text is the bare file name, without the log prefix: runCleanup
        // joins it to the folder and deletions() returns it as it is. An empty done line stays
        // empty, because a prefixed one would no longer read as "nothing to log" when the step is
        // carried out.
        m_plan.steps.push_back({OrphanCleanupPlan::Step::Kind::Delete, file.name, file.size,
                                line(failurePrefix),
                                doneLine.isEmpty() ? QString() : line(doneLine)});
    }

private:
    OrphanCleanupPlan& m_plan;
};

// An empty storage path is what the whole cleanup takes as "not uploaded yet".
QString storageLine(const db::RMeetingMessage& row) {
    return QStringLiteral("    Storage path: ") + (row.storagePath.isEmpty()
                                                       ? QStringLiteral("EMPTY (not uploaded)")
                                                       : QStringLiteral("EXISTS (uploaded)"));
}

// Runs on a worker thread: lists the folder, decides, deletes and reports.
void runCleanup(const QString& meetingId, const QString& folder,
                const std::vector<db::RMeetingMessage>& rows, const QSet<QString>& protectedIds) {
    auto log = [](const QString& text) { core::logger.debug(text); };
    log(line(QStringLiteral("==================== CLEANUP & RECOVERY ====================")));
    log(line(QStringLiteral("Meeting ID: ") + meetingId));
    log(line(QStringLiteral("Messages in database: ") + QString::number(rows.size())));
    for (const db::RMeetingMessage& row : rows)
        log(line(QStringLiteral("  - Message ") + row.id + QStringLiteral(": type=") + row.type +
                 QStringLiteral(", hasStorage=") + boolText(!row.storagePath.isEmpty())));

    // Without a folder nothing is planned, and the summary is not written either.
    if (!QFileInfo(folder).isDir()) {
        log(line(QStringLiteral("Audio directory does not exist, skipping cleanup")));
        return;
    }
    log(line(QStringLiteral("Scanning for all files...")));
    QList<AudioFolderFile> files;
    // Hidden files are listed too, and sorting by name gives the plan and its log a fixed order.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries)
        files.append({entry.fileName(), entry.size()});

    const OrphanCleanupPlan plan = planOrphanCleanup(files, rows, protectedIds);
    int deleted = 0;
    qint64 saved = 0;
    // Steps run in plan order, so the lines explaining a decision come out before the deletion
    // they announce.
    for (const OrphanCleanupPlan::Step& step : plan.steps) {
        if (step.kind == OrphanCleanupPlan::Step::Kind::Line) {
            log(step.text);
            continue;
        }
        QFile file(folder + QLatin1Char('/') + step.text);
        // A file that can't be removed, for instance because it has gone since the listing, is
        // logged and passed over. It adds nothing to the totals, and the remaining steps still
        // run.
        if (!file.remove()) {
            log(step.failurePrefix + file.errorString());
            continue;
        }
        ++deleted;
        saved += step.size;
        if (!step.doneLine.isEmpty())
            log(step.doneLine);
    }
    for (const QString& text : orphanCleanupSummary(deleted, saved, plan.scanned))
        log(text);
}

// Sends a failure both to the log and to Sentry; the cleanup that hit it then simply ends.
void reportCleanupFailure(const QString& error) {
    core::logger.debug(line(QStringLiteral("⚠️ Error cleaning orphaned files: ") + error));
    core::sentryUtils.report(QStringLiteral("MeetingRoom"),
                             QStringLiteral("Error cleaning orphaned files"), error);
}

// Turns a closed database into an ordinary failure result, so callers have one error path for "not
// open" and "query failed".
core::Result<std::vector<db::RMeetingMessage>> readRows(db::RealmUtils& realmUtils,
                                                        const db::queries::MessageQuery& query) {
    db::Database* database = realmUtils.realm();
    if (!database || !database->store())
        return core::Result<std::vector<db::RMeetingMessage>>::failure(
            core::errc::kDatabaseClosed, QStringLiteral("no open database"));
    return db::selectObjects<db::RMeetingMessage>(*database->store(), query.description());
}

// The audio folder's files of interest, by kind.
struct FolderScan {
    QList<std::pair<AudioFolderFile, QString>> parts;
    std::vector<Group> segments;
    std::vector<Group> finals;
    int segmentCount = 0;
    int finalCount = 0;
};

// Sorts the files by kind and writes a line for each one it recognises. Parts stay single entries
// with their id, while segments and finished files are grouped by message because they are judged
// together.
FolderScan scanFolder(PlanWriter& out, const QList<AudioFolderFile>& files) {
    FolderScan scan;
    for (const AudioFolderFile& file : files) {
        const Classified found = classify(file.name);
        switch (found.kind) {
        case FileKind::Part:
            out.say(QStringLiteral("  Found .pcm.part: ") + file.name);
            scan.parts.append({file, found.messageId});
            break;
        case FileKind::Segment:
            out.say(QStringLiteral("  Found segment: ") + file.name +
                    QStringLiteral(" (messageId: ") + found.messageId + QLatin1Char(')'));
            addToGroup(scan.segments, found.messageId, file);
            ++scan.segmentCount;
            break;
        case FileKind::Final:
            out.say(QStringLiteral("  Found final audio: ") + file.name);
            addToGroup(scan.finals, found.messageId, file);
            ++scan.finalCount;
            break;
        case FileKind::Other:
            break;
        }
    }
    return scan;
}

using RowsById = QHash<QString, const db::RMeetingMessage*>;

// The map points into the given vector, which must stay alive and unchanged while the map is used.
// If an id occurs twice, the later row wins.
RowsById byId(const std::vector<db::RMeetingMessage>& rows) {
    RowsById rowById;
    for (const db::RMeetingMessage& row : rows)
        rowById.insert(row.id, &row);
    return rowById;
}

// Decides on partial recordings one by one. The only case that deletes is a row with a storage
// path whose id is not protected; a missing row is no proof that the audio is unwanted.
void planParts(PlanWriter& out, const QList<std::pair<AudioFolderFile, QString>>& parts,
               const RowsById& rowById, const QSet<QString>& protectedIds) {
    out.say(QStringLiteral("========== PROCESSING .pcm.part FILES =========="));
    for (const auto& [file, messageId] : parts) {
        const db::RMeetingMessage* row = rowById.value(messageId);
        out.say(QStringLiteral("  File: ") + file.name);
        out.say(QStringLiteral("    Size: ") + megabytes(file.size) + QStringLiteral(" MB"));
        out.say(QStringLiteral("    Message exists: ") + boolText(row));
        if (row)
            out.say(storageLine(*row));
        // Tested before everything else, so a recording in progress keeps its file even if its row
        // already has a storage path.
        if (protectedIds.contains(messageId)) {
            out.say(QStringLiteral("    ✅ KEEP (recording in progress)"));
        } else if (!row) {
            out.say(QStringLiteral("    ✅ KEEP (no message row) - left to the recording "
                                   "engine's sweep"));
        } else if (!row->storagePath.isEmpty()) {
            out.say(QStringLiteral("    ❌ DELETING (uploaded)"));
            // The storage path says the audio has been uploaded, so the partial file is no longer
            // the only copy.
            out.remove(file, QStringLiteral("    ⚠️ Failed to delete: "));
        } else if (file.size > kSmallPartBytes) {
            // Both size branches keep the file and differ only in what they log. The limit is
            // exclusive: a file of exactly 1048576 bytes takes the branch below.
            out.say(
                QStringLiteral("    ✅ WOULD RECOVER (>1MB, pending upload) - skipping for now"));
        } else {
            // Small is no reason to drop a recording that never reached the server.
            out.say(QStringLiteral("    ✅ KEEP (<1MB, pending upload) - left to the recording "
                                   "engine's recovery"));
        }
    }
}

// Applies the rules for partial recordings to whole groups: a message's segments are all kept or
// all planned for deletion. Three segments of an uploaded message give three Delete steps, each
// with its own failure line, so one that can't be removed doesn't hold back the others.
void planSegments(PlanWriter& out, const std::vector<Group>& segments, const RowsById& rowById,
                  const QSet<QString>& protectedIds) {
    out.say({});
    out.say(QStringLiteral("========== PROCESSING SEGMENT FILES =========="));
    for (const Group& group : segments) {
        const db::RMeetingMessage* row = rowById.value(group.messageId);
        const QString count = QString::number(group.files.size());
        out.say(QStringLiteral("  Message ID: ") + group.messageId);
        out.say(QStringLiteral("    Segment count: ") + count);
        out.say(QStringLiteral("    Message exists: ") + boolText(row));
        if (row)
            out.say(storageLine(*row));
        if (protectedIds.contains(group.messageId)) {
            out.say(QStringLiteral("    ✅ KEEP (%1 segments, recording in progress)").arg(count));
        } else if (!row) {
            out.say(QStringLiteral("    ✅ KEEP (%1 segments, no message row) - left to the "
                                   "recording engine's sweep")
                        .arg(count));
        } else if (row->storagePath.isEmpty()) {
            out.say(QStringLiteral("    ✅ WOULD RECOVER (%1 segments, pending upload) - skipping "
                                   "for now")
                        .arg(count));
        } else {
            out.say(QStringLiteral("    ❌ DELETING %1 segments (uploaded)").arg(count));
            for (const AudioFolderFile& file : group.files) {
                out.say(QStringLiteral("      - ") + file.name);
                out.remove(file, QStringLiteral("      ⚠️ Failed to delete: "));
            }
        }
    }
}

// A message's finished files: its PCM file goes once a compressed copy is there.
void planFinals(PlanWriter& out, const std::vector<Group>& finals, const RowsById& rowById,
                const QSet<QString>& protectedIds) {
    out.say({});
    out.say(QStringLiteral("========== PROCESSING FINAL AUDIO FILES =========="));
    for (const Group& group : finals) {
        const db::RMeetingMessage* row = rowById.value(group.messageId);
        out.say(QStringLiteral("  Message ID: ") + group.messageId);
        out.say(QStringLiteral("    Files: %1 files").arg(group.files.size()));
        QList<AudioFolderFile> pcm;
        bool ogg = false;
        bool m4a = false;
        // The whole group is looked through before any decision, since the compressed copy may be
        // listed after the PCM file: sorted by name, "m1.ogg" comes before "m1.pcm".
        for (const AudioFolderFile& file : group.files) {
            out.say(QStringLiteral("      - ") + file.name + QStringLiteral(" (") +
                    megabytes(file.size) + QStringLiteral(" MB)"));
            if (file.name.endsWith(QLatin1String(".pcm")))
                pcm.append(file);
            ogg = ogg || file.name.endsWith(QLatin1String(".ogg"));
            m4a = m4a || file.name.endsWith(QLatin1String(".m4a"));
        }
        out.say(QStringLiteral("    Message exists: ") + boolText(row));
        if (row) {
            out.say(QStringLiteral("    Message filePath: ") + row->filePath);
            out.say(storageLine(*row));
        }
        if (protectedIds.contains(group.messageId)) {
            out.say(QStringLiteral("    ✅ KEEP all files (recording in progress)"));
            continue;
        }
        if (!row) {
            out.say(QStringLiteral("    ✅ KEEP all files (no message row) - left to the "
                                   "recording engine's sweep"));
            continue;
        }
        for (const AudioFolderFile& file : pcm) {
            // With "m1.ogg" and "m1.pcm" in the group, "m1.pcm" is planned for deletion; "m1.pcm"
            // alone is the only finished copy and stays.
            if (ogg || m4a) {
                out.say(QStringLiteral("      .pcm: ❌ DELETING (compressed version exists)"));
                out.say(QStringLiteral("        💾 Space savings: ") + megabytes(file.size) +
                        QStringLiteral(" MB"));
                out.remove(file, QStringLiteral("      ⚠️ Failed to delete PCM: "));
            } else {
                out.say(QStringLiteral("      .pcm: ✅ KEEP (no compressed version yet)"));
            }
        }
        if (ogg)
            out.say(QStringLiteral("      .ogg: ✅ KEEP (needed for local playback)"));
        if (m4a)
            out.say(QStringLiteral("      .m4a: ✅ KEEP (needed for local playback)"));
    }
}

} // namespace

// The names of the files the plan would delete, in plan order, read without carrying anything out.
QStringList OrphanCleanupPlan::deletions() const {
    QStringList names;
    for (const Step& step : steps) {
        if (step.kind == Step::Kind::Delete)
            names.append(step.text);
    }
    return names;
}

// Works from its arguments alone and deletes nothing itself, so the decisions can be examined
// without a folder or a database.
OrphanCleanupPlan planOrphanCleanup(const QList<AudioFolderFile>& files,
                                    const std::vector<db::RMeetingMessage>& rows,
                                    const QSet<QString>& protectedIds) {
    OrphanCleanupPlan plan;
    PlanWriter out(plan);
    const FolderScan scan = scanFolder(out, files);
    // Counts files of the three known kinds, not messages. One partial file, three segments of one
    // message and two finished files give 6, although the segment line below reports 1 message.
    plan.scanned = int(scan.parts.size()) + scan.segmentCount + scan.finalCount;
    out.say(QStringLiteral("Found %1 .pcm.part files").arg(scan.parts.size()));
    out.say(QStringLiteral("Found %1 message(s) with segments").arg(scan.segments.size()));
    out.say(QStringLiteral("Found %1 final audio files").arg(scan.finalCount));
    out.say({});

    // The lookup points into the caller's rows, which outlive it because it is used only within
    // this call.
    const RowsById rowById = byId(rows);
    planParts(out, scan.parts, rowById, protectedIds);
    planSegments(out, scan.segments, rowById, protectedIds);
    planFinals(out, scan.finals, rowById, protectedIds);
    return plan;
}

// Builds the closing lines from the totals of what was really removed, not from what was planned.
// The scanned count is written in either case.
QStringList orphanCleanupSummary(int deleted, qint64 bytesSaved, int scanned) {
    QStringList lines{line({}), line(QStringLiteral(
                                    "==================== CLEANUP SUMMARY ===================="))};
    if (deleted == 0) {
        lines.append(line(QStringLiteral("ℹ️ No files deleted (all files are needed)")));
    } else {
        lines.append(line(QStringLiteral("✅ Deleted: %1 files").arg(deleted)));
        lines.append(line(QStringLiteral("💾 Space saved: ") + megabytes(bytesSaved) +
                          QStringLiteral(" MB")));
    }
    lines.append(line(QStringLiteral("📊 Total files scanned: %1 files").arg(scanned)));
    lines.append(line(QStringLiteral("=======================================================")));
    return lines;
}

// The minutes a message may stay in a state before it counts as stuck. No value means never: sent
// and failed are final for this check.
std::optional<int> stuckThresholdMinutes(const QString& state) {
    switch (models::messageStateOf(state)) {
    case models::EMessageState::sent:
    case models::EMessageState::failed:
        return std::nullopt;
    case models::EMessageState::uploading:
    case models::EMessageState::processing:
    case models::EMessageState::sending:
        return 5;
    // States without a threshold of their own break out to the shorter limit of 2 minutes.
    case models::EMessageState::unknown:
    case models::EMessageState::unauthorized:
        break;
    }
    return 2;
}

RoomHousekeeping::RoomHousekeeping(QString meetingId, Dependencies dependencies, QObject* parent)
    : QObject(parent), m_meetingId(std::move(meetingId)), m_deps(std::move(dependencies)) {}

// The timer goes first: a tick can start new tasks in the scope, so none may come once the scope
// has been cancelled.
RoomHousekeeping::~RoomHousekeeping() {
    m_stuckCheckTimer.reset();
    m_tasks.cancel();
}

// Checks once right away, so messages left over from earlier don't wait a full interval, then
// repeats. The callback uses this object, which is why the destructor drops the timer.
void RoomHousekeeping::startStuckMessageCheckTimer() {
    checkAndUpdateStuckMessages();
    m_stuckCheckTimer =
        m_deps.timers.every(kCheckInterval, [this] { checkAndUpdateStuckMessages(); });
}

void RoomHousekeeping::checkAndUpdateStuckMessages() {
    // The rows are read anew on each pass, so a state stored since the last one is taken into
    // account. A failed read only skips this pass; the timer keeps running.
    const auto rows =
        readRows(m_deps.realmUtils, db::queries::unsentMessagesOfMeeting(m_meetingId));
    if (!rows) {
        core::logger.error(QStringLiteral("Error checking stuck messages: ") +
                           rows.error().toString());
        return;
    }
    const qint64 now = core::clockOr(m_deps.clock).nowMicros();
    for (const db::RMeetingMessage& row : rows.value()) {
        const std::optional<int> threshold = stuckThresholdMinutes(row.state);
        if (!threshold)
            continue;
        // Rounds down: in a state with a limit of 5, a message aged 4 minutes 59 seconds gives 4
        // and is left alone, and at 5 minutes it is marked. A createdAt slightly ahead of the
        // clock gives zero or less and also counts as not stuck.
        const qint64 minutes = (now - row.createdAt.micros()) / kMicrosPerMinute;
        if (minutes < *threshold)
            continue;
        // createdAt moves only when the state changes, so a long upload looks stuck while its
        // progress still moves.
        if (m_deps.hasUploadProgress && m_deps.hasUploadProgress(row.id))
            continue;
        core::logger.debug(
            QStringLiteral("Found stuck message %1 in state %2, marking as failed after %3 minutes")
                .arg(row.id, row.state)
                .arg(*threshold));
        // The marking runs as its own task in the scope, so the loop goes on to the next row
        // without waiting for it.
        if (m_deps.markFailed)
            m_tasks.start(m_deps.markFailed(row.id));
    }
}

// Returns without waiting for the cleanup; the task scope holds the running coroutine.
void RoomHousekeeping::startCleanup() {
    m_tasks.start(cleanupOrphanedFilesForCurrentMeeting());
}

// Everything taken from the database and from this object is gathered before the worker starts. A
// message whose row is added after the read has no row in the plan, and its files are therefore
// kept.
QCoro::Task<void> RoomHousekeeping::cleanupOrphanedFilesForCurrentMeeting() {
    auto read = readRows(m_deps.realmUtils, db::queries::allMessagesOfMeeting(m_meetingId));
    if (!read) {
        reportCleanupFailure(read.error().toString());
        co_return;
    }
    // The id becomes part of a path in which files are deleted, so one that can't be a folder name
    // ends the cleanup before any path is built.
    if (!media::AudioPaths::isValidId(m_meetingId)) {
        reportCleanupFailure(QStringLiteral("the meeting id cannot name a folder"));
        co_return;
    }
    QSet<QString> protectedIds;
    if (m_deps.protectedMessageIds) {
        // The ids are a snapshot from this moment; the worker doesn't ask again while it runs.
        for (const QString& id : m_deps.protectedMessageIds()) {
            if (!id.isEmpty())
                protectedIds.insert(id);
        }
    }
    const QString folder =
        media::AudioPaths::audioRoot(m_deps.documentsDir) + QLatin1Char('/') + m_meetingId;
    // The worker gets its own copies and doesn't capture this object, because it may still be
    // running after the object is destroyed. The returned value carries no information.
    QFuture<bool> work = QtConcurrent::run(
        [meetingId = m_meetingId, folder, rows = std::move(read.value()), protectedIds] {
            runCleanup(meetingId, folder, rows, protectedIds);
            return true;
        });
    // Gone with the room: the worker finishes on its own and touches nothing of this.
    co_await core::workerResult(std::move(work), &m_tasks);
}

// Adapts the sync service to the markFailed dependency. The function holds a reference, so the
// service must outlive it and the tasks it starts.
std::function<QCoro::Task<core::Status>(QString)>
RoomHousekeeping::markFailedThrough(sync::MeetingMessageSyncService& messages) {
    return [&messages](QString messageId) {
        return messages.updateMessageState(std::move(messageId), sync::EMessageState::failed);
    };
}

// An entry in the progress map is enough, whatever its value, so an upload still at its very start
// also keeps its message from being marked as failed. The service must outlive the returned
// function.
std::function<bool(const QString&)>
RoomHousekeeping::uploadProgressOf(sync::MeetingMessageSyncService& messages) {
    return [&messages](const QString& messageId) {
        return messages.uploadProgress.get().contains(messageId);
    };
}

} // namespace mavunt::state
