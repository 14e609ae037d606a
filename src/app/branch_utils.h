#pragma once

#include "core/result.h"
#include "models/meeting/meeting.h"
#include "models/user/user.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace mavunt::core {
class TaskScope;
}

namespace mavunt::l10n {
class Localization;
}
namespace mavunt::state {
class MavuntOAuthService;
}

namespace mavunt::app {

class DeepLinkSource;
class ShareUtils;

// What the deep-link handler reaches of the running program. The start-up fills it from the
// services; tests give their own.
struct BranchEnvironment {
    // True once the window, the navigation and the recording engine exist.
    std::function<bool()> isReady;
    // The signed-in user's id (empty when nobody is signed in), record and account e-mail.
    std::function<QString()> uid;
    std::function<std::optional<models::JUser>()> me;
    std::function<QString()> accountEmail;

    std::function<bool()> isRecording;
    std::function<std::optional<QString>()> recordingMeetingId;
    std::function<QCoro::Task<core::Status>(QString meetingId, QString messageId, QString path)>
        startRecording;
    // Gives the finished file's path, or none.
    std::function<QCoro::Task<std::optional<QString>>(int timeoutSeconds)> stopRecordingAndWait;
    std::function<QCoro::Task<bool>()> ensureMicrophonePermission;
    std::function<QString(const QString& meetingId)> audioDir;

    std::function<std::optional<models::JMeeting>()> currentMeeting;
    std::function<std::optional<models::JMeeting>(const QString& id)> getMeetingById;
    // The meeting document from the cloud store: none when it is missing or empty.
    std::function<QCoro::Task<core::Result<std::optional<models::JMeeting>>>(QString id)>
        fetchMeeting;
    // A new meeting with the signed-in user as participant; none when it failed.
    std::function<QCoro::Task<std::optional<models::JMeeting>>(bool autoStartRecording)>
        createMeeting;

    // Sends the file to the meeting as an audio message of the user.
    std::function<QCoro::Task<void>(QString file, QString meetingId, QString userId)>
        uploadSharedAudio;

    std::function<void(const models::JMeeting&, bool autoStartRecording)> openRoom;
    std::function<void(const QString& text)> toast;
    // Asks the user; true only for an explicit yes.
    std::function<QCoro::Task<bool>(QString title, QString body)> confirm;
    // The language the confirmation's texts are read in. None: English.
    l10n::Localization* localization = nullptr;

    // Milliseconds of a steady clock, for the duplicate window.
    std::function<qint64()> nowMs;
};

// Turns "mavunt://" links (and the "meeting_id" parameter) into actions: a quick recording, a
// meeting opened, the recording stopped, shared files taken in. Every failure is logged; the user
// sees at most a short toast.
class BranchUtils : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kArea = "[BRANCH]";
    // The same link again within this time is a repeat delivery, not a new request.
    static constexpr qint64 kDuplicateWindowMs = 2000;
    static constexpr int kReadyPollMs = 50;
    static constexpr int kStopTimeoutSeconds = 60;

    BranchUtils(BranchEnvironment environment, ShareUtils* share, QObject* parent = nullptr);
    ~BranchUtils() override;

    // Handles the link the program was started with and subscribes to later ones. The
    // subscription does not depend on the first read: a failed read is logged and later links
    // still arrive.
    QCoro::Task<void> initialize(DeepLinkSource* source);

    // Handles one link's parameters; completes when the action is done or abandoned.
    QCoro::Task<void> handleLink(QVariantMap params);

    // The handlings still running, for tests and shutdown.
    int runningCount() const;

    // True for the desktop forms of the OAuth returns ("notion" or "hubspot" with "/oauth"),
    // which belong to the integrations.
    static bool isOAuthReturn(const QString& link);
    // Hands the source's OAuth returns, and nothing else, to `oauth` while both live.
    static void forwardOAuthReturns(DeepLinkSource* source, state::MavuntOAuthService& oauth);

private:
    QCoro::Task<void> waitAppReady();
    bool isDuplicate(const QVariantMap& params);
    QCoro::Task<void> quickRecording();
    QCoro::Task<void> createNewMeetingAndRecord();
    QCoro::Task<void> openMeetingById(QString meetingId, bool participantTest);
    QCoro::Task<void> openCurrent();
    QCoro::Task<void> stopRecord();
    QCoro::Task<void> importShared();
    QCoro::Task<void> ingestFile(QString link);
    QCoro::Task<void> uploadSharedAudioToMeeting(QString file, QString meetingId, QString userId);
    bool isParticipant(const models::JMeeting& meeting) const;
    // Logs and refuses an id that is not of the audio files' form.
    bool acceptId(const QString& id) const;

    BranchEnvironment m_env;
    QPointer<ShareUtils> m_share;
    core::TaskScope* m_tasks;
    QString m_lastKey;
    qint64 m_lastAtMs = 0;
};

} // namespace mavunt::app
