// The meeting settings document end to end: created when missing, completed with merge when its
// view language is empty, stored locally, and saved only to the signed-in user's own path.
#include "api_test_support.h"

#include "cloud/document_store.h"
#include "core/logger.h"
#include "db/realm_setup.h"
#include "db/schema/transcript_objects.h"
#include "state/meeting_settings_grpc_interface.h"
#include "state/navigation_service.h"

#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using core::DocMap;
using core::DocValue;

namespace {

const QString kAlice = QStringLiteral("alice");
const QString kBob = QStringLiteral("bob");

// Asks the interface for the path instead of spelling it out, so the tests seed and read the same
// document as the code under test, even if the layout changes.
QString settingsPath(const QString& uid) {
    return state::MeetingSettingsGrpcInterface::documentPath(uid);
}

} // namespace

// One fixture, signed in as alice, is shared by all the tests, and init() puts the starting state
// back before each. A typical test seeds the document through the control service, calls the
// interface, then compares the server's copy, the local row and the log.
class MeetingSettingsTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;

    state::NavigationService& navigation() { return m_fixture.navigation(); }

    // Source::Server asks the server itself and not a client cache, so the checks see what was
    // really written. None means that the read failed; a missing document still gives a snapshot,
    // with exists() false.
    std::optional<cloud::DocumentSnapshot> readDocument(const QString& path) {
        auto snapshot = waitTask(m_fixture.app().firestore()->doc(path).get(cloud::Source::Server));
        if (!snapshot)
            return std::nullopt;
        return snapshot.value();
    }

    // Turns the Result into an optional and drops the error, so a test that needs the reason looks
    // for it in the captured log.
    std::optional<models::JUserMeetingSetting> getSettings() {
        core::Result<models::JUserMeetingSetting> read =
            waitTask(m_fixture.state().meetingSettings.getUserMeetingSettings());
        if (!read)
            return std::nullopt;
        return std::move(read).value();
    }

private slots:
    // startSignedIn answers with a text that is empty on success, so QCOMPARE prints whatever else
    // it gave.
    void initTestCase() { QCOMPARE(m_fixture.startSignedIn(kAlice), QString()); }

    void cleanupTestCase() { m_fixture.stop(); }

    // Qt Test runs this before each test function and each data row, and skips the test when a
    // check here fails.
    void init() {
        QVERIFY(m_fixture.resetDatabase());
        // The document lives in the backend, apart from the local database, so it needs its own
        // delete. Without it the "Korean" row would find the document that "English (US)" had just
        // created.
        QVERIFY(m_fixture.control().writeDocument(settingsPath(kAlice), cloud::WriteMode::Delete));
        // The language filled in comes from this locale. Left at ko_KR by a data row, it would
        // break the "en" that emptyViewLanguageIsFilledWithMerge expects.
        navigation().currentLocale.set(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void missingDocumentIsCreated_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::newRow("English (US)") << "en_US"
                                      << "en";
        QTest::newRow("Korean") << "ko_KR"
                                << "ko";
        // The result must be the current code "he", although the locale is named with "iw".
        QTest::newRow("Hebrew by its old code") << "iw_IL"
                                                << "he";
        QTest::newRow("no locale yet") << ""
                                       << "en";
    }

    void missingDocumentIsCreated() {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        // The empty text stands for no locale at all, which is another state than a QLocale built
        // from an empty name, and must fall back to "en".
        navigation().currentLocale.set(locale.isEmpty() ? std::nullopt
                                                        : std::optional<QLocale>(QLocale(locale)));
        const auto setting = getSettings();
        QVERIFY(setting);
        QCOMPARE(setting->userId(), kAlice);
        QCOMPARE(setting->viewLanguage(), language);
        // One language fills three fields: for ko_KR the view language is "ko" and both lists are
        // {"ko"}, while translation stays off.
        QCOMPARE(setting->originalLanguages(), QStringList{language});
        QCOMPARE(setting->translationLanguages(), QStringList{language});
        QVERIFY(!setting->translationEnabled());

        const auto document = readDocument(settingsPath(kAlice));
        QVERIFY(document && document->exists());
        // Compared as a list, so both the set of names and their order count: a field added to the
        // created document must be added here at its alphabetical place.
        QCOMPARE(document->data().keys(),
                 (QStringList{"contextualKeywords", "originalLanguages", "translationEnabled",
                              "translationLanguages", "userId", "viewLanguage"}));
        QCOMPARE(document->data().value(QStringLiteral("viewLanguage")), DocValue(language));

        // Read without waiting, so getUserMeetingSettings must have finished the local store
        // before it returns. The row's key is the user id.
        const auto stored = m_fixture.db().realm->find<db::RUserMeetingSetting>(kAlice);
        QVERIFY(stored);
        QCOMPARE(stored->viewLanguage, language);
    }

    void emptyViewLanguageIsFilledWithMerge() {
        DocMap fields;
        fields.insert(QStringLiteral("userId"), kAlice);
        fields.insert(QStringLiteral("originalLanguages"), DocValue(QStringList{"ko"}));
        fields.insert(QStringLiteral("viewLanguage"), QString());
        fields.insert(QStringLiteral("contextualKeywords"), DocValue(QStringList{"Mavunt"}));
        // Not among the fields of a created document, so it lasts only if the update merges;
        // writing the whole document from the settings would drop it.
        fields.insert(QStringLiteral("keptByOthers"), qint64(42));
        QVERIFY(
            m_fixture.control().writeDocument(settingsPath(kAlice), cloud::WriteMode::Set, fields));

        core::LogCapture log;
        const auto setting = getSettings();
        QVERIFY(setting);
        QCOMPARE(setting->viewLanguage(), QStringLiteral("en"));
        // The locale gives "en", yet the list keeps "ko": only the empty view language is filled
        // in.
        QCOMPARE(setting->originalLanguages(), QStringList{"ko"});
        QVERIFY(log.contains(QStringLiteral("Auto-setting view_language to: en")));

        const auto document = readDocument(settingsPath(kAlice));
        QVERIFY(document);
        QCOMPARE(document->data().value(QStringLiteral("viewLanguage")), DocValue("en"));
        QCOMPARE(document->data().value(QStringLiteral("originalLanguages")),
                 DocValue(QStringList{"ko"}));
        QCOMPARE(document->data().value(QStringLiteral("contextualKeywords")),
                 DocValue(QStringList{"Mavunt"}));
        QCOMPARE(document->data().value(QStringLiteral("keptByOthers")), DocValue(qint64(42)));
        QCOMPARE(m_fixture.db().realm->find<db::RUserMeetingSetting>(kAlice)->viewLanguage,
                 QStringLiteral("en"));
    }

    void completeDocumentIsNotWritten() {
        DocMap fields;
        fields.insert(QStringLiteral("userId"), kAlice);
        fields.insert(QStringLiteral("viewLanguage"), QStringLiteral("ja"));
        QVERIFY(
            m_fixture.control().writeDocument(settingsPath(kAlice), cloud::WriteMode::Set, fields));
        // The server's update time from before the call; finding the same one afterwards shows
        // that the document was not changed.
        const auto before = readDocument(settingsPath(kAlice));
        QVERIFY(before);

        core::LogCapture log;
        const auto setting = getSettings();
        QVERIFY(setting);
        QCOMPARE(setting->viewLanguage(), QStringLiteral("ja"));
        QVERIFY(log.contains(QStringLiteral("No update needed, viewLanguage: ja")));
        const auto after = readDocument(settingsPath(kAlice));
        QVERIFY(after);
        QCOMPARE(after->updateTime(), before->updateTime());
        // Leaving the server's document alone does not mean skipping the local copy, which is
        // still stored.
        QVERIFY(m_fixture.db().realm->find<db::RUserMeetingSetting>(kAlice));
    }

    void malformedDocumentGivesNone() {
        DocMap fields;
        // An integer where the view language should be text. The read must end in none with a
        // logged error, and must not leave a half-read row in the local database.
        fields.insert(QStringLiteral("viewLanguage"), qint64(7));
        QVERIFY(
            m_fixture.control().writeDocument(settingsPath(kAlice), cloud::WriteMode::Set, fields));
        core::LogCapture log;
        QVERIFY(!getSettings());
        QVERIFY(log.contains(QStringLiteral("Error getting user meeting settings: ")));
        QVERIFY(!m_fixture.db().realm->find<db::RUserMeetingSetting>(kAlice));
    }

    void saveMergesIntoTheOwnDocument() {
        DocMap fields;
        fields.insert(QStringLiteral("keptByOthers"), true);
        QVERIFY(
            m_fixture.control().writeDocument(settingsPath(kAlice), cloud::WriteMode::Set, fields));
        // Differs from the seeded document in every field it brings, while keptByOthers is known
        // only to the document and so shows the merge.
        const models::JUserMeetingSetting setting(kAlice, {"en", "ko"}, QStringLiteral("ko"), true,
                                                  {"ja"}, {"QCoro"});
        QVERIFY(waitTask(m_fixture.state().meetingSettings.saveUserMeetingSettings(setting)));

        const auto document = readDocument(settingsPath(kAlice));
        QVERIFY(document);
        QCOMPARE(document->data().value(QStringLiteral("translationEnabled")), DocValue(true));
        QCOMPARE(document->data().value(QStringLiteral("translationLanguages")),
                 DocValue(QStringList{"ja"}));
        QCOMPARE(document->data().value(QStringLiteral("keptByOthers")), DocValue(true));
        // Stored without waiting: there once the queue has run.
        QVERIFY(waitUntil([&] {
            return m_fixture.db().realm->find<db::RUserMeetingSetting>(kAlice).has_value();
        }));
        // Dereferenced directly because the wait above has already seen the row.
        QCOMPARE(m_fixture.db().realm->find<db::RUserMeetingSetting>(kAlice)->contextualKeywords,
                 QStringList{"QCoro"});
    }

    void saveRefusesAnotherUsersSettings() {
        // init() clears only alice's document, so bob's is removed here.
        QVERIFY(m_fixture.control().writeDocument(settingsPath(kBob), cloud::WriteMode::Delete));
        const models::JUserMeetingSetting setting(kBob, {"en"}, QStringLiteral("en"), false, {},
                                                  {});
        core::LogCapture log;
        QVERIFY(!waitTask(m_fixture.state().meetingSettings.saveUserMeetingSettings(setting)));
        QVERIFY(log.contains(QStringLiteral("Error saving user meeting settings: ")));
        // Saves reach the local database through the queue. Draining it first makes the missing
        // row a real result and not just one that is still to come.
        m_fixture.drainWriteQueue();
        QVERIFY(!m_fixture.db().realm->find<db::RUserMeetingSetting>(kBob));
        // The refused save must not land in the signed-in user's document either; init() deleted
        // it, so it still has to be missing.
        QVERIFY(!readDocument(settingsPath(kAlice))->exists());
    }

    void signedOutGivesNothing() {
        m_fixture.signOut();
        QVERIFY(!getSettings());
        // The settings are alice's own, so the refusal comes from being signed out and not from a
        // foreign user id.
        const models::JUserMeetingSetting setting(kAlice, {"en"}, QStringLiteral("en"), false, {},
                                                  {});
        QVERIFY(!waitTask(m_fixture.state().meetingSettings.saveUserMeetingSettings(setting)));
        // The fixture is shared and initTestCase runs only once, so alice must be signed in again
        // for whatever runs next.
        QVERIFY(m_fixture.signIn(kAlice));
    }
};

// Runs the tests under a QCoreApplication, which gives the tasks an event loop without needing a
// display.
QTEST_GUILESS_MAIN(MeetingSettingsTest)
#include "test_meeting_settings.moc"
