#pragma once

#include "core/observable.h"
#include "core/result.h"
#include "models/meeting/guest_profile.h"
#include "models/meeting/meeting.h"
#include "models/user/user.h"
#include "state/meeting_tab_service.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace mavunt::ui {

class LinkPreviewReader;
class MeetingRoomDrawer;
class NetworkImageCache;

// The drawer's tiles that other parts of the room build. Each factory is called once when the
// room builds its drawer; an unset factory leaves its slot empty. The drawer shows the host-only
// tiles (CRM sync, Quick-Join, Language Settings) to the host only, and hands every tile the
// meeting's new copies through MeetingRoomDrawer::meetingChanged.
struct DrawerTiles {
    using Tile =
        std::function<QWidget*(MeetingRoomDrawer& drawer, const models::JMeeting& meeting)>;
    Tile crmSync;
    Tile notesUpload;
    Tile quickJoin;
    // What "Language Settings" runs after the drawer closed; unset: the action is not shown.
    std::function<void(MeetingRoomDrawer& drawer, const models::JMeeting& meeting)>
        languageSettings;
};

// What the room's participant parts use: the drawer, the add road and its sheets. Built by the
// composition root; a test gives the calls it needs.
struct RoomParticipants {
    // The signed-in user with the default profile the drawer's own row shows.
    core::Observable<std::optional<models::JUser>>* me = nullptr;
    std::function<QCoro::Task<core::Status>(QString meetingId)> leaveMeeting;
    std::function<QCoro::Task<core::Result<models::JMeeting>>(QString meetingId,
                                                              QStringList participantIds)>
        addMeetingParticipants;
    // Marks an invited address as used in the suggestion book; its failure never fails an add.
    std::function<void(QString address)> recordEmailUsed;
    std::function<QList<state::EmailSuggestion>(QString query)> suggestEmails;
    std::function<QCoro::Task<core::Result<models::JUser>>(QString handle)> getUserWithHandle;
    // The host of the product's short profile links ("https://<host>/p/<handle>").
    QString shortLinkHost;
    // Reads a LinkedIn page's preview before the scanner asks; none: no preview.
    std::shared_ptr<LinkPreviewReader> previews;
    // The picture the scanner's "Open image…" reads; unset: a file dialog.
    std::function<QString(QWidget* parent)> chooseImageFile;
    // Whether the scanner looks for a camera (tests and pictures go without).
    bool useCamera = true;
    // Opens the system's camera settings for the scanner's "Settings"; false when there are none.
    std::function<bool()> openCameraSettings;
    DrawerTiles tiles;
    // Where the drawer's avatars and the scanner's previews get their pictures; none: addresses
    // are not fetched.
    NetworkImageCache* images = nullptr;
};

} // namespace mavunt::ui
