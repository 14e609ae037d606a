#pragma once

#include "app_data.h"
#include "backend_store.h"

#include "meeting.pb.h"

#include <QString>

#include <optional>

namespace mavunt::backend::app {

// Where a file of the meeting lives.
struct ObjectLocation {
    QString bucket;
    QString path;
};

// "gs://<bucket>/<path>" split, when the path lies in the meeting's storage folder:
// "meeting/<id>/..." or the same under one environment folder ("prod/meeting/<id>/...").
std::optional<ObjectLocation> meetingObjectLocation(const QString& meetingId,
                                                    const QString& storagePath);
bool isInMeetingFolder(const QString& meetingId, const QString& objectPath);

// The object that one of the backend's own download URLs names, while the URL is a link the
// backend issued for the object as it is now (to whichever user); none for every other address
// (another scheme, another path, an older upload's link, a forged one). Callers check what the
// caller may do with the object, and store a link of their own making, not the one given.
std::optional<StoredObject> objectOfDownloadUrl(AppData& data, const QString& url);

// Why a new message from a participant cannot be stored as it stands; none when it can. Clients
// write what the program sends (notes, and the audio, image and video files they uploaded);
// summaries, follow-up e-mails, guest profiles, AI answers, transcripts and their statuses are the
// server's. A file must lie in the meeting's folder and be the sender's upload, and its download
// URL the backend's own for it; the message is stored with the backend's link for the sender
// (the links written into a message are its sender's: they answer while the sender may read the
// files, and a sender who leaves the meeting takes them along).
std::optional<QString> clientMessageProblem(AppData& data, const QString& senderUid,
                                            PMeetingMessage& message);

// The same for a question to the AI: a text, with none of the server's fields (its model comes
// with the request and is the server's to write into it).
std::optional<QString> questionProblem(const PMeetingMessage& message);

} // namespace mavunt::backend::app
