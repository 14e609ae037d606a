/*
 * Decides whether a participant's message or a question to the AI may be stored as it stands, and
 * gives the reason in words when it may not. Both entry points share one test for the fields that
 * the server writes. A message with a file goes further: its storage path is split, held against
 * the meeting's folder, looked up in the store and matched with the sender, while its URLs are
 * turned back into stored objects through their signed links. On the way the message's URLs are
 * replaced, so the caller has to store the message as the check leaves it.
 */
#include "message_rules.h"

#include "input_checks.h"
#include "storage_service.h"

namespace mavunt::backend::app {

namespace {

constexpr QLatin1StringView kGs{"gs://"};

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// The fields only the server writes, whatever the message's type.
std::optional<QString> serverFieldProblem(const PMeetingMessage& message) {
    if (message.has_summary() || message.summarystatus() != PMeetingMessage::ESS_UNSPECIFIED)
        return QStringLiteral("summaries are written by the server");
    if (message.has_emailfollowup())
        return QStringLiteral("follow-up e-mails are written by the server");
    if (!message.aianswer().empty())
        return QStringLiteral("AI answers are written by the server");
    if (message.has_guestprofile())
        return QStringLiteral("guest profiles are written by the server");
    if (!message.transcriptstoragepath().empty() || !message.transcriptdownloadurl().empty() ||
        !message.processedtranscriptstoragepath().empty() ||
        !message.processedtranscriptdownloadurl().empty() ||
        message.transcriptstatus() != PMeetingMessage::ETS_UNSPECIFIED)
        return QStringLiteral("transcripts are written by the server");
    if (message.speakertags_size() > 0)
        return QStringLiteral("speaker names are set on a stored message");
    // The field can hold a number that the enum does not name, since the sender chooses what goes
    // over the wire, so the value is tested and not just its presence.
    if (!PMeetingMessage::EVisibilityType_IsValid(message.visibilitytype()))
        return QStringLiteral("an unknown visibility");
    // Converted before it is measured: the limit counts UTF-16 units, not the UTF-8 bytes of the
    // protobuf string. An "é" counts as one here though it takes two bytes, and most emoji count
    // as two.
    if (text(message.text()).size() > limits::kMessageTextLength)
        return QStringLiteral("a text longer than %1 characters").arg(limits::kMessageTextLength);
    return std::nullopt;
}

bool isFileType(EMeetingMessageType type) {
    return type == MT_AUDIO || type == MT_IMAGE || type == MT_VIDEO;
}

// A file address of the message: the backend's own, of an object in the meeting's folder that
// the sender uploaded.
std::optional<StoredObject> sendersObject(AppData& data, const QString& meetingId,
                                          const QString& senderUid, const QString& url) {
    auto object = objectOfDownloadUrl(data, url);
    // Three different failures give the same empty result, so the caller has one refusal for a
    // foreign address, another meeting's file and another user's upload.
    if (!object || !isInMeetingFolder(meetingId, object->path) || object->uploader != senderUid)
        return std::nullopt;
    return object;
}

} // namespace

bool isInMeetingFolder(const QString& meetingId, const QString& objectPath) {
    if (!StorageService::isValidObjectPath(objectPath))
        return false;
    const QStringList segments = objectPath.split(QLatin1Char('/'));
    // Where the "meeting" segment must stand: "meeting/m1/a.png" gives 0 and
    // "prod/meeting/m1/a.png" gives 1. The environment folder's name is not checked, but there can
    // be no more than one such folder.
    const qsizetype at = segments.value(0) == QLatin1String("meeting") ? 0 : 1;
    // The size test comes first because it guards the two index accesses. It also asks for
    // something below the folder: "meeting/m1" has two segments and is refused.
    return segments.size() >= at + 3 && segments[at] == QLatin1String("meeting") &&
           segments[at + 1] == meetingId;
}

std::optional<ObjectLocation> meetingObjectLocation(const QString& meetingId,
                                                    const QString& storagePath) {
    if (!storagePath.startsWith(kGs) || storagePath.size() > limits::kUrlLength)
        return std::nullopt;
    const QString rest = storagePath.mid(kGs.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash <= 0)
        return std::nullopt;
    ObjectLocation location{rest.left(slash), rest.mid(slash + 1)};
    if (!isInMeetingFolder(meetingId, location.path))
        return std::nullopt;
    return location;
}

std::optional<StoredObject> objectOfDownloadUrl(AppData& data, const QString& url) {
    // The token is signed by this backend: an address that carries one for the object as it is
    // was made here, also when it was made while the backend listened on another port.
    auto link = data.server().storage().linkOfUrl(url);
    if (!link)
        return std::nullopt;
    return std::move(link->object);
}

// The message is changed in place while it is checked. The download URL is replaced before the
// thumbnail is looked at, so a message refused for its thumbnail can already carry a new download
// URL; use the message only when no problem comes back.
std::optional<QString> clientMessageProblem(AppData& data, const QString& senderUid,
                                            PMeetingMessage& message) {
    const EMeetingMessageType type = message.type();
    if (type != MT_TEXT && !isFileType(type))
        return QStringLiteral("a message type clients do not send");
    if (auto problem = serverFieldProblem(message))
        return problem;
    if (message.llmmodel() != ELLMM_UNSPECIFIED)
        return QStringLiteral("questions go to the AI");
    if (!message.thumbnailstoragepath().empty())
        return QStringLiteral("a thumbnail is named by its URL");
    const QString meetingId = text(message.meetingid());
    const QString storagePath = text(message.storagepath());
    const QString downloadUrl = text(message.downloadurl());
    const QString thumbnailUrl = text(message.thumbnailurl());
    const QString mimeType = text(message.mimetype());
    if (message.filesize() < 0 || message.durationseconds() < 0 ||
        mimeType.size() > limits::kMimeTypeLength || hasControlCharacters(mimeType))
        return QStringLiteral("unusable file details");
    if (!isFileType(type)) {
        if (!storagePath.isEmpty() || !downloadUrl.isEmpty() || !thumbnailUrl.isEmpty())
            return QStringLiteral("a text carries no file");
        return std::nullopt;
    }
    // An audio, image or video message may come without a path and without a URL; it then passes
    // with no file to check.
    if (storagePath.isEmpty()) {
        if (!downloadUrl.isEmpty())
            return QStringLiteral("a download URL without its storage path");
    } else {
        const auto location = meetingObjectLocation(meetingId, storagePath);
        if (!location)
            return QStringLiteral("the storage path is not in the meeting's folder");
        const auto object = data.server().store().object(location->bucket, location->path);
        if (!object || object->uploader != senderUid)
            return QStringLiteral("the storage path names no upload of the sender");
        if (!downloadUrl.isEmpty()) {
            // The URL has to lead to the very object of the storage path. A valid link to another
            // upload is refused, even one of the same sender in the same meeting.
            const auto named = objectOfDownloadUrl(data, downloadUrl);
            if (!named || named->bucket != object->bucket || named->path != object->path)
                return QStringLiteral("the download URL is not the backend's for the storage path");
        }
        // Stored as the backend writes it now: the sender's link.
        message.set_downloadurl(
            data.server().storage().downloadUrl(*object, senderUid).toStdString());
    }
    if (!thumbnailUrl.isEmpty()) {
        const auto thumbnail = sendersObject(data, meetingId, senderUid, thumbnailUrl);
        if (!thumbnail)
            return QStringLiteral("the thumbnail URL names no upload of the sender in the meeting");
        message.set_thumbnailurl(
            data.server().storage().downloadUrl(*thumbnail, senderUid).toStdString());
    }
    return std::nullopt;
}

std::optional<QString> questionProblem(const PMeetingMessage& message) {
    if (message.type() != MT_TEXT && message.type() != MT_UNSPECIFIED)
        return QStringLiteral("a question is a text");
    if (auto problem = serverFieldProblem(message))
        return problem;
    if (!message.storagepath().empty() || !message.downloadurl().empty() ||
        !message.thumbnailurl().empty() || !message.thumbnailstoragepath().empty())
        return QStringLiteral("a question carries no file");
    return std::nullopt;
}

} // namespace mavunt::backend::app
