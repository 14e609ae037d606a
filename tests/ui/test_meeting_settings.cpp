// The meeting defaults screen against the signed-in user's settings document, and the language
// sheet of one meeting against the meeting's document, over a backend of the test's own.
#include "ui_test_support.h"

#include "api_test_support.h"

#include "api/api_services.h"
#include "cloud/document_store.h"
#include "cloud/firebase_settings.h"
#include "core/awaiting.h"
#include "core/dot_env.h"
#include "l10n/localization.h"
#include "state/integrations/integration_services.h"
#include "state/meeting_settings_grpc_interface.h"
#include "state/meeting_tab_service.h"
#include "state/state_services.h"
#include "support/test_browser.h"
#include "ui/integrations/hubspot_mapping_screen.h"
#include "ui/integrations/integration_tiles.h"
#include "ui/integrations/meeting_defaults_entries.h"
#include "ui/meeting/room/meeting_room_drawer.h"
#include "ui/meeting/settings/meeting_default_settings.h"
#include "ui/meeting/settings/meeting_language_options.h"
#include "ui/meeting/settings/meeting_settings_bottom_sheet.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/toggle_switch.h"

#include <QCoroTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;
using namespace mavunt::ui;
using core::DocMap;
using core::DocValue;

namespace {

// These are full gRPC method paths as the backend's journal and scripts know them. The tests use
// kWrite to count document writes and kGet to make one read fail, so a path that no longer matches
// the service would leave the counts at zero and the scripts without effect.
const QString kWrite = QStringLiteral("/mavunt.cloud.Documents/Write");
const QString kGet = QStringLiteral("/mavunt.cloud.Documents/Get");
const QString kAlice = QStringLiteral("alice");
// Only a prefix: the trailing slash is needed because a bare method name is appended, for example
// "SavePropertyPreset" in crmCalls().
const QString kCrm = QStringLiteral("/crm.CrmIntegrationService/");

// Taps written as "view:ko", "voice:zh", "target:ja", "switch:1".
template <class Screen> void tap(Screen* screen, const QString& step) {
    // Splits at the first colon: "view:ko" gives the kind "view" and the code "ko". The kind picks
    // the control and the code picks the chip in it.
    const QString kind = step.section(QLatin1Char(':'), 0, 0);
    const QString code = step.section(QLatin1Char(':'), 1);
    LanguageChipRow* chips = kind == QLatin1String("view")     ? screen->viewLanguageChips()
                             : kind == QLatin1String("voice")  ? screen->voiceChips()
                             : kind == QLatin1String("target") ? screen->translationChips()
                                                               : nullptr;
    // A kind that names no chip row ends up here and clicks the translation switch. The digit in
    // "switch:0" or "switch:1" is not read: each step simply toggles, so a test has to list the
    // steps in an order that fits the state the switch is in.
    if (!chips) {
        QTest::mouseClick(screen->translationSwitch(), Qt::LeftButton);
        return;
    }
    // A hidden row, such as the translation chips while translation is off, is reported under the
    // step's own text. The check returns from tap() only: the test is marked as failed but its
    // body goes on.
    QVERIFY2(chips->isVisible(), qPrintable(step));
    // The chips are areas inside one row widget, not widgets of their own, so the click is sent to
    // the row at the centre of the chip's rectangle. The row must have been laid out by then,
    // which is why the opening helpers process events first.
    QTest::mouseClick(chips, Qt::LeftButton, {}, chips->chipRect(code).center());
}

// What a slow store takes before it writes.
QCoro::Task<void> slowStore() {
    // The wait suspends the coroutine and leaves the event loop running, so a test can tap again
    // while a save is under way. With a blocking sleep no tap could arrive during the save.
    QCoro::Task<void> sleeping = QCoro::sleepFor(std::chrono::milliseconds(300));
    co_await sleeping;
}

QStringList texts(const DocValue& value) {
    // A field that is missing or of another type becomes a marker text instead of an empty list.
    // Otherwise a check for an empty list would also pass on a document that lacks the field.
    return value.toStringList().value_or(QStringList{QStringLiteral("<not a list>")});
}

} // namespace

// Runs both screens as a user would, with real clicks, against one backend that lives as long as
// the class. A typical test stores a document, opens a screen in a fresh window, taps, waits until
// saving has ended and reads the document back from the server. Journal counts show how many
// requests that took, and scripted answers stand in for server failures. Qt Test calls init() and
// cleanup() around each test and each data row, so database, journal, window and integrations
// start anew while the fixture itself stays.
class MeetingSettingsTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;
    // Owns the widgets the helpers put in it. The raw screen pointers they return are valid until
    // cleanup() or until the next call of host(), which replaces the window.
    std::unique_ptr<QWidget> m_window;

    cloud::DocumentStore& store() { return *m_fixture.root().cloud().baseFSRef; }
    // Takes the path from the program's own interface, so the tests read and write the very
    // document the screen uses.
    QString settingsPath(const QString& uid = kAlice) const {
        return state::MeetingSettingsGrpcInterface::documentPath(uid);
    }

    // Writes the document through the store whose requests writes() counts. A test that compares
    // counts after this call must note the number first or clear the journal.
    void storeSettings(const QStringList& languages, const QString& view, bool enabled,
                       const QStringList& targets, const QStringList& keywords = {},
                       const QString& uid = kAlice) {
        const DocMap fields{{"userId", uid},
                            {"originalLanguages", languages},
                            {"viewLanguage", view},
                            {"translationEnabled", enabled},
                            {"translationLanguages", targets},
                            {"contextualKeywords", keywords}};
        QVERIFY(waitTask(store().doc(settingsPath(uid)).set(fields, false)).ok());
    }

    // Asks the server, so the result is what was really stored and not what the screen believes. A
    // missing document and a failed read both give an empty map: harmless in a polling loop, but
    // elsewhere it appears as a field without a value.
    DocMap document(const QString& path) {
        const auto snapshot = waitTask(store().doc(path).get(cloud::Source::Server));
        return snapshot && snapshot->exists() ? snapshot->data() : DocMap();
    }

    // Counts since the journal was last cleared, which init() does before each test.
    int writes() { return int(m_fixture.calls(kWrite).size()); }

    // Each call destroys the previous window with everything in it, so a test calls this once,
    // directly or through an opening helper. The window is really shown because the tests check
    // isVisible(), which is false for children of a hidden window.
    QWidget* host() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(720, 900);
        new QVBoxLayout(m_window.get());
        m_window->layout()->setContentsMargins(0, 0, 0, 0);
        m_window->show();
        return m_window.get();
    }

    // Returns while the load may still be running, which lets a test watch the loading state or a
    // failed load. Processing events once gives the screen its geometry, so that chip rectangles
    // can be clicked.
    MeetingDefaultSettings* openDefaults(MeetingDefaultsServices services) {
        auto* screen = new MeetingDefaultSettings(std::move(services));
        host()->layout()->addWidget(screen);
        QCoreApplication::processEvents();
        return screen;
    }

    MeetingDefaultSettings* openLoadedDefaults() {
        // Waits for the end of saving too, because loading can itself cause a save: an empty
        // content language is filled in and stored. It does not ask whether the load succeeded; a
        // null result means that the wait ran out.
        MeetingDefaultSettings* screen =
            openDefaults(MeetingDefaultsServices::of(m_fixture.state()));
        if (!waitUntil([screen] { return !screen->isLoading() && !screen->isSaving(); }))
            return nullptr;
        return screen;
    }

    // Goes through the meetings API and not through the document store, so creating a meeting does
    // not add to writes(). A failed call gives a default meeting.
    models::JMeeting createMeeting(QStringList participants = {kAlice}) {
        const auto made =
            waitTask(m_fixture.api().meetings.createMeeting(participants, core::Instant::nowUtc()));
        return made ? *made : models::JMeeting();
    }

    // Builds the overlay in a new window and shows it here, so the sheet can be tapped on return.
    // The overlay is held weakly because the window, not this helper, owns it.
    MeetingSettingsBottomSheet* openSheet(const models::JMeeting& meeting,
                                          MeetingLanguageSheetServices services,
                                          std::function<void()> onSaved = {}) {
        QPointer<ModalOverlay> overlay = MeetingSettingsBottomSheet::build(
            host(), std::move(services), meeting, std::move(onSaved));
        overlay->show();
        QCoreApplication::processEvents();
        return overlay->findChild<MeetingSettingsBottomSheet*>();
    }

    // Fixes the device language, so that the sheet's starting values do not depend on the machine
    // the test runs on.
    MeetingLanguageSheetServices sheetServices(const QString& device = QStringLiteral("en")) {
        MeetingLanguageSheetServices services = MeetingLanguageSheetServices::of(m_fixture.state());
        services.deviceLanguage = [device] { return device; };
        return services;
    }

    // ---- The CRM and notes entries, over the program's integrations with the test browser as
    // the system's: the "mavunt:" links it is handed go to the OAuth service.

    std::unique_ptr<TestBrowser> m_browser;
    // Holds the opener of m_browser, so it has to be destroyed before the browser; cleanup() keeps
    // that order.
    std::unique_ptr<state::IntegrationServices> m_integrations;
    // The window owns the stack. The weak pointer turns null when the window goes, and
    // mappingScreen() relies on that instead of reading a dead stack.
    QPointer<PageStack> m_stack;

    state::HubSpotTokenStore& hubspotTokens() { return m_fixture.state().hubspotTokens; }

    // Signs in `uid`, a user the backend has never seen connect HubSpot, with settings of their
    // own and, when `storedToken` is set, that HubSpot token stored for an hour.
    void signInWithoutHubSpot(const QString& uid, const QString& storedToken = {}) {
        QVERIFY(m_fixture.signIn(uid));
        // The token store belongs to the shared fixture, so a token left by an earlier test is
        // removed before an optional new one is saved. Without this a test for an unconnected user
        // could go straight to the mapping screen.
        QVERIFY(waitTask(hubspotTokens().clear()).ok());
        if (!storedToken.isEmpty())
            QVERIFY(waitTask(hubspotTokens().save(storedToken, 3600, QString(), uid)).ok());
        storeSettings({"en"}, "en", false, {}, {}, uid);
    }

    // The defaults screen as the shell shows it, the first page of a page stack, with the
    // integration entries; loaded.
    MeetingDefaultSettings* openDefaultsWithEntries(TestBrowser::Answer answer) {
        // The integrations must exist before the entries are built from them, and they must
        // outlive the screen that holds those entries.
        makeIntegrations(answer);
        MeetingDefaultsServices services = MeetingDefaultsServices::of(m_fixture.state());
        services.integrations = meetingDefaultsIntegrations(*m_integrations);
        m_stack = new PageStack;
        host()->layout()->addWidget(m_stack);
        auto* screen = new MeetingDefaultSettings(std::move(services));
        m_stack->push(screen);
        // Waits for a successful load, not just for loading to end. A refused load therefore times
        // out and gives null, unlike in openLoadedDefaults().
        if (!waitUntil([screen] { return screen->isLoaded(); }))
            return nullptr;
        return screen;
    }

    void makeIntegrations(TestBrowser::Answer answer) {
        // Browser and integrations need each other: the browser hands links back to the OAuth
        // service, and the integrations open pages through the browser. The browser is made first
        // and its callback looks the integrations up only when a link arrives, so a link that
        // comes before they exist is dropped.
        m_browser = std::make_unique<TestBrowser>([this](const QUrl& link) {
            if (m_integrations)
                m_integrations->oauth.handleDeepLink(link);
        });
        m_browser->setAnswer(answer);
        state::StateServices& state = m_fixture.state();
        // User id and Notion configuration are passed as functions and read when they are needed,
        // so they follow a later sign-in or a changed environment. The lambdas refer to the
        // fixture, which outlives the integrations.
        m_integrations = std::make_unique<state::IntegrationServices>(
            state::HubSpotParts{
                .crm = m_fixture.api().crm,
                .tokens = state.hubspotTokens,
                .events = state.hubspotEvents,
                .uid = [this] { return m_fixture.navigation().uid.get(); },
                .openUrl = m_browser->opener(),
                .timers = core::TimerSource::system(),
            },
            m_fixture.api().notion,
            [&env = m_fixture.env()] { return state::NotionOAuthConfig::fromEnvironment(env); });
    }

    // Compares the path alone. Host and query are left out, so two visits to a consent page count
    // as two even if their parameters differ.
    int visits(const QString& path) const {
        int count = 0;
        for (const QUrl& url : m_browser->visited())
            count += url.path() == path ? 1 : 0;
        return count;
    }
    int hubSpotConsentPages() const { return visits(QStringLiteral("/hubspot/oauth/authorize")); }

    // Null also means that another page is on top, so openMappingScreen() can use it both to wait
    // for the page and to fetch it.
    HubSpotMappingScreen* mappingScreen() const {
        return m_stack ? qobject_cast<HubSpotMappingScreen*>(m_stack->top()) : nullptr;
    }

    // Edit Mapping, up to the mapping screen with its start loads done.
    HubSpotMappingScreen* openMappingScreen(MeetingDefaultSettings* screen) {
        // The first wait is long because a whole consent round trip through the browser may come
        // before the page. The second covers the page's own loads, without which its editor could
        // not be filled in.
        QTest::mouseClick(screen->hubSpotButton(), Qt::LeftButton);
        if (!waitUntil([this] { return mappingScreen() != nullptr; }, 15000))
            return nullptr;
        HubSpotMappingScreen* page = mappingScreen();
        if (!waitUntil([page] { return !page->editor().isLoading(); }))
            return nullptr;
        return page;
    }

    QList<cloud::JournalEntry> crmCalls(const char* method) {
        return m_fixture.calls(kCrm + QLatin1String(method));
    }

    // Keeps the order of the emissions and reads the first argument, which is the text in the
    // signals it is used with. Comparing the whole list also catches an extra or repeated message.
    static QStringList shownTexts(const QSignalSpy& spy) {
        QStringList out;
        for (const QList<QVariant>& call : spy)
            out.append(call.at(0).toString());
        return out;
    }

private slots:
    // Prepares what the whole run shares. startSignedIn() returns an error text, so an empty
    // string means success. The environment loaded here is the one makeIntegrations() later hands
    // to the Notion configuration.
    void initTestCase() {
        test::setUpFrame();
        QCOMPARE(m_fixture.startSignedIn(kAlice), QString());
        m_fixture.env().loadFromText(m_fixture.backend().releaseEnv());
        QVERIFY(m_fixture.api().crm.init().ok());
    }
    void cleanupTestCase() { m_fixture.stop(); }
    // Runs before each data row as well. The journal is cleared after the reset, so writes()
    // starts from zero whatever the reset itself has sent.
    void init() {
        QVERIFY(m_fixture.resetDatabase());
        QVERIFY(m_fixture.clearScriptsAndJournal());
    }
    // The order matters: the window goes first because its screens use the integrations, then the
    // integrations, then the browser they open pages with. Scripts are cleared before the sign-in
    // so that a leftover scripted failure cannot hit it. Signing in again is needed only after
    // tests that changed the user.
    void cleanup() {
        m_window.reset();
        m_integrations.reset();
        m_browser.reset();
        QVERIFY(m_fixture.control().clearScripts().ok());
        if (m_fixture.navigation().uid.get() != kAlice)
            QVERIFY(m_fixture.signIn(kAlice));
    }

    void languageTableIsTheSixNativeNames() {
        QStringList codes;
        for (const MeetingLanguageOption& option : meetingLanguageOptions()) {
            codes.append(option.code);
            QCOMPARE(option.displayName, option.name);
        }
        // The order is checked as well as the contents, since the codes are compared as a list.
        QCOMPARE(codes, (QStringList{"en", "ko", "ja", "zh", "es", "hi"}));
        QCOMPARE(meetingLanguageOptions().at(1).displayName, QStringLiteral("한국어"));
    }

    void emptyContentLanguageBecomesTheDeviceLanguageAndIsSaved() {
        storeSettings({"en"}, QString(), false, {});
        MeetingDefaultSettings* screen = openLoadedDefaults();
        QVERIFY(screen);
        // Asks the same function the screen uses instead of naming a language, so the test holds
        // on a machine with any locale.
        const QString device = MeetingDefaultsServices::of(m_fixture.state()).deviceLanguage();
        QCOMPARE(screen->viewLanguage(), device);
        QCOMPARE(screen->viewLanguageChips()->selected(), QStringList{device});
        // Reads the stored value back: showing the device language is not enough, it must also
        // have replaced the empty string in the document.
        QCOMPARE(document(settingsPath()).value("viewLanguage"), DocValue(device));
    }

    // Each row gives the stored settings, the taps, the settings expected in the document
    // afterwards and the last toast, where an empty text means that no toast was shown.
    void defaultsSaveEveryChange_data() {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QStringList>("taps");
        QTest::addColumn<QStringList>("storedLanguages");
        QTest::addColumn<QString>("storedView");
        QTest::addColumn<bool>("storedEnabled");
        QTest::addColumn<QStringList>("storedTargets");
        QTest::addColumn<QString>("toast");
        const QStringList none;
        QTest::newRow("the selected content chip clears it")
            << QStringList{"en"} << "ko" << false << none << QStringList{"view:ko"}
            << QStringList{"en"} << "" << false << none << "";
        QTest::newRow("another content chip")
            << QStringList{"en"} << "ko" << false << none << QStringList{"view:hi"}
            << QStringList{"en"} << "hi" << false << none << "";
        QTest::newRow("a fourth voice language is refused but saved unchanged")
            << QStringList{"en", "ko", "ja"} << "en" << false << none << QStringList{"voice:zh"}
            << QStringList{"en", "ko", "ja"} << "en" << false << none
            << "You can select up to 3 languages only";
        // The defaults may end up without a voice language. The sheet of a single meeting differs:
        // there the last one cannot be removed.
        QTest::newRow("every voice language can go")
            << QStringList{"en", "ko"} << "en" << false << none
            << QStringList{"voice:en", "voice:ko"} << none << "en" << false << none << "";
        // Starting from "ko", tapping "es" and then "en" gives ko, es, en. Table order would have
        // been en, ko, es, so the row shows that new languages are appended.
        QTest::newRow("voice languages keep the order of the taps")
            << QStringList{"ko"} << "en" << false << none << QStringList{"voice:es", "voice:en"}
            << QStringList{"ko", "es", "en"} << "en" << false << none << "";
        QTest::newRow("the selected translation chip empties the list, switch on")
            << QStringList{"en"} << "en" << true << QStringList{"ja"} << QStringList{"target:ja"}
            << QStringList{"en"} << "en" << true << none << "";
        // Two clicks take the switch from on to off and back. The target "es" survives the off
        // state and does not have to be chosen again.
        QTest::newRow("switching off and on keeps the target")
            << QStringList{"en"} << "en" << true << QStringList{"es"}
            << QStringList{"switch:0", "switch:1"} << QStringList{"en"} << "en" << true
            << QStringList{"es"} << "";
        // "fr" has no chip but still takes one of the three places: fr and en plus the tapped ko
        // make three, so ja is refused.
        QTest::newRow("codes outside the table stay and count")
            << QStringList{"fr", "en"} << "fr" << false << none
            << QStringList{"voice:ko", "voice:ja"} << QStringList{"fr", "en", "ko"} << "fr" << false
            << none << "You can select up to 3 languages only";
    }
    void defaultsSaveEveryChange() {
        QFETCH(QStringList, languages);
        QFETCH(QString, view);
        QFETCH(bool, enabled);
        QFETCH(QStringList, targets);
        QFETCH(QStringList, taps);
        QFETCH(QStringList, storedLanguages);
        QFETCH(QString, storedView);
        QFETCH(bool, storedEnabled);
        QFETCH(QStringList, storedTargets);
        QFETCH(QString, toast);
        // No tap touches the keywords. They are stored so that the check at the end shows that
        // saving other settings does not lose them.
        const QStringList keywords{"Mavunt", "QBR"};
        storeSettings(languages, view, enabled, targets, keywords);
        MeetingDefaultSettings* screen = openLoadedDefaults();
        QVERIFY(screen);
        QSignalSpy toasts(screen, &MeetingDefaultSettings::toastShown);
        QSignalSpy saves(screen, &MeetingDefaultSettings::saveFinished);
        const int before = writes();
        // Waiting after each tap gives each one a save of its own. Without the wait, quick taps
        // would be merged and the number of saves would no longer match.
        for (const QString& step : taps) {
            tap(screen, step);
            QVERIFY(waitUntil([screen] { return !screen->isSaving(); }));
        }
        // One finished save per tap, including taps that were refused or changed nothing. For
        // "voice:ko" and "voice:ja" on fr and en that makes two, though only ko was added.
        QCOMPARE(saves.size(), taps.size());
        QVERIFY(writes() > before);
        const DocMap stored = document(settingsPath());
        QCOMPARE(texts(stored.value("originalLanguages")), storedLanguages);
        QCOMPARE(stored.value("viewLanguage"), DocValue(storedView));
        QCOMPARE(stored.value("translationEnabled"), DocValue(storedEnabled));
        QCOMPARE(texts(stored.value("translationLanguages")), storedTargets);
        QCOMPARE(texts(stored.value("contextualKeywords")), keywords);
        // Only the last toast is compared, so a row with several taps describes the message its
        // final taps leave behind.
        QCOMPARE(toasts.isEmpty() ? QString() : toasts.last().first().toString(), toast);
        QCOMPARE(screen->voiceChips()->selected(), storedLanguages);
    }

    void quickChangesStoreTheLastValues() {
        storeSettings({"en"}, "en", false, {});
        // A store that takes its time before each write.
        MeetingDefaultsServices services = MeetingDefaultsServices::of(m_fixture.state());
        int saves = 0;
        // Wraps the real save in a pause and counts the calls. This lambda is a coroutine and
        // reads its capture `real` after the pause, so the function object must still exist when a
        // running save resumes.
        services.save = [&saves, real = services.save](
                            models::JUserMeetingSetting setting) -> QCoro::Task<core::Status> {
            ++saves;
            QCoro::Task<void> pause = slowStore();
            co_await pause;
            QCoro::Task<core::Status> writing = real(std::move(setting));
            co_return co_await writing;
        };
        auto* screen = openDefaults(services);
        QVERIFY(waitUntil([screen] { return screen->isLoaded(); }));
        // Cleared after the load, so the write that stored the starting settings is not part of
        // the count below.
        QVERIFY(m_fixture.control().clearJournal().ok());
        // Three taps well within the 300 ms pause of the first save. "ko" is already on its way,
        // "ja" is replaced while waiting, and "es" is what the second save sends.
        tap(screen, QStringLiteral("view:ko"));
        tap(screen, QStringLiteral("view:ja"));
        tap(screen, QStringLiteral("view:es"));
        QCOMPARE(screen->viewLanguage(), QStringLiteral("es"));
        // Allows for two paused saves in a row. The wait also makes sure that no save still refers
        // to the local counter when the test returns.
        QVERIFY(waitUntil([screen] { return !screen->isSaving(); }, 10000));
        const DocValue stored = document(settingsPath()).value("viewLanguage");
        QVERIFY2(stored == DocValue("es"), qPrintable(stored.toDebugString()));
        // One running save and one more with the newest values; the one in between never ran.
        QCOMPARE(saves, 2);
        QCOMPARE(writes(), 2);
    }

    void aRefusedLoadWritesNothingUntilAReloadSucceeds() {
        storeSettings({"en", "ko"}, "ko", false, {}, {"keep"});
        QVERIFY(m_fixture.control().clearJournal().ok());
        // Makes the screen's first read fail. The test relies on the script being used up by it:
        // the direct read further down and the retry get real answers although no script is
        // cleared in between.
        QVERIFY(m_fixture.control().scriptStatus(kGet, 7, QStringLiteral("refused")).ok());
        auto* screen = openDefaults(MeetingDefaultsServices::of(m_fixture.state()));
        QSignalSpy toasts(screen, &MeetingDefaultSettings::toastShown);
        QVERIFY(waitUntil([screen] { return !screen->isLoading(); }));
        QVERIFY(!screen->isLoaded());
        // The toast may arrive a little after loading has ended, hence the retrying comparison.
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().first().toString(), l10n::textsOf(nullptr).common_tryAgain());
        QVERIFY(screen->voiceChips()->isInert());
        QVERIFY(screen->retryButton()->isVisible());
        tap(screen, QStringLiteral("voice:en"));
        // Calls the handler directly, past the inert chips. The screen itself must refuse a change
        // before a load has succeeded, or it would overwrite the stored settings with values it
        // never read.
        screen->tapViewLanguage(QStringLiteral("ja"));
        // Gives a wrongly started save time to reach the backend; a count taken at once could miss
        // it.
        QTest::qWait(100);
        QCOMPARE(writes(), 0);
        QCOMPARE(texts(document(settingsPath()).value("originalLanguages")),
                 (QStringList{"en", "ko"}));

        // The retry must bring back the whole document. Removing "ko" afterwards leaves "en" and
        // the untouched keyword, which shows that the save started from loaded values and not from
        // blanks.
        QTest::mouseClick(screen->retryButton(), Qt::LeftButton);
        QVERIFY(waitUntil([screen] { return screen->isLoaded(); }));
        QVERIFY(!screen->retryButton()->isVisible());
        QCOMPARE(screen->originalLanguages(), (QStringList{"en", "ko"}));
        tap(screen, QStringLiteral("voice:ko"));
        QVERIFY(waitUntil([screen] { return !screen->isSaving(); }));
        const DocMap stored = document(settingsPath());
        QCOMPARE(texts(stored.value("originalLanguages")), QStringList{"en"});
        QCOMPARE(texts(stored.value("contextualKeywords")), QStringList{"keep"});
    }

    void withoutAUserTheScreenCloses() {
        MeetingDefaultsServices services = MeetingDefaultsServices::of(m_fixture.state());
        services.uid = [] { return QString(); };
        // Built by hand because openDefaults() shows the screen and processes events before it
        // returns. The spies have to be attached before that, or an early close request would go
        // unseen.
        auto* screen = new MeetingDefaultSettings(services);
        QSignalSpy closed(screen, &MeetingDefaultSettings::closeRequested);
        QSignalSpy toasts(screen, &MeetingDefaultSettings::toastShown);
        host()->layout()->addWidget(screen);
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(toasts.first().first().toString(), l10n::textsOf(nullptr).feedScreen_noUserInfo());
        QVERIFY(!screen->isLoaded());
        QCOMPARE(writes(), 0);
    }

    void integrationEntriesRunOneFlowAtATime() {
        storeSettings({"en"}, "en", false, {});
        MeetingDefaultsServices services = MeetingDefaultsServices::of(m_fixture.state());
        // Holds the flow open until the test sets it, so the state of the buttons during a running
        // flow can be checked without relying on time. Test and waiting coroutine share its
        // ownership.
        auto gate = std::make_shared<core::Completion<bool>>();
        int flows = 0;
        // Only this entry is filled in; the Notion entry stays empty on purpose, for the check
        // that its button is disabled.
        services.integrations.openHubSpotMappingEditor =
            [gate, &flows](QPointer<QWidget>,
                           MeetingDefaultsIntegrations::Toast) -> QCoro::Task<void> {
            ++flows;
            auto opened = core::Completion<bool>::wait(gate);
            co_await opened;
        };
        auto* screen = openDefaults(services);
        QVERIFY(waitUntil([screen] { return screen->isLoaded(); }));
        // Unset: shown, but not available.
        QVERIFY(!screen->notionButton()->isEnabled());
        QVERIFY(screen->hubSpotButton()->isEnabled());
        // The first click starts the flow at once, up to the gate, so the counter can be read
        // without waiting. The second click meets a busy button and must not start another flow.
        QTest::mouseClick(screen->hubSpotButton(), Qt::LeftButton);
        QTest::mouseClick(screen->hubSpotButton(), Qt::LeftButton);
        QCOMPARE(flows, 1);
        QVERIFY(!screen->hubSpotButton()->isEnabled());
        gate->set(true);
        QTRY_VERIFY(screen->hubSpotButton()->isEnabled());
    }

    // Edit Mapping without a connection: the consent page opens once; a refusal and a failed
    // authorisation say different things, once, and no mapping screen opens.
    void hubSpotConnectFailures_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("consentPages");
        QTest::addColumn<QString>("toast");
        QTest::newRow("consent refused") << "refused" << 1 << "Please connect HubSpot.";
        // The link is requested before any page can open, so a failure there leaves the number of
        // consent pages at zero.
        QTest::newRow("authorisation link fails") << "link" << 0 << "HubSpot OAuth failed.";
    }

    void hubSpotConnectFailures() {
        QFETCH(QString, failure);
        QFETCH(int, consentPages);
        QFETCH(QString, toast);
        // Each row gets its own user, "set-refused" or "set-link", so nothing one row does on the
        // server carries over to the other.
        signInWithoutHubSpot(QStringLiteral("set-") + failure);
        if (failure == QLatin1String("link"))
            QVERIFY(m_fixture.control()
                        .scriptStatus(kCrm + QStringLiteral("GetHubSpotAuthUrl"),
                                      int(grpc::StatusCode::INTERNAL), QStringLiteral("scripted"))
                        .ok());
        MeetingDefaultSettings* screen = openDefaultsWithEntries(TestBrowser::Answer::Deny);
        QVERIFY(screen);
        QSignalSpy toasts(screen, &MeetingDefaultSettings::toastShown);
        // The program's connection shows its notices app-wide: the screen says it alone.
        QSignalSpy programNotices(&m_integrations->hubspot, &state::HubSpotConnection::notice);
        QTest::mouseClick(screen->hubSpotButton(), Qt::LeftButton);
        // The toast may already have been recorded during the click. QSignalSpy::wait() waits for
        // a further emission, so calling it then would only run into the time limit.
        QVERIFY(toasts.size() == 1 || toasts.wait(15000));
        QCOMPARE(shownTexts(toasts), QStringList{toast});
        QCOMPARE(programNotices.size(), 0);
        QCOMPARE(hubSpotConsentPages(), consentPages);
        QCOMPARE(m_stack->top(), screen);
        QVERIFY(screen->hubSpotButton()->isEnabled());
    }

    // The server asks for a new authorisation while a stored token is still valid: the stored
    // token is forgotten and the consent page opens; the mapping screen follows, and leaving it
    // without Confirm sends nothing and says nothing.
    void reauthOpensTheConsentAndLeavingTheEditorSendsNothing() {
        const QString uid = QStringLiteral("set-reauth");
        signInWithoutHubSpot(uid, QStringLiteral("stale"));
        crm::GetHubSpotTokenResponse reauth;
        // The answer succeeds and asks for a new authorisation at the same time. The program must
        // look at the second flag and not stop at the success.
        reauth.set_success(true);
        reauth.set_needsreauth(true);
        QVERIFY(m_fixture.scriptAnswer(kCrm + QStringLiteral("GetHubSpotToken"), reauth));
        MeetingDefaultSettings* screen = openDefaultsWithEntries(TestBrowser::Answer::Allow);
        QVERIFY(screen);
        QSignalSpy toasts(screen, &MeetingDefaultSettings::toastShown);
        // The browser allows the consent, so the helper's long wait covers the token refusal, the
        // consent page and the return link before the mapping screen appears.
        HubSpotMappingScreen* page = openMappingScreen(screen);
        QVERIFY(page);
        QCOMPARE(hubSpotConsentPages(), 1);
        QVERIFY(page->editor().loadError() == std::nullopt);
        auto* back = page->findChild<CustomBackButton*>();
        QVERIFY(back);
        QTest::mouseClick(back, Qt::LeftButton);
        // Leaving the page ends the flow, and only then does the button become available again.
        // The checks that nothing was sent wait for both.
        QTRY_COMPARE(m_stack->top(), screen);
        QTRY_VERIFY(screen->hubSpotButton()->isEnabled());
        QCOMPARE(crmCalls("SavePropertyPreset").size(), 0);
        QCOMPARE(shownTexts(toasts), QStringList());
    }

    // Confirm stores the mapping once, for "hubspot", blank entries dropped and the rest trimmed;
    // a failed save keeps the mapping screen open and says so.
    void mappingConfirmSavesOnce_data() {
        // The column "save" tells how the server answers: normally, with an error status, or with
        // an answer that reports no success. The two failures travel differently but must look the
        // same to the user.
        QTest::addColumn<QString>("save");
        QTest::addColumn<QString>("screenNotice");
        QTest::addColumn<QStringList>("toasts");
        QTest::newRow("saved") << "ok"
                               << "" << QStringList{"HubSpot mapping saved."};
        QTest::newRow("save fails") << "error"
                                    << "Failed to save mapping." << QStringList();
        QTest::newRow("save refused") << "refused"
                                      << "Failed to save mapping." << QStringList();
    }

    void mappingConfirmSavesOnce() {
        QFETCH(QString, save);
        QFETCH(QString, screenNotice);
        QFETCH(QStringList, toasts);
        const QString uid = QStringLiteral("set-mapping");
        // Not connected on the server; the stored token is the one the app has.
        signInWithoutHubSpot(uid, QStringLiteral("kept"));
        // An error status ends the call itself, while the refusal below is a call that works and
        // says no. Code that checked only the call's status would report the second one as saved.
        if (save == QLatin1String("error")) {
            QVERIFY(m_fixture.control()
                        .scriptStatus(kCrm + QStringLiteral("SavePropertyPreset"),
                                      int(grpc::StatusCode::INTERNAL), QStringLiteral("scripted"))
                        .ok());
        } else if (save == QLatin1String("refused")) {
            crm::SavePropertyPresetResponse refused;
            refused.set_success(false);
            QVERIFY(m_fixture.scriptAnswer(kCrm + QStringLiteral("SavePropertyPreset"), refused));
        }
        // The browser would deny a consent, so the mapping screen can open only if the stored
        // token is accepted without one.
        MeetingDefaultSettings* screen = openDefaultsWithEntries(TestBrowser::Answer::Deny);
        QVERIFY(screen);
        QSignalSpy shown(screen, &MeetingDefaultSettings::toastShown);
        HubSpotMappingScreen* page = openMappingScreen(screen);
        QVERIFY(page);
        QSignalSpy notices(page, &HubSpotMappingScreen::noticeShown);
        // Padded on purpose: "  mobile_phone " must be sent as "mobile_phone". The custom row
        // added next stays blank and must not be sent at all.
        page->editor().chooseAppField(QStringLiteral("phone"), QStringLiteral("  mobile_phone "));
        page->editor().addCustomRow();
        page->confirmButton()->click();
        // The flow ends in one of two ways: after a saved mapping the page closes and the button
        // is enabled again, after a failure a notice appears and the page stays. The short wait
        // that follows leaves room for an unwanted second save.
        QTRY_VERIFY(screen->hubSpotButton()->isEnabled() || !notices.isEmpty());
        QTest::qWait(100);
        const auto saves = crmCalls("SavePropertyPreset");
        QCOMPARE(saves.size(), 1);
        const auto request = ApiFixture::request<crm::SavePropertyPresetRequest>(saves[0]);
        QCOMPARE(QString::fromStdString(request.userid()), uid);
        QCOMPARE(request.provider(), std::string("hubspot"));
        bool phone = false;
        for (const crm::PropertyMapping& mapping : request.mappings()) {
            const QString crmField = QString::fromStdString(mapping.crmfield());
            const QString appField = QString::fromStdString(mapping.appfield());
            // Checks each mapping in the request, not just the edited one, so a blank or untrimmed
            // entry from the starting values would be found too.
            QVERIFY2(!crmField.isEmpty() && !appField.isEmpty(), qPrintable(crmField));
            QCOMPARE(crmField.trimmed(), crmField);
            QCOMPARE(appField.trimmed(), appField);
            phone = phone || (crmField == QLatin1String("phone") &&
                              appField == QLatin1String("mobile_phone"));
        }
        QVERIFY(phone);
        QCOMPARE(shownTexts(shown), toasts);
        if (screenNotice.isEmpty()) {
            QCOMPARE(m_stack->top(), screen);
            QVERIFY(notices.isEmpty());
        } else {
            // The page stays on top, so the user's choices are not lost and can be confirmed
            // again. The notice belongs to that page; the defaults screen below stays silent.
            QCOMPARE(m_stack->top(), page);
            QCOMPARE(shownTexts(notices), QStringList{screenNotice});
        }
    }

    // Connect Workspace: the Notion consent in the browser and its outcome as toasts; a second
    // click while it runs starts nothing.
    void notionToasts_data() {
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("connected") << true << "Notion workspace connected successfully!";
        QTest::newRow("refused") << false << "Failed to connect Notion workspace.";
    }

    void notionToasts() {
        QFETCH(bool, allow);
        QFETCH(QString, outcome);
        storeSettings({"en"}, "en", false, {});
        MeetingDefaultSettings* screen =
            openDefaultsWithEntries(allow ? TestBrowser::Answer::Allow : TestBrowser::Answer::Deny);
        QVERIFY(screen);
        QSignalSpy toasts(screen, &MeetingDefaultSettings::toastShown);
        // The second click comes while the first flow runs. If it started another, there would be
        // a third toast or a second visit to the authorisation page.
        QTest::mouseClick(screen->notionButton(), Qt::LeftButton);
        QTest::mouseClick(screen->notionButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(toasts.size(), 2, 15000);
        QCOMPARE(shownTexts(toasts), (QStringList{"Connecting to Notion...", outcome}));
        QCOMPARE(visits(QStringLiteral("/v1/oauth/authorize")), 1);
        QTRY_VERIFY(screen->notionButton()->isEnabled());
    }

    // The drawer's Notion tile: each outcome is a snackbar at the window's top titled from the
    // catalogue, red for a failure, green for the success with "Open", which opens the page the
    // tile opens afterwards.
    void notionTileSnackbars_data() {
        // Each row has its own user, so none begins with a Notion connection made by another. Only
        // the titles change with the language: the messages expected in the Korean rows are in
        // English.
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("allow");
        QTest::addColumn<bool>("knownMeeting");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        const QString uploaded = QStringLiteral("Meeting uploaded to Notion successfully!");
        QTest::newRow("uploaded") << "notion-tile-a" << true << true << "en"
                                  << "Success" << uploaded;
        QTest::newRow("uploaded, Korean") << "notion-tile-b" << true << true << "ko"
                                          << "성공" << uploaded;
        QTest::newRow("connection refused") << "notion-tile-c" << false << true << "en"
                                            << "Error Occurred"
                                            << "Failed to connect to Notion";
        QTest::newRow("upload refused") << "notion-tile-d" << true << false << "ko"
                                        << "에러 발생"
                                        << "Failed to upload meeting to Notion";
    }
    void notionTileSnackbars() {
        QFETCH(QString, uid);
        QFETCH(bool, allow);
        QFETCH(bool, knownMeeting);
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, message);
        signInWithoutHubSpot(uid);
        makeIntegrations(allow ? TestBrowser::Answer::Allow : TestBrowser::Answer::Deny);
        // The refused upload uses an id that belongs to no meeting, so the connection succeeds and
        // the upload itself fails. That separates the two failure messages.
        const QString meetingId =
            knownMeeting ? createMeeting({uid}).id() : QStringLiteral("no-such-meeting");
        QVERIFY(!meetingId.isEmpty());
        l10n::Localization localization;
        localization.setAppLocale(QLocale(language));
        QStringList opened;
        IntegrationTilesContext context;
        context.integrations = m_integrations.get();
        // Records the address and reports it as opened, so no real browser starts and the test can
        // compare what would have been shown.
        context.links.setOpener([&opened](const QUrl& url) {
            opened << url.toString();
            return true;
        });
        context.localization = &localization;
        auto* tile = new NotionUploadTile(meetingId, context);
        host()->layout()->addWidget(tile);
        QTest::mouseClick(tile->findChild<DrawerActionTile*>(), Qt::LeftButton);
        // Waits for the start before waiting for the end. Checking only that the tile is not
        // running could pass before the work has begun.
        QTRY_VERIFY_WITH_TIMEOUT(tile->isRunning(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!tile->isRunning(), 30000);
        ToastOverlay* overlay = toastOverlay(m_window.get());
        QVERIFY(overlay && overlay->current());
        // A copy, so the checks do not depend on the snackbar still being on screen.
        const ToastOverlay::Toast shown = *overlay->current();
        QCOMPARE(shown.title, title);
        QCOMPARE(shown.text, message);
        QVERIFY(shown.atTop);
        QVERIFY(overlay->box()->geometry().top() < overlay->height() / 2);
        const bool success = message == QStringLiteral("Meeting uploaded to Notion successfully!");
        QCOMPARE(shown.fill, std::optional<QColor>(success ? kSnackbarSuccess : kSnackbarFailure));
        // After a failure there is nothing to open: no action button, no address, and the tile
        // keeps its first title so that the upload can be tried again.
        if (!success) {
            QVERIFY(!overlay->actionButton());
            QCOMPARE(tile->title(), QStringLiteral("Save to Notion"));
            QVERIFY(opened.isEmpty());
            return;
        }
        QCOMPARE(tile->title(), QStringLiteral("Open in Notion"));
        QPushButton* open = overlay->actionButton();
        QVERIFY(open);
        QCOMPARE(open->text(), QStringLiteral("Open"));
        open->click();
        QCOMPARE(opened.size(), 1);
        QVERIFY2(opened[0].startsWith(QStringLiteral("http")), qPrintable(opened[0]));
        // The tile opens the same page and uploads nothing more.
        const qsizetype uploads =
            m_fixture.calls(QStringLiteral("/ApiService/UploadMeetingToNotion")).size();
        // The number of uploads is taken just before this click. The tile now knows its page, so
        // the click must open the same address again and leave that number unchanged.
        QTest::mouseClick(tile->findChild<DrawerActionTile*>(), Qt::LeftButton);
        QCOMPARE(opened, (QStringList{opened[0], opened[0]}));
        QCOMPARE(m_fixture.calls(QStringLiteral("/ApiService/UploadMeetingToNotion")).size(),
                 uploads);
    }

    void sheetStartsFromTheMeetingsOwnValues_data() {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QStringList>("shownLanguages");
        QTest::addColumn<QString>("shownLanguage");
        QTest::addColumn<QStringList>("shownTargets");
        const QStringList none;
        // The device language here is "de", which is not in the language table. It is used all the
        // same, for the spoken and the content language alike.
        QTest::newRow("nothing set: the device language")
            << none << "" << false << none << QStringList{"de"} << "de" << none;
        // A missing target is filled in with a language that is not spoken in the meeting: ja and
        // en are spoken, so English would be pointless and Korean is shown. The next row speaks
        // only ko and gets English.
        QTest::newRow("translation on, English spoken: Korean")
            << QStringList{"ja", "en"} << "ja" << true << none << QStringList{"ja", "en"} << "ja"
            << QStringList{"ko"};
        QTest::newRow("translation on, no English: English")
            << QStringList{"ko"} << "ko" << true << none << QStringList{"ko"} << "ko"
            << QStringList{"en"};
        // A target is chosen only while translation is on. Choosing one here would put a language
        // into the meeting that nobody asked for.
        QTest::newRow("translation off keeps an empty target")
            << QStringList{"en"} << "en" << false << none << QStringList{"en"} << "en" << none;
        QTest::newRow("codes outside the table are kept")
            << QStringList{"fr"} << "fr" << true << QStringList{"pt"} << QStringList{"fr"} << "fr"
            << QStringList{"pt"};
    }
    void sheetStartsFromTheMeetingsOwnValues() {
        QFETCH(QStringList, languages);
        QFETCH(QString, language);
        QFETCH(bool, enabled);
        QFETCH(QStringList, targets);
        QFETCH(QStringList, shownLanguages);
        QFETCH(QString, shownLanguage);
        QFETCH(QStringList, shownTargets);
        // Changes only the copy in memory; the stored meeting keeps its values. What the sheet
        // shows therefore comes from the meeting it is given.
        const models::JMeeting meeting = createMeeting().copyWith([&](auto& f) {
            f.languages = languages;
            f.language = language;
            f.translationEnabled = enabled;
            f.translationLanguages = targets;
        });
        MeetingSettingsBottomSheet* sheet = openSheet(meeting, sheetServices("de"));
        QVERIFY(sheet);
        QCOMPARE(sheet->originalLanguages(), shownLanguages);
        QCOMPARE(sheet->viewLanguage(), shownLanguage);
        QCOMPARE(sheet->translationLanguages(), shownTargets);
        QCOMPARE(sheet->translationBlock()->isVisible(), enabled);
        // Opening writes nothing.
        QTest::qWait(50);
        QCOMPARE(writes(), 0);
    }

    void sheetChangesAreWrittenToTheMeeting() {
        const models::JMeeting meeting = createMeeting();
        int savedCalls = 0;
        // The sheet is opened on a new meeting with "en" as the device language, so "en" is the
        // only voice language and the content language when the taps begin.
        MeetingSettingsBottomSheet* sheet =
            openSheet(meeting, sheetServices("en"), [&savedCalls] { ++savedCalls; });
        QSignalSpy toasts(sheet, &MeetingSettingsBottomSheet::toastShown);
        const QString path = QStringLiteral("meeting/") + meeting.id();

        // The only voice language stays, and the unchanged values are saved all the same.
        tap(sheet, QStringLiteral("voice:en"));
        // Each step waits for its save to end. The toasts are checked by position, and overlapping
        // saves would shift them: this tap gives the refusal at 0 and the success at 1, and the
        // next refusal is expected at 2.
        QVERIFY(waitUntil([sheet] { return !sheet->isSaving(); }));
        QCOMPARE(toasts.at(0).first().toString(),
                 QStringLiteral("At least one language must be selected"));
        QCOMPARE(toasts.at(1).first().toString(), QStringLiteral("Settings saved successfully"));
        QCOMPARE(savedCalls, 1);
        DocMap stored = document(path);
        QCOMPARE(texts(stored.value("languages")), QStringList{"en"});
        QCOMPARE(stored.value("language"), DocValue("en"));

        // The content language cannot be left empty.
        tap(sheet, QStringLiteral("view:en"));
        QVERIFY(waitUntil([sheet] { return !sheet->isSaving(); }));
        QCOMPARE(toasts.at(2).first().toString(),
                 QStringLiteral("At least one language must be selected for AI content"));

        // Switching translation on with English and Korean spoken picks Japanese.
        tap(sheet, QStringLiteral("voice:ko"));
        QVERIFY(waitUntil([sheet] { return !sheet->isSaving(); }));
        tap(sheet, QStringLiteral("switch:1"));
        QVERIFY(waitUntil([sheet] { return !sheet->isSaving(); }));
        QCOMPARE(sheet->translationLanguages(), QStringList{"ja"});
        // With en and ko already spoken, "es" takes the third and last place. "hi" would be the
        // fourth: it is refused, but the unchanged values are saved again, so the refusal is the
        // toast before the last.
        tap(sheet, QStringLiteral("voice:es"));
        QVERIFY(waitUntil([sheet] { return !sheet->isSaving(); }));
        tap(sheet, QStringLiteral("voice:hi"));
        QVERIFY(waitUntil([sheet] { return !sheet->isSaving(); }));
        QCOMPARE(toasts.last().first().toString(), QStringLiteral("Settings saved successfully"));
        QCOMPARE(toasts.at(toasts.size() - 2).first().toString(),
                 QStringLiteral("You can select up to 3 languages only"));
        // The selected translation chip empties the target; the switch stays on.
        tap(sheet, QStringLiteral("target:ja"));
        QVERIFY(waitUntil([sheet] { return !sheet->isSaving(); }));
        stored = document(path);
        QCOMPARE(texts(stored.value("languages")), (QStringList{"en", "ko", "es"}));
        QCOMPARE(stored.value("translationEnabled"), DocValue(true));
        QCOMPARE(texts(stored.value("translationLanguages")), QStringList{});
        // The stored time must be a real timestamp, not a text or a missing field.
        QVERIFY(stored.value("updatedAt").toTimestamp());
    }

    void aChangeDuringASaveIsStoredAfterItEvenWhenClosed() {
        const models::JMeeting meeting = createMeeting();
        MeetingLanguageSheetServices services = sheetServices();
        // Slows each save down so that the second tap and the closing of the sheet both fall
        // inside the first one.
        services.save =
            [real = services.save](
                QString id,
                state::MeetingActions::MeetingLanguages values) -> QCoro::Task<core::Status> {
            QCoro::Task<void> pause = slowStore();
            co_await pause;
            QCoro::Task<core::Status> writing = real(std::move(id), std::move(values));
            co_return co_await writing;
        };
        // Uses the program's own way of opening and not openSheet(), which builds and shows the
        // overlay itself. The overlay is then looked up through the window; value(0) gives null if
        // none is open.
        MeetingSettingsBottomSheet::open(host(), services, meeting, {});
        QPointer<ModalOverlay> overlay = ModalOverlay::openOverlays(m_window.get()).value(0);
        QVERIFY(overlay);
        auto* sheet = overlay->findChild<MeetingSettingsBottomSheet*>();
        tap(sheet, QStringLiteral("view:ja"));
        QVERIFY(sheet->isSaving());
        // The close button is hidden while a save runs, so the test closes the overlay directly
        // further down.
        QVERIFY(sheet->closeButton()->isHidden());
        // The first save already carries "ja". The new value is shown at once and has to wait its
        // turn in the store.
        tap(sheet, QStringLiteral("view:es"));
        QCOMPARE(sheet->viewLanguage(), QStringLiteral("es"));
        overlay->finish();
        // The weak pointer turns null only when the overlay is really deleted, so from here on the
        // pending change must get through without the sheet.
        QTRY_VERIFY(!overlay);
        const QString path = QStringLiteral("meeting/") + meeting.id();
        QVERIFY(
            waitUntil([&] { return document(path).value("language") == DocValue("es"); }, 10000));
        // One write for "ja" and one for "es". A single write would mean that closing had dropped
        // a save, even if the final value happened to be right.
        QCOMPARE(writes(), 2);
    }

    void aSavedMeetingTopsTheList() {
        const models::JMeeting older = createMeeting();
        // Keeps the times of the two meetings apart, so that the list has a definite order, newest
        // first.
        QTest::qWait(20);
        const models::JMeeting newer = createMeeting();
        state::MeetingTabService& tab = *m_fixture.state().meetingTab;
        tab.startListeningToMeetings(kAlice);
        // Both meetings must be listed in their first order before the change. Otherwise the older
        // one could be on top simply because the newer had not arrived yet.
        QVERIFY(waitUntil([&] {
            const auto& list = tab.meetings.get();
            return list.size() >= 2 && list.first().id() == newer.id();
        }));
        MeetingSettingsBottomSheet* sheet = openSheet(older, sheetServices());
        tap(sheet, QStringLiteral("view:ko"));
        // The save gives the older meeting a new time of change, which moves it above the newer
        // one. The live list has to show that without being reloaded.
        QVERIFY(waitUntil([&] { return tab.meetings.get().first().id() == older.id(); }));
        QCOMPARE(tab.meetings.get().first().language(), QStringLiteral("ko"));
        // The tab service belongs to the shared fixture and outlives this test, so the data it
        // holds for the user is cleared before the next one.
        tab.clearUserData();
    }

    void aParticipantsSaveIsRefused() {
        const models::JMeeting meeting = createMeeting({kAlice, QStringLiteral("bob")});
        // The meeting was made while alice was signed in and bob is only a participant. Signing in
        // as bob makes the save below his, and the backend refuses it.
        QVERIFY(m_fixture.signIn(QStringLiteral("bob")));
        MeetingSettingsBottomSheet* sheet = openSheet(meeting, sheetServices());
        QSignalSpy saves(sheet, &MeetingSettingsBottomSheet::saveFinished);
        QSignalSpy toasts(sheet, &MeetingSettingsBottomSheet::toastShown);
        tap(sheet, QStringLiteral("view:ko"));
        QVERIFY(waitUntil([&] { return saves.size() == 1; }));
        QCOMPARE(saves.first().first().toBool(), false);
        QCOMPARE(toasts.last().first().toString(), l10n::textsOf(nullptr).common_tryAgain());
        // The value stays on screen for the next save.
        QCOMPARE(sheet->viewLanguage(), QStringLiteral("ko"));
        // Back to alice before the document is read, so the check does not depend on what bob may
        // read. The refused value must not have reached the meeting.
        QVERIFY(m_fixture.signIn(kAlice));
        QVERIFY(document(QStringLiteral("meeting/") + meeting.id()).value("language") !=
                DocValue("ko"));
    }

    void languageButtonOpensTheSheetOnlyWhenEnabled() {
        const models::JMeeting meeting = createMeeting();
        // Only the window is needed: the button is made a direct child of it and is shown
        // explicitly, because a child added to a visible window stays hidden until then.
        host();
        auto* button = new MeetingLanguageButton(
            sheetServices(), [meeting] { return meeting; }, false, {}, m_window.get());
        button->show();
        QCOMPARE(button->toolTip(), QStringLiteral("Language Settings"));
        // The button starts inactive, so this click must open nothing. The same click after
        // setActive(true) shows that the flag alone makes the difference.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!button->openSheet());
        button->setActive(true);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(button->openSheet());
        auto* sheet = button->openSheet()->findChild<MeetingSettingsBottomSheet*>();
        QVERIFY(sheet);
        QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
        // The sheet goes away after the click has been handled, so the check retries until the
        // button no longer reports an open sheet.
        QTRY_VERIFY(!button->openSheet());
    }
};

// Supplies main() with an application object and runs the private slots as tests. The generated
// moc file is included below because the class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_MAIN(MeetingSettingsTest)
#include "test_meeting_settings.moc"
