#pragma once

// The recording harness as its own process, read as it runs: the lines it prints, taken into a run
// as they come.
#include "recording_rig.h"

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace mavunt::testing {

struct HarnessRun {
    std::unique_ptr<QProcess> process;
    QString messageId;
    double fedSeconds = 0;
    QStringList captions;
    // The "stopped_by=..." line of a stop the engine made by itself.
    QString stoppedBy;
    // The fields of the "sent ..." line.
    QMap<QString, QString> sent;
    // Output not yet ended by a newline.
    QByteArray pending;
};

// Takes the harness's complete output lines into the run.
inline void readOutput(HarnessRun& run) {
    QByteArray& pending = run.pending;
    pending += run.process->readAllStandardOutput();
    qsizetype newline;
    while ((newline = pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending.left(newline));
        pending.remove(0, newline + 1);
        if (line.startsWith(QStringLiteral("message=")))
            run.messageId = line.mid(8);
        else if (line.startsWith(QStringLiteral("fed_seconds=")))
            run.fedSeconds = line.mid(12).toDouble();
        else if (line.startsWith(QStringLiteral("stopped_by=")))
            run.stoppedBy = line;
        else if (line.startsWith(QStringLiteral("caption: ")))
            run.captions << line.mid(9);
        else if (line.startsWith(QStringLiteral("sent ")))
            for (const QString& field : line.mid(5).split(QLatin1Char(' ')))
                run.sent.insert(field.section(QLatin1Char('='), 0, 0),
                                field.section(QLatin1Char('='), 1));
    }
}

// The harness started with its database key (32 bytes).
inline std::unique_ptr<QProcess> startHarness(const QStringList& arguments, const QByteArray& key) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MAVUNT_DB_KEY"), QString::fromLatin1(key.toHex()));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(recordHarness(), arguments);
    return process;
}

} // namespace mavunt::testing
