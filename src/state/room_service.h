#pragma once

#include "core/clock.h"
#include "core/result.h"
#include "models/meeting/meeting_message.h"
#include "state/room_messages.h"

#include "meeting.pb.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace mavunt::db {
class Database;
class RealmUtils;
struct RMeetingMessage;
template <class T> class LiveResults;
} // namespace mavunt::db
namespace mavunt::core {
class TimerSource;
}
namespace mavunt::sync {
class MeetingMessageSyncService;
}

namespace mavunt::state {

class RoomHousekeeping;

// A question's context: the newest final live chunks of a meeting it reads, and its longest text.
inline constexpr int kTranscriptContextChunks = 50;
inline constexpr int kTranscriptContextMaxLength = 3000;

// The newest final live transcript of a meeting as a question's context: its 50 newest final
// chunks, oldest first, one line per run of a speaker ("A: hi there"), at most 3000 characters
// (the front goes); none without final chunks.
std::optional<QString> transcriptContext(const db::Database& db, const QString& meetingId);

// The messages of one tab over a meeting's live rows (none: an empty list).
std::unique_ptr<MessageListSource>
liveMessageList(std::unique_ptr<db::LiveResults<db::RMeetingMessage>> live, bool privateTab,
                QString userId);

// The stored side of a meeting room: the message rows it reads and writes, the live list of its
// messages, its recordings' folder and its housekeeping. The rooms get items and message values,
// never rows. Shared by every room; the database and the message layer outlive it.
class RoomService {
public:
    // `messages` none (a benchmark's room without a message layer): the lists are empty and the
    // housekeeping leaves stuck messages as they are.
    RoomService(db::RealmUtils& rows, sync::MeetingMessageSyncService* messages,
                QString documentsDir);
    ~RoomService();
    RoomService(const RoomService&) = delete;
    RoomService& operator=(const RoomService&) = delete;

    // A new message id.
    static QString newMessageId();

    // The stored message; none when there is no such row (or no database).
    std::optional<models::JMeetingMessage> findMessage(const QString& messageId) const;
    // Stores the message's visibility on its row through the write queue.
    QCoro::Task<core::Status> setVisibility(QString messageId,
                                            PMeetingMessage_EVisibilityType visibility);
    // Stores the message (its row made or replaced) through the write queue.
    QCoro::Task<core::Status> storeMessage(models::JMeetingMessage message);
    // Removes the meeting's live captions kept on this device, through the write queue: a
    // meeting its viewer no longer takes part in (deleted, or the viewer removed) shows none.
    QCoro::Task<core::Status> forgetCaptions(QString meetingId);
    // This meeting's notes of the user that failed, oldest first.
    QStringList failedNoteIds(const QString& meetingId, const QString& userId) const;
    // The question context of the meeting (see transcriptContext); none without a database.
    std::optional<QString> transcriptContext(const QString& meetingId) const;

    // The messages of one tab of the meeting, kept up to date; an empty list without a database.
    std::unique_ptr<MessageListSource> messageList(const QString& meetingId, bool privateTab,
                                                   const QString& userId) const;

    // The file a new recording of the meeting is written to ("audio/meetings/<id>/recording_<ms>
    // .ogg" under the documents folder), its folder made; an error (logged) for an id that cannot
    // name a folder or a folder that cannot be made.
    core::Result<QString> newRecordingFile(const QString& meetingId) const;

    // The housekeeping of one room, owned by `owner` and started: the stuck-message check and the
    // clean-up of the meeting's audio folder. `protectedMessageIds` names the messages whose files
    // are never touched (unset: none).
    RoomHousekeeping* startHousekeeping(const QString& meetingId, core::TimerSource& timers,
                                        const core::Clock* clock,
                                        std::function<QStringList()> protectedMessageIds,
                                        QObject* owner) const;

private:
    db::RealmUtils& m_rows;
    sync::MeetingMessageSyncService* m_messages;
    QString m_documentsDir;
};

} // namespace mavunt::state
