/*
 * Checks how locale names turn into languages, message tables and visible texts. The name rules
 * come first: Intl puts a name into canonical form, then tries shorter forms and aliases until a
 * caller's test accepts one. Message tables are registered on an Intl and read back through its
 * default locale. On top of that, Localization resolves a locale to "en" or "ko", switches its own
 * Intl and signals when texts change. The last cases load JSON assets from a directory named by an
 * environment variable. Slots ending in _data supply the rows for the slot of the same name.
 */
#include "core/app_paths.h"
#include "l10n/composite_message_lookup.h"
#include "l10n/intl.h"
#include "l10n/locale_resolution.h"
#include "l10n/localization.h"
#include "l10n/localizer.h"
#include "l10n/lt.h"
#include "l10n/messages_all_locales.h"
#include "l10n/own_texts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::l10n;

// Qt Test finds the cases through the private slots, so a helper declared there without arguments
// would run as a case too.
class LocaleTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Intl> m_intl; // each case's own formatting state

private slots:
    // Runs before each data row as well as each plain case. Without a new Intl here, a default
    // locale or a registered table would carry over into the next row.
    void init() { m_intl = std::make_unique<Intl>(); }

    // Canonical form means an underscore as separator and an upper-case region, so "ko-kr" becomes
    // "ko_KR". The language part is not completed or looked up, which is why "en" comes back as it
    // is.
    void canonicalNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dash, lower country") << "ko-kr"
                                             << "ko_KR";
        QTest::newRow("underscore") << "en_us"
                                    << "en_US";
        // "C" is the one row whose language part changes; verifiedNames_data shows what follows
        // when such a name is searched for.
        QTest::newRow("POSIX C") << "C"
                                 << "en_ISO";
        QTest::newRow("language only") << "en"
                                       << "en";
        QTest::newRow("script kept") << "zh_Hant_TW"
                                     << "zh_Hant_TW";
        QTest::newRow("three-letter language") << "fil-ph"
                                               << "fil_PH";
        // Upper-casing leaves digits alone, so only the dash of "es-419" changes.
        QTest::newRow("numeric region") << "es-419"
                                        << "es_419";
        // A long name without a separator must not be cut into a language and a region.
        QTest::newRow("no separator") << "english"
                                      << "english";
    }

    void canonicalNames() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(Intl::canonicalizedLocale(name), expected);
    }

    // The rows follow the search from the most exact name to the loosest. "ko_KR" is refused when
    // only "en" and "ko" are served, then its short form "ko" is accepted. The result is the name
    // that was accepted, not the one asked for.
    void verifiedNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("available");
        QTest::addColumn<QString>("expected"); // empty: none
        const QStringList builtIn{QStringLiteral("en"), QStringLiteral("ko")};
        QTest::newRow("exact") << "ko" << builtIn << "ko";
        QTest::newRow("short form") << "ko_KR" << builtIn << "ko";
        QTest::newRow("canonical then short") << "EN-us" << builtIn << "en";
        // "iw" is the old code for Hebrew and "he" the current one, so a table under either name
        // can serve the language.
        QTest::newRow("legacy alias") << "iw" << QStringList{QStringLiteral("he")} << "he";
        // Neither "in_ID" nor its short form "in" is served here; only the alias of the short
        // form, "id", matches.
        QTest::newRow("alias of short form")
            << "in_ID" << QStringList{QStringLiteral("id")} << "id";
        // The word "fallback" is itself a candidate name, accepted here because "de" is not
        // served.
        QTest::newRow("fallback") << "de" << QStringList{QStringLiteral("fallback")} << "fallback";
        QTest::newRow("not served") << "de" << builtIn << "";
        // "C" turns into "en_ISO", and the row expects no match although "en" is served: this name
        // is not shortened to its language.
        QTest::newRow("POSIX C") << "C" << builtIn << "";
    }

    void verifiedNames() {
        QFETCH(QString, name);
        QFETCH(QStringList, available);
        QFETCH(QString, expected);
        // The lambda stands for the set of served locales; verifiedLocale only learns of a locale
        // by asking it. No match gives an empty optional, which value_or turns into the empty
        // string of the rows.
        const auto verified = Intl::verifiedLocale(
            name, [&](const QString& candidate) { return available.contains(candidate); });
        QCOMPARE(verified.value_or(QString()), expected);
    }

    void initializeMessagesRegistersTheServingTable() {
        // This has to come first: once a table is registered the lookup exists, and the null check
        // below would no longer show that a refused name installs nothing.
        QVERIFY(!initializeMessages(*m_intl, QStringLiteral("de")));
        QVERIFY(!m_intl->messageLookup()); // nothing was installed for a name nobody serves

        QVERIFY(initializeMessages(*m_intl, QStringLiteral("ko_KR")));
        // messageLookup() hands out the general interface. The cast proves which kind was
        // installed and opens table() and localeExists() for the checks below.
        auto* lookup = dynamic_cast<CompositeMessageLookup*>(m_intl->messageLookup());
        QVERIFY(lookup);
        // Addresses are compared, so the lookup must hold the shared Korean table itself and not a
        // copy.
        QCOMPARE(lookup->table(QStringLiteral("ko")), &koreanMessages());
        QVERIFY(!lookup->localeExists(QStringLiteral("en")));

        // "ko_KR" is served by the table registered under its short name.
        m_intl->setDefaultLocale(QStringLiteral("ko_KR"));
        // The first argument is the English text to use when no table answers, the second is the
        // key. A Korean result therefore proves that the table was reached.
        QCOMPARE(m_intl->message(QStringLiteral("Confirm"), QStringLiteral("common_confirm"), {}),
                 QStringLiteral("확인"));

        // Registering twice must succeed both times and keep the same lookup object, so the
        // pointer taken above stays valid and the Korean table is not lost.
        QVERIFY(initializeMessages(*m_intl, QStringLiteral("en")));
        QVERIFY(initializeMessages(*m_intl, QStringLiteral("en")));
        QCOMPARE(lookup->table(QStringLiteral("en")), &englishMessages());
        QCOMPARE(m_intl->messageLookup(), lookup);
    }

    // A request before the locale's table is registered must not keep answering from the
    // remembered "no table" once the table arrives.
    void registeringATableRefreshesTheRememberedLocale() {
        // English is registered only so that a lookup exists. The "ko" request below then finds no
        // table and gets back the English text it passed in.
        QVERIFY(initializeMessages(*m_intl, QStringLiteral("en")));
        m_intl->setDefaultLocale(QStringLiteral("ko"));
        QCOMPARE(m_intl->message(QStringLiteral("Confirm"), QStringLiteral("common_confirm"), {}),
                 QStringLiteral("Confirm"));
        // The default locale is not set again after this, so the registration itself has to drop
        // the remembered answer.
        QVERIFY(initializeMessages(*m_intl, QStringLiteral("ko")));
        QCOMPARE(m_intl->message(QStringLiteral("Confirm"), QStringLiteral("common_confirm"), {}),
                 QStringLiteral("확인"));
    }

    // Nothing sets a locale here: "en_US" comes from the new Intl, and the "en" table serves it by
    // its short form.
    void defaultLocaleStartsAsUsEnglish() {
        QCOMPARE(m_intl->defaultLocale(), QStringLiteral("en_US"));
        QVERIFY(initializeMessages(*m_intl, QStringLiteral("en")));
        QCOMPARE(
            m_intl->message(QStringLiteral("Try again"), QStringLiteral("common_tryAgain"), {}),
            QStringLiteral("Try again"));
    }

    // Support and language are separate columns because an unsupported locale still gets a
    // language, English. The region plays no part: "en_US" and "en_GB" both give "en".
    void supportedLocales_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("language");
        QTest::newRow("Korean") << "ko" << true << "ko";
        QTest::newRow("Korean, Korea") << "ko_KR" << true << "ko";
        QTest::newRow("English, US") << "en_US" << true << "en";
        QTest::newRow("English, GB") << "en_GB" << true << "en";
        QTest::newRow("Japanese") << "ja_JP" << false << "en";
        QTest::newRow("German") << "de" << false << "en";
        QTest::newRow("legacy Hebrew") << "iw" << false << "en";
    }

    void supportedLocales() {
        QFETCH(QString, locale);
        QFETCH(bool, supported);
        QFETCH(QString, language);
        QCOMPARE(isSupported(QLocale(locale)), supported);
        QCOMPARE(resolveLanguage(QLocale(locale)), language);
    }

    // Order decides: with "en-GB" before "ko" the result is "en", though Korean is also supported.
    // A list with no supported entry, or an empty one, ends at English.
    void preferredLocalesDecideTheLanguage_data() {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("language");
        QTest::newRow("Korean first") << QStringList{"ko-KR", "en-US"} << "ko";
        QTest::newRow("English first") << QStringList{"en-GB", "ko"} << "en";
        QTest::newRow("Japanese") << QStringList{"ja-JP"} << "en";
        QTest::newRow("none") << QStringList{} << "en";
    }

    void preferredLocalesDecideTheLanguage() {
        QFETCH(QStringList, preferred);
        QFETCH(QString, language);
        QCOMPARE(resolveLanguage(preferred), language);
    }

    // The texts the catalogue lacks follow the app's language like the catalogue's own.
    void ownTextsFollowTheLanguage_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("later");
        QTest::addColumn<QString>("inMeeting");
        QTest::newRow("English") << "en_US"
                                 << "Start"
                                 << "Later"
                                 << "Start recording in \u201cWeekly\u201d?";
        QTest::newRow("Korean") << "ko_KR"
                                << "시작"
                                << "나중에"
                                << "\u201cWeekly\u201d에서 녹음을 시작할까요?";
        // OwnTexts has to fall back to English just as the catalogue does, or one screen would mix
        // two languages.
        QTest::newRow("a language without a table") << "ja"
                                                    << "Start"
                                                    << "Later"
                                                    << "Start recording in \u201cWeekly\u201d?";
    }
    void ownTextsFollowTheLanguage() {
        QFETCH(QString, locale);
        QFETCH(QString, start);
        QFETCH(QString, later);
        QFETCH(QString, inMeeting);
        // Lt::load sets up the Intl for the locale, and OwnTexts takes its language from the Lt
        // that comes back.
        const OwnTexts texts(Lt::load(*m_intl, locale));
        QCOMPARE(texts.linkRecordingStart(), start);
        QCOMPARE(texts.updateLater(), later);
        QCOMPARE(texts.linkRecordingInMeeting(QStringLiteral("Weekly")), inMeeting);
        // Only the new version number is checked, which leaves the wording free to change in both
        // languages.
        QVERIFY(texts.updateAvailableBody(QStringLiteral("2.0"), QStringLiteral("1.9"))
                    .contains(QStringLiteral("2.0")));
    }

    // setAppLocale returns true when the language changed, and textsChanged fires once for each
    // such change. The steps use both overloads, a single locale and a list of preferred names.
    void switchingLanguageRefreshesTextsOnce() {
        Localization localization;
        QSignalSpy changed(&localization, &Localization::textsChanged);
        const auto cancelText = [&] {
            // Standard buttons take their text when they are made.
            QDialogButtonBox box(QDialogButtonBox::Cancel);
            // The platform style may put a mnemonic mark into the button text, so "&" is removed
            // before comparing.
            return box.button(QDialogButtonBox::Cancel)->text().remove(u'&');
        };

        // The first call counts as a change even when it picks English, so listeners get one
        // signal to read their texts.
        QVERIFY(localization.setAppLocale(QLocale(QStringLiteral("en_US"))));
        QCOMPARE(localization.language(), QStringLiteral("en"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(localization.lt().common_confirm(), QStringLiteral("Confirm"));
        QCOMPARE(cancelText(), QStringLiteral("Cancel"));

        // "en_GB" resolves to "en", which is already in use: the call returns false and sends no
        // signal.
        QVERIFY(!localization.setAppLocale(QLocale(QStringLiteral("en_GB"))));
        QCOMPARE(changed.count(), 1);

        QVERIFY(localization.setAppLocale(QStringList{QStringLiteral("ko-KR")}));
        QCOMPARE(localization.language(), QStringLiteral("ko"));
        QCOMPARE(changed.count(), 2);
        // The Intl is given the resolved language "ko", not the requested "ko-KR".
        QCOMPARE(localization.intl().defaultLocale(), QStringLiteral("ko"));
        QCOMPARE(localization.lt().common_confirm(), QStringLiteral("확인"));
        QCOMPARE(cancelText(), QStringLiteral("취소"));

        // Japanese is not supported, but leaving Korean for English is still a change, and Qt's
        // own button texts must follow it back.
        QVERIFY(localization.setAppLocale(QLocale(QStringLiteral("ja_JP"))));
        QCOMPARE(localization.language(), QStringLiteral("en"));
        QCOMPARE(localization.lt().common_confirm(), QStringLiteral("Confirm"));
        QCOMPARE(cancelText(), QStringLiteral("Cancel"));
    }

    // Each Localization answers its own texts, however many others live and in whatever order
    // they go; a context that names none reads the English texts, also while others live.
    void eachLocalizationAnswersItsOwnTexts() {
        QCOMPARE(textsOf(nullptr).common_confirm(), QStringLiteral("Confirm"));
        auto root = std::make_unique<Localization>();
        root->setAppLocale(QLocale(QStringLiteral("ko")));
        QCOMPARE(textsOf(root.get()).common_confirm(), QStringLiteral("확인"));
        QCOMPARE(textsOf(nullptr).common_confirm(), QStringLiteral("Confirm"));

        // This one never gets a locale and goes before the newer one. Its removal must not disturb
        // the texts of those made before or after it.
        auto middle = std::make_unique<Localization>();
        auto newest = std::make_unique<Localization>();
        newest->setAppLocale(QLocale(QStringLiteral("en")));
        QCOMPARE(textsOf(newest.get()).common_confirm(), QStringLiteral("Confirm"));
        // The newest switched to English, yet the oldest still answers in Korean: the texts belong
        // to the object, not to the last call.
        QCOMPARE(root->lt().common_confirm(), QStringLiteral("확인"));
        middle.reset();
        QCOMPARE(newest->lt().common_confirm(), QStringLiteral("Confirm"));
        newest.reset();
        QCOMPARE(root->lt().common_confirm(), QStringLiteral("확인"));
        QCOMPARE(textsOf(root.get()).localeName(), QStringLiteral("ko"));
        root.reset();
        QCOMPARE(textsOf(nullptr).common_confirm(), QStringLiteral("Confirm"));
        // With no Localization left, the texts for a null context report the full name "en_US",
        // not a leftover "ko".
        QCOMPARE(textsOf(nullptr).localeName(), QStringLiteral("en_US"));
    }

    // The two asset columns hold file contents, and "ok" tells whether loading succeeds. A missing
    // Korean file is replaced by the English one, but a missing English file has no replacement.
    void localizerAsset_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("englishAsset"); // empty: no such file
        QTest::addColumn<QString>("koreanAsset");
        QTest::addColumn<bool>("ok");
        QTest::newRow("own asset") << "ko"
                                   << "{}"
                                   << "{\"a\": \"b\"}" << true;
        QTest::newRow("English instead") << "ko"
                                         << "{\"a\": 1}"
                                         << "" << true;
        // The code would form a path that leaves the intl directory; such a code reads the English
        // asset instead.
        QTest::newRow("odd code reads English") << "../x"
                                                << "{}"
                                                << "" << true;
        QTest::newRow("English missing") << "en"
                                         << ""
                                         << "{}" << false;
        // Only a missing file leads to English. A file that exists but does not parse makes the
        // load fail, even with a valid English asset beside it.
        QTest::newRow("not JSON") << "ko"
                                  << "{}"
                                  << "{oops" << false;
        // This is valid JSON, but the top level must be an object.
        QTest::newRow("not an object") << "ko"
                                       << "{}"
                                       << "[1, 2]" << false;
    }

    void localizerAsset() {
        QFETCH(QString, code);
        QFETCH(QString, englishAsset);
        QFETCH(QString, koreanAsset);
        QFETCH(bool, ok);
        QTemporaryDir assets;
        QVERIFY(QDir(assets.path()).mkpath(QStringLiteral("intl")));
        const auto write = [&](const QString& language, const QString& text) {
            // An empty text stands for a file that does not exist, so nothing is created. The file
            // is closed at the end of each call, which puts its contents on disk before the loader
            // reads them.
            if (text.isEmpty())
                return;
            QFile file(assets.filePath(QStringLiteral("intl/intl_%1.arb").arg(language)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
        };
        write(QStringLiteral("en"), englishAsset);
        write(QStringLiteral("ko"), koreanAsset);
        qputenv("MAVUNT_ASSETS_DIR", assets.path().toLocal8Bit());
        const auto result = loadLocalizer(code);
        // Unset before the comparison, because a failing QCOMPARE returns from the slot at once
        // and would leave the variable set for later cases.
        qunsetenv("MAVUNT_ASSETS_DIR");
        QCOMPARE(result.ok(), ok);
    }

    // Reads the real asset directory, whose path the build passes in as a macro, instead of files
    // written by the case.
    void shippedEnglishAssetLoads() {
        qputenv("MAVUNT_ASSETS_DIR", MAVUNT_L10N_ASSETS);
        const auto result = loadLocalizer(QStringLiteral("ko"));
        qunsetenv("MAVUNT_ASSETS_DIR");
        QVERIFY(result.ok());
    }
};

// The case with standard buttons needs a full QApplication, which this macro creates when Qt
// Widgets is in use. The moc file is included below because the Q_OBJECT class is declared in a
// .cpp file.
QTEST_MAIN(LocaleTest)
#include "test_locale.moc"
