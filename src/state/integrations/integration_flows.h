#pragma once

#include "core/result.h"
#include "models/meeting/guest_profile.h"
#include "models/meeting/meeting.h"
#include "state/integrations/hubspot_auth.h"
#include "state/integrations/oauth_service.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::state {

// The contact sync of one drawer: a HubSpot connection on a CRM channel of its own, the token,
// the user's mapping, the participants the user picks, and the sync.
class HubSpotSyncFlow : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kCompleted = "HubSpot Sync Request Completed";
    static constexpr const char* kFailedPrefix = "Sync Failed: ";

    // The participant picker: the entries and those ticked at the start; none when dismissed.
    using ChooseParticipants = std::function<QCoro::Task<std::optional<QStringList>>(
        QList<models::JGuestProfile> entries, QStringList preselected)>;

    HubSpotSyncFlow(HubSpotParts parts, ChooseParticipants choose, QObject* parent = nullptr);

    bool isSyncing() const { return m_syncing; }
    HubSpotConnection& connection() { return *m_connection; }
    // The whole sync a tap starts; a tap while one runs does nothing.
    QCoro::Task<void> onTap(models::JMeeting meeting);

signals:
    void changed();
    void notice(const QString& text, bool error);

private:
    QCoro::Task<void> run(models::JMeeting meeting);

    HubSpotParts m_parts;
    ChooseParticipants m_choose;
    std::unique_ptr<HubSpotConnection> m_connection;
    bool m_syncing = false;
};

// Saving one meeting to Notion: the upload, the connection when the backend asks for one, and
// one more try.
class NotionUploadFlow : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kConnectFailed = "Failed to connect to Notion";
    static constexpr const char* kUploadFailed = "Failed to upload meeting to Notion";
    static constexpr const char* kUploaded = "Meeting uploaded to Notion successfully!";

    NotionUploadFlow(MavuntOAuthService& oauth, QString meetingId, QObject* parent = nullptr);

    bool isUploading() const { return m_uploading; }
    bool isUploaded() const { return m_uploaded; }
    const QString& pageUrl() const { return m_pageUrl; }
    // The page's URL; a failure (said through notice) otherwise. A call while one runs fails
    // with "aborted".
    QCoro::Task<core::Result<QString>> handleNotionUpload();

signals:
    void changed();
    // `success`: the green notice, with the "Open" action.
    void notice(const QString& text, bool success);

private:
    QPointer<MavuntOAuthService> m_oauth;
    QString m_meetingId;
    bool m_uploading = false;
    bool m_uploaded = false;
    QString m_pageUrl;
};

} // namespace mavunt::state
