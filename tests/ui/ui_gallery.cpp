#include "ui_gallery.h"

#include "core/clock.h"
#include "l10n/localization.h"
#include "ui/shell/desktop_info_panel.h"
#include "ui/theme/theme.h"
#include "ui/transcription/live_status_indicator.h"
#include "ui/widgets/bottom_button.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/profile_image_sheet.h"
#include "ui/widgets/text_arrow_button.h"
#include "ui/widgets/toggle_switch.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

namespace mavunt::ui::test {

namespace {

models::JMeeting meeting(QString id, QString title) {
    models::JMeeting::Fields f;
    f.id = std::move(id);
    f.title = std::move(title);
    return models::JMeeting(std::move(f));
}

DesktopInfoPanel* infoPanel(ShellFixture& f) {
    return f.screen().findChild<DesktopInfoPanel*>();
}

QWidget* meetingTab(ShellFixture& f, int infoTab) {
    f.state().desktopTabIndex.set(0);
    f.state().currentMeeting.set(ShellFixture::sampleMeetings().at(1));
    if (DesktopInfoPanel* panel = infoPanel(f))
        panel->selectTab(infoTab);
    return &f.window();
}

QWidget* profileView(ShellFixture& f, ProfileViewType view) {
    f.state().desktopTabIndex.set(1);
    f.state().profileTab.currentView.set(view);
    return &f.window();
}

QWidget* openOverlay(ShellFixture& f, ModalOverlay* overlay) {
    overlay->show();
    overlay->raise();
    return &f.window();
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    setTextRole(label, Typo::caption1, Token::textSecondary);
    return label;
}

// Every shared control in its states, on one page of the desktop size.
QWidget* controlsPage(ShellFixture& f) {
    const l10n::Lt& lt = l10n::Lt::of();
    auto* page = new QWidget(&f.window());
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
    int row = 0;

    grid->addWidget(caption(QStringLiteral("BottomButton L / ML / M / MS / SS"), page), row++, 0, 1,
                    4);
    auto* bottoms = new QHBoxLayout;
    bottoms->setSpacing(12);
    for (const char* size : {"L", "ML", "M", "MS", "SS"})
        bottoms->addWidget(new BottomButton(lt.common_confirm(), QString::fromLatin1(size), page));
    bottoms->addStretch(1);
    grid->addLayout(bottoms, row++, 0, 1, 4);

    grid->addWidget(caption(QStringLiteral("BottomButton: fill / disabled / busy"), page), row++, 0,
                    1, 4);
    auto* states = new QHBoxLayout;
    states->setSpacing(12);
    auto* brand = new BottomButton(lt.meeting_createMeeting(), QStringLiteral("MS"), page);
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
    outlined->setTextColor(fixed::kBlack);
    defaults->addWidget(outlined);
    auto* inactive = new DefaultButton(lt.common_confirm(), fixed::kInk, page);
    inactive->setEnabled(false);
    defaults->addWidget(inactive);
    auto* spinning = new DefaultButton(lt.common_confirm(), fixed::kInk, page);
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
    auto* rowsHost = new QWidget(page);
    rowsHost->setFixedWidth(420);
    rowsHost->setLayout(rows);
    grid->addWidget(rowsHost, row++, 0, 1, 1, Qt::AlignLeft);
    column->addStretch(1);
    page->show();
    page->raise();
    return &f.window();
}

} // namespace

ShellFixture::ShellFixture()
    : m_state(std::make_unique<DesktopShellState>()), m_window(std::make_unique<QWidget>()) {
    m_state->uid.set(sampleUser().id());
    m_state->me.set(sampleUser());
    m_state->meetings.set(sampleMeetings());
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_screen = new DesktopMainScreen(m_state->context(), m_window.get());
    layout->addWidget(m_screen);
    m_window->setWindowTitle(QStringLiteral("Mavunt"));
    m_window->show();
}

ShellFixture::~ShellFixture() {
    m_window.reset();
}

bool ShellFixture::waitReady() {
    return QTest::qWaitFor([this] { return m_screen->isReady(); }, 3000) &&
           QTest::qWaitForWindowExposed(m_window.get());
}

models::JUser ShellFixture::sampleUser() {
    models::JProfile::Fields profile;
    profile.id = QStringLiteral("profile-1");
    profile.name = QStringLiteral("김민지 Minji Kim");
    profile.thumbnailImgUrl = QStringLiteral("https://example.invalid/thumb-1.jpg");
    models::JUser::Fields user;
    user.id = QStringLiteral("user-1");
    user.defaultProfile = models::JProfile(std::move(profile));
    return models::JUser(std::move(user));
}

QList<models::JMeeting> ShellFixture::sampleMeetings() {
    return {meeting(QStringLiteral("m-1"), QStringLiteral("주간 제품 회의")),
            meeting(QStringLiteral("m-2"), QStringLiteral("Design review with the mobile team")),
            meeting(QStringLiteral("m-3"), QString())};
}

void resetShell(ShellFixture& f) {
    for (ModalOverlay* overlay : ModalOverlay::openOverlays(&f.window()))
        overlay->finish();
    for (ModalOverlay* overlay : f.window().findChildren<ModalOverlay*>())
        delete overlay;
    delete f.window().findChild<QWidget*>(QStringLiteral("controlsPage"));
    if (ToastOverlay* toast = toastOverlay())
        delete toast;
    f.state().profileTab.currentView.set(ProfileViewType::profile);
    f.state().me.set(ShellFixture::sampleUser());
    f.state().currentMeeting.set(std::nullopt);
    f.state().desktopTabIndex.set(0);
}

// A live transcript with the floating status indicator in each of its states.
QWidget* liveTranscriptPage(ShellFixture& f) {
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
    for (const auto state : {STTConnectionState::connected, STTConnectionState::connecting,
                             STTConnectionState::disconnected}) {
        auto* indicator = new LiveStatusIndicator(page);
        indicator->setState(state);
        indicator->setOpacity(1.0);
        indicator->setFixedSize(indicator->sizeHint());
        states->addWidget(indicator, 0, Qt::AlignHCenter);
    }
    column->addLayout(states);
    return page;
}

QList<Shot> allShots() {
    QList<Shot> shots;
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
    shots.append({QStringLiteral("profile"),
                  [](ShellFixture& f) { return profileView(f, ProfileViewType::profile); }});
    shots.append({QStringLiteral("profile-settings"),
                  [](ShellFixture& f) { return profileView(f, ProfileViewType::settings); }});
    shots.append({QStringLiteral("profile-blocked-users"),
                  [](ShellFixture& f) { return profileView(f, ProfileViewType::blockedUsers); }});
    shots.append({QStringLiteral("profile-edit"),
                  [](ShellFixture& f) { return profileView(f, ProfileViewType::profileEdit); }});
    shots.append({QStringLiteral("profile-no-user"), [](ShellFixture& f) {
                      f.state().me.set(std::nullopt);
                      return profileView(f, ProfileViewType::profile);
                  }});
    shots.append({QStringLiteral("settings"), [](ShellFixture& f) {
                      f.state().desktopTabIndex.set(2);
                      return &f.window();
                  }});
    shots.append({QStringLiteral("controls"), controlsPage});
    shots.append({QStringLiteral("live-transcript"), liveTranscriptPage});
    shots.append({QStringLiteral("dialog-one-button"), [](ShellFixture& f) {
                      const l10n::Lt& lt = l10n::Lt::of();
                      AlertDialog d;
                      d.buttonText = lt.common_confirm();
                      d.title = lt.meetingRoom_micPermissionDeniedTitle();
                      d.body = lt.meetingRoom_micPermissionDeniedMessage();
                      return openOverlay(f, buildAlertDialog(&f.window(), d));
                  }});
    shots.append({QStringLiteral("dialog-two-buttons"), [](ShellFixture& f) {
                      const l10n::Lt& lt = l10n::Lt::of();
                      f.state().currentMeeting.set(ShellFixture::sampleMeetings().at(0));
                      AlertDialog d;
                      d.buttonText = lt.common_cancel();
                      d.buttonText2 = lt.meetingRoom_deleteMeeting();
                      d.title = lt.meetingRoom_deleteMeeting();
                      d.body = lt.meetingRoom_deleteMeetingConfirm();
                      return openOverlay(f, buildAlertDialog(&f.window(), d));
                  }});
    shots.append({QStringLiteral("dialog-stacked-buttons"), [](ShellFixture& f) {
                      const l10n::Lt& lt = l10n::Lt::of();
                      AlertDialog d;
                      d.buttonText = lt.meetingRoom_openSettings();
                      d.buttonText2 = lt.common_cancel();
                      d.verticalButtons = true;
                      d.title = lt.meetingRoom_micPermissionRequired();
                      d.body = lt.meetingRoom_micPermissionDeniedMessage();
                      return openOverlay(f, buildAlertDialog(&f.window(), d));
                  }});
    shots.append(
        {QStringLiteral("dialog-rich-text"), [](ShellFixture& f) {
             const l10n::Lt& lt = l10n::Lt::of();
             QList<StyledRun> runs = {
                 {lt.meetingRoom_recordingInProgressMessage() + QLatin1Char(' '), {}, 0, false},
                 {lt.meetingRoom_anotherRecordingInProgress(), fixed::kDialogTitle, 700, false}};
             return openOverlay(f, buildRichTextAlertDialog(
                                       &f.window(), runs, lt.common_cancel(), lt.common_confirm(),
                                       {}, {}, lt.meetingRoom_recordingInProgressTitle()));
         }});
    shots.append({QStringLiteral("dialog-verify-code"),
                  [](ShellFixture& f) { return openOverlay(f, buildVerifyDialog(&f.window())); }});
    shots.append({QStringLiteral("sheet-profile-image"), [](ShellFixture& f) {
                      f.state().desktopTabIndex.set(1);
                      return openOverlay(f, buildProfileImageSettingSheet(&f.window()));
                  }});
    shots.append({QStringLiteral("toast"), [](ShellFixture& f) {
                      toastLocks() = ToastLocks();
                      customToast(&f.window(),
                                  l10n::Lt::of().meetingRoom_audioUploadedSuccessfully());
                      return &f.window();
                  }});
    shots.append({QStringLiteral("toast-error"), [](ShellFixture& f) {
                      toastLocks() = ToastLocks();
                      f.state().currentMeeting.set(ShellFixture::sampleMeetings().at(0));
                      customToast(&f.window(), l10n::Lt::of().meetingRoom_failedToUploadAudio(),
                                  QStringLiteral("assets/icons/icon-error-20.svg"));
                      return &f.window();
                  }});
    return shots;
}

} // namespace mavunt::ui::test
