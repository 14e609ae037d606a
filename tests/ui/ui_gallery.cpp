/*
 * Builds the program's desktop window over sample data with no backend, and lists the named
 * pictures that can be taken of it. The fixture writes sample files, fills the shared state and
 * only then creates the main screen, which reads both. A shot is a name with a function: the
 * function gets the fixture, changes its state or lays a page or an overlay over the window, and
 * returns the widget to picture. The helpers mark what they add with the galleryPage property or a
 * known object name, and resetShell() uses these marks to bring the window back between shots.
 * Several steps let the event loop run, because pages are built, laid out and deleted on later
 * turns.
 */
#include "ui_gallery.h"
#include "ui_test_support.h"

#include "core/clock.h"
#include "l10n/localization.h"
#include "models/user/user_id_rule.h"
#include "state/community_service.h"
#include "state/storage_files.h"
#include "support/room_fakes.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/email/email_suggestion_detail_screen.h"
#include "ui/email/follow_up_email_button.h"
#include "ui/email/html_body_editor.h"
#include "ui/email/signature_edit_screen.h"
#include "ui/meeting/attachment_sheet.h"
#include "ui/meeting/meeting_dialogs.h"
#include "ui/meeting/room/meeting_room_screen.h"
#include "ui/meeting/room/message_list_view.h"
#include "ui/meeting/room/room_message_lists.h"
#include "ui/meeting/room/room_message_model.h"
#include "ui/meeting/settings/meeting_settings_bottom_sheet.h"
#include "ui/profile/image_crop_screen.h"
#include "ui/profile/set_profile_screen.h"
#include "ui/profile/user_feed_screen.h"
#include "ui/settings/edit_id_screen.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/staff_sample_screen.h"
#include "ui/settings/storage_screens.h"
#include "ui/settings/withdraw_screen.h"
#include "ui/shell/desktop_info_panel.h"
#include "ui/shell/desktop_meeting_view_panel.h"
#include "ui/signin/sign_in_screen.h"
#include "ui/signin/sign_in_with_email_screen.h"
#include "ui/theme/theme.h"
#include "ui/transcription/live_status_indicator.h"
#include "ui/widgets/bottom_button.h"
#include "ui/widgets/cover_image_widget.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/plain_toast.h"
#include "ui/widgets/profile_image_sheet.h"
#include "ui/widgets/text_arrow_button.h"
#include "ui/widgets/toggle_switch.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTest>
#include <QVBoxLayout>

namespace mavunt::ui::test {

namespace {

// Makes a meeting with only an ID, a title and fixed times, so the pictures do not change from day
// to day. An empty title is allowed and gives an untitled meeting.
models::JMeeting meeting(QString id, QString title) {
    models::JMeeting::Fields f;
    f.id = std::move(id);
    f.title = std::move(title);
    // A real meeting has its times: without them the list shows the epoch.
    f.startAt = core::Instant::fromIso8601(QStringLiteral("2026-03-04T09:30:00")).value();
    f.updatedAt = f.startAt;
    return models::JMeeting(std::move(f));
}

// Searches the tree at each call instead of keeping a pointer, and gives null when the screen has
// no panel at the moment, so callers must check.
DesktopInfoPanel* infoPanel(ShellFixture& f) {
    return f.screen().findChild<DesktopInfoPanel*>();
}

// Opens the second sample meeting on the first desktop tab. The panel is looked up only after the
// state is set, and a missing panel leaves the window as it is. The shots below pass 0, 1 and 2
// for summary, script and e-mail.
QWidget* meetingTab(ShellFixture& f, int infoTab) {
    f.state().desktopTabIndex.set(0);
    f.state().currentMeeting.set(ShellFixture::sampleMeetings().at(1));
    if (DesktopInfoPanel* panel = infoPanel(f))
        panel->selectTab(infoTab);
    return &f.window();
}

// The meeting room's frame in the meeting view pane, in one state of the recording controls.
QWidget* roomShot(ShellFixture& f, RecordButtonLook button, TranscriptBarLook bar,
                  const std::function<void(MeetingRoomBody&, MeetingRoomLook&)>& adjust = {}) {
    // The room of the previous shot clears its meeting at the end of its turn: first let it.
    QCoreApplication::processEvents();
    // The pane gets a current meeting first; the room's frame is then laid over what the pane
    // shows for it.
    meetingTab(f, 0);
    auto* pane = f.screen().findChild<DesktopMeetingViewPanel*>();
    // A cast of a null layout is null too, so a missing pane, a missing layout and a layout of
    // another kind all end in the plain window below.
    auto* stack = pane ? qobject_cast<QStackedLayout*>(pane->layout()) : nullptr;
    if (!stack)
        return &f.window();
    auto* body = new MeetingRoomBody(f.texts(), pane);
    // With this mark resetShell() deletes the body, though it sits deep inside the pane and not
    // directly on the window.
    body->setProperty("galleryPage", true);
    MeetingRoomLook look;
    look.title = ShellFixture::sampleMeetings().at(1).title();
    look.controls = {button, bar};
    // The role follows from the button: a hidden record button stands for a guest, any other look
    // for the host.
    look.isHost = button != RecordButtonLook::hidden;
    // The hook runs before setLook(), so what it writes to the look takes effect. The AI shot, for
    // example, sets tabIndex to 1 here.
    if (adjust)
        adjust(*body, look);
    body->setLook(look);
    // Only the host's room gets the language button.
    if (look.isHost)
        body->setActions(new MeetingLanguageButton({}, {}, true, {}));
    // Adding a widget to a stacked layout does not bring it to the front when others are there
    // already, so it is also made the current one.
    stack->addWidget(body);
    stack->setCurrentWidget(body);
    return &f.window();
}

// The room's Public list in every look a message takes: date headers, a card of another
// participant, an own card with speaker chips, a failed recording, one being sent, the live
// recording pill (paused or not) and the uploading item.
QWidget* roomMessagesShot(ShellFixture& f, bool paused) {
    // The controls must agree with the list: a paused recording pairs the resume bar with the
    // paused pill built further down.
    roomShot(f, RecordButtonLook::stop,
             paused ? TranscriptBarLook::resumeAndStop : TranscriptBarLook::pauseAndStop);
    // roomShot() returns only the window, so its body is searched for. Bodies that are not visible
    // are passed over, and the last visible one is taken.
    MeetingRoomBody* body = nullptr;
    for (MeetingRoomBody* found : f.screen().findChildren<MeetingRoomBody*>()) {
        if (found->isVisible())
            body = found;
    }
    if (!body)
        return &f.window();
    // A message counts as the user's own when its sender has this ID, so it is given to the
    // messages, the model and the list alike.
    const QString me = ShellFixture::sampleUser().id();
    const core::Instant now = core::Instant::nowUtc();
    // Takes a day of March 2026 and an hour in local time and turns them into UTC. 10:02 is thus
    // 10:02 on the wall clock of whatever machine takes the picture.
    const auto at = [](int day, int hour, int minute) {
        return core::Instant::fromDateTime(
                   QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime))
            .toUtc();
    };
    // Starts from a finished audio message with both transcript paths, then lets the caller change
    // single fields before the message is built. An empty function is allowed and leaves these
    // values, as for m5.
    const auto message = [](QString id, QString sender, core::Instant createdAt,
                            std::function<void(models::JMeetingMessage::Fields&)> more) {
        models::JMeetingMessage::Fields m;
        m.id = std::move(id);
        m.meetingId = QStringLiteral("gallery");
        m.senderId = std::move(sender);
        m.type = MT_AUDIO;
        m.createdAt = createdAt;
        // The paths only tell that a transcript exists. The messages that should have none clear
        // them again.
        m.transcriptStoragePath = QStringLiteral("t.json");
        m.processedTranscriptStoragePath = QStringLiteral("p.json");
        if (more)
            more(m);
        return models::JMeetingMessage(std::move(m));
    };
    // The messages run from oldest to newest over 3 March, 4 March and the present moment, which
    // gives more than one date header. The first comes from another participant, the other four
    // from the user.
    const QList<models::JMeetingMessage> messages{
        message("m1", QStringLiteral("guest-1"), at(3, 10, 2),
                [](auto& m) {
                    // 161 seconds are 2 minutes 41 seconds, and 1258291 bytes are about 1.2 MiB.
                    m.durationSeconds = 161;
                    m.fileSize = 1258291;
                }),
        message("m2", me, at(3, 10, 15),
                [](auto& m) {
                    // 725 seconds are 12 minutes 5 seconds, and 8808038 bytes are about 8.4 MiB.
                    m.durationSeconds = 725;
                    m.fileSize = 8808038;
                    // One speaker without a name and one with a name, so both kinds of chip are in
                    // the picture.
                    m.speakerTags = {{0, QString(), QString()},
                                     {1, QStringLiteral("Dana Kim"), QString()}};
                }),
        message("m3", me, at(4, 9, 30),
                [](auto& m) {
                    m.durationSeconds = 42;
                    // The failure is part of the message itself; the delivery state below still
                    // answers sent for this one.
                    m.status = QStringLiteral("failed");
                    m.transcriptStoragePath.clear();
                }),
        message("m4", me, now.addMicros(-20 * 1000000LL),
                [](auto& m) {
                    m.durationSeconds = 95;
                    m.fileSize = 512000;
                    // The status here and the delivery state given for m4 further down must both
                    // say sending. 95 seconds are 1 minute 35 seconds, and 512000 bytes are 500
                    // KiB.
                    m.status = QStringLiteral("sending");
                    m.transcriptStoragePath.clear();
                    m.processedTranscriptStoragePath.clear();
                }),
        message("m5", me, now, {}),
    };
    // The pictures open no page and share nothing.
    static testing::TestRoomSurface surface;
    // Static, like the surface, because the list keeps living after this function returns and its
    // environment was given both objects.
    static testing::TestRecordingShare share;
    // The shared pointer itself is kept on the heap, so the one handed to the list stays in place
    // after this function returns. It is freed when the list is destroyed.
    auto* env = new std::shared_ptr<MessageBubbleEnv>(std::make_shared<MessageBubbleEnv>(
        MessageBubbleEnv{.surface = surface, .audio = {.share = share}}));
    (*env)->localization = f.localization();
    // Naming m5 as the message being recorded turns that plain message into the live pill.
    auto* recordingId = new core::Observable<std::optional<QString>>(QStringLiteral("m5"));
    auto* isPaused = new core::Observable<bool>(paused);
    // In seconds: 125 is 2 minutes 5 seconds for the paused picture, 47 is for the running one.
    // Nothing advances the value, so the picture stays the same.
    auto* elapsed = new core::Observable<int>(paused ? 125 : 47);
    (*env)->states.recording = RecordingObservables{recordingId, isPaused, elapsed};
    (*env)->states.deliveryState = [](const QString& id) {
        // Only m4 is still on its way; every other ID, known or not, counts as sent.
        return id == QLatin1String("m4") ? sync::EMessageState::sending : sync::EMessageState::sent;
    };
    auto* model = new RoomMessageModel(false, me, f.texts());
    // The model has its messages before the view is made, so the view starts with a full list.
    model->setMessages(messages);
    auto* list = new MessageListView(*model, *env, me);
    // The view needs the model in its constructor, so the model can become its child only now.
    // From here on the list deletes it.
    model->setParent(list);
    // The recording state holds bare pointers to these observables, so they must live as long as
    // the list. As its children they do, and they are deleted with it. The casts give the three
    // different types one common element type for the loop.
    for (QObject* held : {static_cast<QObject*>(recordingId), static_cast<QObject*>(isPaused),
                          static_cast<QObject*>(elapsed)})
        held->setParent(list);
    // Qt emits destroyed before it deletes the children, so the environment's pointer goes first
    // and the observables it refers to go after it.
    QObject::connect(list, &QObject::destroyed, [env] { delete env; });
    list->setShowsUploading(true);
    // The list is told the height that the input area takes in this body, so the value must come
    // from the same body the list is put into.
    list->setInputAreaHeight(body->inputAreaHeight());
    body->setTabView(0, list);
    // Pending resizes have to arrive before layoutNow(), or the bubbles would be laid out for the
    // size the list had before it was placed in the tab.
    QCoreApplication::processEvents();
    list->layoutNow();
    return &f.window();
}

// Opens the second desktop tab and picks one of its views. resetShell() sets the view back to the
// profile.
QWidget* profileView(ShellFixture& f, ProfileViewType view) {
    f.state().desktopTabIndex.set(1);
    f.state().profileTab.currentView.set(view);
    return &f.window();
}

// Shows an overlay that was already built on the window; it is not given a parent here. The whole
// window is returned, so the picture has what lies beneath as well.
QWidget* openOverlay(ShellFixture& f, ModalOverlay* overlay) {
    overlay->show();
    overlay->raise();
    return &f.window();
}

// A full page over the whole window (the sign-in and profile screens).
QWidget* galleryPage(ShellFixture& f, QWidget* page) {
    // setParent() hides a widget, so the page must be shown again after it. The window becomes the
    // owner of the page.
    page->setParent(&f.window());
    // A page that has a name of its own keeps it, as emailPage does.
    page->setObjectName(page->objectName().isEmpty() ? QStringLiteral("galleryPage")
                                                     : page->objectName());
    page->setProperty("galleryPage", true);
    // The size is taken once. The page is in no layout, so it does not follow a later resize of
    // the window.
    page->setGeometry(f.window().rect());
    page->show();
    page->raise();
    return &f.window();
}

// Draws a gradient with an ellipse and returns it as PNG bytes, the form in which the screens take
// a picked picture. All sizes are relative: for 96 by 96 the centre is at (48, 52.8) and the radii
// are 24 and 28.8.
QByteArray samplePicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(0x74, 0xB9, 0xFF));
    sky.setColorAt(1, QColor(0xFE, 0xCA, 0x57));
    // A new QImage holds undefined pixels, so the gradient has to cover the whole area.
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0x1D, 0xD1, 0xA1));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(size.width() * 0.5, size.height() * 0.55), size.width() * 0.25,
                        size.height() * 0.3);
    // Ends the painting before the image is read for encoding.
    painter.end();
    return pngOf(image);
}

// The text is shown as given and is not translated: these labels name the controls for whoever
// looks at the picture.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    setTextRole(label, Typo::caption1, Token::textSecondary);
    return label;
}

// Every shared control in its states, on one page of the desktop size.
QWidget* controlsPage(ShellFixture& f) {
    const l10n::Lt& lt = f.texts();
    auto* page = new QWidget(&f.window());
    // resetShell() finds the page by this name, not by the galleryPage property, so the two places
    // must be changed together.
    page->setObjectName(QStringLiteral("controlsPage"));
    page->setGeometry(f.window().rect());
    setFillRole(page, Token::background);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(16);

    auto* bar = new CustomAppBar(lt.common_settings(), page);
    bar->setTrailing(new SmallButton(lt.common_confirm(), true));
    setBottomBorderRole(bar, Token::border);
    column->addWidget(bar);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(24, 0, 24, 0);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(12);
    column->addLayout(grid);
    // Counts grid rows. Each caption and each line of controls takes one with row++ and spans all
    // four columns, so a new section can be put in anywhere without renumbering.
    int row = 0;

    grid->addWidget(caption(QStringLiteral("BottomButton L / ML / M / MS / SS"), page), row++, 0, 1,
                    4);
    auto* bottoms = new QHBoxLayout;
    bottoms->setSpacing(12);
    // The size is chosen by its name as a string, so these must be names that BottomButton knows.
    for (const char* size : {"L", "ML", "M", "MS", "SS"})
        bottoms->addWidget(new BottomButton(lt.common_confirm(), QString::fromLatin1(size), page));
    // The stretch takes the spare width, so the buttons keep their own widths and stay on the
    // left.
    bottoms->addStretch(1);
    grid->addLayout(bottoms, row++, 0, 1, 4);

    grid->addWidget(caption(QStringLiteral("BottomButton: fill / disabled / busy"), page), row++, 0,
                    1, 4);
    auto* states = new QHBoxLayout;
    states->setSpacing(12);
    auto* brand = new BottomButton(lt.meeting_createMeeting(), QStringLiteral("MS"), page);
    // The colour is read from the current theme at this moment, so the theme has to be set before
    // the page is built.
    brand->setFill(tokensOf().primary);
    states->addWidget(brand);
    auto* disabled = new BottomButton(lt.common_confirm(), QStringLiteral("MS"), page);
    disabled->setEnabled(false);
    states->addWidget(disabled);
    auto* busy = new BottomButton(lt.common_confirm(), QStringLiteral("MS"), page);
    busy->setBusy(true);
    states->addWidget(busy);
    states->addStretch(1);
    grid->addLayout(states, row++, 0, 1, 4);

    grid->addWidget(caption(QStringLiteral("DefaultButton / SmallButton / LoadingWidget"), page),
                    row++, 0, 1, 4);
    auto* defaults = new QHBoxLayout;
    defaults->setSpacing(12);
    auto* filled = new DefaultButton(lt.common_confirm(), fixed::kInk, page);
    defaults->addWidget(filled);
    auto* outlined = new DefaultButton(lt.common_cancel(), fixed::kWhite, page);
    // The white button gets black text of its own, unlike the dark ones beside it.
    outlined->setTextColor(fixed::kBlack);
    defaults->addWidget(outlined);
    auto* inactive = new DefaultButton(lt.common_confirm(), fixed::kInk, page);
    inactive->setEnabled(false);
    defaults->addWidget(inactive);
    auto* spinning = new DefaultButton(lt.common_confirm(), fixed::kInk, page);
    // The minimum of 120 gives the busy button a fixed least width, whatever its content needs.
    spinning->setMinimumButtonWidth(120);
    spinning->setBusy(true);
    defaults->addWidget(spinning);
    auto* send = new DefaultButton(lt.desktopInfoPanel_sendEmail(), tokensOf().primary, page);
    send->setBorderColor(tokensOf().primary);
    send->setLeadingIcon(QStringLiteral("assets/icons/icon-send-20.svg"));
    defaults->addWidget(send);
    defaults->addWidget(new SmallButton(lt.profile_editProfile(), true, page), 0, Qt::AlignVCenter);
    defaults->addWidget(new LoadingWidget(32, page), 0, Qt::AlignVCenter);
    defaults->addStretch(1);
    grid->addLayout(defaults, row++, 0, 1, 4);

    grid->addWidget(
        caption(QStringLiteral("TextArrowButton / TextSwtichButton / back buttons"), page), row++,
        0, 1, 4);
    auto* rows = new QVBoxLayout;
    // The rows get callbacks that do nothing, since nobody clicks in a picture.
    rows->addWidget(new TextArrowButton(
        lt.common_settings(), [] {}, false, true, nullptr, page));
    auto* trailing = new QLabel(QStringLiteral("v1.0.0"));
    setTextRole(trailing, Typo::body2, Token::textDisabled);
    rows->addWidget(new TextArrowButton(
        lt.profile_editProfile(), [] {}, true, true, trailing, page));
    rows->addWidget(new TextSwtichButton(
        lt.common_settings(), true, [](bool) {}, page));
    rows->addWidget(new TextSwtichButton(
        lt.common_camera(), false, [](bool) {}, page));
    auto* backs = new QHBoxLayout;
    backs->setSpacing(12);
    backs->addWidget(new CustomBackButton(false, page));
    backs->addWidget(new CustomBackButton(true, page));
    backs->addStretch(1);
    rows->addLayout(backs);
    // A host of fixed width keeps the rows at 420 pixels; in the grid itself they would stretch
    // with the page.
    auto* rowsHost = new QWidget(page);
    rowsHost->setFixedWidth(420);
    // Setting the layout makes the host the parent of the row widgets, though most of them were
    // created on the page.
    rowsHost->setLayout(rows);
    grid->addWidget(rowsHost, row++, 0, 1, 1, Qt::AlignLeft);
    // Takes the height left over, so the controls stay packed at the top.
    column->addStretch(1);
    // A child added to a window that is already visible stays hidden until it is shown itself.
    page->show();
    page->raise();
    return &f.window();
}

} // namespace

// Gives other sources the room of a host who is not recording. roomShot() is local to this one,
// and the hook has the same timing as there: after the body is made and before its look is set.
QWidget* hostRoomShot(ShellFixture& f,
                      const std::function<void(MeetingRoomBody&, MeetingRoomLook&)>& adjust) {
    return roomShot(f, RecordButtonLook::microphone, TranscriptBarLook::microphone, adjust);
}

// The settings pages over no backend: a call answers "unavailable", nothing is stored or opened,
// the ID rule and the staff sample's sign-in are the program's, titles are as stored.
class GallerySettings : public SettingsBackend {
public:
    // The one error for the calls that return a result, so each screen that asks the backend gets
    // the same failure to show.
    static core::Error unavailable() {
        return core::Error::make(core::errc::kUnavailable, QStringLiteral("no backend"));
    }
    // The configuration is dropped and the call fails, so a setting changed on a page is not
    // confirmed by the backend.
    QCoro::Task<core::Result<models::JConfig>> upsertConfig(models::JConfig) override {
        co_return unavailable();
    }
    // Finishes at once and leaves the fixture's user untouched.
    QCoro::Task<void> forceUpdateMe() override { co_return; }
    QCoro::Task<void> getAppConfig() override { co_return; }
    void signOut() override {}
    bool isValidHandle(const QString& handle) const override {
        // Uses the real rule, so the picture of the ID screen shows the same judgement of a typed
        // ID as the program does.
        return models::isValidUserId(handle);
    }
    // Answers with a failure and not with true or false, so an ID is shown neither as free nor as
    // taken.
    QCoro::Task<core::Result<bool>> checkHandle(QString) override { co_return unavailable(); }
    QCoro::Task<core::Result<models::JUser>> updateHandle(QString) override {
        co_return unavailable();
    }
    QCoro::Task<core::Status> withdraw() override {
        // The same code and text as unavailable(), built separately because a Status is wanted
        // here and not an Error.
        co_return core::Status::failure(core::errc::kUnavailable, QStringLiteral("no backend"));
    }
    bool prefersDark() const override { return false; }
    void setDark(bool) override {}
    HostAndPort mainEndpoint() const override {
        // A fixed endpoint, so the pictures do not depend on the setup of the machine.
        return HostAndPort{QStringLiteral("localhost"), 50051};
    }
    // Reports every variable as not set, which keeps the environment of the test run out of the
    // pictures.
    std::optional<QString> env(const QString&) const override { return std::nullopt; }
    state::AppPreferences::EndpointOverrides storedOverrides() const override { return {}; }
    // False tells the caller that nothing was stored, in line with storedOverrides(), which stays
    // empty.
    bool storeOverrides(const state::AppPreferences::EndpointOverrides&) override { return false; }
    bool openUrl(const QUrl&) override { return false; }
    // Fixed, and so independent of the language of the fixture's localization.
    bool isLanguageKorean() const override { return false; }
    std::unique_ptr<IdentityProvider> identityProvider() override {
        // Each call makes a new provider, and the caller owns it.
        return std::make_unique<DesktopIdentityProvider>();
    }
    QCoro::Task<core::Status> recoverIncompleteRecordings() override { co_return core::Status(); }
    QCoro::Task<void> cleanupUploadedFilesForMeeting(QString) override { co_return; }
    QString meetingTitle(const models::JMeeting& meeting) const override { return meeting.title(); }
};

// The same as openOverlay(), made visible to other sources, which cannot reach the local function.
QWidget* showOverlay(ShellFixture& f, ModalOverlay* overlay) {
    return openOverlay(f, overlay);
}

namespace {

// Creates the folders on the way and replaces a file that exists. The content is only filler, so a
// sample counts by its name and size and cannot be played or shown. If the file cannot be opened,
// nothing is written and nothing is reported.
void writeSample(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(size, 'x'));
}

} // namespace

// Builds the room and hands out its body, so that callers can go on changing it. It relies on
// roomShot() having made the body the current widget. The result is null when the pane or its
// stacked layout is missing.
MeetingRoomBody* galleryRoomBody(ShellFixture& f, bool host) {
    roomShot(f, host ? RecordButtonLook::microphone : RecordButtonLook::hidden,
             host ? TranscriptBarLook::microphone : TranscriptBarLook::hidden);
    // Looks up the pane again because roomShot() returns the window and not the body it made.
    auto* pane = f.screen().findChild<DesktopMeetingViewPanel*>();
    auto* stack = pane ? qobject_cast<QStackedLayout*>(pane->layout()) : nullptr;
    return stack ? qobject_cast<MeetingRoomBody*>(stack->currentWidget()) : nullptr;
}

// Gives other sources access to the local openOverlay().
QWidget* galleryOverlay(ShellFixture& f, ModalOverlay* overlay) {
    return openOverlay(f, overlay);
}

// Gives other sources access to the local galleryPage(), with the same rule: the window takes over
// the page.
QWidget* galleryFullPage(ShellFixture& f, QWidget* page) {
    return galleryPage(f, page);
}

// Declared ahead of its definition because the fixture's constructor uses it in the callback that
// builds the settings pages.
SettingsContext gallerySettingsOf(ShellFixture& f);

// The order matters: the files are on disk before the storage service is made, the state is filled
// before the screen is built from it, and the window is shown last.
ShellFixture::ShellFixture(l10n::Localization* localization)
    : m_localization(localization), m_state(std::make_unique<DesktopShellState>()),
      m_settings(std::make_unique<GallerySettings>()), m_window(std::make_unique<QWidget>()) {
    const QString docs = m_documents.path();
    // The meetings of the storage pages have IDs of their own. They are not the ones shown in the
    // meeting list, which come from sampleMeetings().
    const QList<models::JMeeting> stored = storedMeetings();
    // Files are laid out as audio/<meeting ID>/ and image/<meeting ID>/ below the documents
    // folder. The storage pages find them by these paths.
    const QString first = docs + QStringLiteral("/audio/") + stored[0].id() + QLatin1Char('/');
    // 3 MiB and 200 KiB, that is 3145728 + 204800 = 3350528 bytes. The sizes differ from file to
    // file, so the rows can be told apart.
    writeSample(first + QStringLiteral("msg-a.ogg"), 3 * 1024 * 1024 + 200 * 1024);
    writeSample(first + QStringLiteral("msg-a.pcm"), 9 * 1024 * 1024);
    // The second message has only a partial file and a segment, unlike the first, which has a full
    // pair.
    writeSample(first + QStringLiteral("msg-b.pcm.part"), 1536 * 1024);
    writeSample(first + QStringLiteral("msg-b_seg0.pcm"), 700 * 1024);
    // No message in messagesOf below has this name, so the file belongs to none of them.
    writeSample(first + QStringLiteral("x9.ogg"), 480 * 1024);
    writeSample(docs + QStringLiteral("/image/") + stored[0].id() + QStringLiteral("/photo.jpg"),
                820 * 1024);
    // The second and third meetings get one file each. All three thus have something on disk, and
    // the storage shot waits for exactly three.
    writeSample(docs + QStringLiteral("/audio/") + stored[1].id() + QStringLiteral("/msg-c.ogg"),
                2 * 1024 * 1024);
    writeSample(docs + QStringLiteral("/image/") + stored[2].id() + QStringLiteral("/board.jpg"),
                1000);
    state::StorageService::Dependencies deps;
    deps.documentsDir = docs;
    // The list is captured by value, because the service calls this long after the constructor's
    // local variable is gone.
    deps.listedMeetings = [stored] { return stored; };
    // Gives the same three messages whatever meeting is asked for. The second one has both flags
    // the other way round from its neighbours, to match its unfinished files.
    deps.messagesOf = [](const QString&) {
        return QList<state::MessageFiles>{{QStringLiteral("msg-a"), true, false},
                                          {QStringLiteral("msg-b"), false, true},
                                          {QStringLiteral("msg-c"), true, false}};
    };
    m_storage = std::make_shared<state::StorageService>(std::move(deps));
    // The ID and the user must belong together, since both come from the state and screens may
    // compare them.
    m_state->uid.set(sampleUser().id());
    m_state->me.set(sampleUser());
    m_state->meetings.set(sampleMeetings());
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_community = makeGalleryCommunity();
    DesktopShellContext context = m_state->context();
    // The language is needed in two places: the shell's own context and the one of the meeting
    // list.
    context.localization = m_localization;
    context.meetingList.localization = m_localization;
    // This callback and the settings one keep a pointer to the fixture and may run at any time
    // while the screen lives. The fixture must therefore stay where it is and outlive the window.
    context.screens.userFeed = [this](const QString& userId, QWidget* parent) -> QWidget* {
        return new UserFeedScreen(galleryProfileContext(*this), userId, parent);
    };
    // The program's list offers creation; the pictures show its button.
    context.meetings.createMeeting = [] {};
    context.screens.settings = [this](QWidget* parent) {
        return makeSettingsPages(gallerySettingsOf(*this), parent);
    };
    // The window owns the screen; m_screen only points to it and is not valid after the window is
    // gone.
    m_screen = new DesktopMainScreen(std::move(context), m_window.get());
    layout->addWidget(m_screen);
    m_window->setWindowTitle(QStringLiteral("Mavunt"));
    m_window->show();
}

ShellFixture::~ShellFixture() {
    // The window goes first, by hand, while the state, the settings and the storage that its pages
    // refer to are still there.
    m_window.reset();
    // Waits cancelled by the window's going resume on a posted turn of the event loop: let them
    // end here rather than be left suspended.
    QCoreApplication::sendPostedEvents();
}

// Waits up to 3 seconds for the screen to be ready, and only then for the window to be exposed.
// False means that one of the two did not happen in time, and no picture should be taken then.
bool ShellFixture::waitReady() {
    return QTest::qWaitFor([this] { return m_screen->isReady(); }, 3000) &&
           QTest::qWaitForWindowExposed(m_window.get());
}

// Returns an equal user at each call. Its ID is the one that marks own messages in the room and
// the host in the e-mail shots, so it must not vary.
models::JUser ShellFixture::sampleUser() {
    models::JProfile::Fields profile;
    profile.id = QStringLiteral("profile-1");
    profile.name = QStringLiteral("김민지 Minji Kim");
    // On loopback with nothing listening: the download fails at once and the default shows.
    profile.thumbnailImgUrl = QStringLiteral("http://127.0.0.1:9/thumb-1.jpg");
    models::JUser::Fields user;
    user.id = QStringLiteral("user-1");
    // The default profile is what carries the name and the picture address; the user itself has
    // only the ID.
    user.defaultProfile = models::JProfile(std::move(profile));
    return models::JUser(std::move(user));
}

// The shots take these by index: 1 for the room and the meeting tabs, 0 beneath several dialogs.
// The third has an empty title, so the list also shows an untitled meeting.
QList<models::JMeeting> ShellFixture::sampleMeetings() {
    return {meeting(QStringLiteral("m-1"), QStringLiteral("주간 제품 회의")),
            meeting(QStringLiteral("m-2"), QStringLiteral("Design review with the mobile team")),
            meeting(QStringLiteral("m-3"), QString())};
}

// Returns the same IDs at each call. A shot can therefore ask again and get the meeting whose
// files the constructor wrote.
QList<models::JMeeting> ShellFixture::storedMeetings() {
    const auto stored = [](const char* id, const QString& title) {
        models::JMeeting::Fields f;
        f.id = QString::fromLatin1(id);
        f.title = title;
        f.startAt = core::Instant::fromIso8601(QStringLiteral("2026-03-04T09:30:00")).value();
        return models::JMeeting(std::move(f));
    };
    return {stored("6f1c2a9e-3b7d-4e21-9a55-0c8d1e2f3a41", QStringLiteral("주간 제품 회의")),
            stored("0b9e8d7c-6a5f-4e3d-8c2b-1a0f9e8d7c6b",
                   QStringLiteral("Design review with the mobile team")),
            stored("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", QStringLiteral("Hiring sync"))};
}

// Takes the window back to its first state: overlays first, then the pages, the toast and last the
// shared state. Pages of the settings stack are not popped here; settingsPages() does that.
void resetShell(ShellFixture& f) {
    // Open overlays are finished in the regular way first, so that whoever waits for an answer
    // gets its end. The next loop deletes what is still a child of the window after that.
    for (ModalOverlay* overlay : ModalOverlay::openOverlays(&f.window()))
        overlay->finish();
    for (ModalOverlay* overlay : f.window().findChildren<ModalOverlay*>())
        delete overlay;
    // Deleting null does nothing, so it does not matter whether the controls page was shown.
    delete f.window().findChild<QWidget*>(QStringLiteral("controlsPage"));
    // The search goes through the whole tree, because the room's body lies inside the meeting
    // pane. Deletion is put off until after the loop, so the pointers in the list stay valid even
    // if one marked page holds another.
    for (QWidget* page : f.window().findChildren<QWidget*>()) {
        if (page->property("galleryPage").toBool())
            page->deleteLater();
    }
    // Carries out the deletions now and not on some later turn, so the old pages are gone before
    // the state changes below reach the screen.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A toast would otherwise stay for its full time and show up in the next picture.
    if (ToastOverlay* toast = toastOverlay(&f.window()))
        delete toast;
    f.state().profileTab.currentView.set(ProfileViewType::profile);
    // Puts back the user that the profile shot without a user takes away.
    f.state().me.set(ShellFixture::sampleUser());
    f.state().currentMeeting.set(std::nullopt);
    f.state().desktopTabIndex.set(0);
}

// The settings tab with a page of the settings opened on it.
PageStack* settingsPages(ShellFixture& f) {
    f.state().desktopTabIndex.set(2);
    QCoreApplication::processEvents();
    auto* stack = f.window().findChild<PageStack*>(QStringLiteral("settingsPages"));
    // Pages opened by an earlier shot are still on the stack and would lie under the new one.
    while (stack && stack->canPop())
        stack->pop();
    // Deletes the popped pages at once, so a search by type or name cannot find one of them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return stack;
}

// Calls open with the hub at the bottom of the stack and opens the page it returns. If there is no
// hub, open is not called at all, so a caller that takes a pointer out of it must expect null.
QWidget* settingsPage(ShellFixture& f, const std::function<QWidget*(SettingsScreen&)>& open) {
    PageStack* stack = settingsPages(f);
    auto* hub = stack ? qobject_cast<SettingsScreen*>(stack->widget(0)) : nullptr;
    if (hub)
        hub->openPage(open(*hub));
    // Lets the opened page take its place and size before the picture.
    QCoreApplication::processEvents();
    return &f.window();
}

// The version and build number are fixed, so the pictures stay the same from build to build. The
// context refers to the fixture's user, settings and storage, so the fixture must outlive the
// pages made from it.
SettingsContext gallerySettingsOf(ShellFixture& f) {
    AppIdentity identity;
    identity.appVersion = QStringLiteral("1.4.0");
    identity.buildNumber = QStringLiteral("1");
    identity.staffEmailDomains = {QStringLiteral("staff.example")};
    return SettingsContext{f.state().me, f.settings(),        *f.storage(),
                           nullptr,      std::move(identity), f.localization()};
}

// The sign-in screens' services: nothing behind them, the fixture's language.
SignInServices gallerySignIn(ShellFixture& f) {
    SignInServices services;
    // Only the language is filled in; every other service keeps its default.
    services.localization = f.localization();
    return services;
}

// A live transcript with the floating status indicator in each of its states.
QWidget* liveTranscriptPage(ShellFixture& f) {
    // Returns the page itself and not the window, unlike the helpers that lay a page over it.
    auto* page = new QWidget(&f.window());
    page->setObjectName(QStringLiteral("liveTranscriptPage"));
    page->setGeometry(f.window().rect());
    setFillRole(page, Token::background);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);

    auto* transcript = new QPlainTextEdit(page);
    transcript->setReadOnly(true);
    transcript->setFrameShape(QFrame::NoFrame);
    // The text area and its viewport each paint a background of their own. Both are turned off so
    // that the colour of the page shows through.
    transcript->viewport()->setAutoFillBackground(false);
    transcript->setAutoFillBackground(false);
    setTextRole(transcript, Typo::body2, Token::textPrimary);
    transcript->setPlainText(QStringLiteral(
        "Thanks everyone for joining. Let's start with the launch plan for next week.\n\n"
        "The design review is done and the last two issues are fixed.\n\n"
        "Please call me tomorrow morning about the new project."));
    column->addWidget(transcript, 1);

    using recording::STTConnectionState;
    auto* states = new QVBoxLayout;
    states->setContentsMargins(24, 0, 24, 0);
    states->setSpacing(12);
    // A connection state together with the recording phase it is shown in.
    struct Shown {
        STTConnectionState state;
        LiveRecordingPhase phase;
    };
    // Runs through the three connection states while recording, then keeps the connection down and
    // changes the phase to paused and to none.
    for (const Shown shown :
         {Shown{STTConnectionState::connected, LiveRecordingPhase::recording},
          Shown{STTConnectionState::connecting, LiveRecordingPhase::recording},
          Shown{STTConnectionState::disconnected, LiveRecordingPhase::recording},
          Shown{STTConnectionState::disconnected, LiveRecordingPhase::paused},
          Shown{STTConnectionState::disconnected, LiveRecordingPhase::none}}) {
        auto* indicator = new LiveStatusIndicator(f.localization(), page);
        indicator->setState(shown.state);
        indicator->setRecording(shown.phase, 75);
        // Full opacity is set directly, so the picture does not depend on any fade.
        indicator->setOpacity(1.0);
        // The size is fixed only after state and phase are set, because the size hint depends on
        // what the indicator has to show.
        indicator->setFixedSize(indicator->sizeHint());
        states->addWidget(indicator, 0, Qt::AlignHCenter);
    }
    column->addLayout(states);
    return page;
}

// The avatar in each of its layouts, with a picture and with the default one, and the default
// cover.
QWidget* profilePicturesPage(ShellFixture& f) {
    // Made without a parent; galleryPage() at the end gives it to the window.
    auto* page = new QWidget;
    setFillRole(page, Token::background);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    // Neither of the two profiles gets a picture address. The picture of the first one is set on
    // the widget below, so nothing has to be downloaded.
    const models::JProfile withPicture = models::JProfile().copyWith([](auto& p) {
        p.id = QStringLiteral("profile-2");
        p.name = QStringLiteral("김민지 Minji Kim");
        p.handle = QStringLiteral("minji.kim");
        p.description = QStringLiteral("Product lead, meetings in Seoul and Berlin");
    });
    const models::JProfile noPicture = withPicture.copyWith([](auto& p) {
        p.id = QStringLiteral("profile-3");
        p.name = QStringLiteral("Alex Park");
        p.handle = QStringLiteral("alex_p");
        // No description, so the layout with the description beside the name is also seen without
        // one.
        p.description = QString();
    });
    // Pairs each layout with the name that its caption shows.
    const struct {
        const char* name;
        EUserProfileWidgetType type;
    } layouts[] = {{"none", EUserProfileWidgetType::none},
                   {"nameBelow", EUserProfileWidgetType::nameBelow},
                   {"nameBeside", EUserProfileWidgetType::nameBeside},
                   {"descriptionBeside", EUserProfileWidgetType::descriptionBeside}};
    for (const auto& layout : layouts) {
        column->addWidget(
            caption(QStringLiteral("ProfileImageWidget ") + QLatin1String(layout.name), page));
        auto* row = new QHBoxLayout;
        row->setSpacing(24);
        auto* pictured = new ProfileImageWidget(withPicture, 48, layout.type, nullptr, page);
        // The picture is 96 pixels wide for an avatar of 48, so it is scaled down and stays sharp
        // at double density.
        pictured->setPicture(QPixmap::fromImage(QImage::fromData(samplePicture(QSize(96, 96)))));
        row->addWidget(pictured, 0, Qt::AlignLeft);
        row->addWidget(new ProfileImageWidget(noPicture, 48, layout.type, nullptr, page), 0,
                       Qt::AlignLeft);
        row->addStretch(1);
        column->addLayout(row);
    }
    column->addWidget(caption(QStringLiteral("CoverImageWidget default"), page));
    auto* cover = new CoverImageWidget(
        QString(), nullptr, std::nullopt, [] {}, page);
    // The height comes from the cover's own rule for a width of 300, so the picture keeps the
    // program's proportions.
    cover->setFixedSize(300, cover->heightForWidth(300));
    column->addWidget(cover, 0, Qt::AlignLeft);
    column->addStretch(1);
    return galleryPage(f, page);
}

namespace {

// The follow-up e-mail's screens as the detail panel shows them: a column of the panel's width.
QWidget* emailPage(ShellFixture& f, QWidget* screen) {
    // The screen is placed between two stretches, which keep its fixed column of 460 pixels in the
    // middle of the window. The page takes over the screen and the window takes over the page.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("emailPage"));
    setFillRole(page, Token::surfaceMuted);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    screen->setParent(page);
    screen->setFixedWidth(460);
    row->addWidget(screen);
    row->addStretch(1);
    return galleryPage(f, page);
}

EmailScreensContext emailContext(ShellFixture& f) {
    EmailScreensContext context;
    // Builds the meeting anew at each call, so it does not depend on the current meeting in the
    // fixture's state.
    context.currentMeeting = [] {
        models::JMeeting::Fields m;
        m.id = QStringLiteral("meeting-email");
        m.hostUserId = ShellFixture::sampleUser().id();
        // Three kinds of participant: the user, who is also the host, two whose ID carries an
        // e-mail address after "em:", and a guest whose address is in the guest profile below.
        // Without the user, three recipients are left.
        m.participantIds = {ShellFixture::sampleUser().id(), QStringLiteral("em:jonas@example.com"),
                            QStringLiteral("g-1"), QStringLiteral("em:sara.lee@example.com")};
        models::JGuestProfile::Fields g;
        g.id = QStringLiteral("g-1");
        g.name = QStringLiteral("Yuna Cho");
        g.email = QStringLiteral("yuna@example.com");
        m.guestProfiles = {models::JGuestProfile(g)};
        return std::optional(models::JMeeting(m));
    };
    // A pointer to the fixture's own observable, not a copy, so the screen must not outlive the
    // fixture.
    context.me = &f.state().me;
    context.localization = f.localization();
    return context;
}

// The body keeps its :recipient_name: and :sender_name: marks, so the editor gets them as a real
// suggestion would have them. The screen has no parent yet: the caller must hand it on, here to
// emailPage().
EmailSuggestionDetailScreen* emailEditor(ShellFixture& f) {
    auto* screen = new EmailSuggestionDetailScreen(
        emailContext(f), QStringLiteral("Follow-up: Weekly planning"),
        QStringLiteral("<p>Hi :recipient_name:,</p><p>Thank you for your time in our meeting "
                       "\u201CWeekly planning\u201D.</p><p>Here is what we covered:</p><ul>"
                       "<li>The budget is approved.</li><li>The launch moves to March.</li></ul>"
                       "<p>Best regards,<br>:sender_name:</p>"));
    // Gives the editor some turns of the event loop to take in the text before the shot works on
    // it.
    QTest::qWait(20);
    return screen;
}

} // namespace

// Only puts together names and functions; no widget is made until a shot's function is called with
// a fixture. The shots expect the state that resetShell() leaves and set just what differs from
// it. Each name should be used once, since it is what tells the pictures apart.
QList<Shot> allShots() {
    QList<Shot> shots;
    // Sets only the tab. That no meeting is selected is left over from the reset, which clears the
    // current one.
    shots.append({QStringLiteral("meetings-no-selection"), [](ShellFixture& f) {
                      f.state().desktopTabIndex.set(0);
                      return &f.window();
                  }});
    shots.append(
        {QStringLiteral("meetings-summary"), [](ShellFixture& f) { return meetingTab(f, 0); }});
    shots.append(
        {QStringLiteral("meetings-script"), [](ShellFixture& f) { return meetingTab(f, 1); }});
    shots.append(
        {QStringLiteral("meetings-email"), [](ShellFixture& f) { return meetingTab(f, 2); }});
    shots.append({QStringLiteral("meeting-room-idle"), [](ShellFixture& f) {
                      return roomShot(f, RecordButtonLook::microphone,
                                      TranscriptBarLook::microphone);
                  }});
    shots.append({QStringLiteral("meeting-room-recording"), [](ShellFixture& f) {
                      return roomShot(f, RecordButtonLook::stop, TranscriptBarLook::pauseAndStop);
                  }});
    shots.append({QStringLiteral("meeting-room-paused"), [](ShellFixture& f) {
                      // A paused recording shows the microphone button again, and only the bar
                      // tells that it can be resumed or stopped.
                      return roomShot(f, RecordButtonLook::microphone,
                                      TranscriptBarLook::resumeAndStop);
                  }});
    shots.append({QStringLiteral("meeting-room-guest"), [](ShellFixture& f) {
                      // Two hidden looks make roomShot() treat the user as a guest, so the
                      // language button is left out too.
                      return roomShot(f, RecordButtonLook::hidden, TranscriptBarLook::hidden);
                  }});
    shots.append({QStringLiteral("meeting-room-chat"), [](ShellFixture& f) {
                      return roomShot(f, RecordButtonLook::microphone,
                                      TranscriptBarLook::microphone,
                                      [](MeetingRoomBody& body, MeetingRoomLook&) {
                                          body.composer()->setPlainText(
                                              QStringLiteral("Let's review the budget"));
                                      });
                  }});
    shots.append({QStringLiteral("meeting-room-ai-mode"), [](ShellFixture& f) {
                      return roomShot(f, RecordButtonLook::stop, TranscriptBarLook::pauseAndStop,
                                      [](MeetingRoomBody& body, MeetingRoomLook& look) {
                                          // The tab and the send mode are set together, so the
                                          // picture shows the assistant's tab with the composer
                                          // addressing it.
                                          look.tabIndex = 1;
                                          look.sendMode = SendMode::ai;
                                          body.composer()->setPlainText(
                                              QStringLiteral("What was decided on the budget?"));
                                      });
                  }});
    shots.append({QStringLiteral("meeting-room-composer-4-lines"), [](ShellFixture& f) {
                      return roomShot(f, RecordButtonLook::microphone,
                                      TranscriptBarLook::microphone,
                                      [](MeetingRoomBody& body, MeetingRoomLook&) {
                                          // Four lines of text, separated by three line breaks, to
                                          // show how far the composer grows.
                                          body.composer()->setPlainText(QStringLiteral(
                                              "Agenda:\n1. Budget\n2. Hiring\n3. Launch date"));
                                      });
                  }});
    shots.append({QStringLiteral("sheet-model-picker"), [](ShellFixture& f) {
                      // The result is dropped because openOverlay() returns the same window.
                      roomShot(f, RecordButtonLook::microphone, TranscriptBarLook::microphone,
                               [](MeetingRoomBody&, MeetingRoomLook& look) {
                                   look.sendMode = SendMode::ai;
                               });
                      return openOverlay(f, buildModelPickerSheet(&f.window(), ELLMM_GPT_5_MINI));
                  }});
    shots.append({QStringLiteral("meeting-room-messages"),
                  [](ShellFixture& f) { return roomMessagesShot(f, false); }});
    shots.append({QStringLiteral("meeting-room-messages-paused"),
                  [](ShellFixture& f) { return roomMessagesShot(f, true); }});
    shots.append({QStringLiteral("sheet-message-actions"), [](ShellFixture& f) {
                      // The messages are built first and the sheet is opened after them, so that
                      // it lies on top.
                      roomMessagesShot(f, false);
                      return openOverlay(f, buildMessageActionsSheet(&f.window(), f.texts(), true));
                  }});
    shots.append({QStringLiteral("dialog-delete-message"), [](ShellFixture& f) {
                      roomMessagesShot(f, false);
                      return openOverlay(f, buildDeleteMessageDialog(&f.window(), f.texts()));
                  }});
    shots.append({QStringLiteral("dialog-recording-in-progress"), [](ShellFixture& f) {
                      roomShot(f, RecordButtonLook::stop, TranscriptBarLook::pauseAndStop);
                      return openOverlay(f, buildRecordingInProgressDialog(&f.window(), f.texts()));
                  }});
    shots.append({QStringLiteral("dialog-no-microphone"), [](ShellFixture& f) {
                      roomShot(f, RecordButtonLook::microphone, TranscriptBarLook::microphone);
                      return openOverlay(
                          f, buildNoMicrophoneDialog(&f.window(), f.texts(),
                                                     recording::MicrophoneFault::missing));
                  }});
    shots.append({QStringLiteral("dialog-silent-microphone"), [](ShellFixture& f) {
                      roomShot(f, RecordButtonLook::microphone, TranscriptBarLook::microphone);
                      return openOverlay(
                          f, buildNoMicrophoneDialog(&f.window(), f.texts(),
                                                     recording::MicrophoneFault::silent));
                  }});
    shots.append({QStringLiteral("dialog-stalled-microphone"), [](ShellFixture& f) {
                      // A microphone can stall only during a recording, so this room has the
                      // recording controls, unlike the two microphone shots before it.
                      roomShot(f, RecordButtonLook::stop, TranscriptBarLook::pauseAndStop);
                      return openOverlay(
                          f, buildNoMicrophoneDialog(&f.window(), f.texts(),
                                                     recording::MicrophoneFault::stalled));
                  }});
    shots.append({QStringLiteral("profile"),
                  [](ShellFixture& f) { return profileView(f, ProfileViewType::profile); }});
    shots.append({QStringLiteral("profile-settings"),
                  [](ShellFixture& f) { return profileView(f, ProfileViewType::settings); }});
    shots.append({QStringLiteral("profile-blocked-users"),
                  [](ShellFixture& f) { return profileView(f, ProfileViewType::blockedUsers); }});
    shots.append({QStringLiteral("profile-edit"),
                  [](ShellFixture& f) { return profileView(f, ProfileViewType::profileEdit); }});
    shots.append({QStringLiteral("profile-no-user"), [](ShellFixture& f) {
                      // The user is taken away before the view opens, so the view is built without
                      // one. resetShell() puts the user back.
                      f.state().me.set(std::nullopt);
                      return profileView(f, ProfileViewType::profile);
                  }});
    shots.append({QStringLiteral("settings"), [](ShellFixture& f) {
                      f.state().desktopTabIndex.set(2);
                      return &f.window();
                  }});
    shots.append(
        {QStringLiteral("settings-developer"), [](ShellFixture& f) {
             PageStack* stack = settingsPages(f);
             auto* hub = stack ? qobject_cast<SettingsScreen*>(stack->widget(0)) : nullptr;
             if (hub) {
                 // This is a toggle, and it counts on the section being closed when the shot
                 // starts.
                 hub->toggleDeveloperSection();
                 auto* scroll = hub->findChild<QScrollArea*>();
                 auto* section = hub->findChild<QWidget*>(QStringLiteral("developerSection"));
                 // The section is looked up by name after the toggle; without it there is nothing
                 // to scroll to.
                 if (scroll && section) {
                     // The scroll range grows only when the new section has been laid out. Read
                     // earlier, maximum() would still be the old end of the page.
                     QTest::qWait(50);
                     scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                 }
             }
             return &f.window();
         }});
    shots.append({QStringLiteral("settings-terms"), [](ShellFixture& f) {
                      // The page is made inside settingsPage(), which calls this before it
                      // returns, so holding the fixture by reference is enough.
                      return settingsPage(f, [&f](SettingsScreen&) {
                          return new AgreementPolicyScreen(f.settings(), nullptr, QString(),
                                                           f.localization());
                      });
                  }});
    shots.append({QStringLiteral("settings-change-id"), [](ShellFixture& f) {
                      return settingsPage(f, [&f](SettingsScreen&) {
                          auto* screen =
                              new EditIdScreen(f.state().me, f.settings(), f.localization());
                          // The ID goes in through the field, so the screen checks it in its own
                          // way and with the program's rule.
                          screen->newIdField()->setText(QStringLiteral("_minji"));
                          return screen;
                      });
                  }});
    shots.append({QStringLiteral("settings-withdraw"), [](ShellFixture& f) {
                      return settingsPage(f, [&f](SettingsScreen&) {
                          auto* screen = new WithdrawScreen(f.settings(), f.localization());
                          // The reason is given as its translated text, so it must come from the
                          // same localization that the screen uses.
                          screen->selectReason(f.texts().delete_rarelyUsed());
                          return screen;
                      });
                  }});
    shots.append({QStringLiteral("settings-storage"), [](ShellFixture& f) {
                      // The pointer is filled while settingsPage() runs. It stays null if there is
                      // no settings hub; the wait below then checks for null each time and ends
                      // after its 5 seconds.
                      StorageManagementScreen* screen = nullptr;
                      settingsPage(f, [&](SettingsScreen&) {
                          screen = new StorageManagementScreen(*f.storage(), f.settings());
                          return screen;
                      });
                      (void)QTest::qWaitFor(
                          [&] { return screen && screen->shownMeetingIds().size() == 3; }, 5000);
                      // The result of the wait is ignored: after a timeout the window is pictured
                      // as it is.
                      return &f.window();
                  }});
    shots.append({QStringLiteral("settings-meeting-files"), [](ShellFixture& f) {
                      MeetingFilesDetailScreen* screen = nullptr;
                      settingsPage(f, [&](SettingsScreen&) {
                          // The first stored meeting is the one with the most samples, five audio
                          // files and one picture. The page reads them in the background, so the
                          // shot waits until the loading is over.
                          screen = new MeetingFilesDetailScreen(
                              *f.storage(), f.settings(), ShellFixture::storedMeetings().at(0));
                          return screen;
                      });
                      (void)QTest::qWaitFor([&] { return screen && !screen->isLoading(); }, 5000);
                      return &f.window();
                  }});
    shots.append({QStringLiteral("settings-staff-sample"), [](ShellFixture& f) {
                      return settingsPage(f, [](SettingsScreen&) {
                          return new GoogleSignInEmailAuthoritySample(
                              std::make_unique<DesktopIdentityProvider>());
                      });
                  }});
    shots.append({QStringLiteral("controls"), controlsPage});
    shots.append({QStringLiteral("profile-pictures"), profilePicturesPage});
    shots.append({QStringLiteral("live-transcript"), liveTranscriptPage});
    // The shots of other parts are added as whole lists, so their place here decides only the
    // order of the pictures.
    shots.append(transcriptShots());
    shots.append(integrationShots());
    shots.append(summaryShots());
    shots.append(contentShots());
    shots.append(profileShots());
    shots.append(meetingSettingsShots());
    shots.append(joinRequestShots());
    shots.append(participantShots());
    shots.append({QStringLiteral("dialog-one-button"), [](ShellFixture& f) {
                      const l10n::Lt& lt = f.texts();
                      // With buttonText2 left empty the dialog has a single button.
                      AlertDialog d;
                      d.buttonText = lt.common_confirm();
                      d.title = lt.meetingRoom_micPermissionDeniedTitle();
                      d.body = lt.meetingRoom_micPermissionDeniedMessage();
                      return openOverlay(f, buildAlertDialog(&f.window(), d));
                  }});
    shots.append({QStringLiteral("dialog-two-buttons"), [](ShellFixture& f) {
                      const l10n::Lt& lt = f.texts();
                      f.state().currentMeeting.set(ShellFixture::sampleMeetings().at(0));
                      AlertDialog d;
                      // The first button is the one that cancels and the second is the one that
                      // deletes; the dialog for deleting a meeting below keeps the same order.
                      d.buttonText = lt.common_cancel();
                      d.buttonText2 = lt.meetingRoom_deleteMeeting();
                      d.title = lt.meetingRoom_deleteMeeting();
                      d.body = lt.meetingRoom_deleteMeetingConfirm();
                      return openOverlay(f, buildAlertDialog(&f.window(), d));
                  }});
    shots.append({QStringLiteral("dialog-stacked-buttons"), [](ShellFixture& f) {
                      const l10n::Lt& lt = f.texts();
                      AlertDialog d;
                      d.buttonText = lt.meetingRoom_openSettings();
                      d.buttonText2 = lt.common_cancel();
                      // Puts the two buttons below each other, and here the action comes first and
                      // cancelling second.
                      d.verticalButtons = true;
                      d.title = lt.meetingRoom_micPermissionRequired();
                      d.body = lt.meetingRoom_micPermissionDeniedMessage();
                      return openOverlay(f, buildAlertDialog(&f.window(), d));
                  }});
    shots.append(
        {QStringLiteral("dialog-rich-text"), [](ShellFixture& f) {
             const l10n::Lt& lt = f.texts();
             // Two runs make up one sentence flow. The first keeps the default colour and weight
             // and ends with a space that parts it from the second, which has a colour of its own
             // and weight 700.
             QList<StyledRun> runs = {
                 {lt.meetingRoom_recordingInProgressMessage() + QLatin1Char(' '), {}, 0, false},
                 {lt.meetingRoom_anotherRecordingInProgress(), fixed::kDialogTitle, 700, false}};
             return openOverlay(f, buildRichTextAlertDialog(
                                       &f.window(), runs, lt.common_cancel(), lt.common_confirm(),
                                       {}, {}, lt.meetingRoom_recordingInProgressTitle()));
         }});
    shots.append({QStringLiteral("dialog-verify-code"), [](ShellFixture& f) {
                      return openOverlay(f, buildVerifyDialog(&f.window(), f.texts()));
                  }});
    shots.append({QStringLiteral("sheet-profile-image"), [](ShellFixture& f) {
                      // Only sets the tab that is seen beneath the sheet.
                      f.state().desktopTabIndex.set(1);
                      return openOverlay(f, buildProfileImageSettingSheet(&f.window(), f.texts()));
                  }});
    shots.append({QStringLiteral("sheet-attachment"), [](ShellFixture& f) {
                      f.state().currentMeeting.set(ShellFixture::sampleMeetings().at(0));
                      return openOverlay(f, buildAttachmentSheet(&f.window(), f.texts()));
                  }});
    shots.append({QStringLiteral("sheet-rename-meeting"), [](ShellFixture& f) {
                      f.state().currentMeeting.set(ShellFixture::sampleMeetings().at(0));
                      return openOverlay(
                          f, buildRenameSheet(&f.window(), QStringLiteral("Weekly planning")));
                  }});
    shots.append({QStringLiteral("dialog-delete-meeting"), [](ShellFixture& f) {
                      const l10n::Lt& lt = f.texts();
                      AlertDialog dialog;
                      dialog.buttonText = lt.common_cancel();
                      dialog.buttonText2 = lt.common_delete();
                      dialog.body = lt.meetingRoom_deleteMeetingConfirm();
                      dialog.title = lt.meetingRoom_deleteMeeting();
                      return openOverlay(f, buildAlertDialog(&f.window(), dialog));
                  }});
    shots.append(
        {QStringLiteral("dialog-progress"), [](ShellFixture& f) {
             return openOverlay(
                 f, ProgressDialog::build(&f.window(), f.texts().meetingRoom_processingAudio()));
         }});
    shots.append({QStringLiteral("toast"), [](ShellFixture& f) {
                      customToast(&f.window(), f.texts().meetingRoom_audioUploadedSuccessfully());
                      return &f.window();
                  }});
    // The picked audio file named over the wait for its conversion and upload.
    shots.append(
        {QStringLiteral("toast-file-named-over-progress"), [](ShellFixture& f) {
             f.state().currentMeeting.set(ShellFixture::sampleMeetings().at(0));
             // The progress dialog is opened before the toast is made, because this picture is
             // about the toast lying over it.
             QWidget* window = openOverlay(
                 f, ProgressDialog::build(&f.window(), f.texts().meetingRoom_processingAudio()));
             customToast(&f.window(),
                         f.texts().meetingRoom_uploadedFile(QStringLiteral("stand-up notes.wav")));
             return window;
         }});
    shots.append({QStringLiteral("toast-error"), [](ShellFixture& f) {
                      f.state().currentMeeting.set(ShellFixture::sampleMeetings().at(0));
                      customToast(&f.window(), f.texts().meetingRoom_failedToUploadAudio(),
                                  QStringLiteral("assets/icons/icon-error-20.svg"));
                      return &f.window();
                  }});
    shots.append({QStringLiteral("snackbar-success"), [](ShellFixture& f) {
                      f.state().currentMeeting.set(ShellFixture::sampleMeetings().at(0));
                      // This one has a button with an action that does nothing; the failure below
                      // leaves both out and so shows the look without a button.
                      showSnackbar(&f.window(), f.texts().common_success(),
                                   QStringLiteral("Meeting uploaded to Notion successfully!"),
                                   kSnackbarSuccess, 3, QStringLiteral("Open"), [] {});
                      return &f.window();
                  }});
    shots.append({QStringLiteral("snackbar-failure"), [](ShellFixture& f) {
                      f.state().currentMeeting.set(ShellFixture::sampleMeetings().at(0));
                      showSnackbar(&f.window(), f.texts().common_error(),
                                   QStringLiteral("Failed to upload meeting to Notion"),
                                   kSnackbarFailure, 3);
                      return &f.window();
                  }});
    shots.append({QStringLiteral("toast-plain"), [](ShellFixture& f) {
                      showPlainToast(
                          &f.window(),
                          f.texts().meetingRoom_recordingTooShort(5, QStringLiteral("s")),
                          ToastLength::Long);
                      return &f.window();
                  }});
    shots.append({QStringLiteral("sign-in"), [](ShellFixture& f) {
                      return galleryPage(f, new SignInScreen(gallerySignIn(f)));
                  }});
    shots.append({QStringLiteral("sign-in-terms"), [](ShellFixture& f) {
                      // The page is laid down first, since both the page and the sheet raise
                      // themselves and the later one ends up on top.
                      galleryPage(f, new SignInScreen(gallerySignIn(f)));
                      return openOverlay(f, buildTermsSheet(&f.window(), gallerySignIn(f), false));
                  }});
    shots.append({QStringLiteral("sign-in-method"), [](ShellFixture& f) {
                      galleryPage(f, new SignInScreen(gallerySignIn(f)));
                      return openOverlay(f, buildSignInMethodSheet(&f.window(), f.texts(), [] {}));
                  }});
    shots.append({QStringLiteral("sign-in-email"), [](ShellFixture& f) {
                      auto* screen = new SignInWithEmailScreen(gallerySignIn(f));
                      // The part after the at sign has no dot, so the picture shows an address
                      // that is not yet complete.
                      screen->emailField()->setText(QStringLiteral("mina.kim@example"));
                      return galleryPage(f, screen);
                  }});
    shots.append({QStringLiteral("profile-set-up"), [](ShellFixture& f) {
                      ProfileServices services;
                      services.me = &f.state().me;
                      // A fixed country, so the picture does not depend on the region set on the
                      // machine.
                      services.countryCode = [] { return QStringLiteral("KR"); };
                      services.localization = f.localization();
                      auto* screen = new SetProfileScreen(services, true, false);
                      // The cover is handed over as if it had just been picked. 500 by 240 has the
                      // same proportions as the 1250 by 600 cover in the image viewer shot.
                      screen->setPickedCover(samplePicture(QSize(500, 240)));
                      return galleryPage(f, screen);
                  }});
    shots.append({QStringLiteral("image-crop"), [](ShellFixture& f) {
                      return galleryPage(f, new ImageCropScreen(samplePicture(QSize(640, 480)), 1.0,
                                                                f.texts().settings_adjustPhoto(),
                                                                f.texts()));
                  }});
    shots.append({QStringLiteral("country-picker"), [](ShellFixture& f) {
                      return openOverlay(
                          f, buildCountryPicker(&f.window(), f.texts(),
                                                {QStringLiteral("KR"), QStringLiteral("US")}));
                  }});
    shots.append({QStringLiteral("image-viewer"), [](ShellFixture& f) {
                      openImageViewer(CoverImageWidget::defaultCover(QSize(1250, 600)),
                                      &f.window());
                      return &f.window();
                  }});
    shots.append({QStringLiteral("email-suggestion-editor"), [](ShellFixture& f) {
                      EmailSuggestionDetailScreen* screen = emailEditor(f);
                      // The screen is placed on its page before the recipient and the toolbar are
                      // touched, so both changes happen on a visible editor.
                      emailPage(f, screen);
                      // Yuna left out; the toolbar open.
                      screen->model().tapRecipient(QStringLiteral("g-1"));
                      screen->toolbar()->setExpanded(true);
                      // Gives the opened toolbar time to be laid out before the picture.
                      QTest::qWait(20);
                      return &f.window();
                  }});
    shots.append({QStringLiteral("email-send-progress"), [](ShellFixture& f) {
                      EmailSuggestionDetailScreen* screen = emailEditor(f);
                      emailPage(f, screen);
                      // The model's signal is emitted by hand, so the progress is shown without
                      // sending anything. The 3 matches the three recipients in emailContext().
                      emit screen->model().progressShown(QStringLiteral("Opened 1/3"), true);
                      return &f.window();
                  }});
    shots.append({QStringLiteral("email-signature-editor"), [](ShellFixture& f) {
                      auto* screen = new SignatureEditScreen(
                          emailContext(f), QStringLiteral("김민지 Minji Kim"),
                          QStringLiteral("minji@example.com"), QStringLiteral("Mavunt"),
                          QStringLiteral("Product lead"));
                      // The same short wait as in emailEditor(), here before the screen is placed
                      // on its page.
                      QTest::qWait(20);
                      return emailPage(f, screen);
                  }});
    shots.append({QStringLiteral("meeting-room-follow-up-button"), [](ShellFixture& f) {
                      return roomShot(f, RecordButtonLook::microphone,
                                      TranscriptBarLook::microphone,
                                      [&f](MeetingRoomBody& body, MeetingRoomLook&) {
                                          // Only the language is set; the rest of the context
                                          // keeps its defaults. The meeting is the one the room
                                          // shows, which roomShot() also takes from index 1.
                                          FollowUpEmailButtonContext context;
                                          context.localization = f.localization();
                                          body.setFollowUpEmailButton(new FollowUpEmailButton(
                                              context, ShellFixture::sampleMeetings().at(1), {}));
                                      });
                  }});
    return shots;
}

} // namespace mavunt::ui::test
