// The pictures of the room's participant parts: the drawer as host and as participant, the
// invite sheet with suggestions, the consent QR sheet, the scanner without a camera, the LinkedIn
// question, the participant picker and the guest page in its two sections.
#include "ui_gallery.h"

#include "ui/meeting/guest_profile_detail_screen.h"
#include "ui/meeting/participants/consent_qr_sheet.h"
#include "ui/meeting/participants/email_input_sheet.h"
#include "ui/meeting/participants/participant_selector_drawer.h"
#include "ui/meeting/qr/qr_scanner_widget.h"
#include "ui/meeting/room/meeting_room_drawer.h"
#include "ui/meeting/room/meeting_room_screen.h"
#include "ui/widgets/modal_overlay.h"

#include "support/test_scanner_desktop.h"

#include <QLabel>
#include <QLineEdit>

namespace mavunt::ui::test {

namespace {

// The scanner's pictures look up no short link.
class NoScanCalls : public UserHandleLookup {
public:
    // Ends with kUnavailable without waiting on anything, so a lookup made during a picture
    // finishes at once as an error and leaves no call running.
    QCoro::Task<core::Result<models::JUser>> getUserWithHandle(QString) override {
        co_return core::Error::make(core::errc::kUnavailable, QStringLiteral("no backend"));
    }
};

// The host wherever the signed-in sample user is a mere participant. drawerMeeting() also gives
// this id to its one user profile, so the two uses must stay the same.
const QString kHostId = QStringLiteral("gallery-host");

// Builds a guest from plain strings. The creation time is a fixed local time, so a date drawn from
// it doesn't change from one day's pictures to the next.
models::JGuestProfile guest(const QString& id, const QString& name, const QString& email,
                            const QString& company, const QString& linkedin = {}) {
    models::JGuestProfile::Fields g;
    g.id = id;
    g.name = name;
    g.email = email;
    g.companyName = company;
    // The position follows the company: a guest given {} for the company, like Priya in the
    // picker, gets neither.
    g.companyPosition = company.isEmpty() ? QString() : QStringLiteral("Head of Sales");
    g.linkedinId = linkedin;
    g.createdAt = core::Instant::fromDateTime(QDateTime(QDate(2026, 3, 12), QTime(14, 30)));
    return models::JGuestProfile(g);
}

// A guest's name as long as its writer made it: 66 characters.
const QString kLongName =
    QStringLiteral("Maximiliane Alexandra Konstantinopoulou-Featherstonehaugh-Smythe");

// The meeting behind the drawer and the invite sheet. Its people are the host, the sample user and
// guests known by an address, a LinkedIn id or a phone number; longName adds one more guest for
// the layout with an overlong name.
models::JMeeting drawerMeeting(const QString& host, bool longName = false) {
    models::JMeeting::Fields f;
    f.id = QStringLiteral("gallery-drawer");
    f.title = QStringLiteral("Quarterly planning with Acme");
    f.hostUserId = host;
    const QString me = ShellFixture::sampleUser().id();
    // Jordan's address comes back in guest profile g1 below, while the "li:" and "pn:" entries
    // have no profile in this meeting. The drawer is therefore given participants with and without
    // a profile.
    f.participantIds = {host, me, QStringLiteral("em:jordan@acme.example"),
                        QStringLiteral("li:sam-rivera"), QStringLiteral("pn:+821012345678")};
    models::JProfile::Fields p;
    // This profile belongs to a participant when host is kHostId. With the sample user as host no
    // entry carries this id, and "Dana Host" is in the profiles without being in the meeting.
    p.id = kHostId;
    p.name = QStringLiteral("Dana Host");
    f.userProfiles = {models::JProfile(p)};
    f.guestProfiles = {guest(QStringLiteral("g1"), QStringLiteral("Jordan Lee"),
                             QStringLiteral("jordan@acme.example"), QStringLiteral("Acme"))};
    if (longName) {
        // Index 2 is the place right after the host and the sample user, ahead of the other
        // guests. The id and the guest profile added next share one address, so a change to either
        // has to be made in both.
        f.participantIds.insert(2, QStringLiteral("em:max@acme.example"));
        f.guestProfiles.append(guest(QStringLiteral("g2"), kLongName,
                                     QStringLiteral("max@acme.example"), QStringLiteral("Acme")));
    }
    return models::JMeeting(f);
}

// Shows the room with its drawer open. The viewer is the sample user in both roles; what changes
// with host is the room body and whose id drawerMeeting() gets as the host.
QWidget* drawerShot(ShellFixture& f, bool host, bool longName = false) {
    const QString me = ShellFixture::sampleUser().id();
    MeetingRoomBody* body = galleryRoomBody(f, host);
    // Without a room body there is nothing to hang a drawer on, so the window goes back as it is
    // and the null pointer is never used.
    if (!body)
        return &f.window();
    ParticipantViewer viewer{me, ShellFixture::sampleUser()};
    auto* drawer =
        new MeetingRoomDrawer(drawerMeeting(host ? me : kHostId, longName), {}, viewer, f.texts());
    // Tiles with a bullet for an icon and an empty action: the pictures need their look, and
    // nothing is pressed.
    auto tile = [](const QString& title) {
        return new DrawerActionTile(
            new QLabel(QStringLiteral("•")), title, [] {}, nullptr);
    };
    drawer->setCrmSyncTile(tile(QStringLiteral("Sync to CRM")));
    drawer->setNotesUploadTile(tile(QStringLiteral("Upload notes")));
    drawer->setQuickJoinTile(new AutoInviteSwitchTile(true, [] {}));
    drawer->setLanguageSettingsAction([] {});
    // The drawer is complete with its tiles before the body gets it, and the body has it before
    // openDrawer() is called, so the picture shows the finished drawer.
    body->setDrawer(drawer);
    body->openDrawer();
    return &f.window();
}

// A guest's room once the guest is out of the meeting: read-only, the notice in place of the
// input bar.
QWidget* roomClosedShot(ShellFixture& f, const QString& notice) {
    MeetingRoomBody* body = galleryRoomBody(f, false);
    if (!body)
        return &f.window();
    // Works on a copy of the body's look and changes the notice alone, so the rest of what
    // galleryRoomBody() set up stays when the copy is put back.
    MeetingRoomLook look = body->look();
    look.closedNotice = notice;
    body->setLook(look);
    return &f.window();
}

// Ignores what was typed and gives the same three rows for any text. They share one time and
// differ in their last number, 3, 2 and 1; the third has its address for a name, as a contact
// without a name of its own would.
QList<state::EmailSuggestion> suggestions(const QString&) {
    const core::Instant now = core::Instant::nowUtc();
    return {state::EmailSuggestion(QStringLiteral("jordan@acme.example"),
                                   QStringLiteral("Jordan Lee"), now, 3),
            state::EmailSuggestion(QStringLiteral("priya@globex.example"),
                                   QStringLiteral("Priya Natarajan"), now, 2),
            state::EmailSuggestion(QStringLiteral("sam@initech.example"),
                                   QStringLiteral("sam@initech.example"), now, 1)};
}

QWidget* inviteSheetShot(ShellFixture& f) {
    // The room is here as the background of the sheet, so the returned body isn't needed. The
    // overlay shots further down do the same.
    galleryRoomBody(f, true);
    EmailInputSheet::Callbacks callbacks;
    // The one callback that is set; the others keep their defaults, since the picture sends no
    // invitation.
    callbacks.suggestEmails = suggestions;
    auto* sheet =
        new EmailInputSheet(drawerMeeting(ShellFixture::sampleUser().id()), callbacks, f.texts());
    // Priya is toggled before Jordan, the reverse of their order in suggestions(), so the order of
    // picking and the order of the list can be told apart.
    sheet->toggleSelect(QStringLiteral("priya@globex.example"));
    sheet->toggleSelect(QStringLiteral("jordan@acme.example"));
    return galleryOverlay(f, EmailInputSheet::showSheet(&f.window(), sheet));
}

// The full page gets a whole profile, and the two strings after it stay empty. The reduced page
// gets no profile, just an address and a LinkedIn id, which here belong to no stored guest.
QWidget* guestPageShot(ShellFixture& f, bool full) {
    GuestProfileContext ctx;
    ctx.localization = f.localization();
    std::optional<models::JGuestProfile> profile;
    if (full) {
        profile = guest(QStringLiteral("g1"), QStringLiteral("Jordan Lee"),
                        QStringLiteral("jordan@acme.example"), QStringLiteral("Acme Corporation"),
                        QStringLiteral("jordan-lee"));
        // guest() has no parameter for the user id, so it is set on a changed copy, which then
        // replaces the first profile.
        profile = profile->copyWith([](auto& g) { g.userId = QStringLiteral("u-jordan"); });
    }
    auto* screen = new GuestProfileDetailScreen(
        ctx, {}, profile, full ? QString() : QStringLiteral("sam@initech.example"),
        full ? QString() : QStringLiteral("sam-rivera"));
    return galleryFullPage(f, screen);
}

} // namespace

// Pairs each picture's name with the function that builds it. Nothing is created here: widgets
// appear when a shot is called with its fixture.
QList<Shot> participantShots() {
    QList<Shot> shots;
    shots.append({QStringLiteral("meeting-room-drawer-host"),
                  [](ShellFixture& f) { return drawerShot(f, true); }});
    shots.append({QStringLiteral("meeting-room-drawer-participant"),
                  [](ShellFixture& f) { return drawerShot(f, false); }});
    shots.append({QStringLiteral("meeting-room-drawer-long-name"),
                  [](ShellFixture& f) { return drawerShot(f, true, true); }});
    shots.append({QStringLiteral("meeting-room-removed"), [](ShellFixture& f) {
                      // The notice is read from the fixture's texts when the shot runs, not when
                      // the list is made, so it comes in the language the fixture has by then.
                      return roomClosedShot(f, f.texts().meetingRoom_removedFromMeetingNotice());
                  }});
    shots.append({QStringLiteral("meeting-room-deleted"), [](ShellFixture& f) {
                      return roomClosedShot(f, f.texts().meetingRoom_meetingDeletedNotice());
                  }});
    shots.append({QStringLiteral("sheet-email-invite"), inviteSheetShot});
    shots.append({QStringLiteral("sheet-consent-qr"), [](ShellFixture& f) {
                      galleryRoomBody(f, true);
                      return galleryOverlay(
                          f, buildConsentQrSheet(&f.window(),
                                                 QStringLiteral("https://mavunt.app/p/minji_kim")));
                  }});
    shots.append({QStringLiteral("qr-scanner"), [](ShellFixture& f) {
                      galleryRoomBody(f, true);
                      // The context refers to these two objects, and the overlay made from it is
                      // still open when this function returns. Being static, they outlive the
                      // call; plain locals would be gone while the scanner can still use them.
                      static NoScanCalls calls;
                      static testing::TestScannerDesktop desktop;
                      const QrScanContext ctx{.users = calls,
                                              .desktop = desktop,
                                              .useCamera = false,
                                              .localization = f.localization()};
                      return galleryOverlay(f, buildLinkedinScannerScreen(&f.window(), ctx));
                  }});
    shots.append({QStringLiteral("qr-scanner-camera-refused"), [](ShellFixture& f) {
                      galleryRoomBody(f, true);
                      // These are objects of this function alone, apart from those of "qr-scanner"
                      // in spite of the same names, so the camera list set below doesn't change
                      // that picture.
                      static NoScanCalls calls;
                      // A camera that does not start: the box with its "Settings".
                      static testing::TestScannerDesktop desktop;
                      // A default-made QCameraDevice is a null device. The list thus has one
                      // entry, so a camera seems to be there, but it stands for no real one.
                      // useCamera is left at its default here, unlike in "qr-scanner".
                      desktop.cameraList = [] { return QList<QCameraDevice>{QCameraDevice()}; };
                      const QrScanContext ctx{
                          .users = calls, .desktop = desktop, .localization = f.localization()};
                      return galleryOverlay(f, buildLinkedinScannerScreen(&f.window(), ctx));
                  }});
    shots.append({QStringLiteral("dialog-linkedin-detected"), [](ShellFixture& f) {
                      galleryRoomBody(f, true);
                      LinkPreview preview;
                      // Name, position and company in one line with dashes between them, the way a
                      // profile page's title reads. The preview is filled by hand, so no page is
                      // fetched.
                      preview.title = QStringLiteral("Sam Rivera – Product Lead – Initech");
                      preview.description = QStringLiteral(
                          "Product lead building meeting tools. Previously at Globex. Based in "
                          "Seoul, speaks English and Korean.");
                      return galleryOverlay(
                          f, buildLinkedinDetectedDialog(&f.window(), f.texts(),
                                                         QStringLiteral("sam-rivera"), preview));
                  }});
    shots.append({QStringLiteral("sheet-participant-picker"), [](ShellFixture& f) {
                      galleryRoomBody(f, true);
                      // The guests differ in what they lack: Priya has no company and Sam no
                      // address. The second list holds the ids of Jordan and Sam and leaves out
                      // Priya, and its ids must match those given to guest() here.
                      auto* picker = new ParticipantSelectorDrawer(
                          {guest(QStringLiteral("g1"), QStringLiteral("Jordan Lee"),
                                 QStringLiteral("jordan@acme.example"), QStringLiteral("Acme")),
                           guest(QStringLiteral("g2"), QStringLiteral("Priya Natarajan"),
                                 QStringLiteral("priya@globex.example"), {}),
                           guest(QStringLiteral("g3"), QStringLiteral("Sam Rivera"), {},
                                 QStringLiteral("Initech"))},
                          {QStringLiteral("g1"), QStringLiteral("g3")});
                      return galleryOverlay(
                          f, ParticipantSelectorDrawer::showSheet(&f.window(), picker));
                  }});
    shots.append({QStringLiteral("guest-profile-full"),
                  [](ShellFixture& f) { return guestPageShot(f, true); }});
    shots.append({QStringLiteral("guest-profile-reduced"),
                  [](ShellFixture& f) { return guestPageShot(f, false); }});
    return shots;
}

} // namespace mavunt::ui::test
