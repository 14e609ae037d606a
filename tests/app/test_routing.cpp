// The first screen's routing against scripted backend states, the system status screen and the
// page for a user that cannot be loaded.
#include "support/real_work.h"
#include "wrapper_test_support.h"

#include "announcement.pb.h"
#include "cloud/cloud_auth.h"
#include "core/logger.h"
#include "l10n/lt.h"
#include "state/navigation_service.h"
#include "ui/startup/determine_screen.h"
#include "ui/startup/system_status_screen.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/page_stack.h"
#include "wire/proto_utils.h"

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// The same method strings key the scripted answers, the clearing of scripts and the journal
// lookups through m_fixture.calls(), so a script and the count of its calls cannot drift apart.
// kMe is at once the signed-in user and the user the scripted search returns.
const QString kMe = QStringLiteral("route-me");
const QString kSearch = QStringLiteral("/ApiService/SearchUsers");
const QString kConfig = QStringLiteral("/ApiService/GetAppConfig");
const QString kBanned = QStringLiteral("/ApiService/IsBanned");

// Every route the table can reach shows a label naming it.
QWidget* namedPage(const QString& route, QWidget* parent) {
    // Passing parent on gives Qt the ownership of the label. The object name lets
    // routesBySignInState tell pages apart without knowing their classes: the route "main" becomes
    // a page named "page-main".
    auto* label = new QLabel(route, parent);
    label->setObjectName(QStringLiteral("page-") + route);
    return label;
}

// Whole seconds go over and the nanoseconds stay 0. An instant of 12:00:05.700 comes back as
// 12:00:05, which is why banEnd compares with the value read from the answer and not with the
// instant it started from.
google::protobuf::Timestamp timestamp(const core::Instant& when) {
    google::protobuf::Timestamp out;
    out.set_seconds(when.toDateTime().toSecsSinceEpoch());
    return out;
}

} // namespace

// One fixture serves the whole class: initTestCase starts it, init puts it back to a known state,
// and a case scripts the backend before it builds a screen. That order matters, because
// DetermineScreen begins to route by itself once it exists and would otherwise ask an unscripted
// backend.
class RoutingTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;

    // A kind other than "complete" or "noHandle" leaves the user list empty while the call itself
    // still succeeds. The table's "none" relies on this: the backend answers, but knows no such
    // user.
    void scriptUser(const QString& kind) {
        SearchUsersResponse response;
        response.set_success(true);
        if (kind == QLatin1String("complete"))
            *response.add_users() = pUser(kMe);
        else if (kind == QLatin1String("noHandle"))
            *response.add_users() = pUser(kMe, QString(), QStringLiteral("Name"));
        QVERIFY(m_fixture.scriptAnswer(kSearch, response, 0));
    }
    // The end is relative to the current time, so the cases hold on whatever day they run: 3600 is
    // an hour ahead, -60 a minute ago. Without a value the field stays unset in the message, which
    // differs from an end in the past.
    void scriptMaintenance(std::optional<qint64> secondsFromNow) {
        GetAppConfigResponse config;
        config.set_success(true);
        if (secondsFromNow)
            *config.mutable_maintenanceendsat() =
                timestamp(core::Instant::nowUtc().addSecs(*secondsFromNow));
        QVERIFY(m_fixture.scriptAnswer(kConfig, config, 0));
    }
    state::NavigationService& navigation() { return m_fixture.navigation(); }
    ui::StartupContext startup() { return ui::StartupContext::of(m_fixture.state()); }

private slots:
    // start() gives back an error text that is empty on success. The three scripts set here are
    // needed by no single case, and init clears the scripts of the search, configuration and ban
    // methods only, so these are set once.
    void initTestCase() {
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const char* method : {"/ApiService/GetAnnouncements", "/ApiService/GetFriends",
                                   "/ApiService/GetBlockedProfiles"}) {
            GetAnnouncementsResponse empty;
            empty.set_success(true);
            QVERIFY(m_fixture.scriptAnswer(QString::fromLatin1(method), empty, 0));
        }
    }
    void cleanupTestCase() { m_fixture.stop(); }

    // Qt Test runs this before each case and before each row of a data table. The emptied journal
    // is what lets maintenanceCheck demand exactly one configuration call, and the cleared
    // appConfig keeps the end time set by startupScreenPictures out of the cases after it.
    void init() {
        QVERIFY(m_fixture.resetDatabase());
        QVERIFY(m_fixture.control().clearScripts(kSearch).ok());
        QVERIFY(m_fixture.control().clearScripts(kConfig).ok());
        QVERIFY(m_fixture.control().clearScripts(kBanned).ok());
        QVERIFY(m_fixture.control().clearJournal().ok());
        navigation().reset();
        navigation().appConfig.set(std::nullopt);
    }

    // The two maintenance rows give the same route with and without a user, so an end that lies
    // ahead outranks the sign-in state. The other rows leave the end unset and vary the user
    // alone.
    void routesBySignInState_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("maintenanceAhead");
        QTest::addColumn<QString>("route");
        QTest::newRow("no user") << false << "none" << false << "login";
        QTest::newRow("no handle") << true << "noHandle" << false << "register";
        QTest::newRow("full user") << true << "complete" << false << "main";
        QTest::newRow("maintenance ahead, signed out")
            << false << "none" << true << "serverMaintenance";
        QTest::newRow("maintenance ahead, signed in")
            << true << "complete" << true << "serverMaintenance";
    }

    void routesBySignInState() {
        QFETCH(bool, signedIn);
        QFETCH(QString, user);
        QFETCH(bool, maintenanceAhead);
        QFETCH(QString, route);
        // The fixture outlives the row, so the signed-out rows sign out explicitly instead of
        // trusting what ran before them.
        if (signedIn)
            QVERIFY(m_fixture.signIn(kMe));
        else
            m_fixture.signOut();
        scriptUser(user);
        scriptMaintenance(maintenanceAhead ? std::optional<qint64>(3600) : std::nullopt);

        ui::DetermineScreen screen(startup(), namedPage);
        QVERIFY2(QTest::qWaitFor([&] { return screen.currentRoute() == route; }, kRealWorkWaitMs),
                 qPrintable(screen.currentRoute()));
        // The configuration is asked for after the event in every case.
        QVERIFY(
            QTest::qWaitFor([&] { return !m_fixture.calls(kConfig).isEmpty(); }, kRealWorkWaitMs));
        // The maintenance page is built by DetermineScreen itself and not by namedPage, so it
        // carries no "page-" name and is recognised by its class.
        if (route == QLatin1String("serverMaintenance"))
            QVERIFY(qobject_cast<ui::SystemStatusScreen*>(screen.currentPage()));
        else
            QCOMPARE(screen.currentPage()->objectName(), QStringLiteral("page-") + route);
        if (signedIn)
            m_fixture.signOut();
    }

    // The same user again keeps what is open; another user closes it first.
    void popsOnlyForAnotherUser() {
        QVERIFY(m_fixture.signIn(kMe));
        scriptUser(QStringLiteral("complete"));
        scriptMaintenance(std::nullopt);
        ui::DetermineScreen screen(startup(), namedPage);
        QVERIFY(QTest::qWaitFor([&] { return screen.currentRoute() == "main"; }, kRealWorkWaitMs));
        // The route's own page counts as the first level, so one pushed label makes the depth 2.
        screen.push(new QLabel(QStringLiteral("room")));
        QCOMPARE(screen.navigator()->depth(), 2);

        // Nothing visible should change here, so the second configuration call is the sign that
        // the event was worked through. Checking the depth without that wait would pass before the
        // event had any effect.
        screen.handleAuthState(kMe);
        QVERIFY(
            QTest::qWaitFor([&] { return m_fixture.calls(kConfig).size() >= 2; }, kRealWorkWaitMs));
        QCOMPARE(screen.navigator()->depth(), 2);

        // No wait is needed for another user: the pop and the new uid must be in place when
        // handleAuthState returns.
        screen.handleAuthState(QStringLiteral("someone-else"));
        QCOMPARE(screen.navigator()->depth(), 1);
        QCOMPARE(navigation().uid.get(), QStringLiteral("someone-else"));
        m_fixture.signOut();
    }

    // The log-out of the settings ends on the sign-in, not on the spinner of no route: the reset
    // of the app state must not undo the route the sign-out's auth event set.
    void logOutEndsOnTheSignIn() {
        QVERIFY(m_fixture.signIn(kMe));
        scriptUser(QStringLiteral("complete"));
        scriptMaintenance(std::nullopt);
        ui::DetermineScreen screen(startup(), namedPage);
        QVERIFY(QTest::qWaitFor([&] { return screen.currentRoute() == "main"; }, kRealWorkWaitMs));
        waitTask(m_fixture.state().account.signOut());
        QVERIFY2(QTest::qWaitFor([&] { return screen.currentRoute() == "login"; }, kRealWorkWaitMs),
                 qPrintable(screen.currentRoute()));
        // And it stays there.
        QTest::qWait(200);
        // The wait before this gives a late reset the time to overwrite the route; without it the
        // check could pass in the moment before the route is lost.
        QCOMPARE(screen.currentRoute(), QStringLiteral("login"));
        QCOMPARE(navigation().uid.get(), QString());
    }

    // Maintenance that has ended moves on by sign-in state; one still running keeps the screen.
    void maintenanceCheck_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<std::optional<qint64>>("endsIn");
        QTest::addColumn<QString>("route");
        QTest::newRow("ended, signed in") << kMe << std::optional<qint64>(-60) << "main";
        QTest::newRow("ended, signed out") << QString() << std::optional<qint64>(-60) << "login";
        QTest::newRow("no end at all") << QString() << std::optional<qint64>() << "login";
        QTest::newRow("still running") << kMe << std::optional<qint64>(3600) << "serverMaintenance";
    }

    void maintenanceCheck() {
        QFETCH(QString, uid);
        QFETCH(std::optional<qint64>, endsIn);
        QFETCH(QString, route);
        // The state is set directly, without a sign-in, because the status screen stands alone
        // here with no DetermineScreen around it to react. The result is therefore read from the
        // navigation service as well.
        navigation().uid.set(uid);
        navigation().systemStatus.set(state::ESystemStatus::serverMaintenance);
        ui::SystemStatusScreen screen(startup());
        QVERIFY(QTest::qWaitFor([&] { return !screen.isLoading(); }, kRealWorkWaitMs));
        scriptMaintenance(endsIn);
        screen.onMaintenanceCheck();
        screen.onMaintenanceCheck(); // a second tap while the first runs does nothing
        QVERIFY(QTest::qWaitFor([&] { return !screen.isChecking(); }, kRealWorkWaitMs));
        // init emptied the journal, so a count of 1 shows that the second tap sent no request of
        // its own.
        QCOMPARE(m_fixture.calls(kConfig).size(), 1);
        QCOMPARE(state::systemStatusName(navigation().systemStatus.get()), route);
    }

    void banEnd_data() {
        QTest::addColumn<bool>("withEnd");
        QTest::newRow("without an end") << false;
        QTest::newRow("with an end") << true;
    }

    // A ban without an end leaves the line under "Unblocked Date" empty.
    void banEnd() {
        QFETCH(bool, withEnd);
        IsBannedResponse answer;
        answer.set_success(true);
        answer.set_isbanned(true);
        const core::Instant end = core::Instant::nowUtc().addSecs(86400);
        if (withEnd)
            *answer.mutable_endsat() = timestamp(end);
        QVERIFY(m_fixture.scriptAnswer(kBanned, answer));
        QVERIFY(m_fixture.signIn(kMe));
        navigation().systemStatus.set(state::ESystemStatus::ban);
        const ui::StartupContext context = startup();
        ui::SystemStatusScreen screen(context);
        QVERIFY(QTest::qWaitFor([&] { return !screen.isLoading(); }, kRealWorkWaitMs));
        QCoreApplication::processEvents();
        const QString expected =
            withEnd
                ? ui::SystemStatusScreen::formatTime(wire::toDateTime(answer.endsat()).toLocal())
                : QString();
        QCOMPARE(screen.formattedEndsAt(), expected);
        QStringList texts;
        for (QLabel* label : screen.findChildren<QLabel*>())
            texts.append(label->text());
        // The heading is looked up by its localised text, and the date is taken as the label that
        // follows it in the child order. Both bounds are checked before texts[at + 1] is read.
        const qsizetype at =
            texts.indexOf(l10n::textsOf(context.localization).system_unblockDate());
        QVERIFY(at >= 0 && at + 1 < texts.size());
        QCOMPARE(texts[at + 1], expected);
        m_fixture.signOut();
    }

    void formatsTimes_data() {
        // In the first row 00:30 UTC is 08:30 in Shanghai, so a slip into local time would print
        // 8H and not 0H. The last row shows that minutes are dropped and not rounded: 23:59 gives
        // 23H.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("iso");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QString>("text");
        // The maintenance end is held in UTC: shown in UTC whatever the machine's zone.
        QTest::newRow("UTC end, zone +8") << QByteArray("Asia/Shanghai") << "2025-03-04T00:30:00Z"
                                          << true << "2025. 3. 4(TUS) 0H";
        QTest::newRow("local ban end")
            << QByteArray("Asia/Seoul") << "2025-03-04T09:00:00" << false << "2025. 3. 4(TUS) 9H";
        QTest::newRow("Sunday, evening")
            << QByteArray("UTC") << "2025-12-14T23:59:00Z" << true << "2025. 12. 14(SUN) 23H";
    }

    void formatsTimes() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, iso);
        QFETCH(bool, utc);
        QFETCH(QString, text);
        const QByteArray previous = qgetenv("TZ");
        // The zone has to be in force before the text is parsed, because an ISO time without an
        // offset, as in the local row, is read as local time. tzset() makes the C library take up
        // the changed variable.
        qputenv("TZ", zone);
        tzset();
        const QDateTime dt = QDateTime::fromString(iso, Qt::ISODate);
        core::Instant instant = core::Instant::fromDateTime(dt);
        instant = utc ? instant.toUtc() : instant.toLocal();
        QCOMPARE(ui::SystemStatusScreen::formatTime(instant), text);
        qputenv("TZ", previous);
        tzset();
    }

    // Pictures of the first screen's own pages for review (scripts/screenshots).
    void startupScreenPictures() {
        const QString folder = qEnvironmentVariable("MAVUNT_BINARY_DIR") + "/screenshots";
        QVERIFY(QDir().mkpath(folder));
        IsBannedResponse ban;
        ban.set_success(true);
        ban.set_isbanned(true);
        *ban.mutable_endsat() = timestamp(core::Instant::nowUtc().addSecs(3 * 86400));
        QVERIFY(m_fixture.scriptAnswer(kBanned, ban, 0));
        state::AppConfig config;
        // A fixed date keeps the maintenance picture the same from run to run.
        config.maintenanceEndsAt =
            core::Instant::fromDateTime(QDateTime(QDate(2025, 3, 4), QTime(0, 30), Qt::UTC));
        m_fixture.signOut();
        m_fixture.root().theme().apply(ui::Brightness::light);
        for (const state::ESystemStatus status :
             {state::ESystemStatus::serverMaintenance, state::ESystemStatus::update,
              state::ESystemStatus::ban, state::ESystemStatus::none,
              state::ESystemStatus::shouldReloadUser, state::ESystemStatus::changingUser}) {
            QWidget window;
            window.resize(480, 720);
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* screen = new ui::DetermineScreen(startup(), namedPage, &window);
            layout->addWidget(screen);
            // The journal is not emptied between the passes of this loop, so the wait below
            // compares with the count taken here and cannot be satisfied by an earlier pass.
            const qsizetype asked = m_fixture.calls(kConfig).size();
            window.show();
            QVERIFY(QTest::qWaitFor([&] { return screen->currentRoute() == "login"; },
                                    kRealWorkWaitMs));
            // The configuration is asked for after the event; the one set here comes after it.
            QVERIFY(QTest::qWaitFor([&] { return m_fixture.calls(kConfig).size() > asked; },
                                    kRealWorkWaitMs));
            QCoreApplication::processEvents();
            navigation().appConfig.set(config);
            // The status follows the configuration, so that the end time is already there when the
            // maintenance page is made.
            navigation().systemStatus.set(status);
            // A status page shows once its ban check has its answer.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    // Pages of other classes make the cast null and end the wait at once.
                    const auto* page = qobject_cast<ui::SystemStatusScreen*>(screen->currentPage());
                    return !page || !page->isLoading();
                },
                kRealWorkWaitMs));
            QCoreApplication::processEvents();
            const QImage image = window.grab().toImage();
            QVERIFY(!image.isNull());
            QVERIFY(image.save(folder + "/startup-" + state::systemStatusName(status) + "-en.png"));
        }
        QVERIFY(m_fixture.control().clearScripts(kBanned).ok());
    }

    // Two quick taps on retry run one user initialisation.
    void doubleRetryRunsOnce() {
        QVERIFY(m_fixture.signIn(kMe));
        SearchUsersResponse response;
        response.set_success(true);
        // A successful answer without a user is what leads to the shouldReloadUser route. The
        // delay of 300 ms set next keeps the first retry running while the second one is tried.
        QVERIFY(m_fixture.scriptAnswer(kSearch, response, 0));
        QVERIFY(m_fixture.control().scriptDelay(kSearch, 300, 0).ok());
        ui::DetermineScreen screen(startup(), namedPage);
        QVERIFY(QTest::qWaitFor([&] { return screen.currentRoute() == "shouldReloadUser"; },
                                kRealWorkWaitMs));
        QVERIFY(
            QTest::qWaitFor([&] { return !m_fixture.calls(kConfig).isEmpty(); }, kRealWorkWaitMs));
        // The start-up already searched for the user, so the journal is emptied to leave the
        // retries alone in the count.
        QVERIFY(m_fixture.control().clearJournal().ok());
        screen.retryUserInitialization();
        QVERIFY(screen.isBusy());
        screen.retryUserInitialization();
        QVERIFY(QTest::qWaitFor([&] { return !screen.isBusy(); }, kRealWorkWaitMs));
        QCOMPARE(m_fixture.calls(kSearch).size(), 1);
        QVERIFY(m_fixture.control().clearScripts(kSearch).ok());
        m_fixture.signOut();
    }
};

// The screens are widgets, so this main creates a QApplication. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(RoutingTest)
#include "test_routing.moc"
