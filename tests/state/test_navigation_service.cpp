// The app-wide state's own rules: the country of the platform locale with its region fixes, a
// fresh service and what a sign-out's reset keeps, the keyboard members of a desktop, and what it
// makes of the server's answers (through a fake source, without a server or a root).
#include "db/db_services.h"
#include "state/navigation_service.h"
#include "support/wait_for.h"

#include <QCoroTask>
#include <QTest>

// The maintenance table stores this enum in a column, and QTest keeps cells as QVariant, so the
// type must be known to the meta-type system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(mavunt::state::ESystemStatus)

using namespace mavunt;
using state::AppConfigAnswer;
using state::NavigationService;

namespace {

// Answers as scripted; counts the calls.
class FakeSource : public state::NavigationSource {
public:
    // An empty optional makes the matching call fail, here and in `blocked`; a present but empty
    // list would still count as a successful answer.
    std::optional<AppConfigAnswer> config;
    QList<models::JProfile> stored;
    std::optional<QList<models::JProfile>> blocked;
    int calls = 0;

    QCoro::Task<core::Result<AppConfigAnswer>> getAppConfig() override {
        ++calls;
        if (!config)
            co_return unanswered();
        co_return *config;
    }
    // Fails whatever is scripted, since no test here depends on a friend list from the server.
    QCoro::Task<core::Result<QList<models::JUser>>> getFriends() override {
        ++calls;
        co_return unanswered();
    }
    // The local half of the blocked list: it returns at once, has no failing case and is not
    // counted in `calls`.
    QList<models::JProfile> storedBlockedProfiles() override { return stored; }
    QCoro::Task<core::Result<QList<models::JProfile>>> getBlockedProfiles() override {
        ++calls;
        if (!blocked)
            co_return unanswered();
        co_return *blocked;
    }

private:
    static core::Error unanswered() {
        return core::Error::make(core::errc::kUnavailable, QStringLiteral("no answer scripted"));
    }
};

// Sets the id alone, which is all the blocked-list test looks at.
models::JProfile profile(const QString& id) {
    models::JProfile::Fields f;
    f.id = id;
    return models::JProfile(f);
}

} // namespace

class NavigationServiceTest : public QObject {
    Q_OBJECT
    db::DbServices m_db;
    // QTest runs the slots on one object, so answers scripted by one test or row are still there
    // for the next. Each test must set or reset the fields it relies on.
    FakeSource m_source;

private slots:
    void countryCode_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("country");
        QTest::newRow("language and region") << "ko_KR"
                                             << "KR";
        // Neither the charset after the dot nor the modifier after the at sign may end up in the
        // region: the result is RS alone.
        QTest::newRow("charset and modifier") << "sr_RS.UTF-8@latin"
                                              << "RS";
        // Hyphens separate as underscores do, and the script in the middle must not be taken for
        // the region.
        QTest::newRow("tag with a script") << "zh-Hant-TW"
                                           << "TW";
        QTest::newRow("lower-case region") << "en-gb"
                                           << "GB";
        // A three-digit region passes through unchanged; it is not treated as missing.
        QTest::newRow("numeric region") << "es_419"
                                        << "419";
        // From here to Zaire, a withdrawn region code has to come out as its present one, such as
        // BU as MM.
        QTest::newRow("Burma") << "iw_BU"
                               << "MM";
        QTest::newRow("East Germany") << "de_DD.UTF-8"
                                      << "DE";
        QTest::newRow("metropolitan France") << "fr_FX"
                                             << "FR";
        QTest::newRow("East Timor") << "pt_TP"
                                    << "TL";
        QTest::newRow("South Yemen") << "ar_YD"
                                     << "YE";
        QTest::newRow("Zaire") << "fr_ZR"
                               << "CD";
        // The language is not used to guess a country: a bare "ko" gives the US fallback, not KR.
        QTest::newRow("no region") << "ko"
                                   << "US";
        QTest::newRow("C") << "C"
                           << "US";
        // The text after the dot must not be read as a region, which leaves no region and so the
        // fallback.
        QTest::newRow("C with a charset") << "C.UTF-8"
                                          << "US";
        QTest::newRow("POSIX") << "POSIX"
                               << "US";
        QTest::newRow("empty") << ""
                               << "US";
        // Separators with nothing between them must end in the fallback too, not in an empty
        // country.
        QTest::newRow("garbage") << "__@@"
                                 << "US";
    }
    void countryCode() {
        QFETCH(QString, locale);
        QFETCH(QString, country);
        QCOMPARE(NavigationService::countryCodeOf(locale), country);
    }

    // The platform's own name reaches the rules even for a region Qt does not know.
    void countryCodeFollowsThePlatformLocale_data() {
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("country");
        QTest::addColumn<bool>("inKorea");
        QTest::newRow("Korea from LANG")
            << QByteArray() << QByteArray("ko_KR.UTF-8") << "KR" << true;
        QTest::newRow("LC_ALL wins")
            << QByteArray("en_US.UTF-8") << QByteArray("ko_KR.UTF-8") << "US" << false;
        QTest::newRow("a deprecated region")
            << QByteArray("my_BU") << QByteArray() << "MM" << false;
    }
    // The environment belongs to the whole process, so the test saves it, changes it, asks the
    // service, restores it and only then compares.
    void countryCodeFollowsThePlatformLocale() {
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lang);
        QFETCH(QString, country);
        QFETCH(bool, inKorea);
        // qgetenv gives an empty array for an unset variable and for an empty one alike; the
        // restore below therefore unsets both.
        const QByteArray savedAll = qgetenv("LC_ALL");
        const QByteArray savedMessages = qgetenv("LC_MESSAGES");
        const QByteArray savedLang = qgetenv("LANG");
        // LC_MESSAGES ranks above LANG, so a value from the machine running the test could
        // override the LANG row.
        qunsetenv("LC_MESSAGES");
        // An empty column means the variable is absent, so that the next one in rank decides.
        lcAll.isEmpty() ? qunsetenv("LC_ALL") : qputenv("LC_ALL", lcAll);
        lang.isEmpty() ? qunsetenv("LANG") : qputenv("LANG", lang);
        const QString code = NavigationService::getCountryCode();
        const bool korea = NavigationService::isInKorea();
        const std::pair<const char*, QByteArray> saved[] = {
            {"LC_ALL", savedAll}, {"LC_MESSAGES", savedMessages}, {"LANG", savedLang}};
        for (const auto& [name, value] : saved)
            value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
        // A failing QCOMPARE returns from the function at once. Before the restore, that would
        // leave the changed locale to the tests that follow.
        QCOMPARE(code, country);
        QCOMPARE(korea, inKorea);
    }

    void resetAfterSignOutKeepsWhatItShould() {
        NavigationService navigation(m_db.appSettings, m_source);
        QCOMPARE(navigation.systemStatus.get(), state::ESystemStatus::none);
        QCOMPARE(navigation.keyboardHeight.get(), 300.0);
        QVERIFY(!navigation.isKeyboardVisible.get());
        QCOMPARE(navigation.appSettings.get().themeMode, QStringLiteral("system"));

        models::JUser::Fields fields;
        fields.id = QStringLiteral("u1");
        const models::JUser user(fields);
        state::AppConfig config;
        config.adminUserIds = {QStringLiteral("admin")};
        // The values set from here on differ from those of a fresh service, so a member that
        // reset() skips shows up: the tab goes from 2 back to 0, the lifecycle from resumed to
        // inactive.
        navigation.desktopTabIndex.set(2);
        navigation.systemStatus.set(state::ESystemStatus::main);
        navigation.lifecycleState.set(state::AppLifecycleState::resumed);
        navigation.uid.set(QStringLiteral("u1"));
        navigation.me.set(user);
        navigation.friends.set({user});
        navigation.myAccounts.set({user});
        navigation.deletedUserIds.set({QStringLiteral("gone")});
        navigation.appConfig.set(config);
        navigation.appSettings.set(db::JAppSettings{.themeMode = QStringLiteral("dark")});

        navigation.reset();
        QCOMPARE(navigation.desktopTabIndex.get(), 0);
        QCOMPARE(navigation.systemStatus.get(), state::ESystemStatus::none);
        QCOMPARE(navigation.lifecycleState.get(), state::AppLifecycleState::inactive);
        QVERIFY(navigation.uid.get().isEmpty());
        QVERIFY(!navigation.me.get());
        QVERIFY(navigation.friends.get().isEmpty());
        QCOMPARE(navigation.appSettings.get(), db::JAppSettings{});
        // What belongs to the device or the installation, not to the user, stays.
        QCOMPARE(navigation.myAccounts.get().size(), 1);
        QCOMPARE(navigation.deletedUserIds.get(), QSet<QString>{QStringLiteral("gone")});
        QVERIFY(navigation.appConfig.get());
        QCOMPARE(navigation.keyboardHeight.get(), 300.0);
    }

    void bottomPadding_data() {
        QTest::addColumn<qreal>("inset");
        QTest::addColumn<qreal>("defaultPadding");
        QTest::addColumn<qreal>("padding");
        // The cells must be doubles: QTest checks a cell's type against its column at run time,
        // and a plain 0 would stop the run.
        QTest::newRow("desktop window") << 0.0 << 12.0 << 12.0;
        QTest::newRow("given default") << 0.0 << 20.0 << 20.0;
        // The inset takes the place of the default and is not added to it: 34 with a default of 12
        // gives 34, not 46.
        QTest::newRow("window with an inset") << 34.0 << 12.0 << 34.0;
    }
    void bottomPadding() {
        QFETCH(qreal, inset);
        QFETCH(qreal, defaultPadding);
        QFETCH(qreal, padding);
        QCOMPARE(NavigationService::bottomPadding(inset, defaultPadding), padding);
    }

    // The stored list shows at once and the server's replaces it; a failed call keeps what was
    // shown and gives none.
    void blockedProfilesStoredFirstThenTheServers() {
        NavigationService navigation(m_db.appSettings, m_source);
        m_source.stored = {profile(QStringLiteral("stored"))};
        m_source.blocked =
            QList<models::JProfile>{profile(QStringLiteral("a")), profile(QStringLiteral("b"))};
        QStringList published;
        // Turns each published list into one string of ids, so that both the number of
        // publications and their order can be compared.
        navigation.blockedProfiles.subscribe(this, [&](const QList<models::JProfile>& list) {
            QStringList ids;
            for (const models::JProfile& p : list)
                ids.append(p.id());
            published.append(ids.join(QLatin1Char(',')));
        });
        // Drops anything recorded while subscribing, leaving only what getBlockedProfiles()
        // publishes.
        published.clear();
        const auto list = mavunt::testing::waitTask(navigation.getBlockedProfiles());
        QVERIFY(list && list->size() == 2);
        QCOMPARE(published, (QStringList{QStringLiteral("stored"), QStringLiteral("a,b")}));

        // Now the server fails and the stored list is empty, so the two profiles still shown can
        // only come from the earlier answer. An empty stored list must not wipe them.
        m_source.blocked.reset();
        m_source.stored = {};
        QVERIFY(!mavunt::testing::waitTask(navigation.getBlockedProfiles()));
        QCOMPARE(navigation.blockedProfiles.get().size(), 2);
    }

    void maintenanceCheck_data() {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<qint64>("endsInSeconds");
        QTest::addColumn<QString>("uid");
        // Three outcomes in one column: -1 for a failed call, 0 for maintenance still on, 1 for
        // maintenance over.
        QTest::addColumn<int>("ended"); // -1: no answer
        QTest::addColumn<state::ESystemStatus>("statusAfter");
        using S = state::ESystemStatus;
        QTest::newRow("no answer") << false << qint64(0) << "u1" << -1 << S::serverMaintenance;
        QTest::newRow("still on") << true << qint64(3600) << "u1" << 0 << S::serverMaintenance;
        // An end 60 seconds in the past counts as over, although the answer's first field is true
        // here as in the row before; the end time decides.
        QTest::newRow("ended, signed in") << true << qint64(-60) << "u1" << 1 << S::main;
        QTest::newRow("ended, signed out") << true << qint64(-60) << "" << 1 << S::login;
    }
    // The status screen's check: only an ended maintenance lets the user go on, to the page that
    // fits whether anybody is signed in.
    void maintenanceCheck() {
        QFETCH(bool, answered);
        QFETCH(qint64, endsInSeconds);
        QFETCH(QString, uid);
        QFETCH(int, ended);
        QFETCH(state::ESystemStatus, statusAfter);
        NavigationService navigation(m_db.appSettings, m_source);
        navigation.uid.set(uid);
        navigation.systemStatus.set(state::ESystemStatus::serverMaintenance);
        // The source outlives the row, so an answer left by an earlier one would otherwise serve
        // the row that expects none.
        m_source.config.reset();
        if (answered)
            m_source.config = AppConfigAnswer{true, core::Instant::now().addSecs(endsInSeconds)};
        const core::Result<bool> result =
            mavunt::testing::waitTask(navigation.checkMaintenanceEnded());
        // A failed check must stay distinct from "not over yet": -1 expects an error, while 0 and
        // 1 both expect a value.
        QCOMPARE(result.ok(), ended >= 0);
        // The value may be read only when the call succeeded. leaveMaintenance() follows only a
        // true one, so in the other rows the status must still be serverMaintenance.
        if (result) {
            QCOMPARE(*result, ended == 1);
            if (*result)
                navigation.leaveMaintenance();
        }
        QCOMPARE(navigation.systemStatus.get(), statusAfter);
    }

    // The screens call it freely: without a handler, or with one that fails, nothing happens.
    void dismissKeyboardNeverFails() {
        NavigationService navigation(m_db.appSettings, m_source);
        navigation.dismissKeyboard();
        int calls = 0;
        // Counts before it throws, so the check below proves that the handler ran once and that
        // dismissKeyboard() let no exception out.
        navigation.setDismissKeyboardHandler([&calls] {
            ++calls;
            throw std::runtime_error("no focus scope");
        });
        navigation.dismissKeyboard();
        QCOMPARE(calls, 1);
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(NavigationServiceTest)
#include "test_navigation_service.moc"
