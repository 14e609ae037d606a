#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <vector>

namespace mavunt::core {

// Link queries and secret parameters out of a text: see log_masking.h, where it is described.
QString stripUrlQueries(const QString& text);

// The app-wide log. Development builds print every line to stderr; a release build prints none.
// Sinks (tests, the crash log) see every line in both. Every line is masked first (maskLogLine of
// log_masking.h: links, secrets, addresses, numbers). A log call never fails or throws.
class Logger {
public:
    enum class Level { Debug, Info, Warning, Error };
    using Sink = std::function<void(Level, const QString&)>;

    constexpr Logger() = default;

    void debug(const QString& message, const QString& error = {}) noexcept;
    void info(const QString& message, const QString& error = {}) noexcept;
    void warning(const QString& message, const QString& error = {}) noexcept;
    void error(const QString& message, const QString& error = {}) noexcept;
    void log(Level level, const QString& message, const QString& error = {}) noexcept;

    int addSink(Sink sink);
    // Returns once no thread is inside the sink any more, so its owner may go right after.
    void removeSink(int id);

    static const char* levelName(Level level);

private:
    std::mutex m_mutex;
    // Held while sinks run (worker threads log too); recursive so that a sink may log or remove
    // itself.
    std::recursive_mutex m_dispatchMutex;
    std::vector<std::pair<int, Sink>> m_sinks;
    int m_nextSinkId = 1;
};

extern Logger logger;

// Collects the lines logged while it lives; for tests.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& fragment) const;
    int count(const QString& fragment) const;
    void clear();

private:
    int m_sink = 0;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace mavunt::core
