/*
 * Turns links that reach the application into actions: recording, opening a meeting, stopping a
 * recording, importing shared files or taking in a single file. initialize() subscribes to the
 * link source and starts handleLink() as a task for the start link and for each later one.
 * handleLink() waits for the application to be ready, drops OAuth returns and repeats, and then
 * tries the link forms in a fixed order. Everything outside is reached through the callbacks in
 * m_env, and opening by id goes through openMeetingById(). Since the object or the application
 * state can change during a wait, the coroutines check again before they go on.
 */
#include "app/branch_utils.h"

#include "app/deep_link_source.h"
#include "app/share_utils.h"
#include "core/awaiting.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "core/task_scope.h"
#include "db/crypto_utils.h"
#include "l10n/localization.h"
#include "l10n/own_texts.h"
#include "media/audio_paths.h"
#include "state/integrations/oauth_service.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>

namespace mavunt::app {

namespace {

constexpr QLatin1StringView kArea{BranchUtils::kArea};
constexpr QLatin1StringView kSignIn{"Please sign in to continue."};
constexpr QLatin1StringView kCreateFailed{"Failed to create meeting."};
constexpr QLatin1StringView kNotFound{"Meeting not found."};
constexpr QLatin1StringView kLoadError{"Error loading meeting."};
constexpr QLatin1StringView kNotParticipant{"You are not a participant of this meeting."};

// The "mavunt://" forms by host and path ("mavunt://meeting/new-record" and so on).
struct LinkForm {
    QLatin1StringView host;
    QLatin1StringView path;
};
constexpr LinkForm kNewRecord{QLatin1StringView("meeting"), QLatin1StringView("/new-record")};
constexpr LinkForm kOpenCurrent{QLatin1StringView("meeting"), QLatin1StringView("/open-current")};
constexpr LinkForm kStopRecord{QLatin1StringView("meeting"), QLatin1StringView("/stop-record")};
// The empty path makes isForm() accept this link both with and without a trailing slash.
constexpr LinkForm kImport{QLatin1StringView("import"), QLatin1StringView("")};

// A form is its host and path exactly: "stop-recordAAAA" is no stop. A query, which the forms
// do not read, may follow.
bool isForm(const QUrl& url, const LinkForm& form) {
    // User info or a port also disqualifies a link, as no form has them.
    if (!url.isValid() || url.scheme() != QLatin1String("mavunt") || url.host() != form.host ||
        !url.userInfo().isEmpty() || url.port() != -1)
        return false;
    const QString path = url.path();
    return path == form.path || (form.path.isEmpty() && path == QLatin1String("/"));
}

// A parameter as an optional text; a value of another type is a failure of the handling.
core::Result<QString> textParam(const QVariantMap& params, const char* key) {
    // A missing or null parameter gives an empty text, so callers treat absent and empty alike.
    const QVariant value = params.value(QString::fromLatin1(key));
    if (!value.isValid() || value.isNull())
        return QString();
    if (value.typeId() != QMetaType::QString)
        return core::Error::make(core::errc::kInvalidArgument,
                                 QStringLiteral("\"%1\" is no text").arg(QLatin1String(key)));
    return value.toString();
}

// The meeting id of a record/open link ("mavunt://record/...open...?mid=<id>"), or empty.
QString recordOpenMeetingId(const QString& link) {
    const QUrl url(link);
    if (!url.isValid() || url.scheme() != QLatin1String("mavunt") ||
        url.host() != QLatin1String("record"))
        return {};
    // "open" must be a whole path segment: "/x/open/y" matches and "/reopen" does not.
    if (!url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts).contains(QLatin1String("open")))
        return {};
    // The id is returned as decoded, without a test of its form; openMeetingById() does that
    // through acceptId().
    return QUrlQuery(url).queryItemValue(QStringLiteral("mid"), QUrl::FullyDecoded);
}

QString titleOf(const models::JMeeting& meeting) {
    // Trimming serves only the test for blank titles; any other title is returned with its spaces.
    return meeting.title().trimmed().isEmpty() ? QStringLiteral("(No Title)") : meeting.title();
}

} // namespace

// share may be null; importShared() and ingestFile() then do nothing.
BranchUtils::BranchUtils(BranchEnvironment environment, ShareUtils* share, QObject* parent)
    : QObject(parent), m_env(std::move(environment)), m_share(share),
      m_tasks(new core::TaskScope(this)) {}

BranchUtils::~BranchUtils() = default;

int BranchUtils::runningCount() const {
    return m_tasks->runningCount();
}

// The same test decides in forwardOAuthReturns() and in handleLink(), so a link taken by the OAuth
// service is not handled here as well. The query is free to vary, as it carries the provider's
// answer.
bool BranchUtils::isOAuthReturn(const QString& link) {
    const QUrl url(link);
    return url.scheme() == QLatin1String("mavunt") &&
           (url.host() == QLatin1String("notion") || url.host() == QLatin1String("hubspot")) &&
           url.path() == QLatin1String("/oauth");
}

void BranchUtils::forwardOAuthReturns(DeepLinkSource* source, state::MavuntOAuthService& oauth) {
    if (!source)
        return;
    // The OAuth service is the connection's context object, so Qt drops the connection when the
    // service is destroyed and the captured pointer is not used after that.
    QObject::connect(
        source, &DeepLinkSource::linkReceived, &oauth, [oauth = &oauth](const QVariantMap& params) {
            const QString raw = params.value(QString::fromLatin1(kRawLinkKey)).toString();
            if (isOAuthReturn(raw))
                oauth->handleDeepLink(QUrl(raw));
        });
}

QCoro::Task<void> BranchUtils::initialize(DeepLinkSource* source) {
    QPointer<BranchUtils> self(this);
    QPointer<DeepLinkSource> link(source);
    // Later links first: they must arrive even when the first read fails.
    connect(source, &DeepLinkSource::linkReceived, this,
            [this](const QVariantMap& params) { m_tasks->start(handleLink(params)); });
    // Errors of the stream are only logged; the subscription for later links stays in place.
    connect(source, &DeepLinkSource::streamError, this, [](const QString& error) {
        core::logger.error(QStringLiteral("initSession error: ") + error);
    });
    const core::Result<QVariantMap> first = co_await source->latestReferringParams();
    // The object may have been deleted while the first link was read, and m_tasks would be gone
    // with it.
    if (!self)
        co_return;
    if (!first) {
        core::logger.error(kArea + QStringLiteral(" Reading the start link failed"),
                           first.error().toString());
        co_return;
    }
    // An empty map means the application was started without a link.
    if (!first->isEmpty())
        m_tasks->start(handleLink(*first));
}

QCoro::Task<void> BranchUtils::waitAppReady() {
    // Each wait ends early when this goes (the program ends): nothing is left suspended then.
    while (!(m_env.isReady && m_env.isReady())) {
        // A missing isReady callback counts as not ready, so the polling then lasts until this
        // object goes.
        const bool waited = co_await core::sleepFor(std::chrono::milliseconds(kReadyPollMs), this);
        // A false result means this object is going away, so the loop must not evaluate m_env
        // again.
        if (!waited)
            co_return;
    }
    (void)co_await core::sleepFor(std::chrono::milliseconds(1), this);
}

bool BranchUtils::isDuplicate(const QVariantMap& params) {
    QString key;
    // Each value ends in a newline so that neighbours cannot run together: "a" and "b" make
    // another key than "ab" and an empty text.
    for (const char* name : {kRawLinkKey, kReferringLinkKey, kMeetingIdKey})
        key += params.value(QString::fromLatin1(name)).toString() + QLatin1Char('\n');
    const qint64 now = m_env.nowMs ? m_env.nowMs() : QDateTime::currentMSecsSinceEpoch();
    // Only the latest key is kept, so the links A, B, A in quick succession are all handled.
    const bool repeat = key == m_lastKey && now - m_lastAtMs < kDuplicateWindowMs;
    m_lastKey = key;
    // The time moves on for a repeat too. The window therefore counts from the last arrival, and a
    // run of repeats stays ignored as long as each follows the one before within the window.
    m_lastAtMs = now;
    return repeat;
}

bool BranchUtils::acceptId(const QString& id) const {
    // Ids come from links and later become part of a folder path for recordings, so anything not
    // of the expected form is refused. The refused text is kept out of the log.
    if (media::AudioPaths::isValidId(id))
        return true;
    core::logger.warning(kArea +
                         QStringLiteral(" Refused a meeting id that is not of the id form"));
    return false;
}

// A participant is listed either by user id or, as "em:" plus the address, by e-mail. With neither
// known the answer is no.
bool BranchUtils::isParticipant(const models::JMeeting& meeting) const {
    const QString uid = m_env.uid ? m_env.uid() : QString();
    if (!uid.isEmpty() && meeting.participantIds().contains(uid))
        return true;
    const QString email = m_env.accountEmail ? m_env.accountEmail() : QString();
    return !email.isEmpty() && meeting.participantIds().contains(QStringLiteral("em:") + email);
}

// The parameters are taken by value because the signal's map is gone by the time the coroutine
// resumes.
QCoro::Task<void> BranchUtils::handleLink(QVariantMap params) {
    QPointer<BranchUtils> self(this);
    co_await waitAppReady();
    if (!self)
        co_return;
    // A wait of zero hands control back once more before the link is acted on, and the object can
    // go during it, hence the second test.
    const bool waited = co_await core::sleepFor(std::chrono::milliseconds(0), this);
    if (!waited || !self)
        co_return;

    const core::Result<QString> raw = textParam(params, kRawLinkKey);
    if (!raw) {
        core::logger.error(kArea + QStringLiteral(" Link handling failed"), raw.error().toString());
        co_return;
    }
    core::logger.info(QStringLiteral("nonBranch: ") + *raw);
    // This comes before isDuplicate(), so an OAuth return does not replace the remembered key of
    // the last handled link.
    if (isOAuthReturn(*raw))
        co_return; // the integrations' own subscriber takes it
    if (isDuplicate(params)) {
        core::logger.info(kArea + QStringLiteral(" Ignored a repeat of the same link"));
        co_return;
    }

    const QUrl url(*raw);
    if (isForm(url, kNewRecord)) {
        co_await quickRecording();
        co_return;
    }
    QString mid = recordOpenMeetingId(*raw);
    // The referring link is read only when there is no raw link; a raw link of another kind is not
    // overridden by it.
    if (mid.isEmpty() && raw->isEmpty()) {
        const core::Result<QString> referring = textParam(params, kReferringLinkKey);
        if (!referring) {
            core::logger.error(kArea + QStringLiteral(" Link handling failed"),
                               referring.error().toString());
            co_return;
        }
        mid = recordOpenMeetingId(*referring);
    }
    if (!mid.isEmpty()) {
        co_await openMeetingById(mid, /*participantTest=*/true);
        co_return;
    }
    if (isForm(url, kOpenCurrent)) {
        co_await openCurrent();
        co_return;
    }
    if (isForm(url, kStopRecord)) {
        co_await stopRecord();
        co_return;
    }
    if (isForm(url, kImport)) {
        co_await importShared();
        co_return;
    }
    if (raw->startsWith(QLatin1String("file://"))) {
        co_await ingestFile(*raw);
        co_return;
    }
    // The plain meeting id parameter comes last, so it counts only when no link form matched.
    const core::Result<QString> meetingId = textParam(params, kMeetingIdKey);
    if (!meetingId) {
        core::logger.error(kArea + QStringLiteral(" Link handling failed"),
                           meetingId.error().toString());
        co_return;
    }
    if (meetingId->isEmpty())
        co_return;
    if (!(m_env.me && m_env.me())) {
        m_env.toast(QString(kSignIn));
        co_return;
    }
    // Opening the room the user is already in is skipped; this applies to the id parameter, not to
    // the record/open links handled above.
    if (const std::optional<models::JMeeting> current = m_env.currentMeeting();
        current && current->id() == *meetingId) {
        core::logger.info(QStringLiteral("Already in the same meeting: ") + *meetingId);
        co_return;
    }
    co_await openMeetingById(*meetingId, /*participantTest=*/true);
}

QCoro::Task<void> BranchUtils::quickRecording() {
    QPointer<BranchUtils> self(this);
    // A page anywhere may open this link: it records only for a signed-in user who says yes.
    if (m_env.uid().isEmpty()) {
        m_env.toast(QString(kSignIn));
        co_return;
    }
    // A recording may be known by its running state or by its meeting id; either one blocks a
    // second start.
    if (m_env.isRecording() || m_env.recordingMeetingId()) {
        core::logger.warning(kArea + QStringLiteral(" A recording runs; the link starts nothing"));
        co_return;
    }
    // This copy is what the dialog names, and it is compared with the state after the answer.
    const std::optional<models::JMeeting> current = m_env.currentMeeting();
    const l10n::OwnTexts texts(l10n::textsOf(m_env.localization));
    const QString body = current ? texts.linkRecordingInMeeting(titleOf(*current))
                                 : texts.linkRecordingInNewMeeting();
    const bool confirmed = co_await m_env.confirm(texts.linkRecordingTitle(), body);
    if (!self)
        co_return;
    if (!confirmed) {
        core::logger.info(kArea + QStringLiteral(" The user declined the link's recording"));
        co_return;
    }
    // The state may have moved while the dialog was open.
    if (m_env.uid().isEmpty() || m_env.isRecording() || m_env.recordingMeetingId())
        co_return;
    // The user agreed to a new meeting here, so one is made even if a meeting was opened in the
    // meantime.
    if (!current) {
        co_await createNewMeetingAndRecord();
        co_return;
    }
    // Consent was given for the meeting named in the dialog. If another one is open now, or none,
    // nothing is recorded.
    const std::optional<models::JMeeting> meeting = m_env.currentMeeting();
    if (!meeting || meeting->id() != current->id()) {
        core::logger.warning(kArea + QStringLiteral(" The meeting changed while asking"));
        co_return;
    }
    // Must precede the path below, which is built from this id.
    if (!acceptId(meeting->id()))
        co_return;
    // The milliseconds in the name keep recordings of one meeting apart.
    const QString path = m_env.audioDir(meeting->id()) + QStringLiteral("/recording_") +
                         QString::number(QDateTime::currentMSecsSinceEpoch()) +
                         QStringLiteral(".ogg");
    const core::Status started =
        co_await m_env.startRecording(meeting->id(), db::CryptoUtils::genUuidV4(), path);
    if (!started)
        core::logger.error(kArea + QStringLiteral(" The quick recording did not start"),
                           started.error().toString());
}

// Asks for the microphone before creating anything, so a refusal leaves no empty meeting behind.
QCoro::Task<void> BranchUtils::createNewMeetingAndRecord() {
    QPointer<BranchUtils> self(this);
    if (m_env.uid().isEmpty()) {
        m_env.toast(QString(kSignIn));
        co_return;
    }
    const bool granted = co_await m_env.ensureMicrophonePermission();
    if (!self || !granted)
        co_return;
    const std::optional<models::JMeeting> meeting = co_await m_env.createMeeting(true);
    if (!self)
        co_return;
    if (!meeting) {
        core::logger.error(QStringLiteral("Failed to create meeting: no meeting"));
        core::sentryUtils.report(kArea, QStringLiteral("createNewMeetingAndRecord"),
                                 QStringLiteral("no meeting"));
        m_env.toast(QString(kCreateFailed));
        co_return;
    }
    // No recording is started in this method itself; the true passed here, where openMeetingById()
    // passes false, is what marks the room as opened for recording.
    m_env.openRoom(*meeting, true);
}

// Looks for the meeting locally first and fetches it only when it is not known. participantTest
// applies to the fetched case: it then requires a signed-in user who is listed in the meeting.
QCoro::Task<void> BranchUtils::openMeetingById(QString meetingId, bool participantTest) {
    QPointer<BranchUtils> self(this);
    if (!acceptId(meetingId))
        co_return;
    // A locally known meeting opens without a fetch, so this path has no wait.
    if (const std::optional<models::JMeeting> known = m_env.getMeetingById(meetingId)) {
        m_env.openRoom(*known, false);
        co_return;
    }
    if (participantTest && m_env.uid().isEmpty()) {
        m_env.toast(QString(kSignIn));
        co_return;
    }
    const core::Result<std::optional<models::JMeeting>> fetched =
        co_await m_env.fetchMeeting(meetingId);
    if (!self)
        co_return;
    // The result has two layers: a failed outer one is a loading error, while a success holding
    // nothing means the meeting does not exist. The user gets a different message for each.
    if (!fetched) {
        core::logger.error(QStringLiteral("Error fetching meeting from Firestore: ") +
                           fetched.error().toString());
        m_env.toast(QString(kLoadError));
        co_return;
    }
    if (!*fetched) {
        core::logger.info(QStringLiteral("Meeting not found in Firestore: ") + meetingId);
        m_env.toast(QString(kNotFound));
        co_return;
    }
    if (participantTest && !isParticipant(**fetched)) {
        m_env.toast(QString(kNotParticipant));
        co_return;
    }
    m_env.openRoom(**fetched, false);
}

QCoro::Task<void> BranchUtils::openCurrent() {
    QPointer<BranchUtils> self(this);
    // The meeting being recorded takes precedence over the one on screen, which is used only when
    // no recording id is set.
    QString meetingId = m_env.recordingMeetingId().value_or(QString());
    if (meetingId.isEmpty()) {
        if (const std::optional<models::JMeeting> current = m_env.currentMeeting())
            meetingId = current->id();
    }
    if (meetingId.isEmpty()) {
        m_env.toast(QStringLiteral("No active recording."));
        co_return;
    }
    // The id comes from the application's own state and not from the link, so the participant test
    // is left out.
    co_await openMeetingById(meetingId, /*participantTest=*/false);
}

QCoro::Task<void> BranchUtils::stopRecord() {
    if (!m_env.recordingMeetingId()) {
        core::logger.warning(kArea + QStringLiteral(" stop-record without a recording"));
        co_return;
    }
    // After this wait only the local path is read and no member, so no check that the object still
    // exists is needed.
    const std::optional<QString> path = co_await m_env.stopRecordingAndWait(kStopTimeoutSeconds);
    core::logger.info(QStringLiteral("[BRANCH_STOP_RECORD] stopRecordingAndWait done. path=") +
                      path.value_or(QStringLiteral("null")));
}

QCoro::Task<void> BranchUtils::importShared() {
    QPointer<BranchUtils> self(this);
    if (!m_share || m_env.uid().isEmpty())
        co_return;
    // A coroutine lambda reads its captures through the closure, so processShareTasks() has to
    // keep both functions alive until the tasks they return have ended.
    ShareUtils::MeetingMaker maker = [this]() -> QCoro::Task<std::optional<QString>> {
        const std::optional<models::JMeeting> meeting = co_await m_env.createMeeting(false);
        co_return meeting ? std::optional<QString>(meeting->id()) : std::nullopt;
    };
    ShareUtils::FileUploader uploader = [this](QString file,
                                               QString meetingId) -> QCoro::Task<void> {
        // The user id is read when a file is uploaded, not when the import begins.
        co_await uploadSharedAudioToMeeting(std::move(file), std::move(meetingId), m_env.uid());
    };
    const core::Result<std::optional<QString>> meetingId =
        co_await m_share->processShareTasks(std::move(maker), std::move(uploader));
    if (!self)
        co_return;
    if (!meetingId) {
        core::logger.error(kArea + QStringLiteral(" Import failed"), meetingId.error().toString());
        co_return;
    }
    // An import that ends without a meeting id opens nothing.
    if (*meetingId && !(*meetingId)->isEmpty())
        co_await openMeetingById(**meetingId, /*participantTest=*/false);
}

// Takes in the linked file, lets the user pick a meeting, uploads the file there, removes it and
// opens the meeting, strictly in that order.
QCoro::Task<void> BranchUtils::ingestFile(QString link) {
    QPointer<BranchUtils> self(this);
    if (!m_share)
        co_return;
    const core::Result<std::optional<QString>> ingested = m_share->ingestFileDeepLink(link);
    if (!ingested) {
        core::logger.error(kArea + QStringLiteral(" Taking in the file failed"),
                           ingested.error().toString());
        co_return;
    }
    if (!*ingested)
        co_return;
    const std::optional<QString> choice = co_await m_share->showPickOrCreateMeetingSheet(nullptr);
    // The sheet may have been closed without a choice, or the user may have signed out while it
    // was open.
    if (!self || !choice || m_env.uid().isEmpty())
        co_return;
    QString meetingId = *choice;
    // The sheet returns this marker in place of an id when a new meeting is wanted. If creating it
    // fails, the id becomes empty and the next test ends the work.
    if (meetingId == QLatin1String(ShareUtils::kNewMeeting)) {
        const std::optional<models::JMeeting> meeting = co_await m_env.createMeeting(false);
        if (!self)
            co_return;
        meetingId = meeting ? meeting->id() : QString();
    }
    // Emptiness is tested first so that a failed creation does not also log a refused id.
    if (meetingId.isEmpty() || !acceptId(meetingId))
        co_return;
    co_await uploadSharedAudioToMeeting(**ingested, meetingId, m_env.uid());
    if (!self)
        co_return;
    // The upload takes the file by its path, so removal has to wait until that call is over.
    QFile::remove(**ingested);
    co_await openMeetingById(meetingId, /*participantTest=*/false);
}

QCoro::Task<void> BranchUtils::uploadSharedAudioToMeeting(QString file, QString meetingId,
                                                          QString userId) {
    // The upload callback is optional; without it the call logs a warning and returns normally.
    if (!m_env.uploadSharedAudio) {
        core::logger.warning(kArea + QStringLiteral(" No audio upload on this host"));
        co_return;
    }
    co_await m_env.uploadSharedAudio(std::move(file), std::move(meetingId), std::move(userId));
}

} // namespace mavunt::app
