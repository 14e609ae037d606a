#pragma once

#include "core/observable.h"
#include "core/result.h"
#include "models/meeting/guest_profile.h"
#include "models/meeting/meeting.h"
#include "models/user/user.h"
#include "state/meeting_tab_service.h"
#include "ui/meeting/qr/user_handle_lookup.h"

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
class ScannerDesktop;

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

// The calls of the room's participant parts: the leave, the add road and its sheets, and the
// scanner's short links.
class ParticipantCalls : public UserHandleLookup {
public:
    virtual QCoro::Task<core::Status> leaveMeeting(QString meetingId) = 0;
    virtual QCoro::Task<core::Result<models::JMeeting>>
    addMeetingParticipants(QString meetingId, QStringList participantIds) = 0;
    // Marks an invited address as used in the suggestion book; its failure never fails an add.
    virtual void recordEmailUsed(QString address) = 0;
    virtual QList<state::EmailSuggestion> suggestEmails(QString query) = 0;
};

// What the room's participant parts use: the drawer, the add road and its sheets. Built by the
// composition root; a test gives its own calls.
struct RoomParticipants {
    ParticipantCalls& calls;
    // The cameras, the camera settings and the file dialog of the scanner.
    ScannerDesktop& scanner;
    // The signed-in user with the default profile the drawer's own row shows.
    core::Observable<std::optional<models::JUser>>* me = nullptr;
    // The host of the product's short profile links ("https://<host>/p/<handle>").
    QString shortLinkHost;
    // Reads a LinkedIn page's preview before the scanner asks; none: no preview.
    std::shared_ptr<LinkPreviewReader> previews;
    // Whether the scanner looks for a camera (tests and pictures go without).
    bool useCamera = true;
    DrawerTiles tiles;
    // Where the drawer's avatars and the scanner's previews get their pictures; none: addresses
    // are not fetched.
    NetworkImageCache* images = nullptr;
};

} // namespace mavunt::ui
