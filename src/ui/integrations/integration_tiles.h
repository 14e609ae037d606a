#pragma once

#include "models/meeting/meeting.h"
#include "state/integrations/integration_flows.h"
#include "state/integrations/integration_services.h"
#include "ui/widgets/link_utils.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace mavunt::l10n {
class Localization;
}

namespace mavunt::ui {

class DrawerActionTile;

// What the drawer's integration tiles are built from; the root fills it.
struct IntegrationTilesContext {
    // None: the tiles show but do nothing (the screens' pictures).
    state::IntegrationServices* integrations = nullptr;
    // The participant picker of the sync (ParticipantSelectorDrawer in the window).
    state::HubSpotSyncFlow::ChooseParticipants chooseParticipants;
    LinkUtils links;
    // The language of the snackbars' titles; none: the built-in English texts.
    l10n::Localization* localization = nullptr;
};

// The sync as a button of its own: the hub icon and "Sync HubSpot" ("Syncing…", muted, while it
// runs) in a box with corner radius 4.
class SyncHubSpotButton : public QAbstractButton {
    Q_OBJECT
public:
    SyncHubSpotButton(models::JMeeting meeting, const IntegrationTilesContext& context,
                      QWidget* parent = nullptr);
    state::HubSpotSyncFlow* flow() const { return m_flow; }
    void setMeeting(models::JMeeting meeting) { m_meeting = std::move(meeting); }
    QCoro::Task<void> onTap();
    QSize sizeHint() const override { return {148, 36}; }

signals:
    void noticeShown(const QString& text, bool error);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    models::JMeeting m_meeting;
    state::HubSpotSyncFlow* m_flow;
    core::TaskScope* m_tasks;
};

// The drawer's row of the sync (host only): "Sync HubSpot", "Syncing…" while it runs; it drives
// a hidden SyncHubSpotButton.
class SyncHubSpotTile : public QWidget {
    Q_OBJECT
public:
    SyncHubSpotTile(models::JMeeting meeting, const IntegrationTilesContext& context,
                    QWidget* parent = nullptr);
    SyncHubSpotButton* button() const { return m_button; }
    bool isSyncing() const { return m_syncing; }
    QString title() const;
    void setMeeting(const models::JMeeting& meeting) { m_button->setMeeting(meeting); }
    QCoro::Task<void> run();

private:
    void rebuild();

    QVBoxLayout* m_column;
    DrawerActionTile* m_tile = nullptr;
    SyncHubSpotButton* m_button;
    core::TaskScope* m_tasks;
    bool m_syncing = false;
};

// Saving the meeting to Notion as a button of its own: "Save to Notion", a spinner while it
// uploads, "View in Notion" after. Each outcome shows as a snackbar at the window's top: the
// failures on red, the success on green with "Open", which opens the page.
class NotionUploadButton : public QAbstractButton {
    Q_OBJECT
public:
    NotionUploadButton(QString meetingId, const IntegrationTilesContext& context,
                       QWidget* parent = nullptr);
    state::NotionUploadFlow* flow() const { return m_flow; }
    QCoro::Task<core::Result<QString>> handleNotionUpload();
    // Opens the page through the link rules; nothing when there is none.
    void openInNotion() const;
    QSize sizeHint() const override { return {160, 36}; }

signals:
    void noticeShown(const QString& text, bool success);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void showOutcome(const QString& text, bool success);

    state::NotionUploadFlow* m_flow;
    LinkUtils m_links;
    l10n::Localization* m_localization;
    core::TaskScope* m_tasks;
};

// The drawer's row for everyone: "Save to Notion", then "Open in Notion", which opens the page.
class NotionUploadTile : public QWidget {
    Q_OBJECT
public:
    NotionUploadTile(QString meetingId, const IntegrationTilesContext& context,
                     QWidget* parent = nullptr);
    NotionUploadButton* button() const { return m_button; }
    bool isRunning() const { return m_running; }
    bool isDone() const { return !m_pageUrl.isEmpty(); }
    QString title() const;
    QCoro::Task<void> run();
    void openIfDone() const;

private:
    void rebuild();

    QVBoxLayout* m_column;
    DrawerActionTile* m_tile = nullptr;
    NotionUploadButton* m_button;
    LinkUtils m_links;
    QString m_pageUrl;
    core::TaskScope* m_tasks;
    bool m_running = false;
};

} // namespace mavunt::ui
