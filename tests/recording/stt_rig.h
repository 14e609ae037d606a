#pragma once

#include "core/doc_value.h"
#include "local_backend.h"
#include "recording/stt_service.h"
#include "synthetic_speech.h"
#include "wire/channel_maker.h"

#include <QFile>
#include <QProcess>
#include <QString>

#include <memory>

namespace mavunt::testing {

// The speech-to-text side of a test: a local backend of the test program's own, a signed-in
// user's token and the meetings the user takes part in, and stream clients that reach it.
class SttBackend {
public:
    static constexpr const char* kUid = "stt-user";

    // Empty when the backend runs and the user has a token; else the reason. The arguments go to
    // the backend's command line.
    QString start(const QStringList& arguments = {}) {
        QString error;
        LocalBackend::Options options;
        // The tests feed recorded speech far faster than a microphone would, so a stream's
        // audio is still queued when its client ends it, and one user opens stream after stream
        // while the last one's recogniser may still be going: the backend's limits on all three
        // are tested with the backend, not here.
        options.extraArguments =
            QStringList{QStringLiteral("--stt-max-lead"),         QStringLiteral("600"),
                        QStringLiteral("--stt-work-after-end"),   QStringLiteral("600"),
                        QStringLiteral("--stt-streams-per-user"), QStringLiteral("16")} +
            arguments;
        backend = LocalBackend::start(options, &error);
        if (!backend)
            return error;
        const auto minted = backend->control().mintIdToken(QString::fromLatin1(kUid));
        if (!minted)
            return minted.error().toString();
        token = *minted;
        return {};
    }

    bool createMeeting(const QString& meetingId) {
        const QString uid = QString::fromLatin1(kUid);
        return backend->control()
            .writeDocument(QStringLiteral("meeting/") + meetingId, cloud::WriteMode::Set,
                           {{QStringLiteral("hostUserId"), uid},
                            {QStringLiteral("participantIds"), QStringList{uid}},
                            {QStringLiteral("status"), QStringLiteral("EMS_IN_PROGRESS")},
                            {QStringLiteral("title"), QStringLiteral("Live captions")},
                            {QStringLiteral("createdAt"), core::DocValue::serverTimestamp()},
                            {QStringLiteral("startAt"), core::DocValue::serverTimestamp()}})
            .ok();
    }

    static QCoro::Task<core::Result<api::CallOptions>> bearerOptions(QString token,
                                                                     std::chrono::milliseconds t) {
        api::CallOptions options;
        options.metadata.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + token);
        options.timeout = t;
        co_return options;
    }

    // A client of this backend as the user, on the given time.
    recording::STTService::Dependencies
    dependencies(std::shared_ptr<core::TimerSource> timers) const {
        recording::STTService::Dependencies deps;
        deps.timers = std::move(timers);
        deps.channels = channels;
        deps.callOptions = [token = token](std::chrono::milliseconds timeout) {
            return bearerOptions(token, timeout);
        };
        deps.endpointSources = [port = backend->port()] {
            recording::SttEndpointSources sources;
            sources.settingsHost = QStringLiteral("127.0.0.1");
            sources.settingsPort = port;
            return sources;
        };
        return deps;
    }

    std::unique_ptr<LocalBackend> backend;
    QString token;
    // Every client of the rig makes its channels here, as the program's do in its root's.
    std::shared_ptr<wire::ChannelMaker> channels = std::make_shared<wire::ChannelMaker>();
};

} // namespace mavunt::testing
