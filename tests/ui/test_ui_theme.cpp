/*
 * Checks the light and dark colour sets, the text styles made from them, and how a stored
 * preference becomes the brightness that widgets are painted in. The choice passes from the
 * settings file through the preferences and the theme store to a ThemeController, which turns it
 * into a mode and applies that to a Theme. All the tests share one settings file, which init()
 * opens and resets before each of them. An applied theme reaches widgets that have no link to the
 * Theme object, so the tests that apply dark put light back at their end.
 */
#include "db/app_settings.h"
#include "db/db_services.h"
#include "state/app_preferences.h"
#include "ui/settings/stored_theme_preference.h"
#include "ui/theme/fonts.h"
#include "ui/theme/theme_controller.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::ui;

class TestUiTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { test::setUpFrame(); }

    void init() {
        QVERIFY(m_dir.isValid());
        // Opened again for every test, which also undoes the close() in the test of a failing
        // save. The reset then drops whatever theme the previous test stored.
        m_dbServices.appSettings.init(m_dir.filePath(QStringLiteral("settings.json")));
        QVERIFY(m_dbServices.appSettings.reset());
    }

    // Values are written as alpha, red, green and blue, a byte each, as QColor::rgba() gives them.
    void tokenValues_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<quint32>("light");
        QTest::addColumn<quint32>("dark");
        QTest::newRow("background") << "background" << 0xFFFFFFFFu << 0xFF000000u;
        QTest::newRow("surface") << "surface" << 0xFFFDFDFEu << 0xFF1B1B1Du;
        // The two alphas differ: 0xCC is 204 of 255, or 80 %, and 0x99 is 153, or 60 %.
        QTest::newRow("overlay") << "overlay" << 0xCCFFFFFFu << 0x99000000u;
        QTest::newRow("border") << "border" << 0xFFE2E2E5u << 0x33FFFFFFu;
        QTest::newRow("textBrand") << "textBrand" << 0xFF8668FFu << 0xFF9E86FFu;
        QTest::newRow("textDanger") << "textDanger" << 0xFFFF787Au << 0xFFBA0A0Du;
        QTest::newRow("textInverseDisabled") << "textInverseDisabled" << 0x66FFFFFFu << 0xFF909093u;
        QTest::newRow("buttonFillDisabled") << "buttonFillDisabled" << 0xFFC6C6C9u << 0xFF2F3033u;
        QTest::newRow("primaryContainer") << "primaryContainer" << 0xFFCCBEFFu << 0xFF433480u;
        // black at 1 % and 4 %: alpha rounded to a byte
        QTest::newRow("textFaint") << "textFaint" << 0x03000000u << 0x33FFFFFFu;
        // 1 % of 255 is 2.55 and rounds to 0x03; 4 % is 10.2 and rounds to 0x0A.
        QTest::newRow("subtleFill") << "subtleFill" << 0x0A000000u << 0x33FFFFFFu;
    }
    void tokenValues() {
        QFETCH(QString, token);
        QFETCH(quint32, light);
        QFETCH(quint32, dark);
        // byName gives a pointer that is null for an unknown name, so each name in the table has
        // to be a real token.
        QCOMPARE(AppTokens::light().byName(token)->rgba(), light);
        QCOMPARE(AppTokens::dark().byName(token)->rgba(), dark);
    }

    void tokenSetIsComplete() {
        // The count and both ends pin the list of names; adding a token means changing the number
        // here.
        QCOMPARE(AppTokens::names().size(), 33);
        QCOMPARE(AppTokens::names().first(), QStringLiteral("background"));
        QCOMPARE(AppTokens::names().last(), QStringLiteral("subtleFill"));
        QVERIFY(!AppTokens::light().byName(QStringLiteral("nope")));
    }

    void typoFromTokensTakesTextPrimary() {
        const TypoTheme dark = TypoTheme::fromTokens(AppTokens::dark());
        const TypoTheme light = TypoTheme::fromTokens(AppTokens::light());
        QCOMPARE(TypoTheme::names().size(), 15);
        // Every style takes its colour from the set it was made from, opaque white for dark and
        // opaque black for light, and they all share one font family.
        for (const QString& name : TypoTheme::names()) {
            QCOMPARE(dark.byName(name)->color.rgba(), 0xFFFFFFFFu);
            QCOMPARE(light.byName(name)->color.rgba(), 0xFF000000u);
            QCOMPARE(light.byName(name)->family, appFontFamily());
        }
        QCOMPARE(light.headline1.size, 30.0);
        QCOMPARE(light.title1.weight, 600);
        QCOMPARE(light.label2.weight, 500);
        // The line height is optional: the input style has none, and caption2 has a factor of 1.3.
        QVERIFY(!light.input.lineHeight);
        QCOMPARE(*light.caption2.lineHeight, 1.3);
    }

    void lerpEnds() {
        const AppTokens& l = AppTokens::light();
        const AppTokens& d = AppTokens::dark();
        // The ends must be exactly equal to the two sets, with no rounding left over. Without a
        // target the set comes back unchanged, whatever the position.
        QCOMPARE(l.lerp(&d, 0.0), l);
        QCOMPARE(l.lerp(&d, 1.0), d);
        QCOMPARE(l.lerp(nullptr, 0.7), l);
        const QColor mid = l.lerp(&d, 0.5).background;
        // Halfway from white to black is 0.5, but a colour held in bytes can only give 127/255 =
        // 0.498 or 128/255 = 0.502, hence the tolerance.
        QVERIFY(qAbs(mid.redF() - 0.5) < 0.01);
        const TypoTheme tl = TypoTheme::fromTokens(l);
        const TypoTheme td = TypoTheme::fromTokens(d);
        QCOMPARE(tl.lerp(&td, 1.0).body1.color.rgba(), td.body1.color.rgba());
        QCOMPARE(tl.lerp(nullptr, 0.5), tl);
    }

    // Only the three exact words count. Another case, a space in front or an empty text falls back
    // to following the system.
    void preferenceLoads_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<AppThemePreference>("expected");
        QTest::newRow("dark") << "dark" << AppThemePreference::dark;
        QTest::newRow("light") << "light" << AppThemePreference::light;
        QTest::newRow("system") << "system" << AppThemePreference::system;
        QTest::newRow("capitalised") << "Dark" << AppThemePreference::system;
        QTest::newRow("padded") << " light" << AppThemePreference::system;
        QTest::newRow("empty") << "" << AppThemePreference::system;
    }
    void preferenceLoads() {
        QFETCH(QString, stored);
        QFETCH(AppThemePreference, expected);
        db::AppSettingsChanges changes;
        changes.themeMode = stored;
        QVERIFY(m_dbServices.appSettings.put(changes));
        Theme theme;
        ThemeController controller(m_themeStore, theme);
        // Starts from a value other than the expected one: dark when light is expected, otherwise
        // light. Without this a controller that loads nothing could pass by its starting value.
        controller.preference.set(AppThemePreference::light == expected
                                      ? AppThemePreference::dark
                                      : AppThemePreference::light);
        controller.onInit();
        QCOMPARE(controller.preference.get(), expected);
    }

    void setPrefSavesAndSystemFollowsTheDesktop() {
        Theme theme;
        ThemeController controller(m_themeStore, theme);
        QCOMPARE(controller.init(), &controller);
        // The choice is in the settings as soon as setPref returns, which is why it is read back
        // without a wait.
        controller.setPref(AppThemePreference::dark);
        QCOMPARE(m_dbServices.appSettings.get().themeMode, QStringLiteral("dark"));
        QCOMPARE(controller.mode(), ThemeMode::dark);
        controller.applyMode();
        QCOMPARE(theme.brightness(), Brightness::dark);

        controller.setPref(AppThemePreference::system);
        QCOMPARE(m_dbServices.appSettings.get().themeMode, QStringLiteral("system"));
        QCOMPARE(controller.mode(), ThemeMode::system);
        // Sets the desktop's scheme by hand before the mode is applied, so the result doesn't
        // depend on the machine the test runs on.
        controller.systemScheme().setBrightness(Brightness::light);
        controller.applyMode();
        QCOMPARE(theme.brightness(), Brightness::light);
        // A change of the desktop's scheme reaches the running theme while following it...
        controller.systemScheme().setBrightness(Brightness::dark);
        // No applyMode() in between: the controller passes the change on by itself.
        QCOMPARE(theme.brightness(), Brightness::dark);
        // ...and not with a fixed choice.
        controller.setPref(AppThemePreference::dark);
        controller.systemScheme().setBrightness(Brightness::light);
        QCOMPARE(theme.brightness(), Brightness::dark);
        theme.apply(Brightness::light);
    }

    void setPrefKeepsPreferenceWhenSaveFails() {
        // With the settings closed there is nowhere to save to. The choice must still hold in the
        // controller.
        m_dbServices.appSettings.close();
        Theme theme;
        ThemeController controller(m_themeStore, theme);
        controller.setPref(AppThemePreference::dark);
        QCOMPARE(controller.preference.get(), AppThemePreference::dark);
    }

    void appliedThemeReachesRoleWidgets() {
        QLabel label(QStringLiteral("x"));
        setTextRole(&label, Typo::headline3, Token::textSecondary);
        // The label is never shown, so its font and palette have to be brought up to date by hand
        // before they are read, here and again after the change of theme.
        label.ensurePolished();
        QCOMPARE(label.font().pixelSize(), 22);
        QCOMPARE(label.palette().color(QPalette::WindowText).rgba(),
                 AppTokens::light().textSecondary.rgba());
        QCOMPARE(brightnessOf(&label), Brightness::light);
        Theme theme;
        QSignalSpy changed(&theme, &Theme::changed);
        theme.apply(Brightness::dark);
        QCOMPARE(changed.count(), 1);
        label.ensurePolished();
        QCOMPARE(label.palette().color(QPalette::WindowText).rgba(),
                 AppTokens::dark().textSecondary.rgba());
        // Painted controls read the installed set at paint time.
        QCOMPARE(brightnessOf(&label), Brightness::dark);
        QCOMPARE(tokensOf(&label).textSecondary, AppTokens::dark().textSecondary);
        QCOMPARE(typoOf(&label).headline3.color,
                 TypoTheme::fromTokens(AppTokens::dark()).headline3.color);
        // Applying the brightness that is already in force sends no second signal, so the count
        // stays at 1.
        theme.apply(Brightness::dark);
        QCOMPARE(changed.count(), 1);
        theme.apply(Brightness::light);
        QCOMPARE(tokensOf(&label).textSecondary, AppTokens::light().textSecondary);
    }

private:
    // The database part of the composition root; the theme keeps its choice in the preferences
    // over its settings.
    db::DbServices m_dbServices;
    // Each member is built on the one above it, and members are made in the order they are
    // declared, so this order must stay.
    state::AppPreferences m_preferences{m_dbServices.appSettings};
    StoredThemePreference m_themeStore{m_preferences};
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestUiTheme)
#include "test_ui_theme.moc"
