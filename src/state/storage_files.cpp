/*
 * Measures, lists and deletes the local audio and image files of meetings. The storage functions
 * do the blocking disk work from plain values, while StorageService runs them on worker threads,
 * awaits them and joins the result with message rows and meeting records. File names are the link
 * between the two sides: the message id is cut out of the name and looked up among the meeting's
 * messages. A deletion lists the folder anew, sorts out what must stay, removes the rest and only
 * then clears the paths stored in the database.
 */
#include "state/storage_files.h"

#include "cloud/document_store.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/queries/meeting_message_queries.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "media/audio_paths.h"
#include "models/meeting/message_state.h"
#include "models/stored_rows.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>

namespace mavunt::state {

using core::logger;

namespace storage {

namespace {

constexpr double kKb = 1024.0;

QString area(const QString& text) {
    return QLatin1String(kArea) + QLatin1Char(' ') + text;
}

// The size covers every file, temporary ones included, while the count covers distinct stems of
// finished files. With "m1.pcm", "m1.ogg" and "m2_seg0.pcm" the size adds up all three but the
// count is 1.
struct FolderTally {
    qint64 size = 0;
    int count = 0;
};

// One pass over the files directly in the folder: their sizes and their distinct stems.
FolderTally tallyFolder(const QString& path) {
    FolderTally tally;
    QStringList names;
    // Without the subdirectories flag the iterator stays on this level, and a folder that does not
    // exist simply yields no files.
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        tally.size += info.size();
        names.append(info.fileName());
    }
    tally.count = countFileStems(names);
    return tally;
}

// The id is joined into the path as it is, so it has to be checked before this is called, as
// listFiles does.
QString audioFolder(const QString& documentsDir, const QString& meetingId) {
    return documentsDir + QStringLiteral("/audio/") + meetingId;
}

QString imageFolder(const QString& documentsDir, const QString& meetingId) {
    return documentsDir + QStringLiteral("/image/") + meetingId;
}

QList<StoredFileInfo> filesIn(const QString& folder, StoredFileKind kind,
                              const QSet<QString>& messageIds) {
    QList<StoredFileInfo> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        StoredFileInfo file;
        file.path = info.absoluteFilePath();
        file.name = info.fileName();
        file.size = info.size();
        file.modified = info.lastModified();
        file.kind = kind;
        file.messageId = messageIdOf(file.name, &file.isTemp);
        // Only audio is compared with the message ids. An image is never marked orphaned, and its
        // temporary flag is reset because the name patterns describe recordings: "x_temp.png"
        // yields the id "x" but counts as a finished file.
        if (kind == StoredFileKind::audio) {
            file.isOrphaned = !messageIds.contains(file.messageId);
        } else {
            file.isTemp = false;
        }
        out.append(std::move(file));
    }
    // Newest first; files with the same modification time keep the order in which the directory
    // gave them.
    std::stable_sort(out.begin(), out.end(), [](const StoredFileInfo& a, const StoredFileInfo& b) {
        return a.modified > b.modified;
    });
    return out;
}

} // namespace

// The first test looks only at the hyphen and the length, which a 36-character UUID passes. A name
// without a hyphen must match the pattern as a whole, so 31 or 33 hex digits are refused.
bool isMeetingFolder(const QString& name) {
    if (name.contains(QLatin1Char('-')) && name.size() >= 32)
        return true;
    // Meetings made before ids became UUIDs keep their 32 hex digits.
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return hex32.match(name).hasMatch();
}

// Each bound is exclusive: 1023 stays in bytes and 1024 becomes "1.0 KB". GB is the last unit, so
// 1024 GB reads "1024.00 GB".
QString formatBytes(double bytes) {
    if (bytes < kKb)
        return QString::number(bytes, 'f', 0) + QStringLiteral(" B");
    if (bytes < kKb * kKb)
        return QString::number(bytes / kKb, 'f', 1) + QStringLiteral(" KB");
    if (bytes < kKb * kKb * kKb)
        return QString::number(bytes / (kKb * kKb), 'f', 1) + QStringLiteral(" MB");
    return QString::number(bytes / (kKb * kKb * kKb), 'f', 2) + QStringLiteral(" GB");
}

// Recognizes three shapes of name: "abc.pcm.part" and "abc_seg3.pcm" are temporary, "abc.ogg" is
// finished, and all three give the id "abc". The caller may pass null for isTemp when only the id
// matters.
QString messageIdOf(const QString& name, bool* isTemp) {
    static const QLatin1String kPart(".pcm.part");
    bool temp = false;
    QString id;
    if (name.endsWith(kPart)) {
        temp = true;
        id = name.left(name.size() - kPart.size());
    } else if (name.contains(QLatin1String("_seg")) || name.contains(QLatin1String("_temp"))) {
        temp = true;
        // Cutting at both markers in turn leaves the part before whichever comes first, so
        // "abc_temp_seg2.pcm" becomes "abc_temp" and then "abc".
        id = name.section(QLatin1String("_seg"), 0, 0).section(QLatin1String("_temp"), 0, 0);
    } else {
        // The cut is at the first dot, so a name that begins with a dot gives an empty id.
        id = name.section(QLatin1Char('.'), 0, 0);
    }
    if (isTemp)
        *isTemp = temp;
    return id;
}

int countFileStems(const QStringList& names) {
    QSet<QString> stems;
    for (const QString& name : names) {
        bool temp = false;
        messageIdOf(name, &temp);
        if (!temp)
            stems.insert(name.section(QLatin1Char('.'), 0, 0));
    }
    return int(stems.size());
}

// Works in three steps: collect the meeting folders on the calling thread, tally them in parallel,
// then merge the tallies on the calling thread again. The merge therefore needs no lock.
StorageScan scan(const QString& documentsDir, QThreadPool* pool) {
    struct Folder {
        QString meetingId;
        QString path;
        bool audio = true;
    };
    QList<Folder> folders;
    const auto collect = [&](const QString& root, bool audio) {
        // A root that is missing, as before the first recording or image, adds nothing and is not
        // an error.
        if (!QFileInfo(root).isDir())
            return;
        QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        while (it.hasNext()) {
            it.next();
            const QString name = it.fileName();
            // Linked folders are skipped, so files kept elsewhere do not count towards the
            // meeting's space.
            if (isMeetingFolder(name) && !it.fileInfo().isSymLink())
                folders.append(Folder{name, it.filePath(), audio});
        }
    };
    collect(documentsDir + QStringLiteral("/audio"), true);
    collect(documentsDir + QStringLiteral("/image"), false);
    // Folders are tallied side by side: the walk waits on the file system, not on the processor.
    // The calling thread takes part, so this never waits on a pool its caller already fills.
    const QList<FolderTally> tallies = QtConcurrent::blockingMapped<QList<FolderTally>>(
        pool ? pool : QThreadPool::globalInstance(), folders,
        [](const Folder& folder) { return tallyFolder(folder.path); });

    StorageScan result;
    // The mapped results come back in the order of the input, so tallies[i] belongs to folders[i].
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const Folder& folder = folders[i];
        const FolderTally& tally = tallies[i];
        auto entry = result.meetings.find(folder.meetingId);
        // A meeting with both folders gets one entry and one place in meetingIds. For 300 bytes of
        // audio and 200 of images, the audio folder creates the entry and the image folder fills
        // in its other half. Audio folders were collected first, so meetings that have only images
        // come last.
        if (entry == result.meetings.end()) {
            entry = result.meetings.insert(folder.meetingId, MeetingStorage{});
            result.meetingIds.append(folder.meetingId);
        }
        if (folder.audio) {
            result.totalAudioSize += tally.size;
            entry->audioSize = tally.size;
            entry->audioFileCount = tally.count;
        } else {
            result.totalImageSize += tally.size;
            entry->imageSize = tally.size;
            entry->imageFileCount = tally.count;
        }
    }
    return result;
}

MeetingFileList listFiles(const QString& documentsDir, const QString& meetingId,
                          const QSet<QString>& messageIds) {
    MeetingFileList list;
    // An id that cannot name a folder gives an empty list before any path is built from it.
    if (!media::AudioPaths::isValidId(meetingId))
        return list;
    list.audio = filesIn(audioFolder(documentsDir, meetingId), StoredFileKind::audio, messageIds);
    list.image = filesIn(imageFolder(documentsDir, meetingId), StoredFileKind::image, messageIds);
    return list;
}

} // namespace storage

namespace {

QString filesArea(const QString& text) {
    return QLatin1String(storage::kFilesArea) + QLatin1Char(' ') + text;
}

// Each path ends up in exactly one of the lists. A file that had already disappeared lands in
// failed, because removing it reports false.
struct Removal {
    QStringList removed;
    QStringList failed;
};

// Removes the files, then the meeting's folders when nothing is left in them.
Removal removeFiles(const QStringList& paths, const QStringList& folders) {
    Removal out;
    for (const QString& path : paths) {
        if (QFile::remove(path))
            out.removed.append(path);
        else
            out.failed.append(path);
    }
    // A folder that still holds kept files stays, since rmdir refuses it; the result is ignored on
    // purpose of that.
    for (const QString& folder : folders)
        QDir().rmdir(folder); // only when empty
    return out;
}

} // namespace

StorageService::StorageService(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_walkers(std::make_shared<QThreadPool>()) {
    // Half of the machine's threads but at least two: 8 give 4, while 1 or 2 still give 2.
    m_walkers->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
}

StorageService::~StorageService() = default;

QCoro::Task<StorageScan> StorageService::calculateStorage() const {
    const QString dir = m_deps.documentsDir;
    std::shared_ptr<QThreadPool> walkers = m_walkers;
    // The task owns copies of the path and of the pool pointer and does not touch the service, so
    // it can finish after the service is gone. The walk itself starts on the global pool and uses
    // the walkers only for the folders.
    auto walking = QtConcurrent::run([dir, walkers] { return storage::scan(dir, walkers.get()); });
    StorageScan scanned = co_await walking;
    co_return scanned;
}

// Listed meetings come first and fetched ones after them, so the result does not follow the order
// of meetingIds. Ids that neither source knows are simply absent.
QCoro::Task<QList<models::JMeeting>> StorageService::meetingsFor(QStringList meetingIds) const {
    QList<models::JMeeting> found;
    QSet<QString> known;
    const QSet<QString> wanted(meetingIds.begin(), meetingIds.end());
    if (m_deps.listedMeetings) {
        for (const models::JMeeting& meeting : m_deps.listedMeetings()) {
            // The second test keeps a meeting that is listed twice from being added twice.
            if (wanted.contains(meeting.id()) && !known.contains(meeting.id())) {
                found.append(meeting);
                known.insert(meeting.id());
            }
        }
    }
    logger.info(storage::area(
        QStringLiteral("Using %1 meetings from MeetingTabService").arg(found.size())));
    QStringList missing;
    for (const QString& id : meetingIds) {
        // Ids come from folder names, so those that are not valid are left out of the query.
        if (!known.contains(id) && media::AudioPaths::isValidId(id))
            missing.append(id);
    }
    // Without a cloud store the listed meetings are the whole answer.
    if (missing.isEmpty() || !m_deps.store)
        co_return found;
    logger.info(storage::area(
        QStringLiteral("Fetching %1 meetings from the cloud store").arg(missing.size())));
    const cloud::CollectionReference meetings = m_deps.store->collection(QStringLiteral("meeting"));
    // Members already stored are linked as stored.
    const models::StoredRows rows =
        m_deps.db ? models::StoredRows(m_deps.db->realmUtils) : models::StoredRows::none();
    // The batches are awaited one after another. For 23 missing ids they hold 10, 10 and 3, as mid
    // stops at the end of the list.
    for (qsizetype start = 0; start < missing.size(); start += storage::kLookupBatch) {
        const QStringList batch = missing.mid(start, storage::kLookupBatch);
        if (m_deps.onLookup)
            m_deps.onLookup(batch);
        const cloud::Query query = meetings.whereDocumentIdIn(batch);
        const core::Result<cloud::QuerySnapshot> snapshot = co_await query.get();
        if (!snapshot) {
            logger.error(storage::area(QStringLiteral("Error fetching meetings")),
                         snapshot.error().toString());
            continue;
        }
        for (const cloud::DocumentSnapshot& doc : snapshot->docs()) {
            core::Result<models::JMeeting> meeting =
                models::JMeeting::fromFirestore(doc.id(), doc.data(), rows);
            // One document that cannot be read is logged and left out; the rest of its batch is
            // still used.
            if (!meeting) {
                logger.warning(storage::area(QStringLiteral("Skipping meeting ") + doc.id()),
                               meeting.error().toString());
                continue;
            }
            found.append(*meeting);
        }
    }
    // This number includes the meetings taken from the list, not just the fetched ones.
    logger.info(storage::area(QStringLiteral("Fetched meetings: %1").arg(found.size())));
    co_return found;
}

// When messagesOf is given it replaces the database entirely, even if it returns no messages.
// Otherwise the rows are read from the open database on the calling thread.
QHash<QString, StorageService::MessageFacts>
StorageService::messageFacts(const QString& meetingId) const {
    QHash<QString, MessageFacts> facts;
    if (m_deps.messagesOf) {
        for (const MessageFiles& message : m_deps.messagesOf(meetingId))
            facts.insert(message.id, message);
        return facts;
    }
    if (!m_deps.db || !m_deps.db->realm || !m_deps.db->realm->isOpen())
        return facts;
    const auto rows = m_deps.db->realm->objects<db::RMeetingMessage>(
        db::queries::allMessagesOfMeeting(meetingId));
    for (const db::RMeetingMessage& row : rows) {
        MessageFacts f;
        f.id = row.id;
        // Both signs are required: a storage path on a message that is not yet "sent" does not
        // count as uploaded.
        f.uploadedAndSent = !row.storagePath.isEmpty() &&
                            models::messageStateOf(row.state) == models::EMessageState::sent;
        f.awaitingRecovery = !row.pcmTempPath.isEmpty();
        facts.insert(row.id, f);
    }
    return facts;
}

// A known message decides for all its files, so a leftover segment may go once the message is sent
// and nothing awaits recovery. Without a message only the name is left to judge by: a finished
// file may go, a temporary one stays.
bool StorageService::isSafe(const StoredFileInfo& file, const QHash<QString, MessageFacts>& facts) {
    const auto it = facts.constFind(file.messageId);
    if (it == facts.constEnd())
        return !file.isTemp;
    return it->uploadedAndSent && !it->awaitingRecovery;
}

QCoro::Task<MeetingFileList> StorageService::loadFiles(QString meetingId) const {
    // The rows are read before the worker starts, which then gets only a copied set of ids and
    // never touches the database.
    const QHash<QString, MessageFacts> facts = messageFacts(meetingId);
    const QStringList keys = facts.keys();
    const QSet<QString> ids(keys.begin(), keys.end());
    logger.debug(filesArea(QStringLiteral("Loading files of meeting ") + meetingId +
                           QStringLiteral(" (%1 messages)").arg(ids.size())));
    const QString dir = m_deps.documentsDir;
    auto listing = QtConcurrent::run(
        [dir, meetingId, ids] { return storage::listFiles(dir, meetingId, ids); });
    MeetingFileList files = co_await listing;
    const auto orphans = std::count_if(files.audio.cbegin(), files.audio.cend(),
                                       [](const StoredFileInfo& f) { return f.isOrphaned; });
    logger.debug(filesArea(QStringLiteral("Audio %1, image %2, orphaned %3")
                               .arg(files.audio.size())
                               .arg(files.image.size())
                               .arg(orphans)));
    co_return files;
}

// The order of steps matters: refuse a bad id or a running recording, list the files, read the
// message facts, choose, check the recording again, remove, then update the rows. Files named in
// `only` that the new listing lacks are passed over and appear in neither count.
QCoro::Task<core::Result<DeletionOutcome>>
StorageService::deleteMeetingFiles(QString meetingId,
                                   std::optional<QList<StoredFileInfo>> only) const {
    if (!media::AudioPaths::isValidId(meetingId))
        co_return core::Error::make(core::errc::kInvalidArgument,
                                    QStringLiteral("not a meeting id"));
    // Asked twice, because other code can run during the await between the checks. Without the
    // hook no meeting counts as being recorded.
    const auto recordingNow = [&] {
        return m_deps.recordingMeetingId && m_deps.recordingMeetingId() == meetingId;
    };
    if (recordingNow())
        co_return core::Error::make(core::errc::kFailedPrecondition,
                                    QStringLiteral("the meeting is being recorded"));
    const MeetingFileList listed = co_await loadFiles(meetingId);
    // Read again after the listing was awaited, so the choice rests on the rows as they are now.
    const QHash<QString, MessageFacts> facts = messageFacts(meetingId);
    // The listing is taken again so a path handed in from outside never names another folder.
    QSet<QString> wanted;
    // No value means all files, whereas a given but empty list selects none.
    if (only) {
        for (const StoredFileInfo& file : *only)
            wanted.insert(file.path);
    }
    DeletionOutcome outcome;
    QStringList doomed;
    // Remembers which message each path belongs to, since after the removal only the paths come
    // back.
    QHash<QString, QString> messageOfPath;
    for (const QList<StoredFileInfo>* list : {&listed.audio, &listed.image}) {
        for (const StoredFileInfo& file : *list) {
            if (only && !wanted.contains(file.path))
                continue;
            if (!isSafe(file, facts)) {
                ++outcome.kept;
                continue;
            }
            doomed.append(file.path);
            messageOfPath.insert(file.path, file.messageId);
        }
    }
    // A recording may have started while the folder was listed.
    if (recordingNow())
        co_return core::Error::make(core::errc::kFailedPrecondition,
                                    QStringLiteral("the meeting is being recorded"));
    const QString dir = m_deps.documentsDir;
    const QStringList folders{dir + QStringLiteral("/audio/") + meetingId,
                              dir + QStringLiteral("/image/") + meetingId};
    // The folders are passed even when no file was chosen, so folders that are already empty are
    // still removed.
    auto removing = QtConcurrent::run([doomed, folders] { return removeFiles(doomed, folders); });
    const Removal removal = co_await removing;
    outcome.deleted = int(removal.removed.size());
    // Files that could not be removed join those held back earlier. Of 5 files, 1 held back and 1
    // failing give 3 deleted and 2 kept.
    outcome.kept += int(removal.failed.size());
    for (const QString& path : removal.failed)
        logger.warning(filesArea(QStringLiteral("Could not delete ") + QFileInfo(path).fileName()));
    logger.info(filesArea(
        QStringLiteral("Deleted %1 files, kept %2").arg(outcome.deleted).arg(outcome.kept)));

    // Rows must not keep pointing at a file that went.
    QSet<QString> gone(removal.removed.begin(), removal.removed.end());
    // A set, so a message that lost both "id.pcm" and "id.ogg" is visited once.
    QSet<QString> touched;
    for (const QString& path : removal.removed)
        touched.insert(messageOfPath.value(path));
    if (m_deps.db && !touched.isEmpty()) {
        // Named first: a capturing lambda as a temporary inside co_await is destroyed twice.
        const db::RealmUtils::Body clearPaths = [touched, gone](db::WriteTxn& txn) {
            for (const QString& id : touched) {
                std::optional<db::RMeetingMessage> row = txn.find<db::RMeetingMessage>(id);
                // Orphaned files have no row, and a row without a path has nothing to clear.
                if (!row || row->filePath.isEmpty())
                    continue;
                // The stored path is made absolute to match the form used in the listing. It is
                // cleared when its file was just removed or is not on the disk at all; a row
                // pointing at another file that still exists keeps its path.
                if (gone.contains(QFileInfo(row->filePath).absoluteFilePath()) ||
                    !QFileInfo::exists(row->filePath)) {
                    row->filePath.clear();
                    txn.addOrUpdate(*row);
                }
            }
        };
        // The files are already gone at this point, so a failed write is logged and the outcome is
        // still returned as a success.
        const core::Status cleared = co_await m_deps.db->realmUtils.write(clearPaths);
        if (!cleared)
            logger.error(filesArea(QStringLiteral("Could not clear the stored file paths")),
                         cleared.error().toString());
    }
    co_return outcome;
}

} // namespace mavunt::state
