#include "meeting_erasure.h"

#include "backend_server.h"
#include "document_service.h"
#include "extractive_summary.h"
#include "join_page.h"
#include "meetings.h"
#include "message_rules.h"
#include "proto_documents.h"
#include "storage_service.h"

#include "core/logger.h"

#include <QSet>

#include <algorithm>

namespace mavunt::backend::app {

namespace {

// The object lies in the meeting's folder, at the top or under one environment folder.
bool inMeetingFolder(const QString& path, const QString& meetingId) {
    const QStringList segments = path.split(QLatin1Char('/'));
    const qsizetype at = segments.value(0) == QLatin1String("meeting") ? 0 : 1;
    return segments.size() >= at + 3 && segments[at] == QLatin1String("meeting") &&
           segments[at + 1] == meetingId;
}

} // namespace

core::Status eraseMeeting(AppData& data, const QString& meetingId) {
    core::Status first;
    const auto keep = [&first](const core::Status& status) {
        if (!status && first)
            first = status;
    };
    BackendServer& server = data.server();
    // First: a job or stream still at work for the meeting (a caption, a transcript, an upload)
    // finds it at its next write and writes nothing. Its ids need no owner any more: the meeting
    // takes no call and no upload of anybody.
    keep(server.store().markMeetingDeleted(meetingId));
    // Deepest first, so that no document is left under one already gone.
    QStringList documents = server.store().documentPathsUnder(
        QString::fromLatin1(DocumentService::kDefaultDatabase), meetingPath(meetingId));
    std::sort(documents.begin(), documents.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    for (const QString& path : std::as_const(documents))
        keep(data.writeDocument(path, cloud::WriteMode::Delete, {}));
    removeJoinPagesOf(data, meetingId);

    int files = 0;
    for (const StoredObject& object :
         server.store().objectsContaining(QStringLiteral("meeting/") + meetingId + '/')) {
        if (!inMeetingFolder(object.path, meetingId))
            continue;
        keep(server.storage().removeObject(object));
        ++files;
    }
    // Last, so that the listeners of what lay below saw it removed before the meeting closed.
    keep(data.writeDocument(
        meetingPath(meetingId), cloud::WriteMode::Set,
        {{QStringLiteral("deletedAt"), core::DocValue(core::Instant::nowUtc())}}));
    keep(server.store().eraseLeftovers());
    core::logger.info(QStringLiteral("[Meetings] erased a deleted meeting: %1 documents, %2 files")
                          .arg(documents.size())
                          .arg(files));
    return first;
}

core::Status eraseMessage(AppData& data, const PMeetingMessage& message) {
    core::Status first;
    const auto keep = [&first](const core::Status& status) {
        if (!status && first)
            first = status;
    };
    BackendServer& server = data.server();
    const QString meetingId = QString::fromStdString(message.meetingid());
    const QString messageId = QString::fromStdString(message.id());
    const QString sender = QString::fromStdString(message.senderid());
    const QString path = messagePath(meetingId, messageId);
    // First: whatever still works for the id (its caption stream, a partial transcript or the
    // recording's transcript under way, an upload in flight) finds the mark at its next write and
    // writes nothing, so that the deleted recording's words do not come back.
    keep(server.store().markIdDeleted(meetingId, messageId, sender));

    // The files to go, by bucket and path: what its locations name, then what is named after it.
    QList<StoredObject> files;
    const auto add = [&files](std::optional<StoredObject> object) {
        if (object && std::none_of(files.cbegin(), files.cend(), [&object](const auto& known) {
                return known.bucket == object->bucket && known.path == object->path;
            }))
            files.append(std::move(*object));
    };
    const auto locationsOf = [](const PMeetingMessage& m) {
        return QStringList{QString::fromStdString(m.storagepath()),
                           QString::fromStdString(m.downloadurl()),
                           QString::fromStdString(m.thumbnailurl()),
                           QString::fromStdString(m.transcriptstoragepath()),
                           QString::fromStdString(m.transcriptdownloadurl()),
                           QString::fromStdString(m.processedtranscriptstoragepath()),
                           QString::fromStdString(m.processedtranscriptdownloadurl())};
    };
    const auto objectAt = [&data, &server, &meetingId](const QString& location) {
        if (const auto stored = meetingObjectLocation(meetingId, location))
            return server.store().object(stored->bucket, stored->path);
        auto linked = objectOfDownloadUrl(data, location);
        if (linked && !isInMeetingFolder(meetingId, linked->path))
            linked.reset();
        return linked;
    };
    for (const QString& location : locationsOf(message))
        add(objectAt(location));
    // A file another message still names stays with it (a sender may send one upload twice).
    QSet<QString> namedElsewhere;
    for (const auto& doc : data.documents(meetingPath(meetingId) + QStringLiteral("/message"))) {
        if (doc.path.section(QLatin1Char('/'), -1) == messageId)
            continue;
        for (const QString& location : locationsOf(fromDocument<PMeetingMessage>(doc.fields))) {
            if (const auto object = objectAt(location))
                namedElsewhere.insert(object->bucket + QLatin1Char('\n') + object->path);
        }
    }
    for (StoredObject& object : server.store().objectsContaining(
             QStringLiteral("meeting/") + meetingId + QLatin1Char('/') + messageId)) {
        const QStringList segments = object.path.split(QLatin1Char('/'));
        const qsizetype at = segments.value(0) == QLatin1String("meeting") ? 1 : 2;
        if (inMeetingFolder(object.path, meetingId) && segments.size() == at + 2 &&
            AccessRules::idOfObjectName(segments.last()) == messageId)
            add(std::move(object));
    }
    files.removeIf([&namedElsewhere](const StoredObject& object) {
        return namedElsewhere.contains(object.bucket + QLatin1Char('\n') + object.path);
    });

    // Deepest first: its partial transcripts, then the message itself.
    QStringList documents = server.store().documentPathsUnder(
        QString::fromLatin1(DocumentService::kDefaultDatabase), path);
    std::sort(documents.begin(), documents.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    for (const QString& below : std::as_const(documents))
        keep(data.writeDocument(below, cloud::WriteMode::Delete, {}));
    keep(data.writeDocument(path, cloud::WriteMode::Delete, {}));
    // Its live captions are its transcript too: without the message they would be everybody's.
    const auto chunks = data.documents(
        meetingPath(meetingId) + QStringLiteral("/live_transcription_chunk"),
        {{QStringLiteral("meetingMessageId"), cloud::FilterOp::Equal, core::DocValue(messageId)}});
    for (const auto& chunk : chunks)
        keep(data.writeDocument(chunk.path, cloud::WriteMode::Delete, {}));

    int removed = 0;
    for (const StoredObject& object : std::as_const(files)) {
        // Never another user's upload, whatever the message named.
        if (!object.uploader.isEmpty() && object.uploader != sender)
            continue;
        keep(server.storage().removeObject(object));
        ++removed;
    }
    if (!chunks.isEmpty())
        writeLiveSummary(data, meetingId);
    // What it said or wrote goes from the summaries made while it was there.
    if (message.type() != MT_SUMMARY)
        remakeMeetingSummaries(data, meetingId);
    keep(server.store().eraseLeftovers());
    core::logger.info(QStringLiteral("[Meetings] erased a deleted message: %1 documents, %2 "
                                     "files, %3 chunks")
                          .arg(documents.size() + 1)
                          .arg(removed)
                          .arg(chunks.size()));
    return first;
}

} // namespace mavunt::backend::app
