#pragma once

// A child run of a test program without any sound server, for the cases that check what happens
// without an output device: Qt Multimedia looks for its server once per process, so such a case
// runs again in a child of its own.
#include <QCoreApplication>
#include <QProcess>
#include <QString>

namespace mavunt::testing {

inline constexpr const char* kNoSoundRun = "MAVUNT_TEST_NO_AUDIO_DEVICE";

// Whether this process is such a child run.
inline bool isNoSoundRun() {
    return qEnvironmentVariableIsSet(kNoSoundRun);
}

// Points Qt Multimedia at a server that is not there; before it first looks for one.
inline void useNoSoundServer() {
    qputenv("PULSE_SERVER", "unix:/nonexistent/mavunt-no-sound-server");
}

// Runs one function of this test class in a child run without sound; empty when it passed there,
// else the end of what the child printed.
inline QByteArray failureWithoutSound(const QString& testClass, const QString& function,
                                      int timeoutMs) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kNoSoundRun), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {function});
    if (!child.waitForFinished(timeoutMs))
        return "the child run did not end";
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    const bool passed =
        child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
        output.contains(QStringLiteral("PASS   : %1::%2").arg(testClass, function).toUtf8());
    return passed ? QByteArray() : output.right(3000);
}

} // namespace mavunt::testing
