#pragma once

#include "api_test_support.h"
#include "http_get.h"
#include "media_test_support.h"
#include "virtual_timers.h"

#include "api/meeting_grpc_interface.h"
#include "core/instant.h"
#include "core/logger.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "media/meeting_utils.h"
#include "sync/meeting_message_sync_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// The message layer against a backend of the test program's own: the composition root with its
// sync service, a signed-in user ("alice") and a meeting of hers on the backend, audio folders in
// a temporary documents folder, real FFmpeg.
namespace mavunt::testing {

inline const QString kAlice = QStringLiteral("alice");
inline const QString kSendMethod = QStringLiteral("/ApiService/SendMeetingMessage");
inline const QString kUploadMethod = QStringLiteral("/mavunt.cloud.Storage/Upload");
inline const QString kDownloadUrlMethod = QStringLiteral("/mavunt.cloud.Storage/GetDownloadUrl");

class SyncFixture {
public:
    // Empty when everything is up. The backend keeps its data in `backendDataDir` when given
    // (a test then reaches its store), else in memory.
    QString start(const QString& backendDataDir = {}) {
        LocalBackend::Options backend;
        backend.dataDir = backendDataDir;
        if (QString error = m_api.start({}, backend); !error.isEmpty())
            return error;
        if (!m_api.signIn(kAlice))
            return QStringLiteral("sign-in failed");
        const auto meeting =
            waitTask(m_api.api().meetings.createMeeting({kAlice}, core::Instant::nowUtc()));
        if (!meeting)
            return QStringLiteral("no meeting");
        meetingId = meeting->id();
        return {};
    }

    // A fresh database, documents folder and virtual clock for each test.
    bool init() {
        m_docs = std::make_unique<QTemporaryDir>();
        timers = std::make_shared<VirtualTimers>();
        media().setDocumentsDir(m_docs->path());
        media().setFileStorage(m_api.app().storage());
        media().setFFmpegRunner({});
        sync().setTimerSource(timers);
        sync().uploadProgress.set({});
        (void)control().clearScripts();
        (void)control().clearJournal();
        return m_api.resetDatabase();
    }

    void stop() { m_api.stop(); }

    ApiFixture& api() { return m_api; }
    ControlClient& control() { return m_api.control(); }
    media::MeetingUtils& media() const { return m_api.root().media(); }
    sync::MeetingMessageSyncService& sync() const { return m_api.root().messageSync(); }

    QString audioDir() const { return media().getAudioDir(meetingId).value(); }
    QString audioPath(const QString& name) const { return audioDir() + QLatin1Char('/') + name; }

    // A stored message of the meeting; change edits the row before it is written.
    db::RMeetingMessage storeRow(const QString& id, const QString& type,
                                 const std::function<void(db::RMeetingMessage&)>& change = {}) {
        db::RMeetingMessage row(id, core::Instant::nowUtc());
        row.meetingId = meetingId;
        row.senderId = kAlice;
        row.type = type;
        if (change)
            change(row);
        const db::RealmUtils::Body body = [row](db::WriteTxn& txn) { txn.addOrUpdate(row); };
        const core::Status written = waitTask(m_api.db().realmUtils.write(body));
        if (!written)
            qWarning("storeRow: %s", qPrintable(written.error().toString()));
        return row;
    }

    std::optional<db::RMeetingMessage> row(const QString& id) const {
        return m_api.db().realm->find<db::RMeetingMessage>(db::PrimaryKey(id));
    }

    models::JMeetingMessage value(const QString& id) const {
        return models::JMeetingMessage::fromRealm(*row(id));
    }

    int calls(const QString& method) { return int(m_api.calls(method).size()); }

    // The states a message went through, in order, from the layer's log.
    static QStringList states(const core::LogCapture& log, const QString& id) {
        QStringList out;
        const QString prefix =
            QStringLiteral("[MessageSync] State of ") + id + QStringLiteral(": ");
        for (const QString& line : log.lines()) {
            const qsizetype at = line.indexOf(prefix);
            if (at >= 0)
                out.append(line.mid(at + prefix.size()).trimmed());
        }
        return out;
    }

    QString meetingId;
    std::shared_ptr<VirtualTimers> timers;

private:
    ApiFixture m_api;
    std::unique_ptr<QTemporaryDir> m_docs;
};

// A quiet room as the recording's filters leave it: silence, which Opus compresses to about
// 14 KB a minute.
inline QByteArray quietPcm(double seconds) {
    return QByteArray(qsizetype(seconds * 48000) * 2, '\0');
}

} // namespace mavunt::testing
