#include "app/integrations_wiring.h"

#include "app/app_root.h"
#include "core/awaiting.h"
#include "core/logger.h"
#include "state/integrations/hubspot_mapping.h"
#include "ui/integrations/hubspot_mapping_screen.h"
#include "ui/integrations/integration_tiles.h"
#include "ui/meeting/participants/participant_selector_drawer.h"
#include "ui/meeting/room/meeting_room_drawer.h"
#include "ui/meeting/room/room_participants.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"

namespace mavunt::app {

namespace {

ui::IntegrationTilesContext integrationTilesContext(AppRoot& root) {
    ui::IntegrationTilesContext context;
    context.integrations = &root.integrations();
    context.chooseParticipants =
        [](QList<models::JGuestProfile> entries,
           QStringList preselected) -> QCoro::Task<std::optional<QStringList>> {
        auto* drawer = new ui::ParticipantSelectorDrawer(std::move(entries), preselected);
        QPointer<ui::ModalOverlay> overlay =
            ui::ParticipantSelectorDrawer::showSheet(nullptr, drawer);
        if (!overlay)
            co_return std::nullopt;
        auto waiting = ui::ModalOverlay::showAndWait(overlay);
        const QVariant chosen = co_await std::move(waiting);
        if (!chosen.isValid())
            co_return std::nullopt;
        co_return chosen.toStringList();
    };
    return context;
}

} // namespace

void addIntegrationTiles(AppRoot& root, ui::DrawerTiles& tiles) {
    tiles.crmSync = [&root](ui::MeetingRoomDrawer& drawer,
                            const models::JMeeting& meeting) -> QWidget* {
        auto* tile = new ui::SyncHubSpotTile(meeting, integrationTilesContext(root), &drawer);
        QObject::connect(&drawer, &ui::MeetingRoomDrawer::meetingChanged, tile,
                         &ui::SyncHubSpotTile::setMeeting);
        return tile;
    };
    tiles.notesUpload = [&root](ui::MeetingRoomDrawer& drawer,
                                const models::JMeeting& meeting) -> QWidget* {
        return new ui::NotionUploadTile(meeting.id(), integrationTilesContext(root), &drawer);
    };
}

QCoro::Task<void> openHubSpotMappingEditor(AppRoot& root, QPointer<QWidget> screen) {
    state::HubSpotConnection& connection = root.integrations().hubspot;
    const QString uid = connection.uid();
    auto fetching = connection.getFreshHubSpotToken(uid);
    const core::Result<QString> token = co_await std::move(fetching);
    if (!screen)
        co_return;
    // Fetching already asked for the consent when there was no connection: once is enough.
    if (!token) {
        ui::customToast(screen, QStringLiteral("Please connect HubSpot."));
        co_return;
    }
    QPointer<ui::PageStack> stack = ui::PageStack::of(screen);
    if (!stack)
        co_return;
    auto* page = new ui::HubSpotMappingScreen(state::HubSpotMappingEditor::Parts{
        .crm = &root.api().crm,
        .client = root.api().crm.client(),
        .accessToken = *token,
        .ensureAuth = connection.ensureAuth(),
        .uid = [&connection] { return connection.uid(); },
        .nowMs = {},
    });
    auto done = std::make_shared<core::Completion<std::optional<state::HubSpotMapping>>>();
    QObject::connect(page, &ui::HubSpotMappingScreen::confirmed, page,
                     [done](const state::HubSpotMapping& mapping) { done->set(mapping); });
    QObject::connect(page, &ui::HubSpotMappingScreen::closeRequested, page,
                     [done] { done->set(std::nullopt); });
    QObject::connect(page, &QObject::destroyed, [done] { done->set(std::nullopt); });
    QPointer<ui::HubSpotMappingScreen> held(page);
    stack->push(page);
    auto waiting =
        core::Completion<std::optional<state::HubSpotMapping>>::wait(done, screen.data());
    const std::optional<std::optional<state::HubSpotMapping>> result = co_await waiting;
    if (held && stack && stack->top() == held)
        stack->popUnguarded();
    if (!screen || !result || !result->has_value())
        co_return;
    auto saving = state::savePresetMapping(root.api().crm.client(), uid, **result);
    const core::Result<bool> saved = co_await std::move(saving);
    if (!screen)
        co_return;
    ui::customToast(screen, saved && *saved ? QStringLiteral("HubSpot mapping saved.")
                                            : QStringLiteral("Failed to save mapping."));
}

QCoro::Task<void> reconnectNotion(AppRoot& root, QPointer<QWidget> screen) {
    ui::customToast(screen, QStringLiteral("Connecting to Notion..."));
    auto connecting = root.integrations().oauth.connectNotion();
    const bool connected = co_await std::move(connecting);
    if (!screen)
        co_return;
    ui::customToast(screen, connected ? QStringLiteral("Notion workspace connected successfully!")
                                      : QStringLiteral("Failed to connect Notion workspace."));
}

} // namespace mavunt::app
