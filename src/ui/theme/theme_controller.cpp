/*
 * Decides whether the program shows light or dark, from the user's saved choice and the desktop's
 * colour scheme. SystemColorScheme starts from the platform palette; the portal's answer arrives
 * later through the event loop, and further changes come as D-Bus signals. ThemeController maps
 * the preference to a mode and passes a brightness to the theme, reacting to the desktop only
 * while that mode is system. Loading or setting the preference does not itself touch the theme, so
 * applyMode() has to follow.
 */
#include "ui/theme/theme_controller.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QTextStream>

namespace mavunt::ui {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceGroup = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";

// The portal wraps values in variants, sometimes twice.
QVariant unwrap(QVariant value) {
    // Peels one layer per pass and stops at the first value that is not a QDBusVariant: a uint 1
    // wrapped twice takes two passes, a bare uint none.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

QString themePreferenceName(AppThemePreference pref) {
    switch (pref) {
    case AppThemePreference::dark:
        return QStringLiteral("dark");
    case AppThemePreference::light:
        return QStringLiteral("light");
    // Leaves the switch for the shared return, so a value outside the enum is also named "system".
    case AppThemePreference::system:
        break;
    }
    return QStringLiteral("system");
}

// Reads back what themePreferenceName() wrote, so both must keep the same spellings. The match is
// case-sensitive: "Dark" gives system.
AppThemePreference themePreferenceFromName(const QString& name) {
    if (name == QLatin1String("dark"))
        return AppThemePreference::dark;
    if (name == QLatin1String("light"))
        return AppThemePreference::light;
    return AppThemePreference::system;
}

SystemColorScheme::SystemColorScheme(QObject* parent) : QObject(parent) {
    // Without a GUI application there is no palette to read, and the brightness stays light.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Read before the theme installs its own palette.
        const QPalette platform = QGuiApplication::palette();
        // Text lighter than its background means a dark scheme: window 40 with text 230 gives
        // dark, equal values give light.
        if (platform.color(QPalette::Window).lightness() <
            platform.color(QPalette::WindowText).lightness())
            m_brightness = Brightness::dark;
    }
    readPortal();
}

// The new value is stored before the signal goes out, because ThemeController's handler reads it
// back through brightness().
void SystemColorScheme::setBrightness(Brightness brightness) {
    if (brightness == m_brightness)
        return;
    m_brightness = brightness;
    emit changed(brightness);
}

void SystemColorScheme::readPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribes before asking for the current value, so a change made while the read is under way
    // is still announced. SLOT matches by text, so the slot's name and parameter types must stay
    // in step with this string.
    bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                QString::fromLatin1(kPortalInterface), QStringLiteral("SettingChanged"), this,
                SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
        QString::fromLatin1(kPortalInterface), QStringLiteral("Read"));
    call << QString::fromLatin1(kAppearanceGroup) << QString::fromLatin1(kColorSchemeKey);
    // The call does not block the start-up; after 1000 ms without an answer it finishes as an
    // error. The watcher is a child of this object and goes with it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 1000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        // The watcher is still emitting its signal here, so its deletion waits for the event loop.
        w->deleteLater();
        const QDBusPendingReply<QVariant> reply = *w;
        if (reply.isError())
            return; // no portal: the platform palette stands
        const QVariant value = unwrap(reply.value());
        bool ok = false;
        const uint scheme = value.toUInt(&ok);
        if (ok)
            applyPortalValue(scheme);
    });
}

void SystemColorScheme::onPortalSettingChanged(const QString& group, const QString& key,
                                               const QDBusVariant& value) {
    // The portal announces every setting through this one signal; only the colour scheme matters
    // here.
    if (group != QLatin1String(kAppearanceGroup) || key != QLatin1String(kColorSchemeKey))
        return;
    bool ok = false;
    const uint scheme = unwrap(value.variant()).toUInt(&ok);
    if (ok)
        applyPortalValue(scheme);
}

// An answer of 0 replaces even a dark guess taken from the palette, and an unknown value such as 3
// also gives light.
void SystemColorScheme::applyPortalValue(uint value) {
    // 1: prefers dark, 2: prefers light, 0: no preference (light).
    setBrightness(value == 1 ? Brightness::dark : Brightness::light);
}

// Keeps references, so the store and the theme must outlive the controller.
ThemeController::ThemeController(ThemePreferenceStore& store, Theme& theme, QObject* parent)
    : QObject(parent), m_store(store), m_theme(theme) {
    connect(&m_system, &SystemColorScheme::changed, this, [this] {
        // With a fixed choice the theme stays put, but m_system has already kept the new
        // brightness, ready for a return to system.
        if (mode() == ThemeMode::system)
            applyMode();
    });
}

ThemeMode ThemeController::mode() const {
    switch (preference.get()) {
    case AppThemePreference::dark:
        return ThemeMode::dark;
    case AppThemePreference::light:
        return ThemeMode::light;
    case AppThemePreference::system:
        break;
    }
    return ThemeMode::system;
}

void ThemeController::setPref(AppThemePreference pref) {
    preference.set(pref);
    saveThemePreference(pref);
}

ThemeController* ThemeController::init() {
    QTextStream(stdout) << "ThemeController ready!" << Qt::endl;
    return this;
}

void ThemeController::onInit() {
    loadThemePreference();
}

void ThemeController::applyMode() {
    switch (mode()) {
    case ThemeMode::dark:
        m_theme.apply(Brightness::dark);
        return;
    case ThemeMode::light:
        m_theme.apply(Brightness::light);
        return;
    case ThemeMode::system:
        m_theme.apply(m_system.brightness());
        return;
    }
}

void ThemeController::loadThemePreference() {
    preference.set(themePreferenceFromName(m_store.themeMode()));
}

void ThemeController::saveThemePreference(AppThemePreference pref) {
    m_store.setThemeMode(themePreferenceName(pref));
}

} // namespace mavunt::ui
