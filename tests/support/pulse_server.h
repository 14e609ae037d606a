#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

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
    // A work folder that lives as long as the server.
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir{QStringLiteral("/tmp/mvt-pa-XXXXXX")};
    std::unique_ptr<QProcess> m_server;
    QString m_socket;
    QString m_pipe;
};

// Writes PCM (48 kHz mono s16le) into a pipe at real-time pace from start() on, on the event loop
// of the thread it lives in: the pipe itself holds more than half a second, which would otherwise
// reach a recording as a burst at its start.
class PipeFeeder {
public:
    PipeFeeder(const QString& pipe, QByteArray pcm);
    ~PipeFeeder();
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void start();
    bool atEnd() const { return m_written >= m_pcm.size(); }
    qint64 writtenBytes() const { return m_written; }

private:
    void feed();

    QByteArray m_pcm;
    int m_fd = -1;
    qint64 m_written = 0;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

// A sine tone of the given length and amplitude (48 kHz mono s16le); sox makes it when it is
// installed, else it is computed. `work` is a folder for sox's file.
QByteArray sineTone(const QString& work, double seconds, double amplitude, int frequency = 440);

} // namespace mavunt::testing
