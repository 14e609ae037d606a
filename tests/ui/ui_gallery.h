#pragma once

#include "l10n/localization.h"
#include "ui/meeting/room/meeting_room_screen.h"
#include "ui/profile/profile_context.h"
#include "ui/shell/desktop_main_screen.h"
#include "ui/widgets/modal_overlay.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace mavunt::state {
class CommunitySource;
class StorageService;
} // namespace mavunt::state

namespace mavunt::ui {
class MeetingRoomBody;
class ModalOverlay;
} // namespace mavunt::ui

namespace mavunt::ui::test {

// A desktop window with the shell over stand-alone state and sample data: a signed-in user and
// three meetings.
class GallerySettings;

class ShellFixture {
public:
    // The screens read their texts from localization (none: the built-in English texts).
    explicit ShellFixture(l10n::Localization* localization = nullptr);
    ~ShellFixture();

    l10n::Localization* localization() const { return m_localization; }
    // The texts the screens show.
    const l10n::Lt& texts() const { return l10n::textsOf(m_localization); }

    QWidget& window() { return *m_window; }
    DesktopShellState& state() { return *m_state; }
    DesktopMainScreen& screen() { return *m_screen; }
    // Waits until the shell has sized its window and shows its panes.
    bool waitReady();

    static models::JUser sampleUser();
    static QList<models::JMeeting> sampleMeetings();
    // Meetings whose files lie in the sample documents folder, largest first.
    static QList<models::JMeeting> storedMeetings();
    std::shared_ptr<state::StorageService> storage() const { return m_storage; }
    // The settings pages' services: no backend behind them.
    GallerySettings& settings() { return *m_settings; }
    // The profile screens' sample users, blocked profiles and friends.
    state::CommunitySource* community() const { return m_community.get(); }
    // A folder for files a shot writes (picked pictures).
    QString filesDir() const { return m_files.path(); }

private:
    l10n::Localization* m_localization;
    QTemporaryDir m_documents;
    QTemporaryDir m_files;
    std::shared_ptr<state::CommunitySource> m_community;
    std::shared_ptr<state::StorageService> m_storage;
    std::unique_ptr<DesktopShellState> m_state;
    std::unique_ptr<GallerySettings> m_settings;
    std::unique_ptr<QWidget> m_window;
    DesktopMainScreen* m_screen;
};

// One picture of the review set: a name and how to bring the window into that state. The
// returned widget is grabbed.
struct Shot {
    QString name;
    std::function<QWidget*(ShellFixture&)> show;
};

// Every screen and control of the frame.
QList<Shot> allShots();
// The transcript view's pictures (part of allShots).
QList<Shot> transcriptShots();
// The host's join requests, Quick-Join and the speaker-name sheet (part of allShots).
QList<Shot> joinRequestShots();

// A host's room frame in the meeting pane, adjusted before it shows; and a layer shown over the
// window. For the pictures kept in files of their own.
QWidget* hostRoomShot(ShellFixture& f,
                      const std::function<void(MeetingRoomBody&, MeetingRoomLook&)>& adjust);
QWidget* showOverlay(ShellFixture& f, ModalOverlay* overlay);
// The integrations' screens and tiles (part of allShots).
QList<Shot> integrationShots();
// The summary pages' and the full answer's pictures (part of allShots), and their Markdown.
QList<Shot> summaryShots();
QString sampleSummaryMarkdown();
// A table of what the Markdown view must not load, run or follow.
QString hostileMarkdown();
// The room's content bubbles and the image detail screen (part of allShots).
QList<Shot> contentShots();
// The meeting list column, the meeting defaults and the language sheet (part of allShots).
QList<Shot> meetingSettingsShots();

// The profile area's pictures (part of allShots), over the fixture's sample community.
QList<Shot> profileShots();
std::shared_ptr<state::CommunitySource> makeGalleryCommunity();
ProfileContext galleryProfileContext(ShellFixture& fixture);
CommunityContext galleryCommunityContext(ShellFixture& fixture);
// The room's participant parts: the drawer, the invite and QR sheets, the scanner, the guest
// page (part of allShots).
QList<Shot> participantShots();
// The room's frame of a host or a participant in the meeting view pane; for shots of other files.
MeetingRoomBody* galleryRoomBody(ShellFixture& f, bool host);
// Shows the layer over the window; gives the window.
QWidget* galleryOverlay(ShellFixture& f, ModalOverlay* overlay);
// Puts a full page over the window; gives the window.
QWidget* galleryFullPage(ShellFixture& f, QWidget* page);

// Closes what a shot left open (dialogs, sheets, toasts) and puts the shell back on its first tab.
void resetShell(ShellFixture& fixture);

} // namespace mavunt::ui::test
