// The signed-in user's start-up (routing status, announcement check, delayed refresh) and the
// account calls, against the local backend.
#include "state/state_services.h"
#include "wrapper_test_support.h"

#include "api/auth_grpc_interface.h"
#include "api/user_grpc_interface.h"
#include "api/wrapper_support.h"
#include "db/schema/announcement_objects.h"
#include "l10n/localization.h"
#include "l10n/lt.h"
#include "state/navigation_service.h"
#include "ui/announcement/announcement_view.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Runs the start-up against a stored row and a scripted SearchUsers answer, and compares the whole
// sequence of systemStatus values with a table. Other tests follow an announcement from the check
// through the click to its stored read flag, and the account and profile calls down to the request
// the backend received. All share one fixture: init resets the database, scripts and journal,
// clears the user in memory and scripts empty default answers. A test that signs out or closes the
// database undoes that itself before it ends.
const QString kSearch = QStringLiteral("/ApiService/SearchUsers");
const QString kAnnouncements = QStringLiteral("/ApiService/GetAnnouncements");
const QString kFriends = QStringLiteral("/ApiService/GetFriends");
const QString kBlocked = QStringLiteral("/ApiService/GetBlockedProfiles");
const QString kMe = QStringLiteral("me-uid");

// The parts of a user that the start-up routes on: an empty handle or name leads to registration,
// the status to a ban or a withdrawal.
struct UserShape {
    QString handle;
    QString name;
    EUserStatus status = EUS_VALID;
};

// "complete", "noHandle", "noName", "withdrawn", "banned".
UserShape shape(const QString& kind) {
    // Each kind differs from the complete user in one field, so a route in the table can be put
    // down to that field.
    if (kind == "noHandle")
        return {"", "Name", EUS_VALID};
    if (kind == "noName")
        return {"handle", "", EUS_VALID};
    if (kind == "withdrawn")
        return {"handle", "Name", EUS_WITHDRAWN};
    if (kind == "banned")
        return {"handle", "Name", EUS_BANNED};
    // Any other word ends up here as the complete user, so "none", "down" and "unknown" have to be
    // handled before the call.
    return {"handle", "Name", EUS_VALID};
}

// The content and popup texts are fixed, so tests tell announcements apart by id and title.
PAnnouncement pAnnouncement(const QString& hexId, const QString& title) {
    PAnnouncement announcement;
    announcement.set_id(hexId.toStdString());
    announcement.set_title(title.toStdString());
    announcement.set_content("content");
    PAnnouncement_PPopup* popup = announcement.add_popup();
    popup->set_title("popup title");
    popup->set_content("popup content");
    return announcement;
}

// Looks through Qt's top-level widgets, because the start-up code opens the dialog itself and
// hands no pointer to the test. A hidden view is passed over even while its object exists, so
// nullptr means that none is on screen.
ui::AnnouncementView* shownAnnouncement() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* view = qobject_cast<ui::AnnouncementView*>(widget); view && view->isVisible())
            return view;
    }
    return nullptr;
}

} // namespace

// The tests click real widgets, so they need the application object that QTEST_MAIN creates, and
// waitUntil to let a dialog appear before it is used.
class TestUserStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(m_fixture.startSignedIn(kMe), QString()); }
    void cleanupTestCase() { m_fixture.stop(); }

    void init() {
        QVERIFY(m_fixture.resetDatabase());
        QVERIFY(m_fixture.clearScriptsAndJournal());
        auto* navigation = &m_fixture.navigation();
        // The "nobody signed in" row empties it, so it is set again for each row.
        navigation->uid.set(kMe);
        // With no user in memory, the start-up has to go by the stored row and the server's
        // answer.
        navigation->me.set(std::nullopt);
        // Back to a neutral value, so that a status left by the previous row cannot hide or add a
        // change.
        navigation->systemStatus.set(state::ESystemStatus::none);
        // Nothing to announce unless a test says so; friends and blocks answer empty.
        GetAnnouncementsResponse announcements;
        announcements.set_success(true);
        // The count 0 is for default answers that are not tied to a number of calls; a test that
        // wants others clears this script first.
        QVERIFY(m_fixture.scriptAnswer(kAnnouncements, announcements, 0));
        GetFriendsResponse friends;
        friends.set_success(true);
        QVERIFY(m_fixture.scriptAnswer(kFriends, friends, 0));
        GetBlockedProfilesResponse blocked;
        blocked.set_success(true);
        QVERIFY(m_fixture.scriptAnswer(kBlocked, blocked, 0));
    }

    // In this table the follow-ups are expected exactly in the rows that have a stored user. Where
    // two statuses are listed, the first comes from the stored copy and the second from the
    // server's answer.
    void startupRoutes_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("stored"); // "none" or a user shape
        QTest::addColumn<QString>("server"); // "down", "unknown" or a user shape
        QTest::addColumn<QStringList>("expectStatuses");
        QTest::addColumn<bool>("expectFollowUps");

        // With an empty uid the route is login, whatever is stored or scripted.
        QTest::newRow("nobody signed in") << false << "none"
                                          << "unknown" << QStringList{"login"} << false;
        // The stored copy alone is enough to reach the main screen offline.
        QTest::newRow("stored user, server down") << true << "complete"
                                                  << "down" << QStringList{"main"} << true;
        // With neither a stored row nor an answer there is nothing to route on, so a reload is
        // asked for.
        QTest::newRow("nothing stored, server down")
            << true << "none"
            << "down" << QStringList{"shouldReloadUser"} << false;
        QTest::newRow("stored without handle, server has one")
            << true << "noHandle"
            << "complete" << QStringList{"register", "main"} << true;
        // The server cannot supply the missing name, so register stays the last status; in the row
        // above, the server's handle moves it on to main.
        QTest::newRow("stored without name") << true << "noName"
                                             << "down" << QStringList{"register"} << true;
        // With nothing stored, the first status already comes from the server, and no main appears
        // before it.
        QTest::newRow("server: withdrawn")
            << true << "none"
            << "withdrawn" << QStringList{"cancelWithdrawal"} << false;
        // main is published from the stored copy before the answer arrives, then ban replaces it.
        QTest::newRow("server: banned") << true << "complete"
                                        << "banned" << QStringList{"main", "ban"} << true;
        // The server no longer knows the user: its row goes, the copy read at start decides.
        QTest::newRow("server: unknown user") << true << "complete"
                                              << "unknown" << QStringList{"main"} << true;
    }

    void startupRoutes() {
        QFETCH(bool, signedIn);
        QFETCH(QString, stored);
        QFETCH(QString, server);
        QFETCH(QStringList, expectStatuses);
        QFETCH(bool, expectFollowUps);
        auto* navigation = &m_fixture.navigation();
        if (!signedIn)
            navigation->uid.set(QString());
        if (stored != "none") {
            const UserShape s = shape(stored);
            QVERIFY(storeUser(m_fixture.db(), pUser(kMe, s.handle, s.name, s.status),
                              core::Instant::now()));
        }
        // "down" fails the call, while "unknown" succeeds with an empty user list. The start-up
        // must tell them apart: the first keeps the stored row, the second removes it.
        if (server == "down") {
            QVERIFY(m_fixture.control().scriptStatus(kSearch, 14, "down").ok());
        } else {
            SearchUsersResponse response;
            response.set_success(true);
            if (server != "unknown") {
                const UserShape s = shape(server);
                *response.add_users() = pUser(kMe, s.handle, s.name, s.status);
            }
            QVERIFY(m_fixture.scriptAnswer(kSearch, response));
        }

        // Taken before the start and compared later, so tasks started by earlier tests do not
        // count.
        const quint64 startedBefore = m_fixture.api().backgroundTasks.startedCount();
        QStringList statuses;
        QObject context;
        // Subscribed before the start, so that passing values are recorded too: "noHandle" with a
        // complete server user gives register, then main. Reading only the final status would miss
        // the first.
        navigation->systemStatus.subscribe(&context, [&](state::ESystemStatus status) {
            statuses.append(state::systemStatusName(status));
        });
        waitTask(m_fixture.state().userStartup.initializeUserData());
        QCOMPARE(statuses, expectStatuses);

        // The blocked profiles come last, so once that call is seen the other two must have been
        // made. 4000 ms leaves about three seconds of slack over the one-second delay.
        if (expectFollowUps) {
            // The announcement check at once, friends then blocked profiles a second later.
            QVERIFY(waitUntil([&] { return !m_fixture.calls(kBlocked).isEmpty(); }, 4000));
            QCOMPARE(m_fixture.calls(kAnnouncements).size(), 1);
            QCOMPARE(m_fixture.calls(kFriends).size(), 1);
            // Equal times are allowed, since both calls may arrive within the same microsecond.
            QVERIFY(m_fixture.calls(kFriends).front().received_micros() <=
                    m_fixture.calls(kBlocked).front().received_micros());
        } else {
            // Neither the announcement check nor the delayed refresh was started, so neither
            // can call later.
            QCOMPARE(m_fixture.api().backgroundTasks.startedCount(), startedBefore);
            QVERIFY(m_fixture.calls(kAnnouncements).isEmpty());
            QVERIFY(m_fixture.calls(kFriends).isEmpty());
        }
        // The "nobody signed in" row also uses "unknown" but stores nothing, so the check is kept
        // to the row where a stored user has to disappear.
        if (server == "unknown" && signedIn)
            QVERIFY(!storedUser(m_fixture.db(), kMe));
        // Compared a second time, because the follow-up calls must not publish a status of their
        // own.
        QCOMPARE(statuses, expectStatuses);
    }

    // Each check shows one unread announcement and ends when it is confirmed, so two unread ones
    // take two starts: "First", then "Second", then nothing.
    void announcementsShownOnePerStart() {
        GetAnnouncementsResponse response;
        response.set_success(true);
        *response.add_announcements() = pAnnouncement("0123456789abcdef01234567", "First");
        *response.add_announcements() = pAnnouncement("0123456789abcdef01234568", "Second");
        // The empty answer from init has to go first, or it could be served instead of this one.
        QVERIFY(m_fixture.control().clearScripts(kAnnouncements).ok());
        QVERIFY(m_fixture.scriptAnswer(kAnnouncements, response, 0));

        for (const QString& expected : {QStringLiteral("First"), QStringLiteral("Second")}) {
            // Not awaited yet: the task ends only after the dialog is confirmed, so waiting for it
            // here would never get to the click.
            auto check = m_fixture.state().userStartup.checkAnnouncements();
            QVERIFY(waitUntil([] { return shownAnnouncement() != nullptr; }));
            ui::AnnouncementView* view = shownAnnouncement();
            QCOMPARE(view->announcement().title(), expected);
            view->confirmButton()->click();
            // The check must finish after the click, and by then the dialog is closed and the read
            // flag written.
            waitTask(std::move(check));
            QVERIFY(!shownAnnouncement());
            const auto row =
                m_fixture.db().realm->find<db::RAnnouncement>(view->announcement().id());
            QVERIFY(row && row->isRead);
        }
        // Both read: a later start shows nothing and the stored read flags survive the refresh.
        waitTask(m_fixture.state().userStartup.checkAnnouncements());
        QVERIFY(!shownAnnouncement());
        for (const db::RAnnouncement& row : m_fixture.db().realm->objects<db::RAnnouncement>())
            QVERIFY(row.isRead);
    }

    // Titles come from the server, so markup in them has to appear as typed.
    void announcementViewShowsPlainText() {
        const auto announcement = models::JAnnouncement::fromProto(
            pAnnouncement("0123456789abcdef01234569", "<b>Hi</b>"));
        QVERIFY(announcement.ok());
        ui::AnnouncementView view(announcement.value(), m_fixture.state().userStartup, texts());
        const QList<QLabel*> labels = view.findChildren<QLabel*>();
        bool sawTitle = false;
        for (QLabel* label : labels) {
            // QLabel's default format guesses, and would render the tags as bold text.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            sawTitle = sawTitle || label->text() == "<b>Hi</b>";
        }
        // Without this the loop would also pass for a view that shows no title at all.
        QVERIFY(sawTitle);
        // The button's text is the catalogue's, in the app's language.
        l10n::Lt::load(m_fixture.root().localization().intl(), QStringLiteral("ko"));
        // A new view is built after each load, so the button's text is taken from the language
        // just loaded.
        QCOMPARE(ui::AnnouncementView(announcement.value(), m_fixture.state().userStartup, texts())
                     .confirmButton()
                     ->text(),
                 QStringLiteral("확인"));
        // Also leaves English loaded for the tests that follow.
        l10n::Lt::load(m_fixture.root().localization().intl(), QStringLiteral("en"));
        QCOMPARE(ui::AnnouncementView(announcement.value(), m_fixture.state().userStartup, texts())
                     .confirmButton()
                     ->text(),
                 QStringLiteral("Confirm"));
        QVERIFY(view.maximumWidth() <= ui::AnnouncementView::kMaxWidth);
    }

    // A failed write of the read flag must not trap the user in the dialog: the click closes it
    // all the same.
    void announcementViewClosesWhenTheWriteFails() {
        const auto announcement =
            models::JAnnouncement::fromProto(pAnnouncement("0123456789abcdef0123456a", "T"));
        QVERIFY(announcement.ok());
        auto shown = ui::AnnouncementView::showAndWait(
            announcement.value(), m_fixture.state().userStartup, texts(), nullptr);
        QVERIFY(waitUntil([] { return shownAnnouncement() != nullptr; }));
        // Closed while the dialog is open, so that the write started by the click is the one to
        // fail.
        m_fixture.db().realm->close();
        shownAnnouncement()->confirmButton()->click();
        // Returns only if the dialog's task ends in spite of the failed write.
        waitTask(std::move(shown));
        QVERIFY(!shownAnnouncement());
        // Gives the fixture a usable database again after the close above.
        QVERIFY(m_fixture.resetDatabase());
    }

    void withdrawSignsOutWithoutTellingTheServer() {
        QVERIFY(storeUser(m_fixture.db(), pUser(kMe), core::Instant::now()));
        WithdrawResponse response;
        response.set_success(true);
        QVERIFY(m_fixture.scriptAnswer(QStringLiteral("/ApiService/Withdraw"), response));
        QVERIFY(waitTask(m_fixture.state().account.withdraw()));
        // The withdrawal call already ends the account, so the local sign-out must not send its
        // own request as well.
        QVERIFY(m_fixture.calls(QStringLiteral("/ApiService/OnSignOut")).isEmpty());
        QVERIFY(!m_fixture.app().auth()->currentUser());
        // The user's row is removed through the write queue, so the queue has to be empty before
        // the row is looked up.
        m_fixture.drainWriteQueue();
        QVERIFY(!storedUser(m_fixture.db(), kMe));
        // initTestCase signs in only once, so the later tests need the session back.
        QVERIFY(m_fixture.signIn(kMe));
    }

    // The server's config is returned in both cases, but it is saved only into an existing row:
    // without one, the call must not create a user that holds nothing but a config.
    void upsertConfigWritesOnlyAStoredUser() {
        UpsertUserConfigResponse response;
        response.set_success(true);
        response.mutable_config()->set_systemnoti(true);
        response.mutable_config()->set_chatallowstatus(ECS_ALL);
        const QString method = QStringLiteral("/ApiService/UpsertUserConfig");
        // Two uses: one call before the user is stored, one after.
        QVERIFY(m_fixture.scriptAnswer(method, response, 2));

        const auto unsaved =
            waitTask(m_fixture.api().users.upsertConfig(models::JConfig(true, ECS_ALL)));
        QVERIFY(unsaved && unsaved->systemNoti());
        QVERIFY(!storedUser(m_fixture.db(), kMe));

        QVERIFY(storeUser(m_fixture.db(), pUser(kMe), core::Instant::now()));
        QVERIFY(waitTask(m_fixture.api().users.upsertConfig(models::JConfig(true, ECS_ALL))));
        const auto stored = storedUser(m_fixture.db(), kMe);
        // Each step guards the next: the row must exist, then its config, before the flag is read.
        QVERIFY(stored && stored->config && stored->config->systemNoti);
    }

    void upsertDefaultProfileSendsEveryField() {
        UpsertProfileResponse response;
        response.set_success(true);
        *response.mutable_profile() = pUser(kMe, "h", "Given Family").defaultprofile();
        const QString method = QStringLiteral("/ApiService/UpsertProfile");
        QVERIFY(m_fixture.scriptAnswer(method, response));
        // companyName is left at its default on purpose, so has_companyname below covers an empty
        // value that is still sent.
        api::DefaultProfileInput input;
        input.givenName = "Given";
        input.familyName = "Family";
        input.genAiProfile = true;
        const auto saved = waitTask(m_fixture.api().users.upsertDefaultProfile(input));
        QVERIFY(saved);
        // The profile in the answer is also written to the database, under the id that the caller
        // gets back.
        QVERIFY(m_fixture.db().realm->find<db::RProfile>(saved->id()));
        const auto request =
            ApiFixture::request<UpsertProfileRequest>(m_fixture.calls(method).front());
        QCOMPARE(request.defaultprofile().givenname(), "Given");
        // Empty values are still sent; the public e-mail and language are not.
        QVERIFY(request.defaultprofile().has_companyname());
        // The presence check tells a field that was left out from one sent empty, which comparing
        // the values could not do.
        QVERIFY(!request.defaultprofile().has_publicemail());
        QVERIFY(!request.has_languagecode());
        QVERIFY(request.genaiprofile());

        response.set_success(false);
        QVERIFY(m_fixture.scriptAnswer(method, response));
        // The first half stored a profile. Only with that row gone does a count of 0 show that the
        // refused answer wrote nothing.
        QVERIFY(m_fixture.resetDatabase());
        QVERIFY(!waitTask(m_fixture.api().users.upsertDefaultProfile(input)));
        QCOMPARE(m_fixture.db().realm->count<db::RProfile>(), 0);
    }

    // The set-up screen saves through the state's own input: each of its fields reaches the
    // request under its own name.
    void profileServiceSendsEachFieldOfItsInput() {
        // The scripted answer does not echo the input, so only the recorded request is examined.
        UpsertProfileResponse response;
        response.set_success(true);
        *response.mutable_profile() = pUser(kMe, "h", "Given Family").defaultprofile();
        const QString method = QStringLiteral("/ApiService/UpsertProfile");
        QVERIFY(m_fixture.scriptAnswer(method, response));
        // The text values all differ, so two fields swapped on the way, such as the cover and
        // thumbnail addresses, would fail the comparison.
        state::ProfileInput input;
        input.companyName = "Company";
        input.companyPosition = "Position";
        input.coverImgUrl = "https://files.example/cover";
        input.description = "About";
        input.familyName = "Family";
        input.genAiProfile = true;
        input.gender = EG_FEMALE;
        input.givenName = "Given";
        input.linkedinId = "linked";
        input.profileImgUrl = "https://files.example/photo";
        input.publicPhoneNumber = "+41 44 000 00 00";
        input.thumbnailImgUrl = "https://files.example/thumb";
        QVERIFY(waitTask(m_fixture.state().profiles.upsertDefaultProfile(input)));
        const auto request =
            ApiFixture::request<UpsertProfileRequest>(m_fixture.calls(method).front());
        const auto& sent = request.defaultprofile();
        QCOMPARE(sent.companyname(), "Company");
        QCOMPARE(sent.companyposition(), "Position");
        QCOMPARE(sent.coverimgurl(), "https://files.example/cover");
        QCOMPARE(sent.description(), "About");
        QCOMPARE(sent.familyname(), "Family");
        // This flag sits on the request itself, beside the profile and not inside it.
        QVERIFY(request.genaiprofile());
        QCOMPARE(sent.gender(), EG_FEMALE);
        QCOMPARE(sent.givenname(), "Given");
        QCOMPARE(sent.linkedinid(), "linked");
        QCOMPARE(sent.profileimgurl(), "https://files.example/photo");
        QCOMPARE(sent.publicphonenumber(), "+41 44 000 00 00");
        QCOMPARE(sent.thumbnailimgurl(), "https://files.example/thumb");
    }

private:
    // The texts of the root's language, which the root hands its announcement dialogs.
    const l10n::Lt& texts() { return m_fixture.root().localization().lt(); }

    // Nothing in it may be used before initTestCase has started it.
    ApiFixture m_fixture;
};

// The macro's main creates the QApplication that the dialogs need, and the moc output must follow
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestUserStartup)
#include "test_user_startup.moc"
