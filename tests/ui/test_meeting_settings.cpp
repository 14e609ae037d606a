// The meeting defaults screen against the signed-in user's settings document, and the language
// sheet of one meeting against the meeting's document, over a backend of the test's own.
#include "ui_test_support.h"

#include "api_test_support.h"

#include "api/api_services.h"
#include "cloud/document_store.h"
#include "cloud/firebase_settings.h"
#include "l10n/localization.h"
#include "state/meeting_settings_grpc_interface.h"
#include "state/meeting_tab_service.h"
#include "state/state_services.h"
#include "ui/meeting/settings/meeting_default_settings.h"
#include "ui/meeting/settings/meeting_language_options.h"
#include "ui/meeting/settings/meeting_settings_bottom_sheet.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/toggle_switch.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;
using namespace mavunt::ui;
using core::DocMap;
using core::DocValue;

namespace {

const QString kWrite = QStringLiteral("/mavunt.cloud.Documents/Write");
const QString kGet = QStringLiteral("/mavunt.cloud.Documents/Get");
const QString kAlice = QStringLiteral("alice");

// Taps written as "view:ko", "voice:zh", "target:ja", "switch:1".
template <class Screen> void tap(Screen* screen, const QString& step) {
    const QString kind = step.section(QLatin1Char(':'), 0, 0);
    const QString code = step.section(QLatin1Char(':'), 1);
    LanguageChipRow* chips = kind == QLatin1String("view")     ? screen->viewLanguageChips()
                             : kind == QLatin1String("voice")  ? screen->voiceChips()
                             : kind == QLatin1String("target") ? screen->translationChips()
                                                               : nullptr;
    if (!chips) {
        QTest::mouseClick(screen->translationSwitch(), Qt::LeftButton);
        return;
    }
    QVERIFY2(chips->isVisible(), qPrintable(step));
    QTest::mouseClick(chips, Qt::LeftButton, {}, chips->chipRect(code).center());
}

// What a slow store takes before it writes.
QCoro::Task<void> slowStore() {
    QCoro::Task<void> sleeping = QCoro::sleepFor(std::chrono::milliseconds(300));
    co_await sleeping;
}

QStringList texts(const DocValue& value) {
    return value.toStringList().value_or(QStringList{QStringLiteral("<not a list>")});
}

} // namespace

class MeetingSettingsTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;
    std::unique_ptr<QWidget> m_window;

    cloud::DocumentStore& store() { return *m_fixture.root().cloud().baseFSRef; }
    QString settingsPath() const {
        return state::MeetingSettingsGrpcInterface::documentPath(kAlice);
    }

    void storeSettings(const QStringList& languages, const QString& view, bool enabled,
                       const QStringList& targets, const QStringList& keywords = {}) {
        const DocMap fields{{"userId", kAlice},
                            {"originalLanguages", languages},
                            {"viewLanguage", view},
                            {"translationEnabled", enabled},
                            {"translationLanguages", targets},
                            {"contextualKeywords", keywords}};
        QVERIFY(waitTask(store().doc(settingsPath()).set(fields, false)).ok());
    }

    DocMap document(const QString& path) {
        const auto snapshot = waitTask(store().doc(path).get(cloud::Source::Server));
        return snapshot && snapshot->exists() ? snapshot->data() : DocMap();
    }

    int writes() { return int(m_fixture.calls(kWrite).size()); }

    QWidget* host() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(720, 900);
        new QVBoxLayout(m_window.get());
        m_window->layout()->setContentsMargins(0, 0, 0, 0);
        m_window->show();
        return m_window.get();
    }

    MeetingDefaultSettings* openDefaults(MeetingDefaultsServices services) {
        auto* screen = new MeetingDefaultSettings(std::move(services));
        host()->layout()->addWidget(screen);
        QCoreApplication::processEvents();
        return screen;
    }

    MeetingDefaultSettings* openLoadedDefaults() {
        MeetingDefaultSettings* screen =
            openDefaults(MeetingDefaultsServices::of(m_fixture.state()));
        if (!waitUntil([screen] { return !screen->isLoading() && !screen->isSaving(); }))
            return nullptr;
        return screen;
    }

    models::JMeeting createMeeting(QStringList participants = {kAlice}) {
        const auto made =
            waitTask(m_fixture.api().meetings.createMeeting(participants, core::Instant::nowUtc()));
        return made ? *made : models::JMeeting();
    }

    MeetingSettingsBottomSheet* openSheet(const models::JMeeting& meeting,
                                          MeetingLanguageSheetServices services,
                                          std::function<void()> onSaved = {}) {
        QPointer<ModalOverlay> overlay = MeetingSettingsBottomSheet::build(
            host(), std::move(services), meeting, std::move(onSaved));
        overlay->show();
        QCoreApplication::processEvents();
        return overlay->findChild<MeetingSettingsBottomSheet*>();
    }

    MeetingLanguageSheetServices sheetServices(const QString& device = QStringLiteral("en")) {
        MeetingLanguageSheetServices services = MeetingLanguageSheetServices::of(m_fixture.state());
        services.deviceLanguage = [device] { return device; };
        return services;
    }

private slots:
    void initTestCase() {
        test::setUpFrame();
        QCOMPARE(m_fixture.startSignedIn(kAlice), QString());
    }
    void cleanupTestCase() { m_fixture.stop(); }
    void init() {
        QVERIFY(m_fixture.resetDatabase());
        QVERIFY(m_fixture.clearScriptsAndJournal());
    }
    void cleanup() {
        m_window.reset();
        QVERIFY(m_fixture.control().clearScripts().ok());
    }

    void languageTableIsTheSixNativeNames() {
        QStringList codes;
        for (const MeetingLanguageOption& option : meetingLanguageOptions()) {
            codes.append(option.code);
            QCOMPARE(option.displayName, option.name);
        }
        QCOMPARE(codes, (QStringList{"en", "ko", "ja", "zh", "es", "hi"}));
        QCOMPARE(meetingLanguageOptions().at(1).displayName, QStringLiteral("한국어"));
    }

    void emptyContentLanguageBecomesTheDeviceLanguageAndIsSaved() {
        storeSettings({"en"}, QString(), false, {});
        MeetingDefaultSettings* screen = openLoadedDefaults();
        QVERIFY(screen);
        const QString device = MeetingDefaultsServices::of(m_fixture.state()).deviceLanguage();
        QCOMPARE(screen->viewLanguage(), device);
        QCOMPARE(screen->viewLanguageChips()->selected(), QStringList{device});
        QCOMPARE(document(settingsPath()).value("viewLanguage"), DocValue(device));
    }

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
        QTest::newRow("every voice language can go")
            << QStringList{"en", "ko"} << "en" << false << none
            << QStringList{"voice:en", "voice:ko"} << none << "en" << false << none << "";
        QTest::newRow("voice languages keep the order of the taps")
            << QStringList{"ko"} << "en" << false << none << QStringList{"voice:es", "voice:en"}
            << QStringList{"ko", "es", "en"} << "en" << false << none << "";
        QTest::newRow("the selected translation chip empties the list, switch on")
            << QStringList{"en"} << "en" << true << QStringList{"ja"} << QStringList{"target:ja"}
            << QStringList{"en"} << "en" << true << none << "";
        QTest::newRow("switching off and on keeps the target")
            << QStringList{"en"} << "en" << true << QStringList{"es"}
            << QStringList{"switch:0", "switch:1"} << QStringList{"en"} << "en" << true
            << QStringList{"es"} << "";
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
        const QStringList keywords{"Mavunt", "QBR"};
        storeSettings(languages, view, enabled, targets, keywords);
        MeetingDefaultSettings* screen = openLoadedDefaults();
        QVERIFY(screen);
        QSignalSpy toasts(screen, &MeetingDefaultSettings::toastShown);
        QSignalSpy saves(screen, &MeetingDefaultSettings::saveFinished);
        const int before = writes();
        for (const QString& step : taps) {
            tap(screen, step);
            QVERIFY(waitUntil([screen] { return !screen->isSaving(); }));
        }
        QCOMPARE(saves.size(), taps.size());
        QVERIFY(writes() > before);
        const DocMap stored = document(settingsPath());
        QCOMPARE(texts(stored.value("originalLanguages")), storedLanguages);
        QCOMPARE(stored.value("viewLanguage"), DocValue(storedView));
        QCOMPARE(stored.value("translationEnabled"), DocValue(storedEnabled));
        QCOMPARE(texts(stored.value("translationLanguages")), storedTargets);
        QCOMPARE(texts(stored.value("contextualKeywords")), keywords);
        QCOMPARE(toasts.isEmpty() ? QString() : toasts.last().first().toString(), toast);
        QCOMPARE(screen->voiceChips()->selected(), storedLanguages);
    }

    void quickChangesStoreTheLastValues() {
        storeSettings({"en"}, "en", false, {});
        // A store that takes its time before each write.
        MeetingDefaultsServices services = MeetingDefaultsServices::of(m_fixture.state());
        int saves = 0;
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
        QVERIFY(m_fixture.control().clearJournal().ok());
        tap(screen, QStringLiteral("view:ko"));
        tap(screen, QStringLiteral("view:ja"));
        tap(screen, QStringLiteral("view:es"));
        QCOMPARE(screen->viewLanguage(), QStringLiteral("es"));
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
        QVERIFY(m_fixture.control().scriptStatus(kGet, 7, QStringLiteral("refused")).ok());
        auto* screen = openDefaults(MeetingDefaultsServices::of(m_fixture.state()));
        QSignalSpy toasts(screen, &MeetingDefaultSettings::toastShown);
        QVERIFY(waitUntil([screen] { return !screen->isLoading(); }));
        QVERIFY(!screen->isLoaded());
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().first().toString(), l10n::Lt::of().common_tryAgain());
        QVERIFY(screen->voiceChips()->isInert());
        QVERIFY(screen->retryButton()->isVisible());
        tap(screen, QStringLiteral("voice:en"));
        screen->tapViewLanguage(QStringLiteral("ja"));
        QTest::qWait(100);
        QCOMPARE(writes(), 0);
        QCOMPARE(texts(document(settingsPath()).value("originalLanguages")),
                 (QStringList{"en", "ko"}));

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
        auto* screen = new MeetingDefaultSettings(services);
        QSignalSpy closed(screen, &MeetingDefaultSettings::closeRequested);
        QSignalSpy toasts(screen, &MeetingDefaultSettings::toastShown);
        host()->layout()->addWidget(screen);
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(toasts.first().first().toString(), l10n::Lt::of().feedScreen_noUserInfo());
        QVERIFY(!screen->isLoaded());
        QCOMPARE(writes(), 0);
    }

    void integrationEntriesRunOneFlowAtATime() {
        storeSettings({"en"}, "en", false, {});
        MeetingDefaultsServices services = MeetingDefaultsServices::of(m_fixture.state());
        QObject gate;
        int flows = 0;
        services.integrations.openHubSpotMappingEditor =
            [&gate, &flows](QPointer<QWidget>,
                            MeetingDefaultsIntegrations::Toast) -> QCoro::Task<void> {
            ++flows;
            co_await qCoro(&gate, &QObject::objectNameChanged);
        };
        auto* screen = openDefaults(services);
        QVERIFY(waitUntil([screen] { return screen->isLoaded(); }));
        // Unset: shown, but not available.
        QVERIFY(!screen->notionButton()->isEnabled());
        QVERIFY(screen->hubSpotButton()->isEnabled());
        QTest::mouseClick(screen->hubSpotButton(), Qt::LeftButton);
        QTest::mouseClick(screen->hubSpotButton(), Qt::LeftButton);
        QCOMPARE(flows, 1);
        QVERIFY(!screen->hubSpotButton()->isEnabled());
        gate.setObjectName(QStringLiteral("done"));
        QTRY_VERIFY(screen->hubSpotButton()->isEnabled());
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
        QTest::newRow("nothing set: the device language")
            << none << "" << false << none << QStringList{"de"} << "de" << none;
        QTest::newRow("translation on, English spoken: Korean")
            << QStringList{"ja", "en"} << "ja" << true << none << QStringList{"ja", "en"} << "ja"
            << QStringList{"ko"};
        QTest::newRow("translation on, no English: English")
            << QStringList{"ko"} << "ko" << true << none << QStringList{"ko"} << "ko"
            << QStringList{"en"};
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
        MeetingSettingsBottomSheet* sheet =
            openSheet(meeting, sheetServices("en"), [&savedCalls] { ++savedCalls; });
        QSignalSpy toasts(sheet, &MeetingSettingsBottomSheet::toastShown);
        const QString path = QStringLiteral("meeting/") + meeting.id();

        // The only voice language stays, and the unchanged values are saved all the same.
        tap(sheet, QStringLiteral("voice:en"));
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
        QVERIFY(stored.value("updatedAt").toTimestamp());
    }

    void aChangeDuringASaveIsStoredAfterItEvenWhenClosed() {
        const models::JMeeting meeting = createMeeting();
        MeetingLanguageSheetServices services = sheetServices();
        services.save =
            [real = services.save](
                QString id,
                state::MeetingActions::MeetingLanguages values) -> QCoro::Task<core::Status> {
            QCoro::Task<void> pause = slowStore();
            co_await pause;
            QCoro::Task<core::Status> writing = real(std::move(id), std::move(values));
            co_return co_await writing;
        };
        MeetingSettingsBottomSheet::open(host(), services, meeting, {});
        QPointer<ModalOverlay> overlay = ModalOverlay::openOverlays(m_window.get()).value(0);
        QVERIFY(overlay);
        auto* sheet = overlay->findChild<MeetingSettingsBottomSheet*>();
        tap(sheet, QStringLiteral("view:ja"));
        QVERIFY(sheet->isSaving());
        QVERIFY(sheet->closeButton()->isHidden());
        tap(sheet, QStringLiteral("view:es"));
        QCOMPARE(sheet->viewLanguage(), QStringLiteral("es"));
        overlay->finish();
        QTRY_VERIFY(!overlay);
        const QString path = QStringLiteral("meeting/") + meeting.id();
        QVERIFY(
            waitUntil([&] { return document(path).value("language") == DocValue("es"); }, 10000));
        QCOMPARE(writes(), 2);
    }

    void aSavedMeetingTopsTheList() {
        const models::JMeeting older = createMeeting();
        QTest::qWait(20);
        const models::JMeeting newer = createMeeting();
        state::MeetingTabService& tab = *m_fixture.state().meetingTab;
        tab.startListeningToMeetings(kAlice);
        QVERIFY(waitUntil([&] {
            const auto& list = tab.meetings.get();
            return list.size() >= 2 && list.first().id() == newer.id();
        }));
        MeetingSettingsBottomSheet* sheet = openSheet(older, sheetServices());
        tap(sheet, QStringLiteral("view:ko"));
        QVERIFY(waitUntil([&] { return tab.meetings.get().first().id() == older.id(); }));
        QCOMPARE(tab.meetings.get().first().language(), QStringLiteral("ko"));
        tab.clearUserData();
    }

    void aParticipantsSaveIsRefused() {
        const models::JMeeting meeting = createMeeting({kAlice, QStringLiteral("bob")});
        QVERIFY(m_fixture.signIn(QStringLiteral("bob")));
        MeetingSettingsBottomSheet* sheet = openSheet(meeting, sheetServices());
        QSignalSpy saves(sheet, &MeetingSettingsBottomSheet::saveFinished);
        QSignalSpy toasts(sheet, &MeetingSettingsBottomSheet::toastShown);
        tap(sheet, QStringLiteral("view:ko"));
        QVERIFY(waitUntil([&] { return saves.size() == 1; }));
        QCOMPARE(saves.first().first().toBool(), false);
        QCOMPARE(toasts.last().first().toString(), l10n::Lt::of().common_tryAgain());
        // The value stays on screen for the next save.
        QCOMPARE(sheet->viewLanguage(), QStringLiteral("ko"));
        QVERIFY(m_fixture.signIn(kAlice));
        QVERIFY(document(QStringLiteral("meeting/") + meeting.id()).value("language") !=
                DocValue("ko"));
    }

    void languageButtonOpensTheSheetOnlyWhenEnabled() {
        const models::JMeeting meeting = createMeeting();
        host();
        auto* button = new MeetingLanguageButton(
            sheetServices(), [meeting] { return meeting; }, false, {}, m_window.get());
        button->show();
        QCOMPARE(button->toolTip(), QStringLiteral("Language Settings"));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!button->openSheet());
        button->setActive(true);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(button->openSheet());
        auto* sheet = button->openSheet()->findChild<MeetingSettingsBottomSheet*>();
        QVERIFY(sheet);
        QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!button->openSheet());
    }
};

QTEST_MAIN(MeetingSettingsTest)
#include "test_meeting_settings.moc"
