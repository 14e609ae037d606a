#pragma once

#include "core/result.h"
#include "models/meeting/meeting.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace mavunt::db {
class DbServices;
}
namespace mavunt::cloud {
class DocumentStore;
}

namespace mavunt::state {

// What one meeting's folders hold on the disk.
struct MeetingStorage {
    qint64 audioSize = 0;
    qint64 imageSize = 0;
    int audioFileCount = 0;
    int imageFileCount = 0;
    qint64 totalSize() const { return audioSize + imageSize; }
    int fileCount() const { return audioFileCount + imageFileCount; }
    bool operator==(const MeetingStorage&) const = default;
};

// The meeting folders of "<documents>/audio" and "<documents>/image", in the order they were met.
struct StorageScan {
    qint64 totalAudioSize = 0;
    qint64 totalImageSize = 0;
    QStringList meetingIds;
    QHash<QString, MeetingStorage> meetings;
};

enum class StoredFileKind { audio, image };

struct StoredFileInfo {
    QString path;
    QString name;
    qint64 size = 0;
    QDateTime modified;
    StoredFileKind kind = StoredFileKind::audio;
    // The message the file belongs to, from its name.
    QString messageId;
    // No message of the meeting in the local database owns it.
    bool isOrphaned = false;
    // A partial or segment file of a recording.
    bool isTemp = false;
};

// One meeting's files, each list newest first.
struct MeetingFileList {
    QList<StoredFileInfo> audio;
    QList<StoredFileInfo> image;
    int size() const { return int(audio.size() + image.size()); }
};

// What a deletion did: files removed and files kept because the server has no copy of them yet
// or a recording still needs them.
struct DeletionOutcome {
    int deleted = 0;
    int kept = 0;
    bool operator==(const DeletionOutcome&) const = default;
};

// What a message row says about its files.
struct MessageFiles {
    QString id;
    // Uploaded (a storage path) and "sent": the server holds the recording.
    bool uploadedAndSent = false;
    // A partial recording waits for its recovery.
    bool awaitingRecovery = false;
};

namespace storage {

inline constexpr const char* kArea = "[StorageManagement]";
inline constexpr const char* kFilesArea = "[MeetingFilesDetail]";
// The cloud store answers at most this many ids per query.
inline constexpr int kLookupBatch = 10;

// A direct sub-folder of "audio" or "image" that belongs to a meeting: its name holds "-" and has
// at least 32 characters (a UUID), or is 32 hex digits (the ids meetings had before).
bool isMeetingFolder(const QString& name);
// 1024-based: "1023 B", "1.5 KB", "1.0 MB", "1.50 GB".
QString formatBytes(double bytes);
// Distinct stems (the part before the first ".") of the names, temporary recording files left
// out, so a message's "id.pcm" and "id.ogg" count once.
int countFileStems(const QStringList& names);
// The message id a file name belongs to, and whether it is a temporary recording file.
QString messageIdOf(const QString& name, bool* isTemp);

// Walks the two folders, one level deep, the meeting folders side by side on the pool (the global
// one without). Blocking: run it off the UI thread.
StorageScan scan(const QString& documentsDir, QThreadPool* pool = nullptr);
// The files of one meeting's two folders; an audio file whose message id is not in messageIds is
// orphaned. Blocking.
MeetingFileList listFiles(const QString& documentsDir, const QString& meetingId,
                          const QSet<QString>& messageIds);

} // namespace storage

// The local files of the user's meetings: how much space they take, which meeting owns them, and
// deleting what the server holds a copy of. Walks and deletions run on a worker thread and are
// awaited; the database is read and written on the calling thread.
class StorageService {
public:
    struct Dependencies {
        // The app's documents folder, holding "audio" and "image".
        QString documentsDir;
        db::DbServices* db = nullptr;
        // What the meeting's messages say about their files; read from `db` when not given.
        std::function<QList<MessageFiles>(const QString& meetingId)> messagesOf;
        // The cloud store the meetings listener reads; none: meetings not in the list get no row.
        cloud::DocumentStore* store = nullptr;
        // The meetings list the program already follows.
        std::function<QList<models::JMeeting>()> listedMeetings;
        // The meeting whose recording runs (or is paused); empty when none.
        std::function<QString()> recordingMeetingId;
        // Optional hook: every query of the cloud store with its ids (logging, tests).
        std::function<void(const QStringList& ids)> onLookup;
    };

    explicit StorageService(Dependencies dependencies);
    ~StorageService();

    const QString& documentsDir() const { return m_deps.documentsDir; }

    QCoro::Task<StorageScan> calculateStorage() const;
    // The meetings that own the scanned folders: those of the list, then every other id read
    // from the cloud store by document id in batches of kLookupBatch. A failed batch is logged
    // and leaves its meetings out; the others stay.
    QCoro::Task<QList<models::JMeeting>> meetingsFor(QStringList meetingIds) const;
    QCoro::Task<MeetingFileList> loadFiles(QString meetingId) const;

    // Deletes the safe files of the meeting (all its listed files, or only `only` when given) and
    // clears the stored path of each message whose file went. Refused whole while the meeting
    // records, and for an id that cannot name a folder.
    QCoro::Task<core::Result<DeletionOutcome>>
    deleteMeetingFiles(QString meetingId, std::optional<QList<StoredFileInfo>> only = {}) const;

private:
    using MessageFacts = MessageFiles;
    QHash<QString, MessageFacts> messageFacts(const QString& meetingId) const;
    // The file may go when its message is uploaded and "sent" and no recovery waits on it, or when
    // it is an orphan that is not temporary.
    static bool isSafe(const StoredFileInfo& file, const QHash<QString, MessageFacts>& facts);

    Dependencies m_deps;
    // The walk's own threads: a few, so the window and the rest of the machine keep theirs. Shared
    // with a walk under way, which may outlive the service.
    std::shared_ptr<QThreadPool> m_walkers;
};

} // namespace mavunt::state
