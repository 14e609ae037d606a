#include "cloud/analytics.h"

#include "cloud/doc_path.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/instant.h"
#include "core/logger.h"
#include "core/private_files.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace mavunt::cloud {

core::Status Analytics::validateEventName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,39}$"));
    if (!pattern.match(name).hasMatch())
        return core::Error::make(errc::kInvalidArgument,
                                 QStringLiteral("invalid event name '%1'").arg(name));
    for (const char* reserved : {"firebase_", "google_", "ga_"}) {
        if (name.startsWith(QLatin1String(reserved)))
            return core::Error::make(errc::kInvalidArgument,
                                     QStringLiteral("reserved event name '%1'").arg(name));
    }
    return {};
}

LocalAnalytics::LocalAnalytics(QString sinkPath, const core::Clock& clock)
    : m_sinkPath(std::move(sinkPath)), m_clock(clock) {}

QString LocalAnalytics::sinkPath() const {
    QMutexLocker lock(&m_mutex);
    return m_sinkPath.isEmpty() ? core::AppPaths::dataDir() + QStringLiteral("/analytics.log")
                                : m_sinkPath;
}

core::Status LocalAnalytics::logEvent(const QString& name, const QVariantMap& parameters) {
    if (auto status = validateEventName(name); !status)
        return status;
    QString userId;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_enabled)
            return {};
        userId = m_userId;
    }
    const QJsonObject line{
        {QStringLiteral("time"), m_clock.nowUtc().toIso8601()},
        {QStringLiteral("event"), name},
        {QStringLiteral("params"), QJsonObject::fromVariantMap(parameters)},
        {QStringLiteral("userId"), userId},
    };
    const QByteArray json = QJsonDocument(line).toJson(QJsonDocument::Compact);
    core::logger.debug(QStringLiteral("[Analytics] ") + QString::fromUtf8(json));
    QMutexLocker lock(&m_mutex);
    QFile file(m_sinkPath.isEmpty() ? core::AppPaths::dataDir() + QStringLiteral("/analytics.log")
                                    : m_sinkPath);
    if (const core::Status opened = core::openOwnerOnly(file, QIODevice::Append | QIODevice::Text);
        !opened)
        return core::Error::make(errc::kUnavailable, opened.error().message);
    file.write(json + '\n');
    return {};
}

void LocalAnalytics::setUserId(const QString& userId) {
    QMutexLocker lock(&m_mutex);
    m_userId = userId;
}

void LocalAnalytics::setCollectionEnabled(bool enabled) {
    QMutexLocker lock(&m_mutex);
    m_enabled = enabled;
}

void ScreenViewObserver::didShowScreen(const QString& screenName, const QString& screenClass) {
    if (!m_analytics)
        return;
    QVariantMap parameters{{QStringLiteral("screen_name"), screenName}};
    if (!screenClass.isEmpty())
        parameters.insert(QStringLiteral("screen_class"), screenClass);
    if (auto status = m_analytics->logEvent(QStringLiteral("screen_view"), parameters); !status)
        core::logger.error(QStringLiteral("[Analytics] screen view not logged: ") +
                           status.error().toString());
}

} // namespace mavunt::cloud
