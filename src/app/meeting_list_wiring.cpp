/*
 * Puts together the meeting list's services: search over the database rows, participant names
 * through the user calls, the theme choice and a factory for the defaults screen. The callbacks
 * hold pointers into the root, so the root must outlive every copy of the struct. Once filled, it
 * passes through withListDefaults before it is returned.
 */
#include "app/meeting_list_wiring.h"

#include "api/api_services.h"
#include "app/app_root.h"
#include "db/db_services.h"
#include "state/meeting_search.h"
#include "state/participant_names.h"
#include "state/state_services.h"
#include "ui/integrations/meeting_defaults_entries.h"
#include "ui/meeting/settings/meeting_default_settings.h"
#include "ui/theme/theme_controller.h"

#include <QPointer>

namespace mavunt::app {

ui::MeetingListServices meetingListServices(AppRoot& root, ui::ThemeController* theme) {
    ui::MeetingListServices list;
    list.localization = &root.localization();
    list.clock = &root.clock();
    db::RealmUtils* rows = &root.db().realmUtils;
    // Shared by the copies of the services; it goes, with its thread, when the last one does.
    auto searcher = std::make_shared<state::MeetingSearchWorker>(*rows);
    list.search = [searcher](QString query, QList<models::JMeeting> meetings,
                             ui::MeetingListServices::SearchFound found) {
        return searcher->search(std::move(query), std::move(meetings), std::move(found));
    };
    // Acts on the same worker as search above: both lambdas hold the one shared pointer, so a
    // cancel reaches the search the list started.
    list.cancelSearch = [searcher] { searcher->cancel(); };
    api::UserGrpcInterface* users = &root.api().users;
    list.participantNames = [users](models::JMeeting meeting, QString selfId) {
        return state::ParticipantNames::getParticipantDisplayNames(std::move(meeting),
                                                                   std::move(selfId), *users);
    };
    if (theme) {
        list.setThemePreference =
            [guard = QPointer<ui::ThemeController>(theme)](ui::AppThemePreference pref) {
                if (!guard)
                    return;
                guard->setPref(pref);
                guard->applyMode();
            };
    }
    state::StateServices* state = &root.state();
    list.meetingDefaults = [state, &root](QWidget* parent) -> QWidget* {
        // Gathered at each opening, so every screen is built from its own services object; the
        // parent, when given, deletes the screen.
        ui::MeetingDefaultsServices services = ui::MeetingDefaultsServices::of(*state);
        services.integrations = ui::meetingDefaultsIntegrations(root.integrations());
        services.localization = &root.localization();
        return new ui::MeetingDefaultSettings(std::move(services), parent);
    };
    return ui::withListDefaults(std::move(list));
}

} // namespace mavunt::app
