/*
 * Runs two exports as coroutines that report through signals: contacts to HubSpot and a meeting to
 * Notion. Each flow sets a busy flag before its first wait, which turns a second call away, and
 * emits changed() so that a view can follow it. A flow may be deleted while it waits, so a
 * QPointer to itself is checked before members are touched again. HubSpotSyncFlow keeps the flag
 * in onTap() and the steps in run(); NotionUploadFlow does both in one method.
 */
#include "state/integrations/integration_flows.h"

#include "api/crm_client_service.h"
#include "core/logger.h"
#include "state/integrations/hubspot_mapping.h"
#include "state/integrations/hubspot_sync.h"
#include "state/participant_names.h"

namespace mavunt::state {

using core::logger;

// ---- HubSpotSyncFlow

HubSpotSyncFlow::HubSpotSyncFlow(HubSpotParts parts, ChooseParticipants choose, QObject* parent)
    : QObject(parent), m_parts(parts), m_choose(std::move(choose)) {
    // A channel of its own; the app-wide one serves the retries.
    core::Result<api::CrmIntegrationServiceClient> own = m_parts.crm.makeOwnClient();
    // When no client of its own can be made, the connection is built from the parts alone, so
    // m_connection is set either way and connection() can dereference it.
    m_connection = own ? std::make_unique<HubSpotConnection>(m_parts, *own, nullptr)
                       : std::make_unique<HubSpotConnection>(m_parts, nullptr);
    connect(m_connection.get(), &HubSpotConnection::notice, this, &HubSpotSyncFlow::notice);
}

QCoro::Task<void> HubSpotSyncFlow::onTap(models::JMeeting meeting) {
    if (m_syncing)
        co_return;
    QPointer<HubSpotSyncFlow> self(this);
    m_syncing = true;
    emit changed();
    // run() returns from many places; with the flag handled out here, each of those ends clears
    // it.
    auto running = run(std::move(meeting));
    co_await std::move(running);
    if (!self)
        co_return;
    m_syncing = false;
    emit changed();
}

QCoro::Task<void> HubSpotSyncFlow::run(models::JMeeting meeting) {
    QPointer<HubSpotSyncFlow> self(this);
    const QString uid = m_connection->uid();
    // The first token fetch already asks for the consent when there is no connection, so a
    // second ask would only open the page again.
    auto fetching = m_connection->getFreshHubSpotToken(uid);
    // Ends without a notice from the flow itself; what the connection announces is passed on by
    // the connect in the constructor.
    if (const core::Result<QString> token = co_await std::move(fetching); !self || !token)
        co_return;
    auto presetting = getOrCreatePreset(m_parts.crm, m_connection->ensureAuth(), uid);
    const core::Result<HubSpotMapping> mapping = co_await std::move(presetting);
    if (!self)
        co_return;
    if (!mapping) {
        emit notice(QLatin1String(kFailedPrefix) + mapping.error().toString(), true);
        co_return;
    }
    // Asked for again before the picker opens, so the user isn't made to choose people for a sync
    // that has no token.
    auto confirming = m_connection->getFreshHubSpotToken(uid);
    if (const core::Result<QString> token = co_await std::move(confirming); !self || !token) {
        if (self)
            emit notice(QString::fromLatin1(HubSpotConnection::kNotConnected), true);
        co_return;
    }
    const QList<models::JGuestProfile> entries =
        ParticipantNames::buildParticipantsForDrawer(meeting, uid);
    // These ids go to the picker as its preselection, so every entry starts ticked.
    QStringList ids;
    for (const models::JGuestProfile& entry : entries)
        ids.append(entry.id());
    if (entries.isEmpty() || !m_choose)
        co_return;
    auto choosing = m_choose(entries, ids);
    const std::optional<QStringList> chosen = co_await std::move(choosing);
    // No value means the picker was dismissed, an empty list that nobody was ticked; both end
    // quietly with nothing sent.
    if (!self || !chosen || chosen->isEmpty())
        co_return;
    auto syncing = syncToHubSpot(*m_connection, *mapping, meeting, *chosen);
    const core::Status synced = co_await std::move(syncing);
    if (!self)
        co_return;
    if (synced)
        emit notice(QString::fromLatin1(kCompleted), false);
    else
        emit notice(QLatin1String(kFailedPrefix) + synced.error().message, true);
}

// ---- NotionUploadFlow

NotionUploadFlow::NotionUploadFlow(MavuntOAuthService& oauth, QString meetingId, QObject* parent)
    : QObject(parent), m_oauth(&oauth), m_meetingId(std::move(meetingId)) {}

QCoro::Task<core::Result<QString>> NotionUploadFlow::handleNotionUpload() {
    if (m_uploading || !m_oauth)
        co_return core::Error::make(core::errc::kAborted);
    QPointer<NotionUploadFlow> self(this);
    m_uploading = true;
    emit changed();
    auto uploading = m_oauth->uploadMeetingToNotion(m_meetingId);
    core::Result<QString> page = co_await std::move(uploading);
    if (!self || !m_oauth)
        co_return core::Error::make(core::errc::kCancelled);
    // Only this error leads to a connect. There is no loop: if the second upload asks for a
    // connection again, that is reported as a failed upload.
    if (!page && page.error().code == core::errc::kNotionConnectionRequired) {
        logger.debug(QStringLiteral("[Notion] Connecting Notion before the upload"));
        auto connecting = m_oauth->connectNotion();
        const bool connected = co_await std::move(connecting);
        if (!self || !m_oauth)
            co_return core::Error::make(core::errc::kCancelled);
        if (!connected) {
            m_uploading = false;
            emit changed();
            emit notice(QString::fromLatin1(kConnectFailed), false);
            co_return core::Error::make(core::errc::kUnauthenticated,
                                        QString::fromLatin1(kConnectFailed));
        }
        auto again = m_oauth->uploadMeetingToNotion(m_meetingId);
        page = co_await std::move(again);
        // The service isn't used past this point, so only the flow itself has to be checked.
        if (!self)
            co_return core::Error::make(core::errc::kCancelled);
    }
    // Cleared before the signals go out, so a slot that starts another upload isn't turned away as
    // "aborted".
    m_uploading = false;
    if (!page) {
        logger.error(QStringLiteral("[Notion] Error uploading to Notion: ") +
                     page.error().toString());
        emit changed();
        emit notice(QString::fromLatin1(kUploadFailed), false);
        co_return page.error();
    }
    // Neither this flag nor the URL is reset by a later failed upload; they describe the last one
    // that succeeded.
    m_uploaded = true;
    m_pageUrl = *page;
    emit changed();
    emit notice(QString::fromLatin1(kUploaded), true);
    co_return *page;
}

} // namespace mavunt::state
