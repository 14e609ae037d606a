#pragma once

#include "core/result.h"
#include "models/meeting/meeting_message.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <utility>

namespace mavunt::api {
class MeetingGrpcInterface;
}
namespace mavunt::cloud {
class FileStorage;
class FirebaseSettings;
} // namespace mavunt::cloud
namespace mavunt::db {
class DbServices;
}
namespace mavunt::media {
class MeetingUtils;
}

namespace mavunt::state {

using Visibility = PMeetingMessage_EVisibilityType;

// Adding an audio file, an image or a video to a meeting as a message.
//
// - Audio becomes "<audio folder>/<message id>.ogg" (Opus through FFmpeg; an Ogg file is copied
//   as it is), gets a message row in the state "uploading", and is handed to the upload road.
//   A file in which FFmpeg finds no audio stream is refused before anything is stored, whatever
//   its extension. A conversion that runs past its time limit (scaled to the probed length)
//   fails the attachment, and nothing goes up. When FFmpeg reads the audio but cannot convert
//   it, an mp3, m4a or wav file goes up as it is under its own extension (and so its own
//   content type); any other format fails with a clear message.
// - An image is stored in "<documents>/image/<meeting id>" (as WebP unless it is JPEG, PNG or
//   WebP already), uploaded with a thumbnail of the same format and sent through the API.
// - A video (a file with a video extension) is stored beside the images, uploaded with its
//   progress logged, and sent the same way. A failed upload fails the attachment: a message is
//   never sent without its file.
//
// Ids are checked before they name a folder; a refused meeting id creates nothing.
class AttachmentService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kArea = "[MeetingUtils]";

    // The upload road of the message layer: uploads the message's file from localFilePath into
    // the meeting's storage folder, records where it went in the message row, sends the message
    // and keeps the row's state ("uploading" → "sending" → "sent", or a failure state). It is
    // called with the meeting id, the message as its row holds it, the message id and the path
    // of the file to upload, and succeeds once the message was sent. It must not throw.
    using AudioUploadRoad =
        std::function<QCoro::Task<core::Status>(QString meetingId, models::JMeetingMessage message,
                                                QString messageId, QString localFilePath)>;
    // Sends a finished image or video message: the backend's copy, or the failure's text (what
    // api::MeetingGrpcInterface::sendMeetingMessage gives).
    using SendResult =
        std::pair<std::optional<models::JMeetingMessage>, std::optional<core::Error>>;
    using MessageSender = std::function<QCoro::Task<SendResult>(models::JMeetingMessage)>;

    // Whether a meeting is being recorded now.
    using RecordingProbe = std::function<bool(const QString& meetingId)>;

    struct Dependencies {
        // Both required: the audio file operations and the database the message rows go to.
        media::MeetingUtils* media = nullptr;
        db::DbServices* db = nullptr;
        // Unset: the uploads bucket of `cloud` (looked at when a file goes up, since the bucket
        // is set up after the start).
        cloud::FileStorage* storage = nullptr;
        cloud::FirebaseSettings* cloud = nullptr;
        // Unset: audio attachments end with the row left "uploading", as when no road runs.
        AudioUploadRoad uploadAudio;
        // Unset: `calls`' sendMeetingMessage.
        MessageSender sendMessage;
        api::MeetingGrpcInterface* calls = nullptr;
        // Unset: nothing counts as being recorded.
        RecordingProbe isRecording;
    };

    // What the audio picker offers.
    static constexpr std::array<QLatin1StringView, 7> kAudioExtensions{
        QLatin1StringView("m4a"), QLatin1StringView("mp3"), QLatin1StringView("wav"),
        QLatin1StringView("aac"), QLatin1StringView("ogg"), QLatin1StringView("flac"),
        QLatin1StringView("caf")};
    // With the leading ".".
    static constexpr std::array<QLatin1StringView, 7> kVideoExtensions{
        QLatin1StringView(".mp4"), QLatin1StringView(".mov"), QLatin1StringView(".avi"),
        QLatin1StringView(".mkv"), QLatin1StringView(".m4v"), QLatin1StringView(".3gp"),
        QLatin1StringView(".webm")};

    explicit AttachmentService(Dependencies dependencies, QObject* parent = nullptr);

    // The message layer and the recording engine are built after the state services; the root
    // connects them here.
    void setAudioUploadRoad(AudioUploadRoad road) { m_deps.uploadAudio = std::move(road); }
    void setMessageSender(MessageSender sender) { m_deps.sendMessage = std::move(sender); }
    void setRecordingProbe(RecordingProbe probe) { m_deps.isRecording = std::move(probe); }

    // True while this meeting is being recorded: audio may not be added then.
    bool isRecordingIn(const QString& meetingId) const;

    // Succeeds once the audio message was uploaded and sent. Failures: the refused meeting id's
    // code, unsupported-format (no audio stream in the file), conversion-failed (neither
    // converted nor in a format that goes up as it is), io-error (cannot copy), uninitialized
    // (no upload road), cancelled (the service went away), or the code of the probe, the row
    // write, the conversion or the upload road.
    QCoro::Task<core::Status> sendMsgWithAudioFile(QString filePath, QString meetingId,
                                                   QString senderId, Visibility visibility);
    // Stores and uploads an image or a video and gives the message to send.
    QCoro::Task<core::Result<models::JMeetingMessage>>
    convertImageToMeetingMessage(QString filePath, QString meetingId, QString senderId,
                                 Visibility visibility);
    // convertImageToMeetingMessage, then the send: the backend's copy of the message.
    QCoro::Task<core::Result<models::JMeetingMessage>>
    sendImageOrVideo(QString filePath, QString meetingId, QString senderId, Visibility visibility);

    // Content types by the lower-cased extension (with its "."); unknown ones give "image/jpeg"
    // and "video/mp4".
    static QString imageContentType(const QString& extension);
    static QString videoContentType(const QString& extension);

    // The image as WebP bytes: none when it cannot be decoded, an error when WebP cannot be
    // written. The thumbnail of a stored image in the format of its extension: none when it
    // cannot be decoded or written. Both run on a worker thread.
    static core::Result<std::optional<QByteArray>> encodeWebp(const QString& path);
    static std::optional<QByteArray> makeThumbnail(const QString& path, const QString& extension);

private:
    media::MeetingUtils& media() const;
    // The probe of an audio attachment: its length in seconds (none when the file states none);
    // refused without an audio stream.
    QCoro::Task<core::Result<std::optional<double>>> probeAudio(QString filePath);
    // The file that goes up: "<base>.ogg", or the file as it is under its own extension when
    // FFmpeg cannot convert it.
    QCoro::Task<core::Result<QString>> prepareAudioFile(QString filePath, QString base,
                                                        std::optional<double> durationSeconds);
    cloud::FileStorage* storage() const;
    // The picture in "<base>.<extension>": as it is when JPEG, PNG or WebP, else as WebP when it
    // can be encoded, else as it is.
    struct StoredImage {
        QString path;
        QString extension;
    };
    QCoro::Task<core::Result<StoredImage>> storeImage(QString filePath, QString base);
    QCoro::Task<core::Result<models::JMeetingMessage>>
    convertVideoToMeetingMessage(QString filePath, QString meetingId, QString senderId,
                                 QString messageId, QString directory, Visibility visibility);

    Dependencies m_deps;
};

} // namespace mavunt::state
