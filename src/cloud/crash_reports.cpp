#include "cloud/crash_reports.h"

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/instant.h"
#include "core/logger.h"
#include "core/private_files.h"
#include "core/sentry_utils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define MAVUNT_HAS_BACKTRACE 1
#endif

namespace mavunt::cloud {

LocalCrashReports::LocalCrashReports(QString sinkPath, const core::Clock& clock)
    : m_sinkPath(std::move(sinkPath)), m_clock(clock) {}

LocalCrashReports::~LocalCrashReports() {
    detachFromCrashHook();
}

QString LocalCrashReports::sinkPath() const {
    QMutexLocker lock(&m_mutex);
    return m_sinkPath.isEmpty() ? core::AppPaths::dataDir() + QStringLiteral("/crash_reports.log")
                                : m_sinkPath;
}

QString LocalCrashReports::captureStack() {
#ifdef MAVUNT_HAS_BACKTRACE
    void* frames[64];
    const int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    QStringList lines;
    // The first frames are this function and the recorder.
    for (int i = 2; i < count && symbols; ++i)
        lines.append(QString::fromLocal8Bit(symbols[i]));
    free(symbols);
    return lines.join(QLatin1Char('\n'));
#else
    return {};
#endif
}

void LocalCrashReports::recordError(const QString& reason, const QString& stack, bool fatal) {
    const QString frames = stack.isEmpty() ? captureStack() : stack;
    QMutexLocker lock(&m_mutex);
    const QJsonObject line{
        {QStringLiteral("time"), m_clock.nowUtc().toIso8601()},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("fatal"), fatal},
        {QStringLiteral("stack"), frames},
        {QStringLiteral("userId"), m_userId},
        {QStringLiteral("keys"), QJsonObject::fromVariantMap(m_keys)},
        {QStringLiteral("breadcrumbs"), QJsonArray::fromStringList(m_breadcrumbs)},
    };
    QFile file(m_sinkPath.isEmpty()
                   ? core::AppPaths::dataDir() + QStringLiteral("/crash_reports.log")
                   : m_sinkPath);
    if (core::openOwnerOnly(file, QIODevice::Append | QIODevice::Text))
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    lock.unlock();
    core::logger.debug(QStringLiteral("[CrashReports] recorded%1: %2")
                           .arg(fatal ? QStringLiteral(" (fatal)") : QString(), reason));
}

void LocalCrashReports::log(const QString& message) {
    QMutexLocker lock(&m_mutex);
    m_breadcrumbs.append(message);
    while (m_breadcrumbs.size() > kMaxBreadcrumbs)
        m_breadcrumbs.removeFirst();
}

void LocalCrashReports::setUserIdentifier(const QString& id) {
    QMutexLocker lock(&m_mutex);
    m_userId = id;
}

void LocalCrashReports::setCustomKey(const QString& key, const QString& value) {
    QMutexLocker lock(&m_mutex);
    m_keys.insert(key, value);
}

void LocalCrashReports::attachToCrashHook() {
    if (m_forwarder)
        return;
    m_forwarder = core::sentryUtils.addForwarder([this](const core::CrashReport& report) {
        QString reason = report.area.isEmpty() ? report.message
                                               : report.area + QLatin1Char(' ') + report.message;
        if (!report.exception.isEmpty())
            reason += QStringLiteral(": ") + report.exception;
        recordError(reason.trimmed());
    });
}

void LocalCrashReports::detachFromCrashHook() {
    if (!m_forwarder)
        return;
    core::sentryUtils.removeForwarder(m_forwarder);
    m_forwarder = 0;
}

} // namespace mavunt::cloud
