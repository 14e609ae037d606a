/*
 * Serves the theme store interface by passing each read and write straight to the app preferences;
 * it keeps no copy, so the referenced preferences must outlive this object.
 */
#pragma once

#include "state/app_preferences.h"
#include "ui/theme/theme_controller.h"

namespace mavunt::ui {

// The theme choice kept in the device's preferences.
class StoredThemePreference final : public ThemePreferenceStore {
public:
    explicit StoredThemePreference(state::AppPreferences& preferences)
        : m_preferences(preferences) {}

    QString themeMode() const override { return m_preferences.themeMode(); }
    bool setThemeMode(const QString& mode) override { return m_preferences.setThemeMode(mode); }

private:
    state::AppPreferences& m_preferences;
};

} // namespace mavunt::ui
