// The audio player screen over the local backend with a scripted player and virtual time: which
// view each state of the message shows (and that the views follow the clock), the tabs, the
// playback controls, the resend, the app-bar tools with both copy formats, the translation
// language, speaker names and recipients; and pictures of the screen at 360 px. With the
// program's own player on a sound server of the test's own (a null sink): the playing paragraph
// follows the real position and a click on a paragraph seeks there; back while a recording plays
// and its transcript is still being made takes the root's player away and the program lives on;
// without any output device (a child run) the failure shows.
#include "audio_player_support.h"
#include "fake_translator.h"
#include "support/no_sound_run.h"
#include "support/pulse_server.h"
#include "support/real_work.h"
#include "ui_test_support.h"
#include "virtual_timers.h"

#include "app/audio_player_pages.h"
#include "cloud/firebase_settings.h"
#include "core/awaiting.h"
#include "core/clock.h"
#include "db/key_value_store.h"
#include "media/qt_media_playback.h"
#include "state/audio_player/audio_player_transcript.h"
#include "state/audio_player/transcript_tools.h"
#include "ui/audio_player/audio_player_screen.h"
#include "ui/audio_player/playback_seek_bar.h"
#include "ui/meeting/guest_profile_detail_screen.h"
#include "ui/transcription/positioned_list.h"
#include "ui/transcription/transcription_widget.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>

using namespace mavunt;
using namespace mavunt::testing;
using Screen = ui::AudioPlayerScreen;

namespace {

// Each message a case stores goes under this one id, so the row, the local file names and the
// value read back belong together. Storing twice in a case therefore addresses the same message,
// which is how a test lets the upload finish while the screen is open.
const QString kId = QStringLiteral("msg1");
// Microseconds, the unit of m_now and of Instant::fromMicros. Player positions, durations and the
// virtual timers count in milliseconds, so these constants must not be mixed with them.
constexpr qint64 kSecond = 1000LL * 1000;
constexpr qint64 kMinute = 60 * kSecond;

// The scripted player, remembering where it was asked to seek.
class SeekingPlayback : public FakePlayback {
public:
    // Targets in milliseconds, in the order of the calls, so a test can check both where a seek
    // went and that there was exactly one.
    QList<qint64> seeks;
    // Only records: no new position is reported back. A test that needs the screen to see a
    // position emits positionChanged on the player itself.
    void seek(qint64 positionMs) override { seeks.append(positionMs); }
};

// Utterances of `step` seconds each, one after the other from 0.
QByteArray transcriptJson(const QList<QPair<int, QString>>& utterances,
                          const QString& language = QStringLiteral("en-US"), double step = 4) {
    // The start of each utterance is the end of the one before. With the default step of 4 the
    // second one runs from 4 s to 8 s, which is why tapping it must seek to 4000 ms, and with a
    // step of 2 three utterances fill exactly six seconds.
    QJsonArray list;
    double start = 0;
    for (const auto& [speaker, text] : utterances) {
        list.append(QJsonObject{{"speaker", speaker},
                                {"start_seconds", start},
                                {"end_seconds", start + step},
                                {"transcript", text},
                                {"confidence", 0.9}});
        start += step;
    }
    // The language sits in the metadata, apart from the utterances. An empty one makes a
    // transcript whose language is not known, for which the screen offers no translation tool.
    return QJsonDocument(
               QJsonObject{{"metadata", QJsonObject{{"language", language}}}, {"utterances", list}})
        .toJson(QJsonDocument::Compact);
}

// The two speaker fields are set separately because the formatting depends on both: a text label,
// when there is one, goes before the number. Passing an empty label makes the number count.
models::JLiveTranscriptionChunk chunk(const QString& speakerV2, qint64 speaker, const QString& text,
                                      bool isFinal = true) {
    models::JLiveTranscriptionChunk::Fields f;
    f.speakerV2 = speakerV2;
    f.speaker = speaker;
    f.text = text;
    f.isFinal = isFinal;
    return models::JLiveTranscriptionChunk(f);
}

// An explicit screenshot directory is used as it is. Otherwise the pictures go into a
// "screenshots" folder below the binary directory, or below the current directory when that
// variable is not set.
QString screenshotDir() {
    const QString base = qEnvironmentVariable("MAVUNT_SCREENSHOT_DIR");
    return base.isEmpty() ? qEnvironmentVariable("MAVUNT_BINARY_DIR", QDir::currentPath()) +
                                QStringLiteral("/screenshots")
                          : base;
}

} // namespace

// The fixture holds plain values that a test changes directly, and the screen reads them through
// Records and the session dependencies. init() sets them back before each case, open() builds a
// screen over them, and cleanup() takes the screen away before the sessions it refers to.
class AudioPlayerScreenTest : public QObject {
    Q_OBJECT

private:
    // Declared before m_parts, which is built from it: members are made in this order and
    // destroyed in reverse, so the parts go while the fixture still exists.
    SyncFixture m_fx;
    AudioPlayerParts m_parts{m_fx};
    // Timers that fire only when a test advances them. They are separate from m_now: a test of
    // elapsed time has to move both.
    std::shared_ptr<VirtualTimers> m_timers;
    FakeTranslator m_translator;
    QTemporaryDir m_settingsDir;
    std::shared_ptr<db::KeyValueStore> m_settings;
    // Not owned: the scripted player made last, handed over by the factory in context(). It stays
    // null when the real players are in use, or when a test gives the root's pages a factory of
    // their own.
    SeekingPlayback* m_player = nullptr;
    std::function<void(SeekingPlayback&)> m_scriptPlayer;
    // The sessions' current time in microseconds. They read it through a callback at each
    // question, so changing it takes effect without rebuilding the screen, but it wakes nobody by
    // itself.
    qint64 m_now = 0;
    // Empty means signed out. After changing it a test must emit m_uidChanged, because the signal
    // is what makes an open screen read the id again.
    QString m_uid = kAlice;
    core::ObservableBase m_uidChanged;
    QStringList m_copied;
    // Counts the resends that really reached the service, not the taps on the button.
    int m_resends = 0;
    // What the next resend comes to: "sent", "refused" or an error's message.
    std::shared_ptr<core::Completion<QString>> m_resendGate;
    // The message the backend returns for new speaker tags. Left empty, it stands for a refusal.
    std::optional<models::JMeetingMessage> m_tagAnswer;
    // Read at the moment of the question, so chunks set after the screen was opened are still seen
    // by a later copy.
    QList<models::JLiveTranscriptionChunk> m_chunks;
    std::optional<models::JMeeting> m_meeting;
    QStringList m_opened;
    // Holds one screen at a time: opening another deletes the previous one, and references
    // returned by an earlier open() must not be used after that. It is declared before m_sessions
    // and would outlive them by default, so cleanup() resets it first.
    std::unique_ptr<Screen> m_screen;
    // True in the child process that a test starts to run without a sound server. There the
    // playback tests that need sound skip themselves.
    bool m_noDeviceRun = isNoSoundRun();
    std::unique_ptr<PulseServer> m_pulse;
    // Empty when the sound server started, otherwise the reason, which the skipped tests print.
    QString m_noPulse;
    // Set: the screens play with these instead of the scripted player.
    media::MediaPlaybackFactory m_realPlayers;

    // The screen's records and pages over the test's own values.
    class Records final : public state::AudioPlayerRecords, public ui::AudioPlayerLinks {
    public:
        // Keeps only a reference to the test, so it may be made while the test's own members are
        // still being initialised. Each answer is taken from the test's current values, never from
        // a copy.
        explicit Records(AudioPlayerScreenTest& test) : t(test) {}

        QString signedInUserId() const override { return t.m_uid; }
        core::ObservableBase& signedInUserChanged() override { return t.m_uidChanged; }
        // With no profile the screen has just the user id to go by. The case of a user with a
        // profile is checked on state::buildRecipients directly.
        std::optional<models::JProfile> myProfile() const override { return std::nullopt; }
        std::optional<models::JMeeting> findMeeting(const QString&) const override {
            return t.m_meeting;
        }
        QList<models::JLiveTranscriptionChunk> storedChunks(const QString&,
                                                            const QString&) const override {
            return t.m_chunks;
        }
        // The stored answer is nested. When the outer value is missing the result is nullopt; when
        // the read worked but nothing was ever stored, the result is an empty string, the same as
        // a stored choice of no translation.
        std::optional<QString> targetLanguage() const override {
            const auto stored = t.m_settings->getString(QLatin1String(state::kTargetLanguageKey));
            return stored ? stored->value_or(QString()) : std::optional<QString>();
        }
        void rememberTargetLanguage(const QString& code) override {
            (void)t.m_settings->setString(QLatin1String(state::kTargetLanguageKey), code);
        }
        QCoro::Task<std::optional<models::JMeetingMessage>>
        upsertSpeakerTags(QString, QString, QList<models::JSpeakerTag>) override {
            co_return t.m_tagAnswer;
        }

        // No live panel of the program's: the stored chunks, read-only.
        QWidget* livePanel(const models::JMeeting&, const QString&, QWidget*) override {
            // A null panel makes the screen fall back to its own read-only text view, which
            // theLiveTabShowsTheStoredChunks then looks for.
            return nullptr;
        }
        void openGuestProfile(QWidget*, const QString& email, const QString& linkedinId) override {
            t.m_opened.append(email + QLatin1Char('|') + linkedinId);
        }
        // Collects the text instead of touching the system clipboard, so the tests neither depend
        // on it nor change it.
        void copyText(const QString& text) override { t.m_copied.append(text); }

    private:
        AudioPlayerScreenTest& t;
    };
    Records m_records{*this};
    // One set per screen made; they go with the case.
    std::vector<std::unique_ptr<state::AudioPlayerSessions>> m_sessions;

    // Makes a fresh set of sessions for each screen, as if the player were opened anew. What
    // carries over between two screens of a case is just what the test's members and the stores
    // keep, such as the chosen language.
    ui::AudioPlayerContext context() {
        state::AudioPlayerSessions::Dependencies deps{
            [this]() -> std::unique_ptr<media::MediaPlayback> {
                // Asked when a player is made, so a test that wants real sound must set
                // m_realPlayers before it opens the screen.
                if (m_realPlayers)
                    return m_realPlayers();
                auto player = std::make_unique<SeekingPlayback>();
                // Taken before the ownership passes to the caller: the test needs the pointer to
                // emit the player's signals and to read its counters.
                m_player = player.get();
                if (m_scriptPlayer)
                    m_scriptPlayer(*player);
                return player;
            },
            *m_parts.cache,
            *m_parts.downloader,
            m_parts.storage(),
            m_fx.api().db(),
            *m_parts.scripted,
            m_fx.media().documentsDir(),
            state::reuploadThrough(m_fx.sync()),
            state::transcriptServicesOf(m_fx.api().api().meetings, *m_fx.api().app().firestore(),
                                        m_fx.sync()),
            [this](QString) -> QCoro::Task<core::Result<sync::RetryOutcome>> {
                // Counted before any waiting, so a second resend that slipped through would show
                // at once, even while the first is still held at the gate.
                ++m_resends;
                const core::Error stays = core::Error::make(core::errc::kUploadFailed);
                // Without a gate the resend ends immediately with a plain upload failure, so tests
                // that do not care about it never hang.
                if (!m_resendGate)
                    co_return stays;
                // The resend stays under way here until the test sets the gate. That gives it time
                // to look at the screen in between.
                auto waiting = core::Completion<QString>::wait(m_resendGate);
                const QString answer = co_await waiting;
                if (answer.isEmpty())
                    co_return stays;
                if (answer == QLatin1String("sent"))
                    co_return sync::RetryOutcome::Delivered;
                if (answer == QLatin1String("refused"))
                    co_return sync::RetryOutcome::Refused;
                // Any other answer becomes the text of the error, which lets a test follow it into
                // the toast: "the storage is full" must come out as "Please try again: the storage
                // is full".
                co_return core::Error::make(core::errc::kUploadFailed, answer);
            },
            [this] { return m_now; },
        };
        // The context holds a reference to these sessions, so they must outlive the screen. Each
        // set sits behind its own pointer, and its address stays the same when the list grows.
        m_sessions.push_back(std::make_unique<state::AudioPlayerSessions>(std::move(deps)));
        // The same object is given twice because it implements both interfaces: the records the
        // state reads and the links the screen follows.
        return ui::AudioPlayerContext{*m_sessions.back(), m_records, m_records, m_translator,
                                      m_timers,           {},        nullptr};
    }

    // The root as the program's start-up leaves it (its cloud handles set) with the meeting's
    // row stored; the handles go back when the guard goes.
    auto rootWithMeeting() {
        // The caller has to keep the returned pair in a variable for as long as it uses the pages.
        // The guard inside restores the handles when the pair is destroyed, so a dropped result
        // would undo the set-up at once.
        cloud::FirebaseSettings& handles = m_fx.api().root().cloud();
        // The old handles are copied into the guard here, before the assignments below replace
        // them. Made later, it would restore the new values.
        auto restore =
            qScopeGuard([&handles, storage = handles.storageUSRef, documents = handles.baseFSRef] {
                handles.storageUSRef = storage;
                handles.baseFSRef = documents;
            });
        handles.storageUSRef = m_fx.api().app().storage();
        handles.baseFSRef = m_fx.api().app().firestore();
        db::RMeeting meeting;
        meeting.id = m_fx.meetingId;
        meeting.hostUserId = kAlice;
        // Waits for the write to finish, so the row exists before any page looks for the meeting.
        // The outcome is returned rather than checked here, since a failed check in this helper
        // could not end the calling test.
        const bool stored = waitTask(m_fx.api().db().realmUtils.write([meeting](db::WriteTxn& txn) {
                                txn.addOrUpdate(meeting);
                            })).ok();
        // The guard can only be moved. The moved-from guard is disarmed, so the handles are
        // restored once, by the one in the pair.
        return std::make_pair(std::move(restore), stored);
    }

    // Returns the message as read back from the store after the write, so the screen starts from
    // the same values that its listeners will later compare with.
    models::JMeetingMessage storeMessage(const std::function<void(db::RMeetingMessage&)>& change) {
        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            // Ten minutes old by default, past the five minutes for which the screen says the
            // audio is being generated. The test's own change runs afterwards and may set another
            // age.
            row.createdAt = core::Instant::fromMicros(m_now - kMinute * 10);
            if (change)
                change(row);
        });
        return m_fx.value(kId);
    }

    // A sent recording with a playable local file and the given transcript.
    models::JMeetingMessage playableMessage(const QByteArray& transcript) {
        // The default content is no real audio; it is enough for the scripted player, which
        // decodes nothing. Tests with real playback overwrite this file, at the path the message
        // names, before they open the screen.
        const QString local = m_fx.audioPath(kId + QStringLiteral(".ogg"));
        writeFile(local, "OggS audio");
        // An empty transcript leaves both the URL and the storage path empty, so the message looks
        // like one whose transcript was never made.
        const QString url = transcript.isEmpty()
                                ? QString()
                                : m_parts.store(QStringLiteral("t.json"), transcript,
                                                QStringLiteral("application/json"));
        // The download link is set along with the local file: resendRules shows that a sent
        // message without a link asks for a resend, which would take the place of the transcript
        // view.
        return storeMessage([&](db::RMeetingMessage& row) {
            row.filePath = local;
            row.downloadUrl = QStringLiteral("http://127.0.0.1:9/a.ogg");
            row.storagePath = m_parts.gsUri(kId + QStringLiteral(".ogg"));
            row.transcriptDownloadUrl = url;
            row.transcriptStoragePath = url.isEmpty() ? QString() : m_parts.gsUri("t.json");
        });
    }

    // The new screen is fully built before the assignment deletes the old one, so for a moment
    // both exist, each with its own sessions.
    Screen& open(const models::JMeetingMessage& message) {
        m_screen = std::make_unique<Screen>(context(), message);
        // Sized but not shown. Tests that click into the transcript list or take pictures have to
        // show the screen and wait until it is exposed.
        m_screen->resize(360, 720);
        return *m_screen;
    }

    // Opens the screen and waits until both the audio and the transcript have settled.
    Screen& openSettled(const models::JMeetingMessage& message) {
        // The audio and the transcript load independently and may end in either order. Waiting for
        // just one would leave the checks that follow to chance.
        Screen& screen = open(message);
        waitFor([&] {
            return !screen.controller().isLoading() && !screen.controller().isTranscriptLoading();
        });
        return screen;
    }

    static void waitFor(const std::function<bool()>& done) {
        // On a timeout the macro marks the case as failed but returns only from this helper, so by
        // default the caller still runs on. The first failure reported is the one to look at.
        QTRY_VERIFY_WITH_TIMEOUT(done(), 20000);
    }

    // Whether the user is the host follows from comparing this id with the signed-in one, so
    // passing a different id turns the user into a guest.
    models::JMeeting meetingHostedBy(const QString& host) {
        models::JMeeting::Fields f;
        f.id = m_fx.meetingId;
        f.hostUserId = host;
        return models::JMeeting(f);
    }

    // The checks return only from this function when they fail. The case is then marked as failed,
    // while the remaining pictures are still taken.
    void save(QWidget& widget, const QString& name) {
        QVERIFY(QDir().mkpath(screenshotDir()));
        // Renders the widget itself rather than copying the display, so other windows cannot get
        // into the picture.
        const QImage picture = widget.grab().toImage();
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(screenshotDir() + QStringLiteral("/audio_player-") + name +
                             QStringLiteral(".png")));
    }

private slots:
    void initTestCase() {
        ui::test::setUpFrame();
        // Before Qt Multimedia first looks for a sound server: this test's own, or (in the child
        // run) one that is not there.
        if (m_noDeviceRun) {
            useNoSoundServer();
        } else {
            m_pulse = std::make_unique<PulseServer>();
            // Returns an empty text on success. A failure is only remembered here: the tests that
            // need sound skip with this reason, and all the others run without a server.
            m_noPulse = m_pulse->start();
            if (m_noPulse.isEmpty())
                qputenv("PULSE_SERVER", m_pulse->address().toLocal8Bit());
        }
        media::QtMediaPlayback::selectBackend();
        // Comparing with the empty text, instead of checking a flag, makes the reason of a failed
        // start appear in the test log.
        QCOMPARE(m_fx.start(), QString());
        QVERIFY(m_settingsDir.isValid());
    }
    // The order matters: the fixture is prepared first, the parts that rest on it are reset next,
    // and then the values a case may have changed go back to their defaults.
    void init() {
        QVERIFY(m_fx.init());
        m_parts.reset();
        m_timers = std::make_shared<VirtualTimers>();
        // Removed before the store is opened, so a translation language chosen in an earlier case
        // cannot become the starting choice of this one.
        QFile::remove(m_settingsDir.filePath(QStringLiteral("prefs.json")));
        // A failed open turns into a null pointer, which the check below reports before any test
        // can use it.
        m_settings = db::KeyValueStore::open(m_settingsDir.filePath(QStringLiteral("prefs.json")))
                         .valueOr(nullptr);
        QVERIFY(m_settings);
        // Starts from the real time and then stands still: within a case time passes for the
        // sessions only when the test changes this value.
        m_now = core::Clock::system().nowMicros();
        m_uid = kAlice;
        m_copied.clear();
        m_resends = 0;
        m_resendGate.reset();
        m_tagAnswer.reset();
        m_chunks.clear();
        // Hosted by the signed-in user by default. A test that wants a guest, or no meeting at
        // all, changes this before it opens the screen.
        m_meeting = meetingHostedBy(kAlice);
        m_opened.clear();
        m_scriptPlayer = {};
        m_realPlayers = {};
    }
    // Runs after each case, also after a failed one. The screen refers to its sessions and must go
    // first; the plain pointer to the player is cleared before the sessions are, so it is never
    // left pointing at a deleted player.
    void cleanup() {
        m_screen.reset();
        m_player = nullptr;
        m_sessions.clear();
    }
    // The same order once more for the end of the run: screen, sessions, parts, and last the
    // fixture on which they all rest.
    void cleanupTestCase() {
        m_screen.reset();
        m_sessions.clear();
        m_parts.reset();
        m_fx.stop();
    }

    // Only the PCM file: "Generating audio..." until five whole minutes have passed, then
    // "Processing transcript...", checked again each minute without anything else happening.
    void waitingViewsFollowTheClock() {
        // Kept as a fixed point, because m_now moves on below while the message's creation time
        // has to stay.
        const qint64 created = m_now;
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            row.createdAt = core::Instant::fromMicros(created);
            row.pcmPath = m_fx.audioPath(kId + QStringLiteral(".pcm"));
            row.state = QStringLiteral("processing");
        });
        // Set before the screen opens, one second short of the five minutes: the last moment at
        // which the first view still has to show.
        m_now = created + 4 * kMinute + 59 * kSecond;
        Screen& screen = openSettled(message);
        QCOMPARE(screen.content(), Screen::Content::Generating);
        QVERIFY(screen.controller().isWaitingForAudio());

        // The clock moves before the timers do. The minute check fires during advance() and reads
        // m_now then; in the opposite order it would still see 4:59 and keep the old view.
        m_now = created + 5 * kMinute;
        m_timers->advance(60'000);
        QCOMPARE(screen.content(), Screen::Content::Processing);
    }

    // The upload ends while the screen waits: the row's new link starts the player.
    void theAudioArrivingStartsThePlayer() {
        // One minute old, well inside the five minutes, so the change of view that follows can
        // only come from the new audio and not from the clock.
        const qint64 created = m_now - kMinute;
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            row.createdAt = core::Instant::fromMicros(created);
            row.pcmPath = m_fx.audioPath(kId + QStringLiteral(".pcm"));
            row.state = QStringLiteral("processing");
        });
        Screen& screen = openSettled(message);
        QCOMPARE(screen.content(), Screen::Content::Generating);
        const QString local = m_fx.audioPath(kId + QStringLiteral(".ogg"));
        // The file is in place before the row names it, so the screen cannot react to the row and
        // find nothing to load.
        QVERIFY(writeFile(local, "OggS audio"));
        // Writes to the same message the screen is showing. The creation time is set again to the
        // same value, so the message keeps its age.
        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            row.createdAt = core::Instant::fromMicros(created);
            row.filePath = local;
            row.downloadUrl = QStringLiteral("http://127.0.0.1:9/a.ogg");
            row.storagePath = m_parts.gsUri(kId + QStringLiteral(".ogg"));
            row.state = QStringLiteral("sent");
        });
        // The row's change reaches the screen in its own time, hence the waiting check. The
        // "file:" prefix shows that the local copy was loaded, not the link.
        QTRY_VERIFY(m_player->loads.contains(QStringLiteral("file:") + local));
        QTRY_VERIFY(!screen.controller().isLoading());
        // Only the waiting view is excluded: the row still has no transcript, and which view comes
        // next is the subject of other tests.
        QVERIFY(screen.content() != Screen::Content::Generating);
        QVERIFY(screen.controlsVisible());
    }

    // The pairs of rows enclose the limits. One minute is too early for a resend in both states;
    // processing offers it at two minutes and uploading at three, while a failed message offers it
    // straight away and a sent one only when its link is missing.
    void resendRules_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("minutesAgo");
        QTest::addColumn<bool>("downloadUrl");
        QTest::addColumn<bool>("resend");
        QTest::newRow("failed at once") << "failed" << 0 << true << true;
        QTest::newRow("uploading for 3 minutes") << "uploading" << 3 << true << true;
        QTest::newRow("uploading for 1 minute") << "uploading" << 1 << true << false;
        QTest::newRow("processing for 1 minute") << "processing" << 1 << true << false;
        QTest::newRow("processing for 2 minutes") << "processing" << 2 << true << true;
        QTest::newRow("sent without a link") << "sent" << 0 << false << true;
        QTest::newRow("sent with a link") << "sent" << 30 << true << false;
    }

    void resendRules() {
        QFETCH(QString, status);
        QFETCH(int, minutesAgo);
        QFETCH(bool, downloadUrl);
        QFETCH(bool, resend);
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            // One second is added to the age, so a row of "2 minutes" is really 121 seconds old
            // and lies clearly past a two-minute limit, not exactly on it.
            row.createdAt = core::Instant::fromMicros(m_now - minutesAgo * kMinute - kSecond);
            row.state = status;
            if (downloadUrl)
                row.downloadUrl = QStringLiteral("http://127.0.0.1:9/a.ogg");
            row.transcriptStoragePath = m_parts.gsUri(QStringLiteral("t.json"));
        });
        Screen& screen = openSettled(message);
        QCOMPARE(screen.shouldShowResendButton(), resend);
        // The button rule is checked for every row, the view only where loading left no error: an
        // error has a view of its own that takes the place of the resend.
        if (resend && !screen.controller().errorMessage())
            QCOMPARE(screen.content(), Screen::Content::Resend);
    }

    // A resend under way ignores further taps; the flag is cleared on each way out, and each
    // way out has its toast: a resend that failed says what went wrong.
    void twoQuickResendsSendOnce_data() {
        // The answers are the words the resend in context() understands. The third is neither
        // "sent" nor "refused", so it travels through as the text of an error.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("toast");
        QTest::newRow("sent") << "sent"
                              << "Message retry sent";
        QTest::newRow("refused") << "refused"
                                 << "Failed";
        QTest::newRow("upload failed") << "the storage is full"
                                       << "Please try again: the storage is full";
    }

    void twoQuickResendsSendOnce() {
        QFETCH(QString, answer);
        QFETCH(QString, toast);
        const QString local = m_fx.audioPath(kId + QStringLiteral(".ogg"));
        QVERIFY(writeFile(local, "OggS audio"));
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            row.state = QStringLiteral("failed");
            row.filePath = local;
            row.transcriptStoragePath = m_parts.gsUri(QStringLiteral("t.json"));
        });
        Screen& screen = openSettled(message);
        QCOMPARE(screen.content(), Screen::Content::Resend);
        QSignalSpy toasts(&screen, &Screen::toastShown);
        // Holds the first resend open. Without it the resend would end at once and the second tap
        // would no longer fall into the time it is under way.
        m_resendGate = std::make_shared<core::Completion<QString>>();
        // Both tasks begin running when they are created, before anyone waits for them: the first
        // goes as far as the gate and the second meets a resend already under way.
        auto first = screen.resendMessage();
        auto second = screen.resendMessage();
        // Can finish although the gate is still closed, because an ignored tap returns without
        // waiting for the first resend.
        waitTask(std::move(second));
        QCOMPARE(m_resends, 1);
        QVERIFY(screen.controller().isResending());
        m_resendGate->set(answer);
        waitTask(std::move(first));
        QVERIFY(!screen.controller().isResending());
        // One toast for two taps: the ignored one stays silent.
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), toast);
        // Proves that the flag was cleared whatever the answer was: a further tap reaches the
        // service again. The gate is already set, so this one need not be held.
        waitTask(screen.resendMessage());
        QCOMPARE(m_resends, 2);
    }

    // The tab is stored as an int because the enumeration itself is not registered as test data.
    void firstTabFollowsTheTranscriptLocation_data() {
        QTest::addColumn<bool>("transcript");
        QTest::addColumn<int>("tab");
        QTest::newRow("with a transcript") << true << int(Screen::TranscriptionTab);
        QTest::newRow("without") << false << int(Screen::LiveTab);
    }

    void firstTabFollowsTheTranscriptLocation() {
        QFETCH(bool, transcript);
        QFETCH(int, tab);
        // The empty transcript gives a message with neither a transcript URL nor a storage path,
        // so the choice of the tab rests on the message and not on a download that failed.
        Screen& screen =
            openSettled(playableMessage(transcript ? transcriptJson({{0, "a"}}) : QByteArray()));
        QCOMPARE(screen.currentTab(), tab);
    }

    void aPlaybackErrorHidesTheControls() {
        Screen& screen = openSettled(playableMessage(transcriptJson({{0, "a"}})));
        QCOMPARE(screen.content(), Screen::Content::Transcript);
        QVERIFY(screen.controlsVisible());
        // Emitted on the scripted player, as a real one would report a lost device. The transcript
        // was already showing, so this also checks that a late error replaces a working view.
        emit m_player->playbackError(QStringLiteral("device lost"));
        QCOMPARE(screen.content(), Screen::Content::Error);
        QVERIFY(!screen.controlsVisible());
        QCOMPARE(screen.errorText(), QStringLiteral("Playback error: device lost"));
    }

    // A real recording of three two-second tones with a paragraph on each: the highlight moves
    // with the played position, and a click on the third paragraph seeks to its start and plays.
    void realPlaybackFollowsTheTranscript() {
        if (m_noDeviceRun)
            QSKIP("the child run checks only the missing device");
        if (!m_noPulse.isEmpty())
            QSKIP(qPrintable(QStringLiteral("No sound server could start: ") + m_noPulse));
        QTemporaryDir folder;
        const QString tones = threeTonesOgg(folder.path());
        QVERIFY2(!tones.isEmpty(), "FFmpeg made no tones");
        // Two seconds for each paragraph, the length of one tone: they cover 0 to 2, 2 to 4 and 4
        // to 6 seconds. The speakers alternate, and the three stay separate paragraphs.
        const auto message = playableMessage(transcriptJson(
            {{0, "The first tone."}, {1, "The second tone."}, {0, "The third tone."}}, "en-US", 2));
        // Replaces the placeholder with real sound at the path the message already names. This has
        // to happen before the screen opens and loads the file.
        QVERIFY(writeFile(message.filePath(), readFile(tones)));
        m_realPlayers = media::QtMediaPlayback::factory();

        Screen& screen = openSettled(message);
        QCOMPARE(screen.content(), Screen::Content::Transcript);
        QVERIFY2(!screen.controller().errorMessage(),
                 qPrintable(screen.controller().errorMessage().value_or(QString())));
        ui::TranscriptionWidget* view = screen.transcriptionWidget();
        QCOMPARE(view->mergedUtterances().size(), 3);
        // The length comes from the decoder after loading, so it is waited for. Encoding may shift
        // it a little, hence 100 ms either way around 6000.
        QTRY_VERIFY2_WITH_TIMEOUT(qAbs(screen.controller().duration.get() - 6000) <= 100,
                                  qPrintable(QString::number(screen.controller().duration.get())),
                                  kRealWorkWaitMs);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // True only if the given paragraph is highlighted and the other two are not, so a
        // highlight left behind on an earlier paragraph counts as a failure.
        const auto playingOnly = [&](int index) {
            for (int i = 0; i < 3; ++i)
                if (view->isPlaying(i) != (i == index))
                    return false;
            return true;
        };
        // At position 0 the first paragraph is already marked, before anything plays.
        QVERIFY(playingOnly(0));

        screen.togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(screen.controller().isPlaying.get(), kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(playingOnly(1), kRealWorkWaitMs);
        const qint64 before = screen.controller().position.get();
        // The position has to lie inside the second paragraph and at least half a second before
        // its end at 4000 ms, so there is time to click before the third one would begin by
        // itself.
        QVERIFY2(before >= 2000 && before < 3500, qPrintable(QString::number(before)));

        // Every position reported after the click, the stale ones from before the seek included.
        QList<qint64> after;
        connect(&screen.controller().position, &core::ObservableBase::changed, &screen,
                [&] { after.append(screen.controller().position.get()); });
        QRect third = view->list()->itemRect(2);
        // A click is sent to a point of the viewport. If the paragraph were scrolled out of view,
        // the click would miss it and the wait below would time out without a clear reason.
        QVERIFY(view->list()->viewport()->rect().contains(third.center()));
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {},
                          QPoint(third.center().x(), third.bottom() - 4));
        // The third paragraph starts at 4000 ms and 250 ms of tolerance are allowed. Positions
        // from the second paragraph that arrive late lie below 3750 and are passed over.
        QTRY_VERIFY_WITH_TIMEOUT(!after.isEmpty() && after.last() >= 3750, kRealWorkWaitMs);
        const auto arrived = std::find_if(after.begin(), after.end(),
                                          [](qint64 position) { return position >= 3750; });
        // Looks at the first position that reached the range, not the last: by now playback may
        // have moved on, and a later value would say little about where the seek landed.
        QVERIFY2(*arrived <= 4250, qPrintable(QString::number(*arrived)));
        QVERIFY(screen.controller().isPlaying.get());
        QTRY_VERIFY_WITH_TIMEOUT(playingOnly(2), kRealWorkWaitMs);
        QVERIFY(!screen.controller().errorMessage());
    }

    // Without any output device playing shows the playback failure and the program lives on.
    // Checked in a child run of this test with no sound server at all.
    void withoutAnOutputDeviceTheFailureShows() {
        // The parent process only starts this same test function again without sound and passes on
        // what the child reports; an empty report means success. The real checks below run in the
        // child, and the limit of four waits leaves it time for its own.
        if (!m_noDeviceRun) {
            const QByteArray failure = failureWithoutSound(
                QStringLiteral("AudioPlayerScreenTest"),
                QStringLiteral("withoutAnOutputDeviceTheFailureShows"), 4 * kRealWorkWaitMs);
            QVERIFY2(failure.isEmpty(), failure.constData());
            return;
        }
        QTemporaryDir folder;
        const QString tones = threeTonesOgg(folder.path());
        QVERIFY2(!tones.isEmpty(), "FFmpeg made no tones");
        const auto message = playableMessage(transcriptJson({{0, "A tone."}}));
        // Real audio is needed here as well: with an unreadable file the error could come from
        // decoding rather than from the missing device.
        QVERIFY(writeFile(message.filePath(), readFile(tones)));
        m_realPlayers = media::QtMediaPlayback::factory();
        Screen& screen = openSettled(message);
        QCOMPARE(screen.content(), Screen::Content::Transcript);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        screen.togglePlayPause();
        // The player reports the missing device after the call has returned, so the error view is
        // waited for.
        QTRY_COMPARE(screen.content(), Screen::Content::Error);
        QCOMPARE(screen.errorText(), QStringLiteral("Playback error: ") +
                                         QString(media::QtMediaPlayback::kNoOutputDevice));
        QVERIFY(!screen.controlsVisible());
        // Gives a late start of the playback time to show. Checking at once would miss a player
        // that reports the error and then begins to play after all.
        QTest::qWait(300);
        QVERIFY(!screen.controller().isPlaying.get());
    }

    // The first and third rows would leave the recording: 115 s plus 10 is cut to the length of
    // 120 s, and 4 s minus 10 is cut to 0. The other two move by the full ten seconds.
    void tenSecondJumpsStayInside_data() {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<qint64>("target");
        QTest::newRow("forward at 1:55 of 2:00") << 115'000LL << true << 120'000LL;
        QTest::newRow("forward at 1:00") << 60'000LL << true << 70'000LL;
        QTest::newRow("back at 0:04") << 4'000LL << false << 0LL;
        QTest::newRow("back at 1:00") << 60'000LL << false << 50'000LL;
    }

    void tenSecondJumpsStayInside() {
        QFETCH(qint64, position);
        QFETCH(bool, forward);
        QFETCH(qint64, target);
        Screen& screen = openSettled(playableMessage(transcriptJson({{0, "a"}})));
        // The scripted player has no length or position of its own, so both are reported by hand.
        // The forward jump needs the length to know where to stop.
        emit m_player->durationChanged(120'000);
        emit m_player->positionChanged(position);
        forward ? screen.seekForward() : screen.seekBack();
        // Comparing the whole list also checks that a jump makes one seek and not several.
        QCOMPARE(m_player->seeks, QList<qint64>{target});
    }

    void theSeekBarFollowsThePlayer() {
        Screen& screen = openSettled(playableMessage(transcriptJson({{0, "a"}, {1, "b"}})));
        ui::PlaybackSeekBar* bar = screen.seekBar();
        // Without a known length there is nothing to seek in: no handle, and a played width of
        // zero.
        QVERIFY(!bar->showsHandle());
        QCOMPARE(bar->targetPlayedWidth(), 0.0);
        emit m_player->durationChanged(120'000);
        emit m_player->positionChanged(60'000);
        QVERIFY(bar->showsHandle());
        // The track leaves 20 px free on each side. 60 of 120 seconds is half of it, so on a bar
        // 360 px wide the played part would be 160 px.
        QCOMPARE(bar->targetPlayedWidth(), (bar->width() - 40) / 2.0);
        QCOMPARE(screen.positionText(), QStringLiteral("01:00"));
        QCOMPARE(screen.durationText(), QStringLiteral("02:00"));
        // A quarter of 120 seconds. The argument is a fraction of the track, not a pixel position.
        QCOMPARE(screen.hoverTime(0.25), QStringLiteral("00:30"));
        // A press at the track's three quarters seeks there.
        const int x = 20 + (bar->width() - 40) * 3 / 4;
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, bar->height() / 2));
        QCOMPARE(m_player->seeks.size(), 1);
        // A click can only hit whole pixels: on a track of 320 px one pixel stands for 375 ms, so
        // a difference of up to 400 ms from the exact 90 s is accepted.
        QVERIFY(qAbs(m_player->seeks[0] - 90'000) <= 400);
        // Tapping a paragraph seeks to its start and plays.
        screen.transcriptionWidget()->tapUtterance(1);
        // The second utterance starts after the first one's four seconds.
        QCOMPARE(m_player->seeks.last(), 4'000);
        // The one call comes from the paragraph. The press on the seek bar before it moved the
        // position without starting to play.
        QCOMPARE(m_player->plays, 1);
    }

    // Minutes are not carried over into hours: 3725 s is 62 minutes and 5 seconds and reads
    // "62:05". Parts of a second are cut off, so 59,999 ms is still "00:59".
    void formatsDurations_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0LL << "00:00";
        QTest::newRow("65 s") << 65'000LL << "01:05";
        QTest::newRow("3,725 s") << 3'725'000LL << "62:05";
        QTest::newRow("75 min") << 4'500'000LL << "75:00";
        QTest::newRow("fraction truncated") << 59'999LL << "00:59";
    }

    void formatsDurations() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(Screen::formatDuration(ms), text);
    }

    // The only difference between the two rows is retrying the transcript, which is left to the
    // host. The names are listed in the order in which the screen reports its tools.
    void toolsFollowTheTabAndTheHost_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("transcriptionTools");
        QTest::newRow("host") << kAlice
                              << QStringList{"copyTranscript", "retryTranscript", "search",
                                             "translation"};
        QTest::newRow("guest") << "bob" << QStringList{"copyTranscript", "search", "translation"};
    }

    void toolsFollowTheTabAndTheHost() {
        QFETCH(QString, host);
        QFETCH(QStringList, transcriptionTools);
        // Set before the screen opens, since the screen looks the meeting up from this value.
        m_meeting = meetingHostedBy(host);
        Screen& screen = openSettled(playableMessage(transcriptJson({{0, "a"}})));
        QCOMPARE(screen.toolNames(), transcriptionTools);
        QCOMPARE(screen.isHost(), host == kAlice);
        // Signed out: nobody hosts.
        m_uid.clear();
        emit m_uidChanged.changed();
        QVERIFY(!screen.toolNames().contains(QStringLiteral("retryTranscript")));
        // Signing in again must bring the host's tool back, which shows that the tools are worked
        // out anew at each change and not just removed once.
        m_uid = kAlice;
        emit m_uidChanged.changed();
        QCOMPARE(screen.toolNames(), transcriptionTools);
        // The click opens the search field in the transcript, and the tool leaves the bar for as
        // long as the field is there.
        screen.tool(QStringLiteral("search"))->click();
        QVERIFY(!screen.toolNames().contains(QStringLiteral("search")));
        QVERIFY(screen.transcriptionWidget()->inputs().isSearchVisible);
        screen.selectTab(Screen::LiveTab);
        QCOMPARE(screen.toolNames(), QStringList{"copyLive"});
    }

    // The exact copy of speakers 0, 0, 1.
    void copiesTheTranscriptBySpeaker() {
        // The heading comes once for the two utterances of the first speaker, with an empty line
        // between them, and two empty lines separate the speakers. Speaker 0 is shown as 1.
        Screen& screen = openSettled(
            playableMessage(transcriptJson({{0, "Hi."}, {0, "Welcome."}, {1, "Thanks."}})));
        QSignalSpy toasts(&screen, &Screen::toastShown);
        screen.tool(QStringLiteral("copyTranscript"))->click();
        QCOMPARE(m_copied, QStringList{"SPEAKER 1:\nHi.\n\nWelcome.\n\n\nSPEAKER 2:\nThanks.\n"});
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("Transcript copied to clipboard"));
    }

    // A label such as "speaker_2" counts from zero and becomes "Speaker 3"; an empty label, or one
    // whose number cannot be read, falls back to the numeric field plus one; any other label is
    // kept as it stands. A blank chunk of another speaker does not split a block, and interim text
    // keeps its spaces, hence the two after the marker.
    void formatsLiveChunks_data() {
        QTest::addColumn<QList<models::JLiveTranscriptionChunk>>("chunks");
        QTest::addColumn<QString>("text");
        QTest::newRow("labels")
            << QList<models::JLiveTranscriptionChunk>{chunk("speaker_2", 0, "a"), chunk("", 0, "b"),
                                                      chunk("Moderator", 4, "c")}
            << "Speaker 3\na\n\nSpeaker 1\nb\n\nModerator\nc";
        QTest::newRow("one block, interim, blank skipped")
            << QList<models::JLiveTranscriptionChunk>{chunk("", 1, "one"), chunk("", 2, "   "),
                                                      chunk("", 1, " two ", false)}
            << "Speaker 2\none\n[INTERIM]  two ";
        QTest::newRow("a number that does not parse")
            << QList<models::JLiveTranscriptionChunk>{chunk("speaker_x", 0, "a")} << "Speaker 1\na";
        QTest::newRow("none") << QList<models::JLiveTranscriptionChunk>{} << "";
    }

    // Checks the formatting function by itself, without a screen. The next tests only need to show
    // that the screen uses it.
    void formatsLiveChunks() {
        QFETCH(QList<models::JLiveTranscriptionChunk>, chunks);
        QFETCH(QString, text);
        QCOMPARE(state::formatLiveTranscriptionForCopy(chunks), text);
    }

    void copiesTheLiveChunks() {
        Screen& screen = openSettled(playableMessage(QByteArray()));
        QSignalSpy toasts(&screen, &Screen::toastShown);
        // First with no chunks at all: the user gets a message, and nothing is put on the
        // clipboard.
        waitTask(screen.copyLiveTranscription());
        QCOMPARE(toasts.last().at(0).toString(), QStringLiteral("No live transcription to copy"));
        QVERIFY(m_copied.isEmpty());
        // Set while the screen is already open, so the copy must read the chunks when asked. The
        // single chunk is interim, which changes both the text and the toast.
        m_chunks = {chunk("", 0, "hello", false)};
        waitTask(screen.copyLiveTranscription());
        QCOMPARE(m_copied, QStringList{"Speaker 1\n[INTERIM] hello"});
        QCOMPARE(toasts.last().at(0).toString(),
                 QStringLiteral("All transcription (with interim) copied"));
    }

    // The Live tab waits for the meeting, then shows the stored chunks read-only.
    void theLiveTabShowsTheStoredChunks() {
        m_chunks = {chunk("", 0, "live words")};
        // Without the meeting the tab has nothing to show chunks for, so it stays in its loading
        // state although chunks are already stored.
        m_meeting.reset();
        Screen& waiting = openSettled(playableMessage(QByteArray()));
        QVERIFY(waiting.isShowingLiveLoading());
        // The next opening deletes the screen behind "waiting", so that reference is not used any
        // more from here on.
        m_meeting = meetingHostedBy(kAlice);
        Screen& screen = openSettled(playableMessage(QByteArray()));
        QVERIFY(!screen.isShowingLiveLoading());
        auto* panel = qobject_cast<QPlainTextEdit*>(screen.livePanel());
        QVERIFY(panel);
        QVERIFY(panel->isReadOnly());
        // The read-only view uses the same headings as the copied text.
        QCOMPARE(panel->toPlainText(), QStringLiteral("Speaker 1\nlive words"));
    }

    void theTranslationMenuMarksAndRemembers() {
        Screen& screen = openSettled(playableMessage(transcriptJson({{0, "a"}})));
        QCOMPARE(screen.translationChipText(), QStringLiteral("--"));
        // The entries are looked at without opening the menu on screen, so the signal that goes
        // with opening it is sent by hand.
        emit screen.translationMenu()->aboutToShow();
        QStringList texts;
        for (QAction* action : screen.translationMenu()->actions())
            texts.append(action->text());
        // Entry 0 turns translation off and carries the tick at the start, entry 1 is the
        // transcript's own language, and entry 5, triggered below, is Spanish.
        QCOMPARE(texts.size(), 6);
        QVERIFY(texts[1].endsWith(QStringLiteral("English (Detected)")));
        QCOMPARE(texts.filter(QStringLiteral("(Detected)")).size(), 1);
        QVERIFY(texts[0].endsWith(QStringLiteral("No Translation  ✓")));

        screen.translationMenu()->actions()[5]->trigger();
        QCOMPARE(screen.targetLanguage(), QStringLiteral("es"));
        QCOMPARE(screen.translationChipText(), QStringLiteral("ES"));
        // The choice has to arrive at the transcript view as well, not only in the label of the
        // tool.
        QCOMPARE(screen.transcriptionWidget()->inputs().targetLanguage, QStringLiteral("es"));
        screen.chooseTargetLanguage(QString());
        // Choosing no translation stores an empty text rather than removing the entry. The outer
        // value tells that the read worked, the inner one what was stored.
        QCOMPARE(m_settings->getString(QLatin1String(state::kTargetLanguageKey)).value(),
                 std::optional<QString>(QString()));
        QCOMPARE(screen.translationChipText(), QStringLiteral("--"));

        // Another screen starts from what was stored.
        Screen& second = openSettled(playableMessage(transcriptJson({{0, "a"}})));
        // The sessions are new, so the choice can only have come through the settings store.
        QCOMPARE(second.targetLanguage(), QString());
        second.chooseTargetLanguage(QStringLiteral("ja"));
        Screen& third = openSettled(playableMessage(transcriptJson({{0, "a"}})));
        QCOMPARE(third.translationChipText(), QStringLiteral("JA"));
    }

    // With no language to translate from, the tool is left out altogether instead of being shown
    // without a choice.
    void aTranscriptWithoutLanguageHasNoMenu() {
        Screen& screen = openSettled(playableMessage(transcriptJson({{0, "a"}}, QString(""))));
        QVERIFY(!screen.toolNames().contains(QStringLiteral("translation")));
    }

    void speakerNamesGoThroughTheBackend_data() {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("toast");
        QTest::newRow("accepted") << true << "Changed speaker tags successfully";
        QTest::newRow("refused") << false << "Failed to change speaker tags";
    }

    void speakerNamesGoThroughTheBackend() {
        QFETCH(bool, accepted);
        QFETCH(QString, toast);
        const auto message = playableMessage(transcriptJson({{0, "a"}}));
        Screen& screen = openSettled(message);
        QSignalSpy toasts(&screen, &Screen::toastShown);
        const QList<models::JSpeakerTag> tags{models::JSpeakerTag(0, QStringLiteral("Ann"), {})};
        // An accepted change answers with the whole message carrying the new tags. For a refusal
        // the answer stays empty, as init() left it.
        if (accepted)
            m_tagAnswer = message.copyWith([&](auto& f) { f.speakerTags = tags; });
        waitTask(screen.updateSpeakerTags(tags));
        QCOMPARE(toasts.last().at(0).toString(), toast);
        // The screen takes over the tags from the backend's answer, not from what it sent: after a
        // refusal it must still show none.
        QCOMPARE(screen.message().speakerTags(), accepted ? tags : QList<models::JSpeakerTag>{});
        QCOMPARE(screen.transcriptionWidget()->inputs().speakerTags,
                 screen.message().speakerTags());
    }

    void buildsRecipients_data() {
        QTest::addColumn<QStringList>("participants");
        QTest::addColumn<QStringList>("recipients"); // "id|label|email|first"
        QTest::newRow("an address without a profile")
            << QStringList{"em:ann@x.io"} << QStringList{"em:ann@x.io|ann@x.io|ann@x.io|ann"};
        QTest::newRow("a LinkedIn guest without an address is left out")
            << QStringList{"li:carl"} << QStringList{};
        QTest::newRow("a name alone is left out") << QStringList{"nm:Dora"} << QStringList{};
        QTest::newRow("two ids of one address: the later, in the earlier's place")
            << QStringList{"u1", "em:bob@x.io", "em:bob@y.io"}
            << QStringList{"em:bob@x.io|bob@x.io|bob@x.io|bob", "em:bob@y.io|Bo Y|bob@y.io|Bo"};
        QTest::newRow("a user with a profile")
            << QStringList{"u2"} << QStringList{"u2|Eve Long|eve@x.io|Evie"};
        QTest::newRow("the signed-in user already there by address")
            << QStringList{"em:me@x.io"} << QStringList{"em:me@x.io|me@x.io|me@x.io|me"};
    }

    // The same profiles are there for every row, and only the participant ids differ. A profile
    // whose id is not among the participants must therefore not appear in the result.
    void buildsRecipients() {
        QFETCH(QStringList, participants);
        QFETCH(QStringList, recipients);
        models::JMeeting::Fields f;
        f.participantIds = participants;
        models::JProfile::Fields bob;
        bob.id = QStringLiteral("u1");
        bob.email = QStringLiteral("bob@x.io");
        models::JProfile::Fields eve;
        eve.id = QStringLiteral("u2");
        eve.name = QStringLiteral("Eve Long");
        // Different from the first word of the full name, so the expected "Evie" can only come
        // from this field.
        eve.givenName = QStringLiteral("Evie");
        eve.email = QStringLiteral("eve@x.io");
        f.userProfiles = {models::JProfile(bob), models::JProfile(eve)};
        models::JGuestProfile::Fields guest;
        guest.id = QStringLiteral("em:bob@y.io");
        guest.name = QStringLiteral("Bo Y");
        guest.email = QStringLiteral("bob@y.io");
        models::JGuestProfile::Fields linked;
        linked.id = QStringLiteral("li:carl");
        // This guest has a LinkedIn id but no address, and a recipient without an address is left
        // out.
        linked.linkedinId = QStringLiteral("carl");
        f.guestProfiles = {models::JGuestProfile(guest), models::JGuestProfile(linked)};
        // "bob@x.io" comes twice: through u1 and through "em:bob@x.io".
        models::JProfile::Fields me;
        me.email = QStringLiteral(" me@x.io ");
        me.name = QStringLiteral("Me Myself");
        QStringList got;
        for (const auto& r : state::buildRecipients(models::JMeeting(f), QStringLiteral("me"),
                                                    models::JProfile(me)))
            got.append(QStringList{r.participantId(), r.label(), r.email(),
                                   r.personalName().value_or(QString())}
                           .join(QLatin1Char('|')));
        // The signed-in user is added at the end unless the address is there already. Doing this
        // here keeps the rows short; "Me" is the first word of the name, as no given name is set.
        if (!participants.contains(QStringLiteral("em:me@x.io")))
            recipients.append(QStringLiteral("me|Me Myself|me@x.io|Me"));
        QCOMPARE(got, recipients);
    }

    void aRecipientOpensItsGuestProfile() {
        Screen& screen = openSettled(playableMessage(transcriptJson({{0, "a"}})));
        // An id that begins with "li:" yields the LinkedIn id without that prefix. For the second
        // recipient, known by address, it stays empty.
        screen.openRecipient(models::RecipientTag(QStringLiteral("li:carl"), QStringLiteral("C"),
                                                  QStringLiteral("c@x.io")));
        screen.openRecipient(models::RecipientTag(QStringLiteral("em:d@x.io"), QStringLiteral("D"),
                                                  QStringLiteral("d@x.io")));
        QCOMPARE(m_opened, (QStringList{"c@x.io|carl", "d@x.io|"}));
    }

    // The root's pages build a screen that reaches the root's parts: the meeting row, the
    // message layer and the backend.
    void theRootsPagesOpenAWorkingScreen() {
        const auto message = playableMessage(transcriptJson({{0, "from the root"}}));
        // Declared before the pages and the screen and so destroyed after them: the root's handles
        // stay set as long as a screen may still use them.
        const auto root = rootWithMeeting();
        QVERIFY(root.second);
        app::AudioPlayerPages pages(
            m_fx.api().root(), [] { return std::make_unique<SeekingPlayback>(); }, m_settings);
        // No parent is given, so the test owns the page and has to delete it.
        std::unique_ptr<QWidget> page(pages.open(message, {}, {}, nullptr));
        auto* screen = qobject_cast<Screen*>(page.get());
        QVERIFY(screen);
        waitFor([&] {
            return !screen->controller().isLoading() && !screen->controller().isTranscriptLoading();
        });
        QCOMPARE(screen->content(), Screen::Content::Transcript);
        QCOMPARE(screen->transcriptionWidget()->mergedUtterances().size(), 1);
        // The meeting can only have come from the row stored by rootWithMeeting(), since the
        // root's pages do not use the test's Records. Its host is the signed-in user.
        QVERIFY(screen->meeting());
        QVERIFY(screen->isHost());
        screen->chooseTargetLanguage(QStringLiteral("ko"));
        // The pages were given this store directly, so the choice is looked up there and not
        // through the test's own records.
        QCOMPARE(m_settings->getString(QLatin1String(state::kTargetLanguageKey)).value(),
                 std::optional<QString>(QStringLiteral("ko")));
    }

    // A recipient tapped in the root's player (in its speaker sheet) opens the rooms' participant
    // page with its e-mail and LinkedIn id over the player, on the stack the player sits on, and
    // over the sheet; back shows the player with the sheet again.
    void aRecipientOpensTheParticipantPageOverThePlayer() {
        const auto message = playableMessage(transcriptJson({{0, "from the root"}}));
        const auto root = rootWithMeeting();
        QVERIFY(root.second);
        app::AudioPlayerPages pages(
            m_fx.api().root(), [] { return std::make_unique<SeekingPlayback>(); }, m_settings);
        ui::PageStack stack;
        stack.resize(360, 720);
        // The player lies on the stack as its first page, so the depth of 2 further down counts
        // exactly one more page over it.
        stack.push(pages.open(message, {}, {}, nullptr));
        auto* screen = qobject_cast<Screen*>(stack.top());
        QVERIFY(screen);
        stack.show();
        // The tap comes from the speaker sheet over the window: the page goes over it.
        auto* sheet = new ui::ModalOverlay(&stack, ui::ModalOverlay::Placement::bottom);
        sheet->show();
        screen->openRecipient(models::RecipientTag(QStringLiteral("li:carl"), QStringLiteral("C"),
                                                   QStringLiteral("c@x.io")));
        QCOMPARE(stack.depth(), 2);
        auto* profile = qobject_cast<ui::GuestProfileDetailScreen*>(stack.top());
        QVERIFY(profile);
        QCOMPARE(profile->email(), QStringLiteral("c@x.io"));
        QCOMPARE(profile->linkedinId(), QStringLiteral("carl"));
        // The page is to cover the sheet too, so the sheet hides while the page is up. It is kept,
        // not closed, because going back must bring it up again.
        QVERIFY(!sheet->isVisible());
        QVERIFY(stack.pop());
        QCOMPARE(stack.top(), screen);
        // The sheet returns some time after the page has gone, hence the waiting check.
        QTRY_VERIFY(sheet->isVisible());
    }

    // In the info panel the player stands in the first page's place: its back control stops the
    // sound and takes the page away (deleted, not hidden), and the first page shows again.
    void backClosesThePlayerInTheInfoPanel() {
        ui::PageStack stack;
        stack.resize(360, 720);
        // Given as a function because the first page does not exist while the player stands in its
        // place: it is built anew when the player goes.
        stack.setHomePage([] {
            auto* home = new QLabel(QStringLiteral("tabs"));
            home->setObjectName(QStringLiteral("home"));
            return home;
        });
        // Becomes null by itself when the screen is deleted, which is how the test tells a deleted
        // page from a hidden one. The screen is not put into m_screen, since the stack takes it
        // over.
        QPointer<Screen> screen =
            new Screen(context(), playableMessage(transcriptJson({{0, "a"}})));
        stack.replaceTop(screen);
        stack.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stack));
        waitFor([&] { return !screen->controller().isLoading(); });
        // Kept in a local variable so that the pause counter can be read after the click, while
        // the page is already on its way out.
        SeekingPlayback* player = m_player;
        QVERIFY(player);
        auto* back = screen->appBar()->findChild<QWidget*>(QStringLiteral("appBarBackButton"));
        QVERIFY(back);
        QTRY_VERIFY(back->isVisible());
        // Taken as a starting value, since opening the screen may already have paused the player.
        // Only the one further pause counts.
        const int pauses = player->pauses;
        QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
        QCOMPARE(player->pauses, pauses + 1);
        QCOMPARE(stack.depth(), 1);
        QCOMPARE(stack.top()->objectName(), QStringLiteral("home"));
        // The page leaves the stack at the click but is deleted later, so this is waited for after
        // the stack has been checked.
        QTRY_VERIFY(!screen);
        // The player went with the screen's use of it, so the pointer is cleared and not left for
        // later code.
        m_player = nullptr;
    }

    // Back on the root's player while its recording plays on the test's sound server and its
    // transcript is still being made, with the transcript arriving around the tap or not at all:
    // the page goes, and the program lives on to open the player again.
    void backWhilePlayingWhileTheTranscriptIsMade_data() {
        // An empty value means that the transcript never arrives. The other two place the write
        // just before the click on back and just after it, when the page is already leaving.
        QTest::addColumn<QString>("arrival");
        QTest::newRow("still being made") << QString();
        QTest::newRow("arrives just before back") << QStringLiteral("before");
        QTest::newRow("arrives as the page goes") << QStringLiteral("after");
    }
    void backWhilePlayingWhileTheTranscriptIsMade() {
        QFETCH(QString, arrival);
        if (m_noDeviceRun)
            QSKIP("the child run checks only the missing device");
        if (!m_noPulse.isEmpty())
            QSKIP(qPrintable(QStringLiteral("No sound server could start: ") + m_noPulse));
        QTemporaryDir folder;
        // Thirty seconds of sound, far longer than the test needs before it goes back, so the
        // recording is still playing at that moment.
        const QString tone = folder.filePath(QStringLiteral("tone.ogg"));
        QVERIFY2(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("sine=frequency=440:duration=30"),
                            QStringLiteral("-c:a"), QStringLiteral("libopus"),
                            QStringLiteral("-b:a"), QStringLiteral("48k"), tone}),
                 "FFmpeg made no tone");
        const auto message = playableMessage({});
        QVERIFY(writeFile(message.filePath(), readFile(tone)));
        // The transcript lies ready in the storage, but the row does not name it yet. For the
        // screen it arrives only with the write in arrive().
        const QString transcriptUrl =
            m_parts.store(QStringLiteral("t.json"), transcriptJson({{0, "made at last"}}),
                          QStringLiteral("application/json"));
        QVERIFY(!transcriptUrl.isEmpty());
        const auto root = rootWithMeeting();
        QVERIFY(root.second);
        app::AudioPlayerPages pages(m_fx.api().root(), media::QtMediaPlayback::factory(),
                                    m_settings);
        // The info panel beside the room, as the audio card opens the player: the player stands
        // in the first page's place, and back builds the first page again.
        ui::PageStack stack;
        stack.resize(360, 720);
        stack.setHomePage([] { return new QLabel(QStringLiteral("tabs")); });
        QPointer<Screen> screen =
            qobject_cast<Screen*>(pages.open(message, message.filePath(), {}, nullptr));
        QVERIFY(screen);
        stack.replaceTop(screen);
        stack.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stack));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->controller().isLoading(), kRealWorkWaitMs);
        QVERIFY2(!screen->controller().errorMessage(),
                 qPrintable(screen->controller().errorMessage().value_or(QString())));
        screen->togglePlayPause();
        // A position of half a second shows that sound is really running. Only then does going
        // back take a working player away.
        QTRY_VERIFY_WITH_TIMEOUT(screen->controller().position.get() >= 500, kRealWorkWaitMs);

        // The backend's transcript reaches the row: the player's listener reloads it.
        core::TaskScope writes;
        const QString id = message.id();
        const QString storagePath = m_parts.gsUri(QStringLiteral("t.json"));
        // Starts the write and returns without waiting, so it overlaps with the page going away.
        // The scope keeps the write going, and the values it needs are captured by copy.
        const auto arrive = [&] {
            writes.start(m_fx.api().db().realmUtils.write(
                [id, transcriptUrl, storagePath](db::WriteTxn& txn) {
                    // Reads the current row inside the transaction and changes just the two
                    // transcript fields, so the file path and the rest of the message stay as they
                    // are.
                    auto row = txn.find<db::RMeetingMessage>(db::PrimaryKey(id));
                    if (!row)
                        return;
                    row->transcriptDownloadUrl = transcriptUrl;
                    row->transcriptStoragePath = storagePath;
                    txn.addOrUpdate(*row);
                }));
        };
        if (arrival == QLatin1String("before"))
            arrive();
        auto* back = screen->appBar()->findChild<QWidget*>(QStringLiteral("appBarBackButton"));
        QVERIFY(back);
        QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
        // Called before the page has been waited for, so the change to the row can reach a player
        // that is still being taken down.
        if (arrival == QLatin1String("after"))
            arrive();
        QCOMPARE(stack.depth(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!screen, kRealWorkWaitMs);
        // The write has to be finished before the row is read again for the second opening.
        // Otherwise that message might or might not have its transcript.
        QTRY_VERIFY_WITH_TIMEOUT(writes.isIdle(), kRealWorkWaitMs);

        // Still there: the player opens once more.
        screen = qobject_cast<Screen*>(pages.open(m_fx.value(id), {}, {}, nullptr));
        QVERIFY(screen);
        // The message was read afresh from the store, so where the transcript arrived, the player
        // now opens with it.
        stack.replaceTop(screen);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->controller().isLoading(), kRealWorkWaitMs);
        QVERIFY2(!screen->controller().errorMessage(),
                 qPrintable(screen->controller().errorMessage().value_or(QString())));
        // Succeeds although the player is the only page: the first page is built again in its
        // place.
        QVERIFY(stack.pop());
        QTRY_VERIFY_WITH_TIMEOUT(!screen, kRealWorkWaitMs);
    }

    // Pictures at 360 px of the states a user meets.
    void screenshots() {
        // Pending events are handled before the picture is taken, so that layout and painting are
        // done. The states below share one case, without init() in between, and each block has to
        // undo what the last one left behind.
        const auto shoot = [&](Screen& screen, const QString& name) {
            screen.resize(360, 720);
            screen.show();
            QVERIFY(QTest::qWaitForWindowExposed(&screen));
            QApplication::processEvents();
            save(screen, name);
        };
        {
            Screen& screen = openSettled(playableMessage(
                transcriptJson({{0, "Good morning, everyone. Let's look at the launch plan."},
                                {1, "The beta goes out on Monday to the first forty customers."},
                                {0, "Who follows up with the support team?"}})));
            // At 5 s of 125 the second paragraph, which runs from 4 to 8 seconds, is the one being
            // played.
            emit m_player->durationChanged(125'000);
            emit m_player->positionChanged(5'000);
            emit m_player->stateChanged(true, media::MediaPlayback::ProcessingState::Ready);
            screen.show();
            QVERIFY(QTest::qWaitForWindowExposed(&screen));
            ui::PlaybackSeekBar* bar = screen.seekBar();
            // Six tenths of the track, which is 75 s of the 125, well away from the played part so
            // that the two can be told apart in the picture.
            const QPoint at(20 + (bar->width() - 40) * 6 / 10, bar->height() / 2);
            // The pointer is imitated by sending the events straight to the bar, so the picture
            // does not depend on where the real mouse is.
            QEnterEvent enter(at, bar->mapToGlobal(at), bar->mapToGlobal(at));
            QApplication::sendEvent(bar, &enter);
            QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(bar, &move);
            QVERIFY(bar->isHovering());
            // A short wait for the hover drawing to settle.
            QTest::qWait(200);
            shoot(screen, QStringLiteral("playing"));

            emit screen.translationMenu()->aboutToShow();
            // The menu is never opened, so nothing has given it its proper size yet.
            screen.translationMenu()->adjustSize();
            save(*screen.translationMenu(), QStringLiteral("translation-menu"));

            m_chunks = {chunk("", 0, "Good morning everyone"), chunk("", 1, "the beta goes out")};
        }
        {
            // Set before the screen opens, because the read-only panel is filled from the stored
            // chunks. The last chunk is interim, so the picture shows that marking too.
            m_chunks = {chunk("", 0, "Good morning everyone lets look at the launch plan"),
                        chunk("", 1, "the beta goes out on monday"),
                        chunk("", 1, "to the first forty", false)};
            Screen& screen = openSettled(playableMessage(QByteArray()));
            screen.selectTab(Screen::LiveTab);
            shoot(screen, QStringLiteral("live"));
        }
        {
            // The earlier states left a playable file under this name. It is removed so that the
            // PCM path is all there is.
            QFile::remove(m_fx.audioPath(kId + QStringLiteral(".ogg")));
            const auto message = storeMessage([&](db::RMeetingMessage& row) {
                row.createdAt = core::Instant::fromMicros(m_now - kMinute);
                row.pcmPath = m_fx.audioPath(kId + QStringLiteral(".pcm"));
                row.state = QStringLiteral("processing");
            });
            Screen& screen = openSettled(message);
            // A message without a transcript opens on the Live tab, and the views for waiting are
            // on the other one.
            screen.selectTab(Screen::TranscriptionTab);
            QCOMPARE(screen.content(), Screen::Content::Generating);
            QVERIFY(screen.controller().isWaitingForAudio());
            QVERIFY(!screen.controlsVisible());
            shoot(screen, QStringLiteral("generating"));
        }
        {
            // With the audio there but no transcript, and the default age of ten minutes, the
            // screen says that the transcript is being processed.
            const auto message = storeMessage([&](db::RMeetingMessage& row) {
                row.downloadUrl = QStringLiteral("http://127.0.0.1:9/a.ogg");
                row.filePath = m_fx.audioPath(kId + QStringLiteral(".ogg"));
            });
            // Written after the row but before the screen opens, which is when the file is first
            // needed.
            writeFile(m_fx.audioPath(kId + QStringLiteral(".ogg")), "OggS");
            Screen& screen = openSettled(message);
            screen.selectTab(Screen::TranscriptionTab);
            QCOMPARE(screen.content(), Screen::Content::Processing);
            shoot(screen, QStringLiteral("processing"));
        }
        {
            writeFile(m_fx.audioPath(kId + QStringLiteral(".ogg")), "OggS");
            // The local file is still there, so the failed message can be sent again and the
            // screen offers that instead of an error.
            const auto message = storeMessage([&](db::RMeetingMessage& row) {
                row.state = QStringLiteral("failed");
                row.filePath = m_fx.audioPath(kId + QStringLiteral(".ogg"));
                row.transcriptStoragePath = m_parts.gsUri(QStringLiteral("t.json"));
            });
            Screen& screen = openSettled(message);
            screen.selectTab(Screen::TranscriptionTab);
            QCOMPARE(screen.content(), Screen::Content::Resend);
            shoot(screen, QStringLiteral("resend"));
        }
        {
            Screen& screen = openSettled(playableMessage(transcriptJson({{0, "a"}})));
            emit m_player->playbackError(QStringLiteral("The audio device went away"));
            QCOMPARE(screen.content(), Screen::Content::Error);
            shoot(screen, QStringLiteral("error"));
        }
    }
};

// Supplies the main function with the application object that widgets need. The generated file
// included after it is required because the test class is declared in a source file and not in a
// header.
QTEST_MAIN(AudioPlayerScreenTest)
#include "test_audio_player_screen.moc"
