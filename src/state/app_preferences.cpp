#include "state/app_preferences.h"

#include "db/app_settings.h"

namespace mavunt::state {

QString AppPreferences::themeMode() const {
    return m_settings.get().themeMode;
}

bool AppPreferences::setThemeMode(const QString& mode) {
    db::AppSettingsChanges changes;
    changes.themeMode = mode;
    return m_settings.put(changes);
}

AppPreferences::EndpointOverrides AppPreferences::endpointOverrides() const {
    const db::JAppSettings stored = m_settings.get();
    return {stored.grpcHost, stored.grpcPort, stored.sttGrpcHost, stored.sttGrpcPort};
}

bool AppPreferences::putEndpointOverrides(const EndpointOverrides& changes) {
    db::AppSettingsChanges put;
    put.grpcHost = changes.grpcHost;
    put.grpcPort = changes.grpcPort;
    put.sttGrpcHost = changes.sttGrpcHost;
    put.sttGrpcPort = changes.sttGrpcPort;
    return m_settings.put(put);
}

} // namespace mavunt::state
