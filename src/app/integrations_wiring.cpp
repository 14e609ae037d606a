/*
 * Gives the room drawer two factories for its integration tiles, each making its tile when called,
 * with the drawer as parent. Every tile gets a newly built context, whose participant picker is a
 * coroutine waiting on a modal sheet. The factories capture the root by reference, so they must
 * not be called after it is gone.
 */
#include "app/integrations_wiring.h"

#include "app/app_root.h"
#include "ui/integrations/integration_tiles.h"
#include "ui/meeting/participants/participant_selector_drawer.h"
#include "ui/meeting/room/meeting_room_drawer.h"
#include "ui/meeting/room/room_participants.h"
#include "ui/widgets/modal_overlay.h"

namespace mavunt::app {

namespace {

ui::IntegrationTilesContext integrationTilesContext(AppRoot& root) {
    ui::IntegrationTilesContext context;
    context.integrations = &root.integrations();
    context.localization = &root.localization();
    context.chooseParticipants =
        [](QList<models::JGuestProfile> entries,
           QStringList preselected) -> QCoro::Task<std::optional<QStringList>> {
        auto* drawer = new ui::ParticipantSelectorDrawer(std::move(entries), preselected);
        QPointer<ui::ModalOverlay> overlay =
            ui::ParticipantSelectorDrawer::showSheet(nullptr, drawer);
        // Without an overlay there is nothing to wait for, and the caller gets the same answer as
        // from a sheet closed without a value.
        if (!overlay)
            co_return std::nullopt;
        auto waiting = ui::ModalOverlay::showAndWait(overlay);
        const QVariant chosen = co_await std::move(waiting);
        // Keeps "no answer" apart from "nobody chosen": an invalid variant gives nullopt, while a
        // valid empty list comes back as an empty QStringList.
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
        // With the tile as receiver, Qt drops the connection when the tile is destroyed. The notes
        // tile below takes only the meeting's id and is not connected.
        QObject::connect(&drawer, &ui::MeetingRoomDrawer::meetingChanged, tile,
                         &ui::SyncHubSpotTile::setMeeting);
        return tile;
    };
    tiles.notesUpload = [&root](ui::MeetingRoomDrawer& drawer,
                                const models::JMeeting& meeting) -> QWidget* {
        return new ui::NotionUploadTile(meeting.id(), integrationTilesContext(root), &drawer);
    };
}

} // namespace mavunt::app
