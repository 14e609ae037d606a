#pragma once

#include "api/api_services.h"
#include "cloud/cloud_app.h"
#include "core/result.h"
#include "db/db_services.h"
#include "media/meeting_utils.h"
#include "recording/meeting_recording_service.h"
#include "sync/meeting_message_sync_service.h"

#include <QString>

#include <memory>
#include <optional>

// What the recording harness's commands share: output lines, the data folder's database, the
// sign-in to the local backend and the message layer the recordings go out through.
namespace mavunt::harness {

// The user every harness command runs as.
inline const QString kUid = QStringLiteral("record-harness-user");

int fail(const QString& message);
// One line on the standard output, flushed at once (tests read it while the harness runs).
void printLine(const QString& line);
// The length of an audio file as FFmpeg's prober reads it; 0 when it cannot.
double probedSeconds(const QString& path);
// Prints "sent message=<id> state=<state> storage=<path> seconds=<probed Ogg length>"; 0 when
// the message was sent with its file uploaded.
int reportSent(const db::Database& database, const QString& messageId,
               const std::optional<QString>& ogg);

// For the crash tests: when MAVUNT_HARNESS_PAUSE_AT names this moment, prints "paused: <moment>"
// and stops for good, so that the test can kill the process exactly there.
void pauseIfAsked(const QString& moment);

// Opens (or creates) the database in the data folder, encrypted with the key in MAVUNT_DB_KEY.
core::Status openDatabase(db::DbServices& db, const QString& dir);
// Signs in to the local backend as kUid; the cloud handles keep their cache in the data folder.
core::Result<std::shared_ptr<cloud::CloudApp>> signIn(int backendPort, const QString& dir);

// The message layer against the local backend, with the parts of the composition root it runs
// on: the audio file operations on the data folder and the cloud's file storage, and the API's
// channels and call wrappers signed in as the harness's user. Its road is where a finished
// recording goes.
class MessageLayer {
public:
    MessageLayer(db::DbServices& db, const std::shared_ptr<cloud::CloudApp>& app,
                 const QString& documentsDir, int backendPort);

    bool isReady();
    // A stopped recording's road: its row reads "sent" before anything is uploaded.
    recording::UploadAndSend recordingRoad() { return sync::audioFileRoad(&m_messages, true); }
    // A recovered recording's road, which checks first whether the message went out already.
    recording::UploadAndSend recoveredRoad() { return sync::audioFileRoad(&m_messages, false); }
    sync::MeetingMessageSyncService& messages() { return m_messages; }

private:
    // "release.env" naming the local backend for both API channels.
    core::DotEnv m_env;
    api::ApiServices m_api;
    media::MeetingUtils m_media;
    sync::MeetingMessageSyncService m_messages;
};

// The recover command: the start-up recovery, then the upload road for the audio messages it
// does not take up, reported one line per message.
int recover(const QString& dir, int backendPort);

} // namespace mavunt::harness
