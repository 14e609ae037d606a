#pragma once

#include "core/observable.h"
#include "ui/theme/theme.h"

#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace mavunt::ui {

enum class AppThemePreference { system, light, dark };
// What the running program shows: a fixed brightness or the system's.
enum class ThemeMode { system, light, dark };

QString themePreferenceName(AppThemePreference pref);
// Exactly "dark" or "light"; anything else follows the system.
AppThemePreference themePreferenceFromName(const QString& name);

// The desktop's colour scheme. Read from the desktop settings portal when a session bus offers
// it (it also announces changes), otherwise from the palette the platform gave the program
// before the theme replaced it.
class SystemColorScheme : public QObject {
    Q_OBJECT
public:
    explicit SystemColorScheme(QObject* parent = nullptr);

    Brightness brightness() const { return m_brightness; }
    // Tests and hosts without a desktop set it directly.
    void setBrightness(Brightness brightness);

signals:
    void changed(mavunt::ui::Brightness brightness);

private slots:
    void onPortalSettingChanged(const QString& group, const QString& key,
                                const QDBusVariant& value);

private:
    void readPortal();
    void applyPortalValue(uint value);

    Brightness m_brightness = Brightness::light;
};

// Where the user's theme choice is kept, by its name (themePreferenceName's).
class ThemePreferenceStore {
public:
    virtual ~ThemePreferenceStore() = default;
    virtual QString themeMode() const = 0;
    // False when the choice could not be kept.
    virtual bool setThemeMode(const QString& mode) = 0;
};

// The user's theme choice, kept in the store, and applied to the theme.
class ThemeController : public QObject {
    Q_OBJECT
public:
    ThemeController(ThemePreferenceStore& store, Theme& theme, QObject* parent = nullptr);

    core::Observable<AppThemePreference> preference{AppThemePreference::system};

    ThemeMode mode() const;
    // Updates the preference, then saves it; a failed save keeps the preference until restart.
    // The running theme changes when the caller applies it (applyMode()).
    void setPref(AppThemePreference pref);

    // Announces the controller and returns it, for the start-up's registration.
    ThemeController* init();
    // Runs when the controller is registered: loads the saved preference.
    void onInit();

    // Applies mode() to the running program; with "system" it also follows later changes of the
    // system's scheme.
    void applyMode();
    SystemColorScheme& systemScheme() { return m_system; }

private:
    void loadThemePreference();
    void saveThemePreference(AppThemePreference pref);

    ThemePreferenceStore& m_store;
    Theme& m_theme;
    SystemColorScheme m_system;
};

} // namespace mavunt::ui
