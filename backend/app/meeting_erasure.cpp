#include "meeting_erasure.h"

#include "backend_server.h"
#include "document_service.h"
#include "join_page.h"
#include "meetings.h"
#include "storage_service.h"

#include "core/logger.h"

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
    core::logger.info(QStringLiteral("[Meetings] erased a deleted meeting: %1 documents, %2 files")
                          .arg(documents.size())
                          .arg(files));
    return first;
}

} // namespace mavunt::backend::app
