#include "core/sentry_utils.h"

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/instant.h"
#include "core/logger.h"
#include "core/private_files.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace mavunt::core {

constinit SentryUtils sentryUtils;

void SentryUtils::report(const QString& area, const QString& message,
                         const QString& exception) noexcept {
    try {
        CrashReport report{Clock::system().nowMicros(), area, message, exception};
        logger.error(QStringLiteral("%1 %2").arg(area, message).trimmed(), exception);

        std::vector<std::pair<int, Forwarder>> forwarders;
        QString path;
        {
            std::lock_guard lock(m_mutex);
            forwarders = m_forwarders;
            path = m_crashLogPath;
        }
        if (path.isEmpty())
            path = AppPaths::dataDir() + QStringLiteral("/crash.log");

        // One JSON object per line keeps the file readable and safe to append to.
        const QJsonObject line{
            {QStringLiteral("time"), Instant::fromMicros(report.timeMicros).toIso8601()},
            {QStringLiteral("area"), area},
            {QStringLiteral("message"), message},
            {QStringLiteral("exception"), exception},
        };
        QFile file(path);
        if (openOwnerOnly(file, QIODevice::Append | QIODevice::Text)) {
            file.write(QJsonDocument(line).toJson(QJsonDocument::Compact));
            file.write("\n");
        }

        for (const auto& [id, forward] : forwarders)
            forward(report);
    } catch (...) {
        // The hook must never fail its caller.
    }
}

int SentryUtils::addForwarder(Forwarder forwarder) {
    std::lock_guard lock(m_mutex);
    const int id = m_nextId++;
    m_forwarders.emplace_back(id, std::move(forwarder));
    return id;
}

void SentryUtils::removeForwarder(int id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_forwarders, [id](const auto& entry) { return entry.first == id; });
}

QString SentryUtils::crashLogPath() const {
    std::lock_guard lock(m_mutex);
    return m_crashLogPath.isEmpty() ? AppPaths::dataDir() + QStringLiteral("/crash.log")
                                    : m_crashLogPath;
}

void SentryUtils::setCrashLogPath(const QString& path) {
    std::lock_guard lock(m_mutex);
    m_crashLogPath = path;
}

std::unique_ptr<SentryServiceImpl> createSentryService() {
    return std::make_unique<SentryServiceImpl>();
}

} // namespace mavunt::core
