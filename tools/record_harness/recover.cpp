// The recording harness's recover command: what a program start does for recordings a crash left
// behind, on a data folder, against a local backend.
#include "harness_support.h"

#include "core/data_folder_lock.h"
#include "core/timer_source.h"
#include "db/app_settings.h"
#include "db/db_services.h"
#include "db/engine/query.h"
#include "db/realm_setup.h"
#include "db/schema/meeting_objects.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace mavunt::harness {

namespace {

// How long the recovery and the uploads together may take.
constexpr std::chrono::seconds kRecoveryLimit{120};
// The exit code when they took longer.
constexpr int kTimedOut = 3;

std::optional<db::RMeetingMessage> findRow(const db::Database& database, const QString& id) {
    return database.find<db::RMeetingMessage>(db::PrimaryKey(id));
}

// The audio messages whose file is not uploaded: what this run may rescue.
QStringList notUploaded(const db::Database& database) {
    QStringList ids;
    const auto rows = database.objects(db::Query<db::RMeetingMessage>::where(
        QStringLiteral(R"("type" = ? AND "storagePath" = '')"), {QStringLiteral("MT_AUDIO")}));
    for (const db::RMeetingMessage& row : rows)
        ids.append(row.id);
    return ids;
}

// The start-up recovery, then the upload road for what it does not take up (a stop cut off after
// it had rebuilt the recording, or during the upload: the row no longer lists segments), and one
// line per message. Ends the event loop with the exit code.
QCoro::Task<void> recoverAll(recording::MeetingRecordingService* service,
                             sync::MeetingMessageSyncService* messages,
                             const db::Database* database) {
    const QStringList candidates = notUploaded(*database);
    auto recovering = service->recoverIncompleteRecordings();
    co_await recovering;
    for (const QString& id : candidates) {
        const auto row = findRow(*database, id);
        if (!row || !row->storagePath.isEmpty() || !row->pcmTempPath.isEmpty() ||
            row->state == QLatin1String("unauthorized"))
            continue;
        auto retrying = messages->retryMessage(id);
        // The rows say what came of it; the report reads them.
        (void)co_await retrying;
    }
    int exitCode = 0;
    for (const QString& id : candidates) {
        // A recording too short to keep is gone, row and all, as after a stop.
        const auto row = findRow(*database, id);
        if (!row)
            continue;
        std::optional<QString> ogg;
        if (!row->filePath.isEmpty())
            ogg = row->filePath;
        exitCode = std::max(exitCode, reportSent(*database, id, ogg));
    }
    // Queued: with nothing to recover this ends before the event loop has started.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [exitCode] { QCoreApplication::exit(exitCode); },
        Qt::QueuedConnection);
}

} // namespace

int recover(const QString& dir, int backendPort) {
    // A recording another process still writes is not interrupted: never rescue it.
    const auto folder = core::DataFolderLock::acquire(dir);
    if (!folder)
        return fail(folder.error().message);
    // The database part of the composition root.
    db::DbServices dbServices;
    if (const core::Status opened = openDatabase(dbServices, dir); !opened)
        return fail(QStringLiteral("cannot open the database: ") + opened.error().toString());
    const auto cloudApp = signIn(backendPort, dir);
    if (!cloudApp)
        return fail(cloudApp.error().toString());
    dbServices.appSettings.init(dir + QStringLiteral("/settings.json"));
    const QString documents = dir + QStringLiteral("/documents");
    MessageLayer messages(dbServices, cloudApp.value(), documents, backendPort);
    if (!messages.isReady())
        return fail(QStringLiteral("the API's channels were not built"));

    recording::MeetingRecordingService::Dependencies deps;
    deps.timers = core::TimerSource::system();
    deps.documentsDir = documents;
    deps.currentUserId = [] { return kUid; };
    deps.documentStore = [app = cloudApp.value()] { return app->firestore(); };
    deps.uploadAndSend = messages.recordingRoad();
    deps.uploadRecovered = messages.recoveredRoad();
    recording::MeetingRecordingService service(dbServices, std::move(deps));

    QTimer::singleShot(kRecoveryLimit, [] {
        fail(QStringLiteral("the recovery did not end within 120 s"));
        QCoreApplication::exit(kTimedOut);
    });
    auto running = recoverAll(&service, &messages.messages(), dbServices.realm.get());
    const int result = QCoreApplication::exec();
    dbServices.realm.reset();
    return result;
}

} // namespace mavunt::harness
