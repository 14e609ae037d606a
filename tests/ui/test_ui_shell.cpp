/*
 * Qt Test cases for the desktop shell, run against real widgets. Most tests take the window,
 * screen and observable state from a shared fixture, write to the state and read the widgets back,
 * or click a widget and read the state back. The language and meetings service tests build their
 * own objects instead, and the window placement test mainly checks a plain geometry function.
 * Switching tabs changes what the screen's pane list holds, so tests set the tab first and fetch
 * the pane after it.
 */
#include "api/api_services.h"
#include "cloud/firebase_settings.h"
#include "db/db_services.h"
#include "state/meeting_actions.h"
#include "state/meeting_tab_service.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/shell/desktop_info_panel.h"
#include "ui/shell/desktop_main_screen.h"
#include "ui/shell/desktop_meeting_list_panel.h"
#include "ui/shell/desktop_meeting_view_panel.h"
#include "ui/shell/desktop_profile_panels.h"
#include "ui/shell/desktop_settings_panels.h"
#include "ui/shell/desktop_sidebar_navigation.h"
#include "ui/shell/meeting_tab_source.h"
#include "ui/widgets/page_stack.h"
#include "ui_gallery.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QListView>
#include <QTest>

using namespace mavunt;
using namespace mavunt::ui;

namespace {

// Clicks the list's last row where the view paints it.
void clickLastRow(DesktopMeetingListPanel& list) {
    // Needs at least one row: with three rows the index is 2, with none it would be -1 and
    // invalid. The rectangle is in viewport coordinates, which is why the click goes to the
    // viewport and not to the view.
    QListView* view = list.listView();
    const QRect place = view->visualRect(view->model()->index(list.rowCount() - 1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, place.center());
}

} // namespace

// Qt Test finds the tests through the private slots. A slot with the suffix _data runs before its
// namesake and fills the table whose columns the test reads with QFETCH, so column names and types
// must match in both.
class TestUiShell : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first init, so the setup is in place when the first fixture is built.
    void initTestCase() { test::setUpFrame(); }

    // Runs before each test and again before each data row. If the fixture does not become ready,
    // the failure here keeps the test body from running against a half-built screen.
    void init() {
        m_fixture = std::make_unique<test::ShellFixture>();
        QVERIFY(m_fixture->waitReady());
    }
    // Destroys the fixture after each row, so a tab index or current meeting set by one row cannot
    // reach the next.
    void cleanup() { m_fixture.reset(); }

    void windowIsSizedForTheMainScreen() {
        QCOMPARE(m_fixture->window().size(), QSize(1472, 900));
        QVERIFY(m_fixture->screen().sidebar());
        QCOMPARE(m_fixture->screen().sidebar()->width(), 72);
    }

    // The shell reads its texts again when the language in its context switches (the sidebar and
    // the meeting list); without one it keeps the texts it was built with.
    void shellFollowsTheLanguageOfItsContext_data() {
        QTest::addColumn<bool>("given");
        QTest::newRow("given") << true;
        QTest::newRow("none") << false;
    }
    void shellFollowsTheLanguageOfItsContext() {
        QFETCH(bool, given);
        // The texts and the state are declared before the window, so they are destroyed after it
        // and outlive the screen, which is the window's child and works from the context.
        l10n::Localization texts;
        texts.setAppLocale(QLocale(QStringLiteral("en")));
        DesktopShellState state;
        DesktopShellContext context = state.context();
        // The context carries the localization twice, for the shell and for the meeting list. Both
        // are set because the sidebar label and the list's empty text are checked separately.
        if (given) {
            context.localization = &texts;
            context.meetingList.localization = &texts;
        }
        QWidget window;
        window.resize(DesktopMainScreen::kWindowSize);
        auto* screen = new DesktopMainScreen(context, &window);
        screen->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(screen->isReady());
        auto* meetings =
            screen->sidebar()->findChild<SidebarItem*>(QStringLiteral("sidebarMeetings"));
        QVERIFY(meetings);
        // value(0) gives null for an empty pane list instead of asserting, so a missing pane ends
        // in the check below.
        auto* list = qobject_cast<DesktopMeetingListPanel*>(screen->panes().value(0));
        QVERIFY(list);
        const QString label = meetings->label();
        const QString prompt = list->emptyText();
        QCOMPARE(label, l10n::textsOf(context.localization).bottomNavigation_meeting());

        texts.setAppLocale(QLocale(QStringLiteral("ko")));
        const l10n::Lt& korean = texts.lt();
        // Guards the test itself: if both languages had the same label, the row with a
        // localization would pass without any switch.
        QVERIFY(korean.bottomNavigation_meeting() != label);
        QCOMPARE(meetings->label(), given ? korean.bottomNavigation_meeting() : label);
        QCOMPARE(list->emptyText(), given ? korean.meetingRoom_startMeetingPrompt() : prompt);
        texts.setAppLocale(QLocale(QStringLiteral("en")));
        // Holds in both rows: one label has gone to Korean and back, the other never changed.
        QCOMPARE(meetings->label(), label);
    }

    void paneWidthsPerTab_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("windowWidth");
        // Widths and names run in step, left to right, one entry per pane.
        QTest::addColumn<QList<int>>("fixedWidths"); // -1: takes the rest
        QTest::addColumn<QStringList>("names");
        QTest::newRow("meetings") << 0 << 1472 << QList<int>{280, -1, 360}
                                  << QStringList{"desktopMeetingListPanel",
                                                 "desktopMeetingViewPanel", "desktopInfoPanel"};
        QTest::newRow("meetings narrow")
            << 0 << 1100 << QList<int>{280, -1, 360}
            << QStringList{"desktopMeetingListPanel", "desktopMeetingViewPanel",
                           "desktopInfoPanel"};
        QTest::newRow("profile") << 1 << 1472 << QList<int>{400, -1}
                                 << QStringList{"desktopProfileListPanel",
                                                "desktopProfileViewPanel"};
        QTest::newRow("settings") << 2 << 1472 << QList<int>{280, -1}
                                  << QStringList{"desktopSettingsListPanel",
                                                 "desktopSettingsViewPanel"};
        // An index without a tab shows no panes; the sidebar stays.
        QTest::newRow("unknown index") << 7 << 1472 << QList<int>{} << QStringList{};
    }
    void paneWidthsPerTab() {
        QFETCH(int, tab);
        QFETCH(int, windowWidth);
        QFETCH(QList<int>, fixedWidths);
        QFETCH(QStringList, names);
        m_fixture->window().resize(windowWidth, 900);
        m_fixture->state().desktopTabIndex.set(tab);
        // Lets pending layout work run, so the widths read below belong to the new size and tab.
        QApplication::processEvents();
        const QList<QWidget*> panes = m_fixture->screen().panes();
        // The counts must match first, because the loop uses the pane index on both expected
        // lists.
        QCOMPARE(panes.size(), fixedWidths.size());
        int used = 72 + 1; // sidebar and its divider
        for (int i = 0; i < panes.size(); ++i) {
            QCOMPARE(panes[i]->objectName(), names[i]);
            if (fixedWidths[i] > 0)
                QCOMPARE(panes[i]->width(), fixedWidths[i]);
            // Each pane after the first has a one pixel divider before it; the first one's is
            // already in the 73. For meetings at 1472: 73 + 280 + 1 + 757 + 1 + 360 = 1472, so the
            // middle pane gets 757, and at 1100 it gets 385.
            used += panes[i]->width() + (i ? 1 : 0);
        }
        // Without panes the sum stays at 73, which says nothing about the window.
        if (!panes.isEmpty())
            QCOMPARE(used, windowWidth);
    }

    void sidebarFollowsTheTabIndex() {
        DesktopSidebarNavigation* sidebar = m_fixture->screen().sidebar();
        QVERIFY(sidebar->meetingsItem()->isSelected());
        QTest::mouseClick(sidebar->settingsItem(), Qt::LeftButton);
        QCOMPARE(m_fixture->state().desktopTabIndex.get(), 2);
        QVERIFY(sidebar->settingsItem()->isSelected());
        QVERIFY(!sidebar->meetingsItem()->isSelected());
        // The profile entry is a holder around the clickable item, so the item is looked up inside
        // it; the settings entry is clicked directly.
        auto* profile = sidebar->profileItem()->findChild<SidebarItem*>();
        QVERIFY(profile);
        QTest::mouseClick(profile, Qt::LeftButton);
        QCOMPARE(m_fixture->state().desktopTabIndex.get(), 1);
        QVERIFY(profile->isSelected());
        // The settings item sits at the foot of the window.
        QCOMPARE(sidebar->settingsItem()->geometry().bottom(), sidebar->height() - 1);
    }

    void koreanSettingsTextsInEveryLanguage() {
        m_fixture->state().desktopTabIndex.set(2);
        QCOMPARE(m_fixture->screen().sidebar()->settingsItem()->label(), QStringLiteral("설정"));
        QCOMPARE(m_fixture->screen().sidebar()->meetingsItem()->label(), QStringLiteral("Meeting"));
        QStringList texts;
        // Gathers the text of each label in the settings list pane, so the checks do not depend on
        // label order or object names.
        for (QLabel* label : m_fixture->screen().panes().first()->findChildren<QLabel*>())
            texts.append(label->text());
        QVERIFY(texts.contains(QStringLiteral("설정")));
        QVERIFY(texts.contains(QStringLiteral("일반 설정")));
    }

    void profileItemFollowsTheUser() {
        DesktopSidebarNavigation* sidebar = m_fixture->screen().sidebar();
        QVERIFY(sidebar->avatar());
        // The key stands for the picture shown. Comparing keys shows that the avatar follows the
        // new thumbnail without waiting for an image to load.
        const QString oldKey = sidebar->avatar()->key();
        m_fixture->state().me.set(test::ShellFixture::sampleUser().withDefaultProfile(
            test::ShellFixture::sampleUser().defaultProfile().copyWith([](auto& f) {
                f.thumbnailImgUrl = QStringLiteral("http://127.0.0.1:9/new.jpg");
            })));
        QVERIFY(sidebar->avatar());
        QVERIFY(sidebar->avatar()->key() != oldKey);
        // Without a user both the avatar and the clickable item disappear, so the profile tab is
        // opened through the state below.
        m_fixture->state().me.set(std::nullopt);
        QVERIFY(!sidebar->avatar());
        QVERIFY(!sidebar->profileItem()->findChild<SidebarItem*>());
        m_fixture->state().desktopTabIndex.set(1);
        auto* list = qobject_cast<DesktopProfileListPanel*>(m_fixture->screen().panes().first());
        QVERIFY(list);
        QCOMPARE(qobject_cast<QLabel*>(list->content())->text(), QStringLiteral("No user data"));
        // The same list pane is read before and after: it stays in place while its content changes
        // from the placeholder to the user's page.
        m_fixture->state().me.set(test::ShellFixture::sampleUser());
        QCOMPARE(list->pageKey(), QStringLiteral("user-1-desktop"));
    }

    void profileViewHeaderPerView_data() {
        QTest::addColumn<ProfileViewType>("view");
        QTest::addColumn<QString>("title");
        // An empty title means that this view has no header at all.
        QTest::newRow("profile") << ProfileViewType::profile << QString();
        QTest::newRow("settings") << ProfileViewType::settings << QStringLiteral("Settings");
        QTest::newRow("blocked") << ProfileViewType::blockedUsers
                                 << QStringLiteral("Blocked Users");
        QTest::newRow("edit") << ProfileViewType::profileEdit << QStringLiteral("Edit Profile");
    }
    void profileViewHeaderPerView() {
        QFETCH(ProfileViewType, view);
        QFETCH(QString, title);
        // The tab comes first: the last pane is the profile view panel only while tab 1 is open.
        m_fixture->state().desktopTabIndex.set(1);
        m_fixture->state().profileTab.currentView.set(view);
        auto* panel = qobject_cast<DesktopProfileViewPanel*>(m_fixture->screen().panes().last());
        QVERIFY(panel);
        if (title.isEmpty()) {
            QVERIFY(!panel->header());
            return;
        }
        QVERIFY(panel->header());
        QCOMPARE(panel->header()->findChild<QLabel*>()->text(), title);
        // The back button only has to write the view in the state; the panel reacts to that and
        // drops its header, which is why the header is asked for again.
        QTest::mouseClick(panel->header()->findChild<QWidget*>(QStringLiteral("profileBackButton")),
                          Qt::LeftButton);
        QCOMPARE(m_fixture->state().profileTab.currentView.get(), ProfileViewType::profile);
        QVERIFY(!panel->header());
    }

    void meetingListSelectsAndListensOnce() {
        auto* list = qobject_cast<DesktopMeetingListPanel*>(m_fixture->screen().panes().first());
        QVERIFY(list);
        QCOMPARE(list->rowCount(), 3);
        QStringList listenedFor;
        // Replaced after the fixture's screen is up, so the calls made during startup are not
        // recorded, only those of the tab round trip below.
        m_fixture->screen().context().meetings.startListeningToMeetings =
            [&listenedFor](const QString& uid) { listenedFor.append(uid); };
        m_fixture->state().desktopTabIndex.set(1);
        m_fixture->state().desktopTabIndex.set(0);
        // One entry, not two: leaving the tab does not listen, and coming back listens once for
        // the signed-in user.
        QCOMPARE(listenedFor, QStringList{QStringLiteral("user-1")});
        // The pane is fetched again because the tab was left and reopened since the first lookup.
        clickLastRow(*qobject_cast<DesktopMeetingListPanel*>(m_fixture->screen().panes().first()));
        QVERIFY(m_fixture->state().currentMeeting.get());
        QCOMPARE(m_fixture->state().currentMeeting.get()->id(), QStringLiteral("m-3"));
    }

    void meetingListFollowsTheMeetingsService() {
        // The list is declared last and so destroyed first, before the source, service and actions
        // it works through.
        core::Observable<QString> uid;
        const core::DotEnv env;
        cloud::FirebaseSettings cloud(env);
        db::DbServices db;
        state::MeetingTabService service(uid, cloud, db.realmUtils);
        api::ApiServices api(env, db.realmUtils, db.appSettings);
        state::MeetingActions actions(uid, service, api.meetings, cloud);
        core::TaskScope tasks;
        MeetingSource source = meetingSourceFor(service, actions, tasks, l10n::textsOf(nullptr));
        DesktopMeetingListPanel list(source, uid);
        QCOMPARE(list.rowCount(), 0);
        QVERIFY(source.createMeeting);

        service.meetings.set(test::ShellFixture::sampleMeetings());
        QCOMPARE(list.rowCount(), 3);
        clickLastRow(list);
        // Polled, since the click reaches the service through the actions and the selection need
        // not be there when the click returns.
        QTRY_VERIFY(service.currentMeeting.get());
        QCOMPARE(service.currentMeeting.get()->id(), QStringLiteral("m-3"));

        // Clearing the service has to empty the list through the same observable that filled it.
        service.clearUserData();
        QCOMPARE(list.rowCount(), 0);
    }

    void viewPanelKeepsTheRoomOfTheSameMeeting() {
        auto* view = qobject_cast<DesktopMeetingViewPanel*>(m_fixture->screen().panes().at(1));
        QVERIFY(view);
        QVERIFY(!view->room());
        const auto meetings = test::ShellFixture::sampleMeetings();
        m_fixture->state().currentMeeting.set(meetings[0]);
        // The guarded pointer turns null when the room is deleted, which is how the test tells a
        // replaced room from a kept one.
        QPointer<MeetingRoomView> first = view->room();
        QVERIFY(first);
        QCOMPARE(first->meetingId(), QStringLiteral("m-1"));
        // Selected again (a fresh copy of the meeting): the same room stays.
        m_fixture->state().currentMeeting.set(meetings[0].copyWith([](auto& f) { f.title = "x"; }));
        QCOMPARE(view->room(), first.data());
        m_fixture->state().currentMeeting.set(meetings[1]);
        // The old room is already deleted here and its pointer null, so this also proves that a
        // new room exists.
        QVERIFY(view->room() != first.data());
        QVERIFY(!first);
        // The replaced room does not clear the meeting that replaced it.
        QTest::qWait(10);
        // Events have run for 10 ms, so a late clearing by the old room would show here as a lost
        // m-2.
        QCOMPARE(m_fixture->state().currentMeeting.get()->id(), QStringLiteral("m-2"));
        // Leaving the tab disposes the room, which clears the current meeting.
        m_fixture->state().desktopTabIndex.set(1);
        QTRY_VERIFY(!m_fixture->state().currentMeeting.get());
    }

    void autoStartFlagIsConsumedOnce() {
        auto* view = qobject_cast<DesktopMeetingViewPanel*>(m_fixture->screen().panes().at(1));
        // Set before the meeting, because the room picks the flag up when it is created for that
        // meeting.
        m_fixture->state().autoStartRecording.set(true);
        m_fixture->state().currentMeeting.set(test::ShellFixture::sampleMeetings()[2]);
        QPointer<MeetingRoomView> room = view->room();
        QVERIFY(room);
        QVERIFY(room->autoStartRecording());
        // The shared flag is cleared a little later, while the room stays the same object and its
        // own flag drops too. A room opened afterwards therefore does not start recording again.
        QTRY_VERIFY(!m_fixture->state().autoStartRecording.get());
        QCOMPARE(view->room(), room.data());
        QVERIFY(!room->autoStartRecording());
    }

    void infoPanelStackAndBubbleTaps() {
        InfoPanelNavigatorKey& key = m_fixture->screen().infoPanelNavigatorKey();
        auto* info = qobject_cast<DesktopInfoPanel*>(m_fixture->screen().panes().last());
        QVERIFY(info);
        QCOMPARE(info->width(), 360);
        // The key leads to the panel's stack while the panel is shown; callers elsewhere reach the
        // stack through it.
        QCOMPARE(key.currentState(), info->stack());
        QCOMPARE(info->stack()->top()->objectName(), QStringLiteral("infoPanelHint"));
        // The first page follows the current meeting while nothing replaced it.
        m_fixture->state().currentMeeting.set(test::ShellFixture::sampleMeetings()[0]);
        QCOMPARE(info->stack()->top()->objectName(), QStringLiteral("infoPanelTabs"));
        info->selectTab(2);
        QCOMPARE(info->currentTab(), 2);

        auto* summary = new QLabel(QStringLiteral("summary page"));
        // Replacing takes the first page's place instead of going on top, so the depth stays 1.
        QVERIFY(key.replaceTop(summary));
        QCOMPARE(info->stack()->depth(), 1);
        QCOMPARE(info->stack()->top(), summary);
        QPointer<QLabel> summaryGuard(summary);
        auto* image = new QLabel(QStringLiteral("image page"));
        QVERIFY(key.replaceTop(image));
        QCOMPARE(info->stack()->depth(), 1);
        QCOMPARE(info->stack()->top(), image);
        // The replaced page is deleted later, not inside the call, hence the polling.
        QTRY_VERIFY(!summaryGuard);
        // A fresh copy of the same meeting keeps the detail view.
        m_fixture->state().currentMeeting.set(
            test::ShellFixture::sampleMeetings()[0].copyWith([](auto& f) { f.title = "x"; }));
        QCOMPARE(info->stack()->top(), image);
        // Back from a detail view is the first page again.
        QVERIFY(info->stack()->canPop());
        // Popping works at depth 1 here because a detail view stands in the first page's place; it
        // brings the first page back, after which nothing is left to pop.
        QVERIFY(info->stack()->pop());
        QCOMPARE(info->stack()->top()->objectName(), QStringLiteral("infoPanelTabs"));
        QVERIFY(!info->stack()->canPop());

        m_fixture->state().desktopTabIndex.set(2);
        // Leaving the tab takes the panel away. The key then has no stack, and a replace reports
        // false.
        QVERIFY(!key.currentState());
        QVERIFY(!key.replaceTop(new QLabel(QStringLiteral("lost"))));
    }

    // The stack belongs to the meeting it was opened for: another meeting, none, or the meeting
    // leaving the list (deleted, or left) takes its detail views away.
    void infoPanelStartsOverWithTheMeeting_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("firstPage");
        QTest::newRow("another meeting") << "another"
                                         << "infoPanelTabs";
        QTest::newRow("no meeting") << "cleared"
                                    << "infoPanelHint";
        // Only the list changes in this case. The current meeting stays set, so the first page is
        // the tabs and not the hint.
        QTest::newRow("the meeting is deleted") << "deleted"
                                                << "infoPanelTabs";
    }
    void infoPanelStartsOverWithTheMeeting() {
        QFETCH(QString, change);
        QFETCH(QString, firstPage);
        InfoPanelNavigatorKey& key = m_fixture->screen().infoPanelNavigatorKey();
        auto* info = qobject_cast<DesktopInfoPanel*>(m_fixture->screen().panes().last());
        QVERIFY(info);
        const auto meetings = test::ShellFixture::sampleMeetings();
        // The list must hold the meeting before it becomes current, or the last case would have
        // nothing to remove.
        m_fixture->state().meetings.set(meetings);
        m_fixture->state().currentMeeting.set(meetings[0]);
        QPointer<QLabel> player = new QLabel(QStringLiteral("player"));
        QVERIFY(key.replaceTop(player));
        // A page pushed over the detail view (a recipient's profile) goes too.
        QPointer<QLabel> profile = new QLabel(QStringLiteral("profile"));
        // The stack is now two deep, so the checks below cover both the replaced first page and a
        // page above it.
        info->stack()->push(profile);

        if (change == QLatin1String("another"))
            m_fixture->state().currentMeeting.set(meetings[1]);
        else if (change == QLatin1String("cleared"))
            m_fixture->state().currentMeeting.set(std::nullopt);
        else
            m_fixture->state().meetings.set(meetings.mid(1));

        QCOMPARE(info->stack()->depth(), 1);
        QCOMPARE(info->stack()->top()->objectName(), firstPage);
        QTRY_VERIFY(!player && !profile);
        // A later change of the list that still holds the meeting changes nothing.
        auto* detail = new QLabel(QStringLiteral("detail"));
        QVERIFY(key.replaceTop(detail));
        // This list holds m-2 and m-3. After a switch to another meeting, m-2 is current and still
        // in it; after the deletion, m-1 was already gone, so nothing leaves a second time.
        m_fixture->state().meetings.set(meetings.mid(1));
        QCOMPARE(info->stack()->top(), detail);
    }

    // The window fits the screen it opens on: never past its free area, centred in it.
    void windowFitsTheScreen_data() {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("decoration");
        QTest::addColumn<QRect>("placed");
        // Width is cut from 1472 to 1280; height fits and is centred: (1024 - 900) / 2 = 62.
        QTest::newRow("xvfb's 1280 x 1024")
            << QSize(1472, 900) << QRect(0, 0, 1280, 1024) << QMargins() << QRect(0, 62, 1280, 900);
        // Nothing is cut: (1920 - 1472) / 2 = 224 and (1080 - 900) / 2 = 90.
        QTest::newRow("room to spare") << QSize(1472, 900) << QRect(0, 0, 1920, 1080) << QMargins()
                                       << QRect(224, 90, 1472, 900);
        // The margins are left, top, right, bottom. The frame leaves 1366 - 4 = 1362 by 736 - 32 =
        // 704, starting at x = 2 and y = 32 + 30 = 62. The result is the window without its frame.
        QTest::newRow("a panel above, a frame around")
            << QSize(1472, 900) << QRect(0, 32, 1366, 736) << QMargins(2, 30, 2, 2)
            << QRect(2, 62, 1362, 704);
        // Centring counts from the screen's own origin: 1920 + (1280 - 480) / 2 = 2320.
        QTest::newRow("a second screen to the right")
            << QSize(480, 720) << QRect(1920, 0, 1280, 1024) << QMargins()
            << QRect(2320, 152, 480, 720);
    }
    void windowFitsTheScreen() {
        QFETCH(QSize, wanted);
        QFETCH(QRect, available);
        QFETCH(QMargins, decoration);
        QFETCH(QRect, placed);
        QCOMPARE(fittedWindowGeometry(wanted, available, decoration), placed);
        // The real window, on the screen it shows on.
        const QRect area = m_fixture->window().screen()->availableGeometry();
        // Uses the frame geometry, so title bar and borders must fit into the free area too.
        QVERIFY(area.contains(m_fixture->window().frameGeometry()));
    }

private:
    // Null until init and again after cleanup; test bodies can rely on it being set.
    std::unique_ptr<test::ShellFixture> m_fixture;
};

// Supplies main with an application object. The moc output is included after it because the class
// with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestUiShell)
#include "test_ui_shell.moc"
