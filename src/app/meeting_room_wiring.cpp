/*
 * Joins the meeting room's widgets to the root's services. The context method gathers what one
 * room needs, and the wiring passes itself in as the backend for calls, microphone, scanning and
 * sharing, so it and the root must outlive the rooms made from it. The page factories run later
 * and build a new context at each opening. Toasts and detail pages go through a surface that
 * belongs to the room's pane and is found again there on later calls.
 */
#include "app/meeting_room_wiring.h"

#include "api/meeting_grpc_interface.h"
#include "api/user_grpc_interface.h"
#include "app/app_root.h"
#include "app/email_wiring.h"
#include "app/integrations_wiring.h"
#include "app/live_transcription_wiring.h"
#include "app/profile_wiring.h"
#include "app/storage_hosts.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "media/audio_share_utils.h"
#include "media/ffmpeg_runner.h"
#include "state/audio_copies.h"
#include "state/meeting_tab_service.h"
#include "state/state_services.h"
#include "ui/email/email_suggestion_detail_screen.h"
#include "ui/meeting/guest_profile_detail_screen.h"
#include "ui/meeting/qr/link_preview_reader.h"
#include "ui/meeting/room/audio_bubble.h"
#include "ui/profile/detailed_profile_card.h"
#include "ui/profile/user_feed_screen.h"
#include "ui/shell/desktop_main_screen.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/network_image.h"
#include "ui/widgets/plain_toast.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace mavunt::app {

// The share preparation of the rooms, with the FFmpeg it converts with; held by every share
// under way, so one still running when the rooms' wiring goes keeps it.
struct ShareTools {
    // Must stay declared before utils: members are built in the order of declaration and destroyed
    // in reverse, and utils is initialised with this runner.
    media::ProcessFFmpegRunner ffmpeg;
    media::AudioShareUtils utils;

    explicit ShareTools(AppRoot& root)
        : utils({ffmpeg,
                 root.fileCache(),
                 root.network(),
                 root.downloadHosts(),
                 QDir::tempPath(),
                 {}}) {}
};

namespace {

// The system's page where programs are allowed the camera: the privacy settings on Windows and
// macOS; on Linux the desktop's settings program (GNOME's camera panel, else KDE's settings),
// when one is installed. False when there is nothing to open.
bool openSystemCameraSettings() {
#if defined(Q_OS_WIN)
    return QDesktopServices::openUrl(QUrl(QStringLiteral("ms-settings:privacy-webcam")));
#elif defined(Q_OS_MACOS)
    return QDesktopServices::openUrl(QUrl(
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Camera")));
#else
    const struct {
        const char* program;
        QStringList arguments;
    } settings[] = {{"gnome-control-center", {QStringLiteral("camera")}}, {"systemsettings", {}}};
    // Tried in order; a program that is missing, or is found but does not start, gives way to the
    // next. With only systemsettings installed, the first pass gets an empty path and moves on,
    // and the second starts it without arguments. If neither starts, the answer is false.
    for (const auto& candidate : settings) {
        const QString program =
            QStandardPaths::findExecutable(QString::fromLatin1(candidate.program));
        if (!program.isEmpty() && QProcess::startDetached(program, candidate.arguments))
            return true;
    }
    return false;
#endif
}

// Turns the reply, which carries a possible error beside its users, into a Result holding one or
// the other. When the error is set, the users are not looked at.
QCoro::Task<core::Result<QList<models::JUser>>> searchUsers(api::UserGrpcInterface& users,
                                                            QStringList ids) {
    const api::TSearchUsersRes found = co_await users.searchUsers(std::move(ids));
    if (found.error)
        co_return *found.error;
    co_return found.users;
}

} // namespace

MeetingJoinRequests::MeetingJoinRequests(AppRoot& root)
    : m_tab(*root.state().meetingTab), m_meetings(root.api().meetings), m_users(root.api().users) {}

// Hands out the tab service's own observable and not a copy, so a subscriber follows the list that
// startListening feeds.
core::Observable<QList<models::JMeetingJoinRequest>>& MeetingJoinRequests::requests() {
    return m_tab.joinRequests;
}

core::Status MeetingJoinRequests::startListening(QString meetingId) {
    return m_tab.startJoinRequestListener(meetingId);
}

// The tab service listens for one meeting at a time, so a stop counts only for the meeting it
// names. If room A closes after room B has begun to listen, A's id no longer matches and B's
// listener goes on.
void MeetingJoinRequests::stopListening(QString meetingId) {
    if (m_tab.joinRequestMeetingId() == meetingId)
        m_tab.stopJoinRequestListener();
}

// The three ids are all strings, so swapping two of them still compiles; the order is request,
// participant, meeting, here and in the call.
QCoro::Task<core::Status> MeetingJoinRequests::decide(bool approve, QString requestId,
                                                      QString participantId, QString meetingId) {
    return m_meetings.decideMeetingJoin(approve, std::move(requestId), std::move(participantId),
                                        std::move(meetingId));
}

QCoro::Task<core::Result<QList<models::JUser>>>
MeetingJoinRequests::searchUsers(QStringList userIds) {
    // The qualifier is needed: inside the class the plain name finds this member first and hides
    // the free function.
    return app::searchUsers(m_users, std::move(userIds));
}

namespace {

// A by-value parameter is kept in the coroutine's frame, which is what holds the tools until the
// file is ready. With a reference parameter, or a direct call to utils from prepareShare, nothing
// would keep them during the wait.
QCoro::Task<core::Result<QString>> prepareWith(std::shared_ptr<ShareTools> tools,
                                               models::JMeetingMessage message) {
    co_return co_await tools->utils.getAudioFileForSharing(std::move(message));
}

QCoro::Task<core::Result<QList<models::JUser>>> findUsers(api::UserGrpcInterface& users,
                                                          QStringList ids) {
    const api::FindOrFetchJUsersResult found = co_await users.findOrFetchJUsers(std::move(ids));
    co_return found.users;
}

// The participant page of the rooms; the profile screens add their card and page here.
ui::GuestProfileContext guestProfileContext(AppRoot& root) {
    ui::GuestProfileContext ctx;
    ctx.localization = &root.localization();
    ctx.images = &root.images();
    api::UserGrpcInterface& users = root.api().users;
    ctx.findUsers = [&users](QStringList ids) { return findUsers(users, std::move(ids)); };
    state::MeetingTabService& meetings = *root.state().meetingTab;
    // Asks the service at each call, so the page sees the meeting that is current then and not the
    // one at the time the context was built.
    ctx.currentMeeting = [&meetings] { return meetings.currentMeeting(); };
    ctx.profileCard = [&root](const models::JUser& user, QWidget* parent) -> QWidget* {
        return new ui::DetailedProfileCardV2(profileContextFor(root, nullptr), user, false, parent);
    };
    ctx.userFeed = [&root](const QString& userId, QWidget* parent) -> QWidget* {
        return new ui::UserFeedScreen(profileContextFor(root, nullptr), userId, parent);
    };
    return ctx;
}

void addParticipantPages(AppRoot& root, ui::MeetingRoomContext& ctx) {
    // A guest is shown from the profile alone: the user id, e-mail and LinkedIn id are passed
    // empty. The participant page below uses the same screen but passes on whatever its caller
    // has.
    ctx.pages.guestProfile = [&root](const models::JGuestProfile& guest, QWidget* parent) {
        return new ui::GuestProfileDetailScreen(guestProfileContext(root), {}, guest, {}, {},
                                                parent);
    };
    ctx.pages.participantProfile = participantProfilePage(root);
}

} // namespace

// The returned factory captures the root by reference and builds a new guest profile context for
// each page, so it can be kept and called repeatedly while the root lives.
ui::RoomPages::ParticipantPage participantProfilePage(AppRoot& root) {
    return [&root](const QString& userId, const std::optional<models::JGuestProfile>& guest,
                   const QString& email, const QString& linkedinId, QWidget* parent) {
        return new ui::GuestProfileDetailScreen(guestProfileContext(root), userId, guest, email,
                                                linkedinId, parent);
    };
}

// The pane is also the QObject parent, so it deletes the surface with its other children;
// surfaceOf relies on this when it creates one and keeps no pointer.
PaneRoomSurface::PaneRoomSurface(QWidget* pane) : QObject(pane), m_pane(pane) {}

void PaneRoomSurface::toast(QWidget* context, const QString& text) {
    ui::customToast(context, text);
}

void PaneRoomSurface::plainToast(QWidget* context, const QString& text) {
    ui::showPlainToast(context, text);
}

// Climbs from the pane itself through its parents to the first main screen. The result is not
// stored, so a pane moved to another window gets the right answer at the next call. Null means
// that the pane stands outside a main screen, and the detail page methods below then have nowhere
// to show a page.
ui::DesktopMainScreen* PaneRoomSurface::mainScreen() const {
    for (QWidget* at = m_pane; at; at = at->parentWidget()) {
        if (auto* main = qobject_cast<ui::DesktopMainScreen*>(at))
            return main;
    }
    return nullptr;
}

bool PaneRoomSurface::hasDetailPane() const {
    return mainScreen() != nullptr;
}

bool PaneRoomSurface::showDetailPage(QWidget* page) {
    if (ui::DesktopMainScreen* main = mainScreen())
        return main->infoPanelNavigatorKey().replaceTop(page);
    // No navigator takes the page in this case, so it is deleted here instead of leaking. The
    // caller must not use its pointer after a call that ended this way.
    delete page;
    return false;
}

// Goes back to the navigator's first page; outside a main screen it does nothing.
void PaneRoomSurface::closeDetailPage() {
    if (ui::DesktopMainScreen* main = mainScreen())
        main->infoPanelNavigatorKey().showFirstPage();
}

MeetingRoomWiring::MeetingRoomWiring(AppRoot& root, core::TaskScope& background,
                                     state::WakeLock& wakeLock, state::RoomService& rooms)
    : m_root(root), m_background(background), m_wakeLock(wakeLock), m_rooms(rooms),
      m_joinRequests(root), m_meetingActions(root.state().meetingActions, root.state().attachments),
      m_meetingStatus(root.api().meetings, core::TimerSource::system(), root.db().appSettings) {
    // Made with the signed-in shell: the ends the last run still owed can be sent now.
    m_meetingStatus.resumePending();
}

MeetingRoomWiring::~MeetingRoomWiring() = default;

// Goes through the status object and not straight to the API, because that object also keeps the
// ends still owed, which the constructor resumes. A direct call from here would bypass that.
QCoro::Task<bool> MeetingRoomWiring::changeMeetingStatus(QString meetingId, EMeetingStatus status) {
    return m_meetingStatus.change(std::move(meetingId), status);
}

// Like the other plain forwards here, this is not a coroutine: the arguments are moved into the
// API call and its task is returned as it is.
QCoro::Task<void> MeetingRoomWiring::updateMeetingParticipantInfo(QString meetingId) {
    return m_root.api().meetings.updateMeetingParticipantInfo(std::move(meetingId));
}

QCoro::Task<core::Status> MeetingRoomWiring::askAIForMeeting(QString meetingId,
                                                             models::JMeetingMessage message,
                                                             ELLMModel model, QString senderId) {
    return m_root.api().meetings.askAIForMeeting(std::move(meetingId), std::move(message), model,
                                                 std::move(senderId));
}

QCoro::Task<bool> MeetingRoomWiring::requestPermission() {
    return m_root.recording().requestMicrophonePermission();
}

void MeetingRoomWiring::openSystemSettings() {
    core::logger.debug(QStringLiteral("[MeetingRoom] No system settings page to open"));
}

QCoro::Task<core::Result<models::JUser>> MeetingRoomWiring::getUserWithHandle(QString handle) {
    return m_root.api().users.getUserWithHandle(std::move(handle));
}

QCoro::Task<core::Status> MeetingRoomWiring::leaveMeeting(QString meetingId) {
    return m_root.api().meetings.leaveMeeting(std::move(meetingId));
}

QCoro::Task<core::Result<models::JMeeting>>
MeetingRoomWiring::addMeetingParticipants(QString meetingId, QStringList participantIds) {
    return m_root.api().meetings.addMeetingParticipants(std::move(meetingId),
                                                        std::move(participantIds));
}

void MeetingRoomWiring::recordEmailUsed(QString address) {
    m_root.state().meetingTab->recordEmailUsed(address);
}

QList<state::EmailSuggestion> MeetingRoomWiring::suggestEmails(QString query) {
    return m_root.state().meetingTab->suggestEmails(query);
}

QList<QCameraDevice> MeetingRoomWiring::cameras() {
    return QMediaDevices::videoInputs();
}

bool MeetingRoomWiring::openCameraSettings() {
    return openSystemCameraSettings();
}

QString MeetingRoomWiring::chooseImageFile(QWidget* parent) {
    const l10n::Lt& lt = l10n::textsOf(&m_root.localization());
    return QFileDialog::getOpenFileName(parent, lt.qrScannerWidget_openImageTitle(), {},
                                        lt.qrScannerWidget_images() +
                                            QStringLiteral(" (*.png *.jpg *.jpeg *.bmp *.webp)"));
}

QCoro::Task<core::Result<QString>>
MeetingRoomWiring::prepareShare(models::JMeetingMessage message) {
    // Made at the first share and kept for later ones, so a room that never shares does not set up
    // the converter. Each share gets its own reference to it.
    if (!m_shareTools)
        m_shareTools = std::make_shared<ShareTools>(m_root);
    return prepareWith(m_shareTools, std::move(message));
}

QCoro::Task<QString> MeetingRoomWiring::askSavePath(QWidget* parent, QString suggestedName) {
    return ui::askAudioSavePath(parent, std::move(suggestedName));
}

// Returns one surface for each pane. The first call for a pane finds no match among its children
// and makes one; the second finds that one and returns it. The reference is good only while the
// pane lives. A null pane gets the wiring's own m_paneless, which needs no parent.
ui::RoomSurface& MeetingRoomWiring::surfaceOf(QWidget* pane) {
    if (!pane)
        return m_paneless;
    // Only direct children are searched, which is enough because the surface is created with the
    // pane as its parent.
    for (QObject* child : pane->children()) {
        if (auto* surface = dynamic_cast<PaneRoomSurface*>(child))
            return *surface;
    }
    return *new PaneRoomSurface(pane);
}

// Builds a new set at each call, with its own link preview reader. The wiring serves as both the
// calls and the scanner, and the tiles are added afterwards because addIntegrationTiles fills a
// struct that already exists.
ui::RoomParticipants MeetingRoomWiring::participants() {
    ui::RoomParticipants p{.calls = *this,
                           .scanner = *this,
                           .me = &m_root.state().navigation->me,
                           .shortLinkHost = shortLinkHost(m_root.env()),
                           .previews =
                               std::make_shared<ui::NetworkLinkPreviewReader>(m_root.network()),
                           .images = &m_root.images()};
    addIntegrationTiles(m_root, p.tiles);
    return p;
}

QWidget* MeetingRoomWiring::button(const models::JMeeting& meeting,
                                   std::function<void()> onSubmitted, QWidget* parent) {
    return new ui::FollowUpEmailButton(followUpEmailButtonContext(m_root), meeting,
                                       std::move(onSubmitted), parent);
}

// The pane may be null, in which case surfaceOf supplies the paneless surface. The result holds
// references to the wiring itself, so it must not be used after the wiring is destroyed.
ui::MeetingRoomContext MeetingRoomWiring::context(QWidget* pane) {
    AppRoot& root = m_root;
    // Designated initialisers must follow the order in which the fields are declared, so a new
    // entry has to go where its field stands in the struct. The pages and the bubbles' callbacks
    // are filled in afterwards.
    ui::MeetingRoomContext ctx{
        .engine = {.recording = root.recording(),
                   .messages = &root.messageSync(),
                   .room = m_rooms,
                   .uid = root.state().navigation->uid,
                   .timers = root.recording().timers(),
                   .clock = &root.clock(),
                   .background = m_background,
                   .wakeLock = m_wakeLock,
                   .delivery = root.recordingDelivery()},
        .actions = {.backend = *this,
                    .microphone = *this,
                    .joinRequests = m_joinRequests,
                    .meeting = m_meetingActions,
                    .followUpEmail = *this,
                    .languageSheet = ui::MeetingLanguageSheetServices::of(root.state())},
        .localization = &root.localization(),
        .lists = {.surface = surfaceOf(pane), .share = *this},
        .participants = participants(),
    };
    // The sheet services are made from the state alone, so the texts are added separately, as for
    // the full-window transcript's language button.
    ctx.actions.languageSheet.localization = ctx.localization;
    // Capturing the local reference by reference binds to the AppRoot itself, so these factories
    // stay valid after this method returns. They depend on the root's lifetime, not on this
    // call's.
    ctx.pages.liveTranscription = [&root](const models::JMeeting& meeting, QWidget* parent) {
        return new ui::LiveTranscriptionScreen(liveTranscriptionScreenContext(root), meeting,
                                               parent);
    };
    ctx.pages.summary = [&root](const models::JMeeting&, const models::JMeetingMessage& message,
                                QWidget* parent) {
        // A message without a summary opens the page with an empty body. The text is taken at
        // opening, so the page starts from the message as it was then.
        const QString body = message.summary() ? message.summary()->markdownBody() : QString();
        return new ui::SummaryDetailScreen(summaryPagesContext(root), message.meetingId(),
                                           message.id(), body, parent);
    };
    ctx.pages.fullAnswer = [&root](const models::JMeetingMessage& message, QWidget* parent) {
        return new ui::AIFullAnswerPage(summaryPagesContext(root), answerPageTitle(message),
                                        message.aiAnswer(), parent);
    };
    ctx.pages.emailSuggestion = [&root](const models::JMeeting& meeting,
                                        const models::JMeetingMessage& message, QWidget* parent) {
        // Without a follow-up the editor still opens, with an empty subject and body.
        const std::optional<models::JEmailFollowUp>& email = message.emailFollowUp();
        return new ui::EmailSuggestionDetailScreen(emailScreensContext(root, meeting),
                                                   email ? email->subject() : QString(),
                                                   email ? email->bodyHtml() : QString(), parent);
    };
    api::MeetingGrpcInterface& meetings = root.api().meetings;
    ctx.lists.bubbles.network = &root.network();
    ctx.lists.bubbles.storageHosts = storageHostsOf(root.downloadHosts());
    ctx.lists.bubbles.images = &root.images();
    ctx.lists.bubbles.summarizeMeeting = [&meetings](QString meetingId) {
        return meetings.summarizeMeeting(std::move(meetingId));
    };
    ctx.lists.bubbles.deleteMeetingMessage = [&meetings](QString meetingId, QString messageId) {
        return meetings.deleteMeetingMessage(std::move(meetingId), std::move(messageId));
    };
    // Points to the service's own member, as does the user below, so the bubbles read the current
    // state and not a copy made when the room opened.
    ctx.lists.bubbles.meetings = &root.state().meetingTab->meetings;
    ctx.lists.me = &root.state().navigation->me;
    // Each context gets its own object over the root's file cache, shared by the copies of that
    // context.
    ctx.lists.audioCopies = std::make_shared<state::CachedAudioCopies>(root.fileCache());
    // Sets the two page factories not filled above, guestProfile and participantProfile.
    addParticipantPages(root, ctx);
    return ctx;
}

} // namespace mavunt::app
