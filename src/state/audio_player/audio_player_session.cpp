/*
 * Assembles the playback side of one audio message and adapts stored and signed-in data for the
 * screen that shows it. One part builds a session whose player, repair, controller and transcript
 * refer to one another, so they are created in dependency order and the session owns them all. The
 * caller gets the session unstarted and starts playback work through its controller. The other
 * part answers record queries from the database, the navigation state and the settings store, and
 * sends speaker names to the backend. Absent stores and failed calls become empty results there
 * instead of errors.
 */
#include "state/audio_player/audio_player_session.h"

#include "api/meeting_grpc_interface.h"
#include "core/clock.h"
#include "core/logger.h"
#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/key_value_store.h"
#include "db/queries/chunk_queries.h"
#include "db/schema/meeting_objects.h"
#include "l10n/localization.h"
#include "media/ffmpeg_runner.h"
#include "media/media_playback.h"
#include "state/audio_player/transcript_tools.h"
#include "state/navigation_service.h"

namespace mavunt::state {

// Leaves the controller and the transcript null. Their accessors dereference without a check, so a
// session is usable only once AudioPlayerSessions::open() has filled both.
AudioPlayerSession::AudioPlayerSession(std::unique_ptr<media::MediaPlayback> player,
                                       std::unique_ptr<AudioRepair> repair)
    : m_player(std::move(player)), m_repair(std::move(repair)) {}

// Defined here because the header only forward-declares MediaPlayback, and unique_ptr needs the
// complete type to delete it.
AudioPlayerSession::~AudioPlayerSession() = default;

void AudioPlayerSession::play() {
    m_player->play();
}

void AudioPlayerSession::pause() {
    m_player->pause();
}

void AudioPlayerSession::seek(qint64 positionMs) {
    m_player->seek(positionMs);
}

AudioPlayerSessions::AudioPlayerSessions(Dependencies dependencies)
    : m_deps(std::move(dependencies)) {}

AudioPlayerSessions::~AudioPlayerSessions() = default;

qint64 AudioPlayerSessions::nowMicros() const {
    // Calling an empty std::function throws, so the system clock stands in when no clock was
    // given.
    return m_deps.nowMicros ? m_deps.nowMicros() : core::Clock::system().nowMicros();
}

// Nothing is loaded or played here; the hook below relies on that, since it needs the transcript
// that is built last.
std::unique_ptr<AudioPlayerSession>
AudioPlayerSessions::open(AudioPlayerController::Input input, const l10n::Lt& lt,
                          std::function<QString()> signedInUserId) {
    // The factory is called once for the session's own player and also handed on uncalled, so the
    // repair can make separate players.
    auto session = std::make_unique<AudioPlayerSession>(
        m_deps.players(),
        std::make_unique<AudioRepair>(AudioRepair::Dependencies{m_deps.storage,
                                                                m_deps.ffmpeg,
                                                                m_deps.players,
                                                                m_deps.db,
                                                                m_deps.reupload,
                                                                m_deps.documentsDir,
                                                                m_deps.nowMicros,
                                                                {}}));
    AudioPlayerController::Texts texts;
    // Both text callbacks hold `lt` by reference and read it when an error is reported, so it must
    // outlive the session.
    texts.failedToLoadAudio = [&lt](const QString& error) {
        return lt.audioPlayerScreen_failedToLoadAudio(error);
    };
    texts.playbackError = [&lt](const QString& error) {
        return lt.audioPlayerScreen_playbackError(error);
    };
    AudioPlayerController::Hooks hooks;
    // The transcript does not exist yet, so the hook keeps the session's address and looks the
    // member up when it runs. The address stays valid after the return, because moving the
    // unique_ptr does not move the session itself.
    hooks.loadTranscript = [owner = session.get()] {
        return owner->m_transcript->loadTranscript();
    };
    session->m_controller = std::make_unique<AudioPlayerController>(
        AudioPlayerController::Dependencies{*session->m_player, m_deps.fileCache, m_deps.downloader,
                                            m_deps.storage, m_deps.db, *session->m_repair,
                                            m_deps.documentsDir, m_deps.nowMicros, std::move(texts),
                                            std::move(hooks), m_deps.retryMessage},
        std::move(input));
    // Comes after the controller because it takes a reference to it; being declared last in the
    // class, it is also destroyed first.
    session->m_transcript =
        std::make_unique<AudioPlayerTranscript>(AudioPlayerTranscript::Dependencies{
            *session->m_controller, m_deps.fileCache, m_deps.storage, m_deps.db, m_deps.transcript,
            std::move(signedInUserId), lt});
    return session;
}

StoredAudioPlayerRecords::StoredAudioPlayerRecords(db::DbServices& db,
                                                   NavigationService& navigation,
                                                   api::MeetingGrpcInterface& meetings,
                                                   std::shared_ptr<db::KeyValueStore> settings)
    : m_db(db), m_navigation(navigation), m_meetings(meetings), m_settings(std::move(settings)) {}

QString StoredAudioPlayerRecords::signedInUserId() const {
    return m_navigation.uid.get();
}

// The same observable that signedInUserId() reads, so a listener that asks again on a change sees
// the new id.
core::ObservableBase& StoredAudioPlayerRecords::signedInUserChanged() {
    return m_navigation.uid;
}

std::optional<models::JProfile> StoredAudioPlayerRecords::myProfile() const {
    const auto& me = m_navigation.me.get();
    if (!me)
        return std::nullopt;
    return me->defaultProfile();
}

std::optional<models::JMeeting>
StoredAudioPlayerRecords::findMeeting(const QString& meetingId) const {
    if (!m_db.realm)
        return std::nullopt;
    const auto row = m_db.realm->find<db::RMeeting>(db::PrimaryKey(meetingId));
    if (!row)
        return std::nullopt;
    // The caller gets a model built from the row, not the database row itself.
    return models::JMeeting::fromRealm(*row);
}

QList<models::JLiveTranscriptionChunk>
StoredAudioPlayerRecords::storedChunks(const QString& meetingId, const QString& messageId) const {
    QList<models::JLiveTranscriptionChunk> chunks;
    if (!m_db.realm)
        return chunks;
    // The loop keeps the order in which the query yields the rows.
    for (const auto& row :
         m_db.realm->objects(db::queries::chunksOfRecording(meetingId, messageId)))
        chunks.append(models::JLiveTranscriptionChunk::fromRealm(row));
    return chunks;
}

std::optional<QString> StoredAudioPlayerRecords::targetLanguage() const {
    if (!m_settings)
        return std::nullopt;
    const auto stored = m_settings->getString(QLatin1String(kTargetLanguageKey));
    if (!stored) {
        core::logger.warning(QStringLiteral("Cannot read the translation language: ") +
                             stored.error().toString());
        return std::nullopt;
    }
    // A readable store without a value gives an empty text, not none; none means there is no store
    // or the read failed.
    return stored->value_or(QString());
}

void StoredAudioPlayerRecords::rememberTargetLanguage(const QString& code) {
    if (!m_settings)
        return;
    // A failed write is only logged, so the caller cannot tell that the choice was not kept.
    if (const auto saved = m_settings->setString(QLatin1String(kTargetLanguageKey), code); !saved)
        core::logger.warning(QStringLiteral("Cannot store the translation language: ") +
                             saved.error().toString());
}

// The parameters are taken by value so that they live in the coroutine's frame and do not depend
// on the caller's variables while it is suspended.
QCoro::Task<std::optional<models::JMeetingMessage>>
StoredAudioPlayerRecords::upsertSpeakerTags(QString meetingId, QString messageId,
                                            QList<models::JSpeakerTag> tags) {
    auto storing =
        m_meetings.upsertSpeakerTags(std::move(meetingId), std::move(messageId), std::move(tags));
    const auto stored = co_await storing;
    // The error is dropped here, so the caller learns that the call failed but not why.
    if (!stored)
        co_return std::nullopt;
    co_return std::optional<models::JMeetingMessage>(*stored);
}

} // namespace mavunt::state
