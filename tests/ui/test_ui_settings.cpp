// The settings and the screens they open, against a backend of the test program's own: the
// account rows and the push switch, the theme, the developer overrides, the ID change, the
// withdrawal, the log-out and the staff sample.
#include "signin_test_support.h"
#include "ui_test_support.h"

#include "api/api_services.h"
#include "api/user_utils.h"
#include "app/settings_wiring.h"
#include "cloud/cloud_auth.h"
#include "db/app_settings.h"
#include "db/db_services.h"
#include "l10n/localization.h"
#include "recording/stt_service.h"
#include "state/navigation_service.h"
#include "state/state_services.h"
#include "state/user_startup.h"
#include "support/real_work.h"
#include "ui/settings/edit_id_screen.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/staff_sample_screen.h"
#include "ui/settings/stored_theme_preference.h"
#include "ui/settings/withdraw_screen.h"
#include "ui/theme/theme_controller.h"
#include "ui/widgets/bottom_button.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/text_arrow_button.h"
#include "ui/widgets/toggle_switch.h"

#include <QCoroSignal>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;
using namespace mavunt::ui;

namespace {

// Method paths under which a test scripts a refusal at the backend and later looks up the calls it
// received.
const QString kUpsertConfig = QStringLiteral("/ApiService/UpsertUserConfig");
const QString kWithdraw = QStringLiteral("/ApiService/Withdraw");

// The program's wiring, with a browser that opens nothing and, when a test says so, no refresh of
// the user as the page opens.
class TestWiring : public app::SettingsWiring {
public:
    using app::SettingsWiring::SettingsWiring;
    // The wiring is shared by all the tests, so whoever turns this off has to turn it on again;
    // staffAccounts does so with a scope guard.
    bool refreshesUser = true;
    bool openUrl(const QUrl&) override { return true; }
    QCoro::Task<void> forceUpdateMe() override {
        if (refreshesUser)
            co_await app::SettingsWiring::forceUpdateMe();
    }
};

// An identity platform whose interactive request waits until the test lets it fail.
class HeldIdentityProvider : public IdentityProvider {
    Q_OBJECT
public:
    // Raised before the request suspends, so a test can read how many attempts have started while
    // one is still held.
    int requests = 0;
    QCoro::Task<core::Result<QString>> authenticate() override {
        ++requests;
        // The coroutine sleeps here until the test emits released(), then ends in an error. The
        // screen under test stays in its signing-in state for as long as the test needs.
        co_await qCoro(this, &HeldIdentityProvider::released);
        co_return core::Error::make(core::errc::kUnimplemented, QStringLiteral("no"));
    }
signals:
    void released();
};

} // namespace

// One backend, one window and, up to the withdrawal, one signed-in account serve the whole run, so
// the order of the tests matters. The ID rule cases expect the handle kim.one, which idChange then
// replaces with new.id; withdrawal ends that account, and logOutSignsOut has to register another.
// A test that changes the user, the stored settings or the wiring must put them back, or come late
// enough that nothing after it depends on them.
class SettingsTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;
    std::unique_ptr<QWidget> m_window;
    // The controller is built on this store and the wiring on the controller. Declared in that
    // order, they are destroyed in the reverse one, so none outlives what it was built on.
    std::unique_ptr<StoredThemePreference> m_themeStore;
    std::unique_ptr<ThemeController> m_theme;
    std::unique_ptr<TestWiring> m_wiring;
    // Uid of the account the tests are signed in to, compared with the navigation's uid to tell
    // whether a step signed the user out.
    QString m_uid;

    app::AppRoot& root() { return m_fixture.root(); }
    state::NavigationService& navigation() { return *root().state().navigation; }

    // The wiring's own context with the staff domains replaced by fixed ones, so that the expected
    // results do not hang on how the program is configured.
    SettingsContext context() {
        SettingsContext c = m_wiring->context();
        c.identity.staffEmailDomains = {QStringLiteral("staff.example"),
                                        QStringLiteral("mavunt.app")};
        return c;
    }
    EditIdScreen* editIdScreen() {
        return new EditIdScreen(navigation().me, *m_wiring, &root().localization());
    }

    // Puts the screen on a fresh page stack, which idChange needs to open a page over the settings
    // and see it leave again. The next call replaces what is shown, so a returned pointer should
    // not be used after it.
    template <class W> W* show(W* screen) {
        auto* stack = new PageStack;
        stack->push(screen);
        test::showInPlace(m_window.get(), stack);
        return screen;
    }

    SettingsScreen* settings() { return show(new SettingsScreen(context())); }
    // The texts of the language the screens are handed: the root's.
    const l10n::Lt& texts() { return l10n::textsOf(&root().localization()); }

    // Walks the whole e-mail sign-in: the start call yields a hash, the code is read from the
    // backend's outbox, hash and code together buy a custom token, and the cloud sign-in turns
    // that into a user. A refusal at any of the three calls gives an empty string, which callers
    // test for.
    QString signInByEmail(const QString& email) {
        api::AuthGrpcInterface& auth = root().api().auth;
        const auto started = waitTask(auth.startSignInWithEmail(false, email));
        if (!started.success())
            return {};
        const QString code = test::codeFromOutbox(m_fixture.control(), email);
        const auto verified = waitTask(
            auth.verifySignInWithEmail(email, QString::fromStdString(started.hash()), false, code));
        if (!verified.success())
            return {};
        const auto user = waitTask(m_fixture.app().auth()->signInWithCustomToken(
            QString::fromStdString(verified.customtoken())));
        if (!user.ok())
            return {};
        // The uid is published before the user data is initialised, a call that is handed no uid
        // itself.
        navigation().uid.set(user->uid);
        waitTask(root().state().userStartup.initializeUserData());
        return user->uid;
    }

    // A registered user with the handle, the signed-in one afterwards.
    QString signUp(const QString& email, const QString& handle) {
        const QString uid = signInByEmail(email);
        // The handle is set for the account that has just signed in, so the sign-in has to come
        // first. If either step fails the result is empty.
        if (uid.isEmpty() || !waitTask(root().api().auth.updateHandle(handle)))
            return {};
        return uid;
    }

    // Changes the handle in the program's copy of the user and sends nothing to the backend. There
    // must be a user, as the optional is dereferenced unchecked, and a test has to restore the old
    // handle itself.
    void setHandle(const QString& handle) {
        const models::JUser me = *navigation().me.get();
        navigation().me.set(me.withDefaultProfile(me.defaultProfile().copyWith(
            [handle](models::JProfile::Fields& f) { f.handle = handle; })));
    }

    // A null widget is recorded as a failure and no click is sent, which is how a dialog that did
    // not appear comes to light when dialogButton is passed straight in. The check returns from
    // this helper, not from the test that called it.
    void click(QWidget* widget) {
        QVERIFY(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        QCoreApplication::processEvents();
    }

    // Waits for the overlay with this title, since dialogs may open some event loop turns after
    // the click. Gives null if it does not come in time or has no child of that name.
    QWidget* dialogButton(const QString& title, const char* name) {
        ModalOverlay* overlay = nullptr;
        // The assignment is the condition: the wait ends as soon as the lookup gives a non-null
        // overlay, and that pointer is kept for the line below.
        waitUntil([&] { return (overlay = test::overlayShowing(m_window.get(), title)); });
        return overlay ? overlay->findChild<QWidget*>(QLatin1String(name)) : nullptr;
    }

private slots:
    void initTestCase() {
        // start() reports by text: an empty string means the backend is up, anything else is the
        // reason it is not.
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        test::setUpFrame();
        m_window = std::make_unique<QWidget>();
        m_window->resize(480, 900);
        new QVBoxLayout(m_window.get());
        m_themeStore = std::make_unique<StoredThemePreference>(root().state().preferences);
        m_theme = std::make_unique<ThemeController>(*m_themeStore, root().theme());
        m_wiring = std::make_unique<TestWiring>(root(), *m_theme, app::makeStorageService(root()));
        // Another account holds this ID.
        QVERIFY(!signUp(QStringLiteral("owner@example.com"), QStringLiteral("taken.id")).isEmpty());
        // The owner of taken.id signs out before the second account registers, so the tests run as
        // the second one while the ID stays occupied for idChange.
        waitTask(root().state().account.signOut(false));
        m_uid = signUp(QStringLiteral("settings@example.com"), QStringLiteral("kim.one"));
        QVERIFY(!m_uid.isEmpty());
        QVERIFY(navigation().me.get());
    }

    // The window goes first because its screens were given the wiring by reference; the wiring
    // goes next, and the backend both relied on is stopped last.
    void cleanupTestCase() {
        m_window.reset();
        m_wiring.reset();
        m_fixture.stop();
    }

    // Drops scripted refusals and the record of calls, so that a count such as the two calls in
    // pushSwitchWaitsForTheServer covers one test alone.
    void init() { QVERIFY(m_fixture.clearScriptsAndJournal()); }

    // The window lives on between tests, so a dialog or toast left over would be found by the next
    // one. Deleting a null toast does nothing. The frame is set up again because
    // buttonTextStandsOutInBothThemes changes language and brightness.
    void cleanup() {
        test::closeOverlays(m_window.get());
        delete toastOverlay(m_window.get());
        test::setUpFrame();
    }

    void showsTheAccount() {
        // Kept so that the same user can be put back once the view without a user has been
        // checked.
        const std::optional<models::JUser> me = navigation().me.get();
        navigation().me.set(std::nullopt);
        SettingsScreen* screen = settings();
        // Without a user only the progress shows, and the push default is on.
        QVERIFY(screen->jConfig().systemNoti());
        QVERIFY(!screen->row(texts().settings_Id())->isVisible());
        navigation().me.set(me);
        QCoreApplication::processEvents();
        QCOMPARE(screen->idText(), QStringLiteral("@kim.one"));
        setHandle(QStringLiteral("kim"));
        QCOMPARE(screen->idText(), QStringLiteral("@kim"));
        // An empty handle must give the prompt to enter one, not a lone "@".
        setHandle(QString());
        QCOMPARE(screen->idText(), texts().common_enter());
        // Restored for the tests that follow; idRule compares the current ID with kim.one.
        setHandle(QStringLiteral("kim.one"));
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("emailValue"))->text(),
                 QStringLiteral("settings@example.com"));
        // The program's rows open their screens; rows of screens nobody gives are there but off.
        QVERIFY(screen->row(texts().settings_blockedList())->isEnabled());
        SettingsContext bare = context();
        // A null community stands for a program that offers no such screens: the row must still
        // exist, but disabled.
        bare.community = nullptr;
        SettingsScreen* unwired = show(new SettingsScreen(bare));
        QCoreApplication::processEvents();
        QVERIFY(!unwired->row(texts().settings_blockedList())->isEnabled());
    }

    // The rows pin down how a domain matches: after the @, without regard to case, and on whole
    // labels. So x.staff.example counts as lying under staff.example, while notstaff.example does
    // not, although it ends in the same letters. An address without an @ is not staff even when
    // its text equals an entry.
    void staffAccounts_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("staff");
        QTest::newRow("the domain") << "a@staff.example" << true;
        QTest::newRow("a name under it") << "a@x.staff.example" << true;
        QTest::newRow("the other entry") << "b@MAVUNT.app" << true;
        QTest::newRow("domain in the local part") << "staff.example@gmail.com" << false;
        QTest::newRow("a longer name") << "a@notstaff.example" << false;
        QTest::newRow("no domain") << "staff.example" << false;
    }
    void staffAccounts() {
        QFETCH(QString, email);
        QFETCH(bool, staff);
        const QStringList domains{QStringLiteral("staff.example"), QStringLiteral("mavunt.app")};
        // The rule is checked by itself first, then through the button the screen shows for the
        // same address.
        QCOMPARE(isStaffEmail(email, domains), staff);
        // A user of its own: the server's copy of the signed-in user, refreshed by an earlier
        // screen, would put the real address back.
        core::Observable<std::optional<models::JUser>> me(navigation().me.get()->copyWith(
            [email](models::JUser::Fields& f) { f.email = email; }));
        const SettingsContext wired = context();
        const SettingsContext withoutRefresh{.me = me,
                                             .backend = *m_wiring,
                                             .storage = wired.storage,
                                             .community = wired.community,
                                             .identity = wired.identity,
                                             .localization = wired.localization};
        m_wiring->refreshesUser = false;
        // A failed comparison returns from the test early; the guard turns the refresh back on in
        // that case too.
        const auto refreshing = qScopeGuard([this] { m_wiring->refreshesUser = true; });
        SettingsScreen* screen = show(new SettingsScreen(withoutRefresh));
        // The screen goes before the user it follows.
        const auto gone = qScopeGuard([this] { test::showInPlace(m_window.get(), new QWidget); });
        QCOMPARE(screen->staffButtonShown(), staff);
    }

    void themeSwitchStoresTheChoice() {
        // Starts from the preference that is neither light nor dark. The first click must store
        // "dark" and the second "light", so the switch does not lead back to following the system.
        m_theme->setPref(AppThemePreference::system);
        SettingsScreen* screen = settings();
        // Following the system shows the switch off.
        QVERIFY(!screen->themeSwitch()->value());
        click(screen->themeSwitch());
        QCOMPARE(root().db().appSettings.get().themeMode, QStringLiteral("dark"));
        QVERIFY(screen->themeSwitch()->value());
        click(screen->themeSwitch());
        QCOMPARE(root().db().appSettings.get().themeMode, QStringLiteral("light"));
        QCOMPARE(m_theme->preference.get(), AppThemePreference::light);
        root().theme().apply(Brightness::light);
    }

    void pushSwitchWaitsForTheServer() {
        SettingsScreen* screen = settings();
        // The value the server holds at the start. A refusal must leave both the switch and the
        // user's config on it; an accepted change must flip both.
        const bool before = screen->jConfig().systemNoti();
        // A refusal keeps what the server has.
        QVERIFY(m_fixture.control().scriptStatus(kUpsertConfig, 14, "down").ok());
        click(screen->pushSwitch());
        // The switch is disabled while the request runs, and its return to enabled is what the
        // test takes as the sign that the answer has arrived.
        QVERIFY(!screen->pushSwitch()->isEnabled());
        QVERIFY(waitUntil([&] { return screen->pushSwitch()->isEnabled(); }));
        QCOMPARE(screen->pushSwitch()->value(), before);
        QCOMPARE(navigation().me.get()->config().systemNoti(), before);

        QVERIFY(m_fixture.control().clearScripts().ok());
        click(screen->pushSwitch());
        // A second toggle while the first runs is not sent.
        click(screen->pushSwitch());
        QVERIFY(waitUntil([&] { return screen->pushSwitch()->isEnabled(); }));
        // One call for the refused click and one for the accepted one; clearing the scripts does
        // not clear the record. A count of three would mean the click made during the request was
        // sent as well.
        QCOMPARE(m_fixture.calls(kUpsertConfig).size(), 2);
        QCOMPARE(navigation().me.get()->config().systemNoti(), !before);
        QCOMPARE(screen->pushSwitch()->value(), !before);
    }

    // Each row gives the keys typed, the text the field then holds, whether saving stores it, and
    // the toast that saving raises. Port fields filter while typing: "12a" leaves 12, and eleven
    // nines are cut to ten. The range is judged on saving, where 0 and 70000 are refused, the
    // latter lying above 65535, the highest TCP port. A host field takes "a b/c" as typed and
    // refuses it on saving.
    void developerOverrides_data() {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("toast");
        using F = SettingsScreen;
        const QString saved = settings_texts::kSavedRestart;
        QTest::newRow("port") << int(F::GrpcPort) << "443"
                              << "443" << true << saved;
        QTest::newRow("letter refused") << int(F::GrpcPort) << "12a"
                                        << "12" << true << saved;
        QTest::newRow("zero") << int(F::GrpcPort) << "0"
                              << "0" << false << settings_texts::kBadPort;
        QTest::newRow("too high") << int(F::SttPort) << "70000"
                                  << "70000" << false << settings_texts::kBadPort;
        QTest::newRow("too long") << int(F::SttPort) << "99999999999"
                                  << "9999999999" << false << settings_texts::kBadPort;
        QTest::newRow("host") << int(F::GrpcHost) << "api.example.test"
                              << "api.example.test" << true << saved;
        QTest::newRow("not a host") << int(F::SttHost) << "a b/c"
                                    << "a b/c" << false << settings_texts::kBadHost;
    }
    void developerOverrides() {
        QFETCH(int, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, stored);
        QFETCH(QString, toast);
        QVERIFY(root().db().appSettings.reset().ok());
        // Settings as they are after the reset; a refused save must leave them equal to this.
        const db::JAppSettings before = root().db().appSettings.get();
        SettingsScreen* screen = settings();
        screen->toggleDeveloperSection();
        // The data column holds a plain int, so the field is cast back to the enum here.
        const auto which = SettingsScreen::DeveloperField(field);
        QLineEdit* edit = screen->developerField(which);
        QVERIFY(edit);
        QVERIFY(edit->placeholderText().startsWith(QStringLiteral("현재: ")));
        // Sent as key presses so that the field's own filtering takes part; setText would pass by
        // a validator.
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), shown);
        QCOMPARE(screen->developerBuffer(which), shown);
        // The refused letter raises a toast at once. The field is tested too, because the host
        // "api.example.test" also contains an "a" and there the letter is welcome.
        if (typed.contains(QLatin1Char('a')) && which == SettingsScreen::GrpcPort)
            QCOMPARE(test::toastText(m_window.get()), settings_texts::kDigitsOnly);
        // Removes the toast raised by typing, so that the text read after saving comes from the
        // save.
        delete toastOverlay(m_window.get());
        QCOMPARE(screen->saveDeveloperField(which), stored);
        QCOMPARE(test::toastText(m_window.get()), toast);
        const db::JAppSettings after = root().db().appSettings.get();
        if (!stored) {
            QCOMPARE(after, before);
            return;
        }
        switch (which) {
        case SettingsScreen::GrpcPort:
            QCOMPARE(after.grpcPort, std::optional<int>(shown.toInt()));
            break;
        case SettingsScreen::GrpcHost:
            QCOMPARE(after.grpcHost, std::optional<QString>(shown));
            break;
        default:
            // The rows that expect a stored value use the GrpcPort and GrpcHost fields. A new one
            // for another field ends here until it gets a case of its own.
            QFAIL("no stored case for this field");
        }
    }

    void developerFieldsFollowWhatIsShown() {
        QVERIFY(root().db().appSettings.reset().ok());
        SettingsScreen* screen = settings();
        screen->toggleDeveloperSection();
        QVERIFY(screen->developerSectionShown());
        QTest::keyClicks(screen->developerField(SettingsScreen::GrpcPort), QStringLiteral("81"));
        QTest::keyClicks(screen->developerField(SettingsScreen::GrpcHost),
                         QStringLiteral("h.test"));
        // Emptied: nothing to store.
        screen->developerField(SettingsScreen::GrpcPort)->clear();
        // An emptied field has nothing to save, so the call reports false and the stored port is
        // left alone.
        QVERIFY(!screen->saveDeveloperField(SettingsScreen::GrpcPort));
        // Hidden and shown again: empty fields and empty buffers.
        screen->toggleDeveloperSection();
        screen->toggleDeveloperSection();
        // Covers the enum values 0 to 3; a field added after them needs a higher bound to be
        // checked.
        for (int i = 0; i < 4; ++i) {
            const auto which = SettingsScreen::DeveloperField(i);
            QVERIFY(screen->developerField(which)->text().isEmpty());
            QVERIFY(screen->developerBuffer(which).isEmpty());
            QVERIFY(!screen->saveDeveloperField(which));
        }
        // Neither the port that was typed and cleared nor the host that was typed and hidden may
        // have reached the store, so it still equals default settings.
        QCOMPARE(root().db().appSettings.get(), db::JAppSettings());

        // The speech channel resolves to the stored overrides.
        QTest::keyClicks(screen->developerField(SettingsScreen::SttHost),
                         QStringLiteral("stt.example.test"));
        QTest::keyClicks(screen->developerField(SettingsScreen::SttPort), QStringLiteral("50099"));
        QVERIFY(screen->saveDeveloperField(SettingsScreen::SttHost));
        QVERIFY(screen->saveDeveloperField(SettingsScreen::SttPort));
        const db::JAppSettings stored = root().db().appSettings.get();
        // The environment and the main host name other places than the stored overrides. Getting
        // stt.example.test and 50099, not localhost and 50051, shows that the settings win over
        // both.
        recording::SttEndpointSources sources;
        sources.settingsHost = stored.sttGrpcHost;
        sources.settingsPort = stored.sttGrpcPort;
        sources.envHost = QStringLiteral("localhost");
        sources.envPort = QStringLiteral("50051");
        sources.mainHost = QStringLiteral("localhost");
        const api::Endpoint endpoint = recording::STTService::resolveEndpoint(sources);
        QCOMPARE(endpoint.host, QStringLiteral("stt.example.test"));
        QCOMPARE(endpoint.port, 50099);
        // The overrides are in the program's store, not in the screen, so they would outlast this
        // test.
        QVERIFY(root().db().appSettings.reset().ok());
    }

    // Taken together the rows say: more than three characters, no capitals, no underscore at the
    // start, no period at the end, and no two separators side by side. Hence "ab_c" and "a.b.c"
    // pass, while "ab..c" and "a._b" fail.
    void idRule_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("valid");
        QTest::newRow("underscore inside") << "ab_c" << true;
        QTest::newRow("periods inside") << "a.b.c" << true;
        QTest::newRow("three") << "abc" << false;
        QTest::newRow("leading underscore") << "_abc" << false;
        QTest::newRow("trailing period") << "abc." << false;
        QTest::newRow("two periods") << "ab..c" << false;
        QTest::newRow("period then underscore") << "a._b" << false;
        QTest::newRow("capital") << "Abcd" << false;
    }
    void idRule() {
        QFETCH(QString, id);
        QFETCH(bool, valid);
        auto* screen = show(editIdScreen());
        QCOMPARE(screen->currentIdField()->text(), QStringLiteral("kim.one"));
        // Cleared first, or the typed text would be added to whatever the field already holds.
        screen->newIdField()->clear();
        QTest::keyClicks(screen->newIdField(), id);
        QCOMPARE(screen->isValidId(), valid);
        // The error, the save button and isValidId must agree for each ID, so that no refused ID
        // can be sent and no accepted one shows an error.
        QCOMPARE(screen->errorShown(), !valid);
        QCOMPARE(screen->saveButton()->isEnabled(), valid);
    }

    void idChange() {
        auto* screen = show(editIdScreen());
        // The current ID cannot be saved, and a 16th character cannot be typed.
        QVERIFY(!screen->saveButton()->isEnabled());
        screen->newIdField()->clear();
        QTest::keyClicks(screen->newIdField(), QStringLiteral("abcdefghijklmnop"));
        QCOMPARE(screen->newIdField()->text().size(), EditIdScreen::kMaxLength);

        screen->newIdField()->clear();
        QTest::keyClicks(screen->newIdField(), QStringLiteral("taken.id"));
        // The backend knows this ID as the other account's from initTestCase. The refusal must
        // come as a dialog and leave the typed text in place for editing.
        waitTask(screen->save());
        QVERIFY(dialogButton(texts().common_idRegistered(), "dialogButton1"));
        QCOMPARE(screen->newIdField()->text(), QStringLiteral("taken.id"));
        // Closed here because the next step asserts that no "registered" dialog is showing; this
        // one would make it fail.
        test::closeOverlays(m_window.get());

        // A check that cannot be made is no verdict on the ID.
        QVERIFY(m_fixture.control()
                    .scriptStatus(QStringLiteral("/ApiService/CheckHandle"), 14, "down")
                    .ok());
        screen->newIdField()->clear();
        QTest::keyClicks(screen->newIdField(), QStringLiteral("free.id"));
        waitTask(screen->save());
        QVERIFY(dialogButton(texts().settings_changeFailed(), "dialogButton1"));
        QVERIFY(!test::overlayShowing(m_window.get(), texts().common_idRegistered()));
        test::closeOverlays(m_window.get());
        // Without this the scripted refusal of the ID check would also meet the real change below.
        QVERIFY(m_fixture.control().clearScripts().ok());

        // Opened from the settings, a change shows on them after the dialog.
        auto* hub = settings();
        hub->openPage(editIdScreen());
        // openPage puts the editor on the hub's own stack, so it is found as the top page; the
        // cast fails if something else was opened.
        auto* edit = qobject_cast<EditIdScreen*>(PageStack::of(hub)->top());
        QVERIFY(edit);
        edit->newIdField()->clear();
        QTest::keyClicks(edit->newIdField(), QStringLiteral("new.id"));
        waitTask(edit->save());
        click(dialogButton(texts().settings_changeCompleted(), "dialogButton1"));
        // Confirming the dialog closes the editor. Once the hub is on top again its label must
        // show the new handle without being reopened, as both screens were given the same user.
        QVERIFY(waitUntil([&] { return PageStack::of(hub)->top() == hub; }));
        QCOMPARE(hub->idText(), QStringLiteral("@new.id"));
        QCOMPARE(navigation().me.get()->defaultProfile().handle(), QStringLiteral("new.id"));
    }

    // The theme's button fill is white in the dark theme: the text on it must not be.
    void buttonTextStandsOutInBothThemes_data() {
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("light") << Brightness::light;
        QTest::newRow("dark") << Brightness::dark;
    }
    void buttonTextStandsOutInBothThemes() {
        QFETCH(Brightness, brightness);
        // Replaces the frame for this row; cleanup() restores the default one.
        test::setUpFrame(QStringLiteral("en"), brightness);
        auto* screen = show(editIdScreen());
        screen->newIdField()->clear();
        // A valid ID that differs from the current one, so that the button is enabled and the
        // colours compared are those of its active state.
        QTest::keyClicks(screen->newIdField(), QStringLiteral("other.id"));
        DefaultButton* save = screen->saveButton();
        QVERIFY(save->isEnabled());
        // Difference in HSL lightness, from 0 to 1: white on white gives 0 and black on white
        // gives 1, so the limit of 0.5 asks for text clearly lighter or darker than the fill.
        const auto contrast = [](const QColor& a, const QColor& b) {
            return std::abs(a.lightnessF() - b.lightnessF());
        };
        QVERIFY(contrast(save->currentTextColor(), save->currentFill()) > 0.5);
    }

    void staffSampleFailsOnTheDesktop() {
        auto* sample =
            show(new GoogleSignInEmailAuthoritySample(std::make_unique<DesktopIdentityProvider>()));
        // The second round shows that a failed attempt leaves the screen ready for another.
        for (int tap = 0; tap < 2; ++tap) {
            // Removes the toast of the round before, so the message read below belongs to this
            // attempt.
            delete toastOverlay(m_window.get());
            waitTask(sample->onClickGoogle());
            QCOMPARE(test::toastText(m_window.get()),
                     QStringLiteral("Sign-in failed. Please try again."));
            QVERIFY(sample->signInButton()->isEnabled());
            QVERIFY(!sample->isSigningIn());
        }
        // A tap during an attempt does nothing.
        auto held = std::make_unique<HeldIdentityProvider>();
        // Taken before the provider is moved into the sample, which owns it from then on; the
        // pointer is good for as long as that screen exists.
        HeldIdentityProvider* provider = held.get();
        auto* waiting = show(new GoogleSignInEmailAuthoritySample(std::move(held)));
        click(waiting->signInButton());
        click(waiting->signInButton());
        QVERIFY(waiting->isSigningIn());
        // Two clicks, one request: the second came while the first was still suspended in the
        // provider.
        QCOMPARE(provider->requests, 1);
        // Lets the held request run on to its error, after which the screen has to leave the
        // signing-in state and enable the button.
        emit provider->released();
        QVERIFY(waitUntil([&] { return !waiting->isSigningIn(); }));
        QVERIFY(waiting->signInButton()->isEnabled());
    }

    void withdrawal() {
        const l10n::Lt& lt = texts();
        auto* screen = show(new WithdrawScreen(*m_wiring, &root().localization()));
        QVERIFY(!screen->submitButton()->isEnabled());
        // Two reasons are picked in a row to show that the later choice replaces the earlier one.
        screen->selectReason(lt.delete_rudeUser());
        screen->selectReason(lt.delete_other());
        QCOMPARE(screen->selectedReason(), lt.delete_other());
        QVERIFY(screen->submitButton()->isEnabled());
        // Skip warns too; Cancel keeps the choice and sends nothing.
        click(screen->findChild<QPushButton*>(QStringLiteral("skipButton")));
        // In this dialog the second button cancels and the first confirms; in the log-out dialog
        // it is the other way round.
        click(dialogButton(lt.delete_readBefore(), "dialogButton2"));
        QVERIFY(waitUntil(
            [&] { return !test::overlayShowing(m_window.get(), lt.delete_readBefore()); }));
        QCOMPARE(screen->selectedReason(), lt.delete_other());
        QVERIFY(m_fixture.calls(kWithdraw).isEmpty());

        // A refusal says so and keeps the user signed in.
        QVERIFY(m_fixture.control().scriptStatus(kWithdraw, 14, "down").ok());
        click(screen->submitButton());
        click(dialogButton(lt.delete_readBefore(), "dialogButton1"));
        QVERIFY(waitUntil(
            [this] { return test::toastText(m_window.get()) == texts().common_tryAgain(); }));
        // Checks both sides of being signed in, the cloud user and the navigation's uid, since a
        // half-finished withdrawal could clear one and not the other.
        QVERIFY(m_fixture.app().auth()->currentUser());
        QCOMPARE(navigation().uid.get(), m_uid);

        QVERIFY(m_fixture.control().clearScripts().ok());
        // Submitted again without picking a reason: the choice must have survived the refusal.
        click(screen->submitButton());
        click(dialogButton(lt.delete_readBefore(), "dialogButton1"));
        // An empty uid marks the end of the withdrawal. The longer limit leaves room for the
        // backend call and the sign-out after it.
        QVERIFY(waitUntil([&] { return navigation().uid.get().isEmpty(); }, 15000));
        QVERIFY(!m_fixture.app().auth()->currentUser());
        QVERIFY(!m_fixture.calls(kWithdraw).isEmpty());
    }

    void logOutSignsOut() {
        // The account used so far was withdrawn by the test before, so a new one is registered to
        // be logged out.
        m_uid = signUp(QStringLiteral("leaving@example.com"), QStringLiteral("leaving"));
        QVERIFY(!m_uid.isEmpty());
        SettingsScreen* screen = settings();
        click(screen->row(texts().common_logout()));
        // Cancel first: still signed in.
        click(dialogButton(texts().system_logout(), "dialogButton1"));
        // Cancelling must leave the uid as it was; the row is then clicked anew because the dialog
        // has closed.
        QCOMPARE(navigation().uid.get(), m_uid);
        click(screen->row(texts().common_logout()));
        click(dialogButton(texts().system_logout(), "dialogButton2"));
        QVERIFY(waitUntil([&] { return navigation().uid.get().isEmpty(); }, 15000));
        QVERIFY(!m_fixture.app().auth()->currentUser());
        // The sign-out goes on after the route changes (the backend is told of the cloud
        // sign-out): the test ends once the whole of it has.
        QVERIFY(
            waitUntil([this] { return root().api().backgroundTasks.isIdle(); }, kRealWorkWaitMs));
    }
};

// Makes a main with a QApplication, which widgets need. The .moc include below it carries the
// meta-object code for the Q_OBJECT classes defined in this source, the held provider among them.
QTEST_MAIN(SettingsTest)
#include "test_ui_settings.moc"
