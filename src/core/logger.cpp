#include "core/logger.h"

#include "core/log_masking.h"

#include <QDateTime>
#include <QStringList>

#include <cstdio>

namespace mavunt::core {

constinit Logger logger;

const char* Logger::levelName(Level level) {
    switch (level) {
    case Level::Debug:
        return "DEBUG";
    case Level::Info:
        return "INFO";
    case Level::Warning:
        return "WARNING";
    case Level::Error:
        return "ERROR";
    }
    return "?";
}

void Logger::debug(const QString& m, const QString& e) noexcept {
    log(Level::Debug, m, e);
}
void Logger::info(const QString& m, const QString& e) noexcept {
    log(Level::Info, m, e);
}
void Logger::warning(const QString& m, const QString& e) noexcept {
    log(Level::Warning, m, e);
}
void Logger::error(const QString& m, const QString& e) noexcept {
    log(Level::Error, m, e);
}

void Logger::log(Level level, const QString& message, const QString& error) noexcept {
    try {
        // Every line loses the query part of its links (signed links, tokens and OAuth codes
        // travel there) and the addresses and numbers of people, whoever wrote it.
        const QString line =
            maskLogLine(error.isEmpty() ? message : message + QStringLiteral(" | ") + error);
        // Sinks are taken and run under the dispatch lock, so a removed sink is never called
        // after removeSink returned.
        std::lock_guard dispatch(m_dispatchMutex);
        std::vector<std::pair<int, Sink>> sinks;
        {
            std::lock_guard lock(m_mutex);
            sinks = m_sinks;
        }
#ifndef MAVUNT_RELEASE
        const QByteArray stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8();
        std::fprintf(stderr, "%s %-7s %s\n", stamp.constData(), levelName(level),
                     line.toUtf8().constData());
#endif
        for (const auto& [id, sink] : sinks)
            sink(level, line);
    } catch (...) {
        // A log call must never take its caller down.
    }
}

int Logger::addSink(Sink sink) {
    std::lock_guard lock(m_mutex);
    const int id = m_nextSinkId++;
    m_sinks.emplace_back(id, std::move(sink));
    return id;
}

void Logger::removeSink(int id) {
    std::lock_guard dispatch(m_dispatchMutex);
    std::lock_guard lock(m_mutex);
    std::erase_if(m_sinks, [id](const auto& entry) { return entry.first == id; });
}

LogCapture::LogCapture() {
    m_sink = logger.addSink([this](Logger::Level level, const QString& line) {
        std::lock_guard lock(m_mutex);
        m_lines << QString::fromLatin1(Logger::levelName(level)) + QLatin1Char(' ') + line;
    });
}

LogCapture::~LogCapture() {
    logger.removeSink(m_sink);
}

QStringList LogCapture::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool LogCapture::contains(const QString& fragment) const {
    return count(fragment) > 0;
}

int LogCapture::count(const QString& fragment) const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& line : m_lines)
        if (line.contains(fragment))
            ++n;
    return n;
}

void LogCapture::clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

} // namespace mavunt::core
