#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

namespace mavunt::testing {

// A PulseAudio server of a test's (or benchmark's) own: the pipe source "mic" as its default
// source, a null sink, no configuration files, no idle exit, no session bus. Whatever is written
// into pipe() is what a program recording from the default input hears.
class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Empty once the server runs with its pipe; else why it does not.
    QString start();

    // What PULSE_SERVER must say for a client to reach this server.
    QString address() const { return QStringLiteral("unix:") + m_socket; }
    const QString& pipe() const { return m_pipe; }
    // The server's process, for a test that stops and continues it; 0 when it does not run.
    qint64 pid() const { return m_server ? m_server->processId() : 0; }
    // A work folder that lives as long as the server.
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir{QStringLiteral("/tmp/mvt-pa-XXXXXX")};
    std::unique_ptr<QProcess> m_server;
    QString m_socket;
    QString m_pipe;
};

// Writes PCM (48 kHz mono s16le) into a pipe at real-time pace from start() on, on a thread of
// its own (a test's event loop may be busy for seconds). It speaks as a person into a microphone
// does: what the sound server does not take is gone. The pipe holds about 0.7 s and the feeder
// keeps at most a second more for a server that falls behind, then drops what is older, so a
// recording that starts late (the server reads the pipe only while something records) gets no
// burst of the time before it.
class PipeFeeder {
public:
    // What the microphone does once the PCM has been spoken.
    enum class AfterEnd {
        GoQuiet,    // sends nothing more, as a device that stopped
        KeepSilent, // goes on sending silence until the feeder goes, as a quiet room
    };
    PipeFeeder(const QString& pipe, QByteArray pcm, AfterEnd afterEnd = AfterEnd::GoQuiet);
    ~PipeFeeder();
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void start();
    // Whether the whole PCM was spoken, taken or not.
    bool atEnd() const { return m_spoken.load() >= m_pcm.size(); }
    // Seconds of speech dropped so far because the sound server left them unread.
    double droppedSeconds() const;

private:
    void run();

    const QByteArray m_pcm;
    const AfterEnd m_afterEnd;
    int m_fd = -1;
    std::atomic<qint64> m_spoken{0};
    std::atomic<qint64> m_dropped{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A sine tone of the given length and amplitude (48 kHz mono s16le); sox makes it when it is
// installed, else it is computed. `work` is a folder for sox's file.
QByteArray sineTone(const QString& work, double seconds, double amplitude, int frequency = 440);

} // namespace mavunt::testing
