#pragma once

#include <QStringView>
#include <QtGlobal>

#include <algorithm>

// Every bound the backend puts on what a client sends, in one place (the README lists them).
// Texts are counted in UTF-16 code units, as the program's own fields count them.
namespace mavunt::backend::limits {

// Participants: ids per AddMeetingParticipants or CreateMeeting call, and in one meeting.
inline constexpr int kParticipantIdsPerCall = 100;
inline constexpr int kParticipantsPerMeeting = 500;
// A plain user id; the value of an "em:" id (an e-mail address) and of an "li:" id.
inline constexpr int kUserIdLength = 128;
inline constexpr int kEmailLength = 254;
inline constexpr int kLinkedInIdLength = 254;
// The value of a "pn:" id (a phone number, as typed) and of an "nm:" id (a name).
inline constexpr int kPhoneNumberLength = 32;
inline constexpr int kNameLength = 100;

// Speaker names of a transcript, and how many speakers one message names.
inline constexpr int kSpeakerNameLength = 100;
inline constexpr int kSpeakerTagsPerMessage = 100;

// A meeting's title (made or renamed), and its tags.
inline constexpr int kTitleLength = 200;
inline constexpr int kMeetingTags = 50;

// The text of a note, a question (its transcript context included) or an attachment's caption.
inline constexpr int kMessageTextLength = 20000;
// A file message's MIME type, and any address a client hands in (download and image URLs).
inline constexpr int kMimeTypeLength = 255;
inline constexpr int kUrlLength = 2048;

// A report's detail, an inquiry's content, a follow's greeting.
inline constexpr int kLongTextLength = 10000;
// An inquiry's subject, and the target a report names.
inline constexpr int kShortTextLength = 200;
// Image addresses of one report or inquiry.
inline constexpr int kImageUrls = 10;

// Follows (and unfollows), reports, inquiries and invitations: each user's calls of each kind
// in any one minute.
inline constexpr int kRequestsPerMinute = 60;
inline constexpr qint64 kRateWindowMicros = 60LL * 1000 * 1000;

// An id a client chooses (a message's, a stream's, a file's name before its extension): 1 to 128
// letters, digits, "-" and "_". The program's ids (UUIDs) are of that form; nothing else is
// taken, so that no id can climb a path, hide behind a control or direction character, or
// outgrow what stores and logs expect.
inline constexpr int kClientIdLength = 128;
inline bool isClientIdCharacter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
           c == QLatin1Char('_');
}
inline bool isClientId(QStringView id) {
    return !id.isEmpty() && id.size() <= kClientIdLength &&
           std::all_of(id.begin(), id.end(), isClientIdCharacter);
}

// Message ids (and the file names made of them) one user holds, over all meetings that are not
// deleted: each id stays its first user's after its message is deleted, and goes only with its
// meeting.
inline constexpr qint64 kIdClaimsPerUser = 100000;

// Uploads: the largest object of each kind (by its content type: audio and video, pictures,
// everything else, transcripts among them).
inline constexpr qint64 kMegabyte = 1000LL * 1000;
inline constexpr qint64 kMaxAudioBytes = 2000 * kMegabyte;
inline constexpr qint64 kMaxPictureBytes = 30 * kMegabyte;
inline constexpr qint64 kMaxOtherFileBytes = 20 * kMegabyte;
// An object's custom metadata: its keys and values together, in bytes (the program stores a
// file's size and original name there).
inline constexpr qint64 kMaxObjectMetadataBytes = 8 * 1024;
// A document a client writes, its fields as stored and its path, in bytes.
inline constexpr qint64 kMaxDocumentBytes = 1024 * 1024;

} // namespace mavunt::backend::limits
