// The pictures of the host's join-request card, Quick-Join in the drawer and the speaker-name
// sheet.
#include "ui_gallery.h"

#include "core/awaiting.h"
#include "support/room_fakes.h"
#include "ui/meeting/room/join_request_overlay.h"
#include "ui/meeting/room/meeting_room_drawer.h"
#include "ui/transcription/speaker_tag_bottom_sheet.h"

#include "meeting.pb.h"

#include <QLineEdit>
#include <QPointer>

namespace mavunt::ui::test {

namespace {

// Join requests whose requesters are looked up for as long as the room is there.
class EndlessLookups : public QObject, public testing::NoJoinRequests {
public:
    explicit EndlessLookups(QObject* room) : m_room(room) {}

    QCoro::Task<core::Result<QList<models::JUser>>> searchUsers(QStringList) override {
        // The wait is bound to the room, which is only watched through a QPointer. The empty list
        // would come after an hour, so the card has no answer while its picture is taken.
        auto waiting = core::sleepFor(std::chrono::hours(1), m_room.data());
        co_await waiting;
        co_return QList<models::JUser>();
    }

private:
    QPointer<QObject> m_room;
};

// A room whose card shows a request; a user id stays "Loading..." while its room is there. While
// the host records, the live-transcript bar with its pause and stop stays above the card.
QWidget* joinRequestShot(ShellFixture& f, const QString& participantId, bool recording = false) {
    // The id and the flag are captured by value, so the setup does not depend on this function's
    // arguments still being there when it runs.
    return hostRoomShot(f, [participantId, recording](MeetingRoomBody& body,
                                                      MeetingRoomLook& look) {
        // Only the recording picture changes the look; the other ones keep the controls they were
        // handed.
        if (recording)
            look.controls = {RecordButtonLook::stop, TranscriptBarLook::pauseAndStop};
        // The constructor takes the room just to watch it and does not make it the parent, so the
        // object has no owner until the card adopts it below. It has to exist first, since the
        // card's constructor takes it by reference.
        auto* lookups = new EndlessLookups(&body);
        auto* card = new JoinRequestOverlay(models::JMeetingJoinRequest(QStringLiteral("jr-1"),
                                                                        QStringLiteral("m-1"),
                                                                        participantId),
                                            QStringLiteral("m-1"), *lookups);
        // It goes after the card's own parts.
        lookups->setParent(card);
        // Ends the slide at once, so the picture does not catch the card halfway.
        card->finishSlide();
        body.setJoinRequestView(card);
    });
}

// Gives the sheet three speakers of whom only speaker 0 has a name, so named and unnamed speakers
// appear side by side.
SpeakerSheetRequest speakerSheetRequest() {
    SpeakerSheetRequest request;
    // Speakers 1 and 0 come twice and not in numeric order, so the sheet has to fold five
    // utterances into three speakers.
    for (int speaker : {1, 0, 2, 1, 0}) {
        PUtterance u;
        u.set_speaker(speaker);
        u.set_transcript("words");
        request.utterances.append(u);
    }
    request.speakerTags = {models::JSpeakerTag(0, QStringLiteral("Minji Kim"), QString())};
    // One recipient of each kind: a plain user id with name and address, an "em:" id whose address
    // doubles as its name, and an "nm:" id with a name but no address.
    request.recipients = {
        models::RecipientTag(QStringLiteral("u-minji"), QStringLiteral("Minji Kim"),
                             QStringLiteral("minji@example.com")),
        models::RecipientTag(QStringLiteral("em:alex.park@example.com"),
                             QStringLiteral("alex.park@example.com"),
                             QStringLiteral("alex.park@example.com")),
        models::RecipientTag(QStringLiteral("nm:Jonas"), QStringLiteral("Jonas"), QString())};
    // Finishes at once and drops the tags, so saving changes nothing outside the sheet.
    request.onSave = [](QList<models::JSpeakerTag>) -> QCoro::Task<void> { co_return; };
    return request;
}

} // namespace

// Lists the pictures with the functions that build them; each function runs only when its shot is
// taken. The drawer and sheet shots set up a room first and then lay their own part over it.
QList<Shot> joinRequestShots() {
    QList<Shot> shots;
    shots.append({QStringLiteral("meeting-room-join-request"), [](ShellFixture& f) {
                      return joinRequestShot(f, QStringLiteral("em:lena.fischer@example.com"));
                  }});
    shots.append({QStringLiteral("meeting-room-join-request-while-recording"), [](ShellFixture& f) {
                      return joinRequestShot(f, QStringLiteral("em:lena.fischer@example.com"),
                                             true);
                  }});
    shots.append({QStringLiteral("meeting-room-join-request-loading"),
                  [](ShellFixture& f) { return joinRequestShot(f, QStringLiteral("user0042")); }});
    shots.append({QStringLiteral("meeting-room-drawer-quick-join"), [](ShellFixture& f) {
                      MeetingRoomBody* body = galleryRoomBody(f, true);
                      // Without a room body there is nothing to put a drawer in; the window is
                      // returned as it stands instead of a null widget.
                      if (!body)
                          return &f.window();
                      models::JMeeting::Fields m;
                      m.id = QStringLiteral("gallery-quick-join");
                      m.title = QStringLiteral("Open office hours");
                      m.hostUserId = ShellFixture::sampleUser().id();
                      // The host is listed among the participants and is also the viewer passed
                      // below, so the drawer is drawn as the host sees it.
                      m.participantIds = {m.hostUserId, QStringLiteral("em:lena@example.com")};
                      auto* drawer = new MeetingRoomDrawer(
                          models::JMeeting(m), {},
                          ParticipantViewer{m.hostUserId, ShellFixture::sampleUser()}, f.texts());
                      // The tile is switched on and its callback does nothing. It is set before
                      // the drawer opens, so the open drawer already has it.
                      drawer->setQuickJoinTile(new AutoInviteSwitchTile(true, [] {}));
                      body->setDrawer(drawer);
                      body->openDrawer();
                      return &f.window();
                  }});
    shots.append({QStringLiteral("sheet-speaker-names"), [](ShellFixture& f) {
                      // Called for the room it leaves behind the sheet; its result is not needed,
                      // because showOverlay() supplies the widget for the picture.
                      hostRoomShot(f, {});
                      ModalOverlay* overlay =
                          buildSpeakerTagBottomSheet(&f.window(), speakerSheetRequest(), f.texts());
                      // The tap comes before the overlay is shown, so the first picture already
                      // has the choice in it. If the sheet is not found, the overlay is shown
                      // untouched.
                      if (auto* sheet = overlay->findChild<SpeakerTagBottomSheet*>())
                          sheet->tapChip(1, 1);
                      return showOverlay(f, overlay);
                  }});
    return shots;
}

} // namespace mavunt::ui::test
