// The live transcription panel over the local backend's document store, the database and the
// real recording engine fed from memory in virtual time: the chunk data (pages, filters, ids,
// older chunks), the throttled merge, the meeting document's languages and summary, the list,
// the host's controls and the stop, the full screen's copy and language button; and pictures.
#include "sync_test_support.h"
#include "ui_test_support.h"

#include "cloud/document_store.h"
#include "core/logger.h"
#include "db/crypto_utils.h"
#include "db/queries/chunk_queries.h"
#include "l10n/localization.h"
#include "l10n/lt.h"
#include "recording/file_audio_source.h"
#include "recording/meeting_recording_service.h"
#include "state/audio_player/transcript_tools.h"
#include "state/live_transcription/live_panel_rules.h"
#include "state/recording_delivery.h"
#include "support/real_work.h"
#include "sync/message_state.h"
#include "ui/transcription/live_chunk_items.h"
#include "ui/transcription/live_panel_controls.h"
#include "ui/transcription/live_status_indicator.h"
#include "ui/transcription/live_transcription_screen.h"
#include "ui/transcription/live_transcription_widget.h"
#include "ui/transcription/positioned_list.h"
#include "ui/transcription/transcription_batch_controller.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/toggle_switch.h"

#include <QDir>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using namespace mavunt;
using namespace mavunt::testing;
using Chunk = models::JLiveTranscriptionChunk;
using state::live::LiveChunkFeed;
using Outcome = state::RecordingDelivery::Outcome;

namespace {

// A 64-bit count, since the tests scale it: 61 * kMinuteMicros is 3,660,000,000, more than a
// 32-bit int holds.
constexpr qint64 kMinuteMicros = 60LL * 1000 * 1000;

// Builds a caption in memory without a meeting id; store() stamps the current meeting on it before
// it reaches the database. The language is fixed to "en", which decides whether a translation
// counts as one into another language.
Chunk chunk(const QString& id, qint64 createdMicros, const QString& text, bool isFinal = true,
            const QString& speakerV2 = {}, qint64 speaker = 0, const QString& messageId = {}) {
    Chunk::Fields f;
    f.id = id;
    f.text = text;
    f.isFinal = isFinal;
    f.speakerV2 = speakerV2;
    f.speaker = speaker;
    f.meetingMessageId = messageId;
    f.language = QStringLiteral("en");
    f.createdAt = core::Instant::fromMicros(createdMicros);
    return Chunk(f);
}

// The same caption as the cloud holds it. An empty id leaves the "id" field out altogether, which
// is how the tests make documents known by their path alone; an empty messageId leaves out the
// recording. isFinal starts as true, and a test that needs an interim copy overwrites the field
// afterwards.
core::DocMap chunkDocument(const QString& id, const QString& meetingId, qint64 createdMicros,
                           const QString& messageId = {}, const QString& text = {}) {
    core::DocMap fields{{"meetingId", meetingId},
                        {"text", text.isEmpty() ? QStringLiteral("words of ") + id : text},
                        {"isFinal", true},
                        {"language", "en"},
                        {"createdAt", core::Instant::fromMicros(createdMicros)}};
    if (!id.isEmpty())
        fields.insert(QStringLiteral("id"), id);
    if (!messageId.isEmpty())
        fields.insert(QStringLiteral("meetingMessageId"), messageId);
    return fields;
}

// An explicit screenshot directory is used exactly as given; "/screenshots" is appended just to
// the fallback, the binary directory or, without that, the current one.
QString screenshotDir() {
    const QString base = qEnvironmentVariable("MAVUNT_SCREENSHOT_DIR");
    return base.isEmpty() ? qEnvironmentVariable("MAVUNT_BINARY_DIR", QDir::currentPath()) +
                                QStringLiteral("/screenshots")
                          : base;
}

} // namespace

// One SyncFixture serves the whole run, while init() makes a new meeting, recorder and delivery
// for each test and cleanup() takes the latter two down again. Two kinds of time are in play: the
// recorder runs on the fixture's virtual timers, which move when a test advances them, and m_now
// is the fixed "now" that feeds are given. Tests write captions either into the cloud with seed()
// or straight into the database with store(), then compare what the feed or the panel shows with
// what the rows hold.
class TestLiveTranscriptionPanel : public QObject {
    Q_OBJECT

    SyncFixture m_fx;
    std::unique_ptr<recording::MeetingRecordingService> m_recorder;
    models::JMeeting m_meeting;
    // Microseconds, read from the real clock once per test in init(). Caption times are offsets
    // from it, so an age such as "61 minutes old" stays exact however long the test takes.
    qint64 m_now = 0;
    // Built on *m_recorder, so it has to go before the recorder does; its place after m_recorder
    // gives that order on destruction, and cleanup() keeps it by hand.
    std::unique_ptr<state::RecordingDelivery> m_delivery;

    cloud::DocumentStore& documents() { return *m_fx.api().app().firestore(); }

    // The change windows run on real time unless a test moves them itself.
    state::live::LiveChunkFeedDeps feedDeps(bool withCloud = true, bool virtualTime = false) {
        state::live::LiveChunkFeedDeps deps;
        deps.db = &m_fx.api().db();
        // Without a document store the feed works from the database alone, so a test can hand it
        // documents itself through upsertDocuments() with no listener interfering.
        deps.documents = withCloud ? &documents() : nullptr;
        // Both branches of the conditional need one type, hence the explicit conversion of the
        // fixture's timers to the base pointer.
        deps.timers = virtualTime ? std::shared_ptr<core::TimerSource>(m_fx.timers)
                                  : core::TimerSource::system();
        // Read through the fixture at each call, so a feed sees the m_now of the running test and
        // its "last hour" ends there.
        deps.nowMicros = [this] { return m_now; };
        // Differs from the "en" that chunk() and chunkDocument() write, so a fallback to the
        // device language can be told apart from a caption's language.
        deps.deviceLanguage = QStringLiteral("de");
        return deps;
    }

    // Hands out raw pointers to the recorder, the delivery and the uid. Widgets made from it are
    // locals of their test, or children of one, so they are gone before cleanup() resets those
    // objects.
    ui::LiveTranscriptionContext context(bool withCloud = true) {
        ui::LiveTranscriptionContext c;
        c.feed = feedDeps(withCloud);
        c.recording = m_recorder.get();
        c.uid = &m_fx.api().navigation().uid;
        c.delivery = m_delivery.get();
        return c;
    }

    // Writes through the control side and not through a feed, as another device would. Set
    // replaces the whole document, so seeding the same path again is a re-delivery with new
    // content.
    bool seed(const QString& path, const core::DocMap& fields) {
        return m_fx.control().writeDocument(path, cloud::WriteMode::Set, fields).ok();
    }
    QString chunkPath(const QString& docId) const {
        return QStringLiteral("meeting/%1/live_transcription_chunk/%2").arg(m_meeting.id(), docId);
    }

    // Adds or updates by primary key, so storing a caption again under the same id edits it, and
    // the throttling tests rely on that. The body keeps its own copy of the rows because it runs
    // inside the write task and not in this function. Returns once the write has finished.
    bool store(const QList<Chunk>& chunks) {
        QList<db::RLiveTranscriptionChunk> rows;
        for (const Chunk& c : chunks)
            rows.append(c.copyWith([&](auto& f) { f.meetingId = m_meeting.id(); }).toRealm());
        const db::RealmUtils::Body body = [rows](db::WriteTxn& txn) {
            for (const auto& row : rows)
                txn.addOrUpdate(row);
        };
        return waitTask(m_fx.api().db().realmUtils.write(body)).ok();
    }

    // Counts rows in the database and not lines in a feed, so it also catches documents that were
    // stored but filtered out of view. An empty messageId counts the whole meeting.
    qint64 storedCount(const QString& messageId = {}) {
        const auto query = messageId.isEmpty()
                               ? db::queries::chunksOfMeeting(m_meeting.id())
                               : db::queries::chunksOfRecording(m_meeting.id(), messageId);
        return m_fx.api().db().realm->count(query);
    }

    // The order matters: the feed's tasks can still queue writes, so they finish first, then the
    // write queue is drained, and last the event loop delivers the resulting changes. A failed
    // wait leaves this helper alone, as QTest macros return from the function they stand in; the
    // test is marked failed and runs on to its next check.
    void settle(LiveChunkFeed& feed) {
        QTRY_VERIFY_WITH_TIMEOUT(feed.tasks().isIdle(), kRealWorkWaitMs);
        m_fx.api().drainWriteQueue();
        QCoreApplication::processEvents();
    }

    // Moves virtual time in steps, letting the event loop run after each.
    void advance(qint64 ms, qint64 step = 50) {
        // The last step is cut to what remains, so the total is exact: advance(75) moves 50 and
        // then 25. Small steps let work queued by one timer run before the clock reaches the next.
        for (qint64 done = 0; done < ms; done += step) {
            m_fx.timers->advance(std::min(step, ms - done));
            QCoreApplication::processEvents();
        }
    }

    // Packs order, finality and text into one comparable list: an interim caption reads
    // "a~:hello", the same one when final "a:hello".
    QStringList shownIds(const LiveChunkFeed& feed) {
        QStringList out;
        for (const Chunk& c : feed.chunks().list())
            out.append(c.id() + (c.isFinal() ? QString() : QStringLiteral("~")) + QLatin1Char(':') +
                       c.text());
        return out;
    }

    // Pending events run before the grab so that queued layout and paint work is in the picture.
    // The name becomes part of the file name, as in "live_transcription-screen.png".
    void save(QWidget& widget, const QString& name) {
        QVERIFY(QDir().mkpath(screenshotDir()));
        QCoreApplication::processEvents();
        const QImage picture = widget.grab().toImage();
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(screenshotDir() + QStringLiteral("/live_transcription-") + name +
                             QStringLiteral(".png")));
    }

    // Five captions, five minutes old, that together show each kind of line: a run of two by one
    // speaker, a second speaker with a Korean translation, a third speaker, and an interim line by
    // the first one again. The Korean text can appear once the translation target is "ko".
    QList<Chunk> conversation() {
        const qint64 t = m_now - 5 * kMinuteMicros;
        Chunk translated =
            chunk("c3", t + 3000, "The beta goes out on Monday to forty customers.", true, {}, 1);
        translated = translated.copyWith([](auto& f) {
            f.texts = {{QStringLiteral("ko"),
                        QStringLiteral("베타는 월요일에 고객 40명에게 배포됩니다.")}};
        });
        return {chunk("c1", t + 1000, "Good morning, everyone. Let's look at the launch plan.",
                      true, {}, 0),
                chunk("c2", t + 2000, "We moved the date twice already.", true, {}, 0), translated,
                chunk("c4", t + 4000, "Who follows up with the support team?", true, {}, 2),
                chunk("c5", t + 5000, "I can take that and", false, {}, 0)};
    }

private slots:
    void initTestCase() {
        ui::test::setUpFrame();
        // start() reports failure as text; an empty string means the fixture is up.
        const QString error = m_fx.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init() {
        QVERIFY(m_fx.init());
        m_fx.api().navigation().uid.set(kAlice);
        // Alice creates the meeting and so is its host in the tests below; bob is the participant.
        // It is new for every test, so it starts without captions.
        auto made = waitTask(m_fx.api().api().meetings.createMeeting(
            {kAlice, QStringLiteral("bob")}, core::Instant::nowUtc()));
        QVERIFY(made);
        m_meeting = *made;
        m_now = core::Instant::nowUtc().micros();

        recording::MeetingRecordingService::Dependencies deps;
        deps.timers = m_fx.timers;
        deps.documentsDir = m_fx.media().documentsDir();
        deps.currentUserId = [] { return kAlice; };
        // A day of virtual time, far beyond the 75 s that the longest test advances, so no
        // periodic checkpoint falls into a recording under test.
        deps.limits.checkpointIntervalMs = 24 * 3600 * 1000;
        // A local copy for the factory below to capture, so that the factory holds the timers
        // itself and needs no reference to this object.
        auto timers = m_fx.timers;
        // Called for a recording's audio, it gives a new source that plays from memory on the
        // virtual timers: sound arrives as the test advances them, not as real seconds pass.
        deps.audioSources = [timers]() -> std::unique_ptr<recording::AudioSource> {
            return std::make_unique<recording::FileAudioSource>(quietPcm(30), timers);
        };
        // Both upload roads run through the fixture's sync engine, which is what lets the stop
        // tests count calls of kUploadMethod and script a refusal of the send.
        deps.uploadAndSend = sync::audioFileRoad(&m_fx.sync(), true);
        deps.uploadRecovered = sync::audioFileRoad(&m_fx.sync(), false);
        m_recorder =
            std::make_unique<recording::MeetingRecordingService>(m_fx.api().db(), std::move(deps));
        m_delivery = std::make_unique<state::RecordingDelivery>(*m_recorder, &m_fx.sync(),
                                                                m_fx.api().db().realmUtils);
        (void)m_fx.control().clearJournal();
    }

    // Stops a recording that a test left running, for example after a failed check, then waits for
    // the recorder's background work, the sync roads and the write queue, in that order. Only
    // after that are the objects they use taken down, the delivery before the recorder it refers
    // to.
    void cleanup() {
        if (m_recorder && (m_recorder->isRecording() || m_recorder->isPaused()))
            (void)waitTask(m_recorder->stopRecordingAndWait(std::chrono::seconds(30), false));
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->backgroundIdle(), kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_fx.sync().hasRunningRoads(), kRealWorkWaitMs);
        m_fx.api().drainWriteQueue();
        m_delivery.reset();
        m_recorder.reset();
        QCoreApplication::processEvents();
    }

    void cleanupTestCase() { m_fx.stop(); }

    // ---- chunk data

    // The last hour comes in pages of 50 newest first, each after the previous page's last
    // document; a full last page is followed by one more, empty, page. Older documents stay out.
    void lastHourPages_data() {
        QTest::addColumn<int>("recent");
        QTest::addColumn<int>("pages");
        // 120 documents come as 50, 50 and 20; the third page is short, which ends the reading
        // without a fourth request.
        QTest::newRow("120 in three pages") << 120 << 3;
        // A full page cannot tell whether more follow, so 50 documents cost a second request,
        // which comes back empty.
        QTest::newRow("exactly 50: one more, empty, page") << 50 << 2;
        QTest::newRow("none: one empty page") << 0 << 1;
    }
    void lastHourPages() {
        QFETCH(int, recent);
        QFETCH(int, pages);
        // Created 50 minutes back and one millisecond apart (i * 1000 microseconds), so all of
        // them lie inside the hour and have distinct times for the paging to order by.
        for (int i = 0; i < recent; ++i)
            QVERIFY(seed(chunkPath(QStringLiteral("r%1").arg(i)),
                         chunkDocument(QStringLiteral("r%1").arg(i), m_meeting.id(),
                                       m_now - 50 * kMinuteMicros + i * 1000)));
        // From 61 minutes back and older, so just outside the hour. They are in the cloud
        // throughout; the row count at the end shows that none was brought in.
        for (int i = 0; i < 5; ++i)
            QVERIFY(seed(chunkPath(QStringLiteral("old%1").arg(i)),
                         chunkDocument(QStringLiteral("old%1").arg(i), m_meeting.id(),
                                       m_now - 61 * kMinuteMicros - i)));
        // start() is not called: loadRecentPages() is awaited directly, so the page count comes
        // from this one read and no listener adds rows to the total.
        LiveChunkFeed feed(feedDeps(), m_meeting, QString());
        const auto fetched = waitTask(feed.loadRecentPages());
        QVERIFY(fetched);
        QCOMPARE(*fetched, pages);
        settle(feed);
        QCOMPARE(storedCount(), qint64(recent));
    }

    // A panel of one recording reads and shows only that recording's chunks, from the cloud and
    // the database alike; an empty recording id means the whole meeting.
    void recordingFilter_data() {
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<int>("shown");
        QTest::newRow("recording a") << QStringLiteral("a") << 3;
        QTest::newRow("empty id: every chunk") << QString() << 5;
    }
    void recordingFilter() {
        QFETCH(QString, messageId);
        QFETCH(int, shown);
        // Documents 0 to 2 belong to recording "a", 3 and 4 to "b", which gives the 3 and 5 of the
        // data rows.
        for (int i = 0; i < 5; ++i) {
            const QString id = QStringLiteral("f%1").arg(i);
            QVERIFY(seed(chunkPath(id),
                         chunkDocument(id, m_meeting.id(), m_now - kMinuteMicros + i,
                                       i < 3 ? QStringLiteral("a") : QStringLiteral("b"))));
        }
        LiveChunkFeed feed(feedDeps(), m_meeting, messageId);
        feed.start();
        QTRY_COMPARE_WITH_TIMEOUT(feed.chunks().size(), shown, kRealWorkWaitMs);
        settle(feed);
        // Checked again after settling, because the count may be right for a moment and then grow
        // if documents of the other recording arrive late.
        QCOMPARE(feed.chunks().size(), shown);
        // Counts the rows of the whole meeting although the feed may be filtered: with recording
        // "a" it has to be 3 and not 5, so the chunks of "b" were never written here.
        QCOMPARE(storedCount(), qint64(shown));
    }

    // Documents without their "id" field keep their own names: each gets a row of its own and
    // none overwrites another; one re-delivered with new text replaces its row and its line.
    void documentsWithoutIdKeepTheirRows() {
        QVERIFY(seed(chunkPath(QStringLiteral("n1")),
                     chunkDocument({}, m_meeting.id(), m_now - 3000, {}, QStringLiteral("one"))));
        QVERIFY(seed(chunkPath(QStringLiteral("n2")),
                     chunkDocument({}, m_meeting.id(), m_now - 2000, {}, QStringLiteral("two"))));
        LiveChunkFeed feed(feedDeps(), m_meeting, QString());
        feed.start();
        QTRY_COMPARE_WITH_TIMEOUT(feed.chunks().size(), 2, kRealWorkWaitMs);
        // Without an "id" field the last part of the path serves as the id, so the lines read n1
        // and n2, oldest first.
        QCOMPARE(shownIds(feed), QStringList({"n1:one", "n2:two"}));

        // The same path written again while the listener is running. The new text has to replace
        // the line and, by the count below, the row as well, not add a third.
        QVERIFY(seed(chunkPath(QStringLiteral("n2")),
                     chunkDocument({}, m_meeting.id(), m_now - 2000, {}, QStringLiteral("TWO"))));
        QTRY_COMPARE_WITH_TIMEOUT(shownIds(feed), QStringList({"n1:one", "n2:TWO"}),
                                  kRealWorkWaitMs);
        settle(feed);
        QCOMPARE(storedCount(), qint64(2));
    }

    // A page read before a change can land after the listener brought the change: the older
    // version of the document is left out, so the change is not undone. Versions arriving in
    // order (and one without an update time) are put as they come.
    void olderVersionsDoNotUndoNewerOnes() {
        // No cloud and no start(): the versions reach the feed just through upsertDocuments(), in
        // exactly the order the steps give.
        LiveChunkFeed feed(feedDeps(false), m_meeting, QString());
        const auto version = [&](const QString& text, qint64 updateMicros) {
            const core::DocMap fields =
                chunkDocument(QStringLiteral("v1"), m_meeting.id(), m_now - 1000, {}, text);
            return cloud::DocumentSnapshot(chunkPath(QStringLiteral("v1")), true, fields, {},
                                           core::Instant::fromMicros(updateMicros), false);
        };
        // Returns the number of rows in place of a text when there is not exactly one, so a
        // duplicate row fails the comparison with a readable value.
        const auto storedText = [&] {
            const auto rows =
                m_fx.api().db().realm->objects(db::queries::chunksOfMeeting(m_meeting.id()));
            return rows.size() == 1 ? rows.front().text
                                    : QStringLiteral("<%1 rows>").arg(rows.size());
        };
        struct Step {
            QString text;
            qint64 updateMicros;
            QString stored;
        };
        // The feed remembers the newest update time it has put. 150 is older than 200 and is left
        // out, an equal 200 is put, and 0 counts as no time and is put too. That last one does not
        // lower the remembered 200: the closing 199 is still refused and "no time" stays.
        const QList<Step> steps = {{QStringLiteral("first"), 100, QStringLiteral("first")},
                                   {QStringLiteral("second"), 200, QStringLiteral("second")},
                                   {QStringLiteral("stale"), 150, QStringLiteral("second")},
                                   {QStringLiteral("same time"), 200, QStringLiteral("same time")},
                                   {QStringLiteral("no time"), 0, QStringLiteral("no time")},
                                   {QStringLiteral("stale again"), 199, QStringLiteral("no time")}};
        for (const Step& step : steps) {
            QVERIFY(waitTask(feed.upsertDocuments({version(step.text, step.updateMicros)})).ok());
            // The row is read directly from the database, so queued writes have to land first.
            m_fx.api().drainWriteQueue();
            QCOMPARE(storedText(), step.stored);
        }
    }

    // The cloud copy of a caption may still be its interim one when the row here is already
    // final (the host closed its last caption at the stop, before the stream's final was
    // stored): a panel opened later never turns the final line back into a grey one. A final
    // copy still replaces a final row, and interim rows follow their copies.
    void aFinalCaptionIsNeverTurnedBackIntoAnInterimOne_data() {
        // The expected value is in the form shownIds() gives: "c1:here" is the untouched final
        // row, "c1~:copy" an interim line that took the cloud's text.
        QTest::addColumn<QString>("here");
        QTest::addColumn<bool>("copyIsFinal");
        QTest::addColumn<QString>("shown");
        QTest::newRow("final here, interim copy") << "final" << false << "c1:here";
        QTest::newRow("final here, final copy") << "final" << true << "c1:copy";
        QTest::newRow("interim here, interim copy") << "interim" << false << "c1~:copy";
        QTest::newRow("interim here, final copy") << "interim" << true << "c1:copy";
        QTest::newRow("nothing here, interim copy") << "none" << false << "c1~:copy";
    }

    void aFinalCaptionIsNeverTurnedBackIntoAnInterimOne() {
        QFETCH(QString, here);
        QFETCH(bool, copyIsFinal);
        QFETCH(QString, shown);
        const QString id = QStringLiteral("c1");
        // "none" stores nothing, so the copy creates the row and may be interim; there is no final
        // line to protect.
        if (here != QLatin1String("none")) {
            QVERIFY(store({Chunk().copyWith([&](auto& f) {
                f.id = id;
                f.text = QStringLiteral("here");
                f.isFinal = here == QLatin1String("final");
                f.createdAt = core::Instant::fromMicros(m_now - 1000);
            })}));
        }
        LiveChunkFeed feed(feedDeps(false), m_meeting, QString());
        feed.start();
        // The copy is handed over after the first load, as it would reach a panel that is already
        // open with its row on show.
        QTRY_VERIFY_WITH_TIMEOUT(!feed.isLoading(), kRealWorkWaitMs);
        core::DocMap fields =
            chunkDocument(id, m_meeting.id(), m_now - 1000, {}, QStringLiteral("copy"));
        // Replaces the true that chunkDocument() puts in.
        fields.insert(QStringLiteral("isFinal"), copyIsFinal);
        const cloud::DocumentSnapshot copy(chunkPath(id), true, fields, {},
                                           core::Instant::fromMicros(m_now), false);
        QVERIFY(waitTask(feed.upsertDocuments({copy})).ok());
        m_fx.api().drainWriteQueue();
        const auto row =
            m_fx.api().db().realm->find<db::RLiveTranscriptionChunk>(db::PrimaryKey(id));
        QVERIFY(row.has_value());
        // The row is written in the same form as a shown line, so one expected string checks both
        // the database here and the feed below.
        QCOMPARE(row->id + (row->isFinal ? QString() : QStringLiteral("~")) + QLatin1Char(':') +
                     row->text,
                 shown);
        QTRY_COMPARE_WITH_TIMEOUT(shownIds(feed), QStringList{shown}, kRealWorkWaitMs);
    }

    // Older chunks of a recording are found by its message id: the listener's ten newest set
    // the oldest seen, one load brings the five before them, the next finds none and loading
    // stops for good.
    void olderChunksLoadOnceThenStop() {
        // Zero-padded ids o00 to o14, a millisecond apart and 30 minutes old. All lie within the
        // last hour, so the pages bring the 15 onto the screen; the listener's ten newest are o05
        // to o14, which leaves o00 to o04 for the load of older chunks.
        for (int i = 0; i < 15; ++i) {
            const QString id = QStringLiteral("o%1").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(seed(chunkPath(id),
                         chunkDocument(id, m_meeting.id(), m_now - 30 * kMinuteMicros + i * 1000,
                                       QStringLiteral("rec"))));
        }
        // All 15 lines are already shown before the older load, so the list's size cannot tell
        // what that load fetched; the log line with its count can.
        core::LogCapture log;
        LiveChunkFeed feed(feedDeps(), m_meeting, QStringLiteral("rec"));
        feed.start();
        QTRY_COMPARE_WITH_TIMEOUT(feed.chunks().size(), 15, kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(feed.oldestLoadedMicros(), kRealWorkWaitMs);
        settle(feed);
        feed.loadMoreChunks();
        QTRY_VERIFY_WITH_TIMEOUT(!feed.isLoadingMore(), kRealWorkWaitMs);
        QVERIFY(log.contains(QStringLiteral("Loaded 5 older chunks")));
        // Five documents are fewer than the listener's ten, yet they do not end the loading; it
        // takes an answer with none in it.
        QVERIFY(feed.hasMoreData());
        feed.loadMoreChunks();
        QTRY_VERIFY_WITH_TIMEOUT(!feed.isLoadingMore(), kRealWorkWaitMs);
        QVERIFY(!feed.hasMoreData());
        // Attached after loading has stopped. A further call has to return at once without even
        // announcing a load, so no signal may be counted.
        QSignalSpy loading(&feed, &LiveChunkFeed::loadingChanged);
        feed.loadMoreChunks();
        QCOMPARE(loading.count(), 0);
        QCOMPARE(feed.chunks().size(), 15);
    }

    // ---- the throttled merge (virtual time)

    // A change inside the window is shown when the window ends, never dropped: the second of two
    // changes 200 ms apart, an interim caption turning final, a text-only edit of the newest
    // final caption.
    void changesInsideTheWindowShowAtItsEnd() {
        // Virtual time for the feed's window, so the test decides to the millisecond when it ends.
        LiveChunkFeed feed(feedDeps(false, true), m_meeting, QString());
        feed.start();
        QTRY_VERIFY(!feed.isLoading());

        QVERIFY(store({chunk("a", m_now, "hello", false)}));
        // The first change after a quiet time shows without the virtual clock moving and opens the
        // window; the times below count from here.
        QTRY_COMPARE(shownIds(feed), QStringList({"a~:hello"}));

        advance(200);
        // Stored at 200 ms. It has to stay hidden now and still at 450 ms, and appear by 550 ms,
        // when the 500 ms window has passed.
        QVERIFY(store({chunk("b", m_now + 1000, "world", false)}));
        QCoreApplication::processEvents();
        QCOMPARE(shownIds(feed), QStringList({"a~:hello"}));
        advance(250);
        QCOMPARE(shownIds(feed), QStringList({"a~:hello"}));
        advance(100); // past the 500 ms window
        QCOMPARE(shownIds(feed), QStringList({"a~:hello", "b~:world"}));

        // Both captions turn final inside the window: shown final within one window.
        QVERIFY(store({chunk("a", m_now, "hello.", true), chunk("b", m_now + 1000, "world.")}));
        QCoreApplication::processEvents();
        // Longer than one whole window, so the change is due whatever part of a window it fell
        // into.
        advance(550);
        QCOMPARE(shownIds(feed), QStringList({"a:hello.", "b:world."}));

        // Same count, same last id, only the text changes: it still shows.
        advance(400);
        // The clock has moved 200 + 250 + 100 + 550 + 400 = 1500 ms by now. The check below waits
        // in real time without advancing it, so the edit has to show outside a window at once.
        QVERIFY(store({chunk("b", m_now + 1000, "world!")}));
        QTRY_COMPARE(shownIds(feed), QStringList({"a:hello.", "b:world!"}));
    }

    // ---- the meeting document

    void meetingDocument_data() {
        QTest::addColumn<core::DocMap>("fields");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("summary");
        QTest::newRow("five languages: the first three")
            << core::DocMap{{"languages", QStringList{"ko", "en", "ja", "zh", "es"}}}
            << QStringList{"ko", "en", "ja"} << QString() << QStringList();
        QTest::newRow("none: the device language")
            << core::DocMap{} << QStringList{"de"} << QString() << QStringList();
        QTest::newRow("translation on, no target: the device language")
            << core::DocMap{{"translationEnabled", true}, {"translationLanguages", QStringList()}}
            << QStringList{"de"} << QStringLiteral("de") << QStringList();
        QTest::newRow("summary texts")
            << core::DocMap{{"currentSummary", core::DocMap{{"text", QStringList{"# A", "b"}}}}}
            << QStringList{"de"} << QString() << QStringList{"# A", "b"};
        // A plain string where a list belongs is read as no summary, not as a summary of one text.
        QTest::newRow("malformed summary: none")
            << core::DocMap{{"currentSummary", core::DocMap{{"text", "not a list"}}}}
            << QStringList{"de"} << QString() << QStringList();
    }
    void meetingDocument() {
        QFETCH(core::DocMap, fields);
        QFETCH(QStringList, inputs);
        QFETCH(QString, target);
        QFETCH(QStringList, summary);
        // A plain function from document fields to settings, so these cases need no feed and no
        // cloud. The second argument is the device language used as the fallback.
        const auto applied = state::live::readMeetingLanguages(fields, QStringLiteral("de"));
        QCOMPARE(applied.inputLanguages, inputs);
        // The target is optional; an empty string in the data rows stands for its absence.
        QCOMPARE(applied.translationTarget.value_or(QString()), target);
        QCOMPARE(applied.summaryTexts, summary);
    }

    // The host's save writes the four fields with the store's time; snapshots are ignored while
    // it runs (the panel keeps its choice), applied again afterwards. A participant's save is
    // refused by the store.
    void hostSavesLanguagesAndIgnoresSnapshotsMeanwhile() {
        // With virtual timers the hold that follows a change of languages lasts until the test
        // advances the clock, however slow the real store is.
        LiveChunkFeed feed(feedDeps(true, true), m_meeting, QString());
        feed.start();
        QTRY_VERIFY_WITH_TIMEOUT(!feed.isLoading(), kRealWorkWaitMs);
        feed.toggleInputLanguage(QStringLiteral("ko"), true);
        feed.setTranslationEnabled(true);
        // The hold begins with the change itself, before anything has been written, so a snapshot
        // cannot slip in between.
        QVERIFY(!feed.acceptsRemoteLanguages());
        settle(feed);
        // Asks the server and not a local copy, so the fields compared below are what the store
        // accepted.
        const auto read = waitTask(documents()
                                       .doc(QStringLiteral("meeting/") + m_meeting.id())
                                       .get(cloud::Source::Server));
        QVERIFY(read);
        const core::DocMap* stored = &read->data();
        QCOMPARE(stored->value("translationEnabled").toBool(), std::optional(true));
        QCOMPARE(stored->value("languages").toStringList(), feed.inputLanguages());
        // The feed has one target, the document a list: it is written as a list with that single
        // code.
        QCOMPARE(stored->value("translationLanguages").toStringList(),
                 std::optional(QStringList{*feed.translationTarget()}));
        QVERIFY(stored->value("updatedAt").toTimestamp());

        // Someone else's change arrives during the hold: not applied.
        QVERIFY(m_fx.control()
                    .writeDocument(QStringLiteral("meeting/") + m_meeting.id(),
                                   cloud::WriteMode::Merge, {{"languages", QStringList{"hi"}}})
                    .ok());
        // Real time, in which the snapshot can arrive; the virtual clock stands still meanwhile,
        // so the hold cannot run out.
        QTest::qWait(300);
        QVERIFY(!feed.inputLanguages().contains(QStringLiteral("hi")));
        // Ends the hold. The following write replaces the list, so the feed goes to "es" and "hi"
        // is never shown.
        advance(900);
        QVERIFY(feed.acceptsRemoteLanguages());
        QVERIFY(m_fx.control()
                    .writeDocument(QStringLiteral("meeting/") + m_meeting.id(),
                                   cloud::WriteMode::Merge, {{"languages", QStringList{"es"}}})
                    .ok());
        QTRY_COMPARE_WITH_TIMEOUT(feed.inputLanguages(), QStringList{"es"}, kRealWorkWaitMs);

        // A participant's change of the languages is the store's to refuse.
        m_fx.api().navigation().uid.set(QStringLiteral("bob"));
        // Two identities change: the uid tells the panel who is looking, the sign-in tells the
        // store who is writing. The refusal depends on the second.
        QVERIFY(m_fx.api().signIn(QStringLiteral("bob")));
        feed.toggleInputLanguage(QStringLiteral("ja"), true);
        const core::Status refused = waitTask(feed.saveLanguageSettings());
        QVERIFY(!refused);
        // init() sets the uid but makes no sign-in call of its own, so the store's identity is put
        // back here for the tests that follow.
        QVERIFY(m_fx.api().signIn(kAlice));
    }

    // ---- the list

    // Finals in time order then interims; a label over a final caption that starts a speaker's
    // run; translations only into another language than the caption's.
    void drawnOrderLabelsAndTranslations() {
        ui::LiveChunkItems items;
        // Speaker "speaker_1" by speakerV2 while the plain number stays 0. "c" has the number 1
        // and no speakerV2, and both come to the same key, so "d" continues the run of "c" and
        // gets no label.
        Chunk withTranslation = chunk("d", 4, "hola", true, "speaker_1");
        withTranslation = withTranslation.copyWith([](auto& f) {
            f.language = QStringLiteral("es");
            f.texts = {{QStringLiteral("es"), QStringLiteral("hola")},
                       {QStringLiteral("en"), QStringLiteral("hello")}};
        });
        // An English caption with an English text among its translations: with the target "en"
        // there is nothing to show under it.
        Chunk own = chunk("e", 5, "hi", true, "speaker_1");
        own = own.copyWith([](auto& f) {
            f.texts = {{QStringLiteral("en"), QStringLiteral("hi!")}};
        });
        items.reset({chunk("a", 1, "A", true, {}, 0), chunk("b", 2, "B", false, {}, 0),
                     chunk("c", 3, "C", true, {}, 1), withTranslation, own});
        // Given a, b (interim), c, d, e, the finals keep their time order and b moves to the end.
        // It gets no label although the speaker changes there, because labels stand over finals
        // only; the label counts from 1, so key number 0 reads "Speaker 1".
        QStringList drawn;
        QStringList labels;
        for (int i = 0; i < items.chunkCount(); ++i) {
            drawn.append(items.chunkAt(i).id());
            labels.append(items.showsLabel(i)
                              ? state::liveSpeakerLabel(state::liveSpeakerKey(items.chunkAt(i)))
                              : QString());
        }
        QCOMPARE(drawn, QStringList({"a", "c", "d", "e", "b"}));
        QCOMPARE(labels, QStringList({"Speaker 1", "Speaker 2", "", "", ""}));
        // Until a translation code is set no translation is shown, even though the caption carries
        // one.
        QVERIFY(!items.shownTranslation(withTranslation));
        items.setTranslationCode(QStringLiteral("en"));
        QCOMPARE(items.shownTranslation(withTranslation), std::optional(QStringLiteral("hello")));
        QVERIFY(!items.shownTranslation(own)); // into its own language
    }

    void speakerColours_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("entry");
        QTest::newRow("speaker_0") << "speaker_0" << 0;
        QTest::newRow("speaker_19") << "speaker_19" << 19;
        // The palette has entries 0 to 19. A number beyond it gives -1, the grey, and does not
        // wrap round to an entry; a suffix that is no number falls back to entry 0.
        QTest::newRow("speaker_25: grey") << "speaker_25" << -1;
        QTest::newRow("speaker_x: entry 0") << "speaker_x" << 0;
    }
    void speakerColours() {
        QFETCH(QString, key);
        QFETCH(int, entry);
        QCOMPARE(state::live::speakerPaletteIndex(key), entry);
        QCOMPARE(state::liveSpeakerLabel(QStringLiteral("speaker_x")), QStringLiteral("Speaker 1"));
        // A name that is not of the speaker_N form still gets an entry within the palette, and the
        // same one when asked again, so a speaker keeps one colour.
        const int other = state::live::speakerPaletteIndex(QStringLiteral("Alice"));
        QVERIFY(other >= 0 && other < 20);
        QCOMPARE(state::live::speakerPaletteIndex(QStringLiteral("Alice")), other);
    }

    // Reading back more than 100 px from the end pauses auto-scroll and shows the pill; within
    // 100 px it resumes; the pill scrolls to the end and goes.
    void autoScrollPill() {
        // Enough lines to overflow the 600 px panel; without a scroll range there would be no
        // distance from the end to test.
        QList<Chunk> many;
        for (int i = 0; i < 60; ++i)
            many.append(chunk(QStringLiteral("p%1").arg(i), m_now - 60000 + i, "A caption line"));
        QVERIFY(store(many));
        ui::LiveTranscriptionWidget panel(context(false), m_meeting);
        panel.resize(420, 600);
        panel.show();
        QTRY_COMPARE(panel.contentState(), QStringLiteral("list"));
        panel.scrollToBottom(0);
        QScrollBar* bar = panel.list()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        QVERIFY(panel.autoScrollEnabled());
        QVERIFY(!panel.pill()->isVisible());

        // The limit lies between these two positions: 101 px from the end pauses auto-scroll,
        // exactly 100 px still counts as being at the end and resumes it.
        bar->setValue(bar->maximum() - 101);
        QVERIFY(!panel.autoScrollEnabled());
        QVERIFY(panel.pill()->isVisible());
        bar->setValue(bar->maximum() - 100);
        QVERIFY(panel.autoScrollEnabled());
        QVERIFY(!panel.pill()->isVisible());

        bar->setValue(bar->maximum() - 300);
        QVERIFY(panel.pill()->isVisible());
        panel.pill()->tap();
        // Waits, since the scroll started by the tap need not be finished when tap() returns.
        QTRY_COMPARE(bar->value(), bar->maximum());
        QVERIFY(!panel.pill()->isVisible());
    }

    void emptyStates_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("live") << int(MS_LIVE) << "Waiting for transcription...";
        QTest::newRow("not live") << int(EMS_ENDED) << "Transcription will start with recording";
    }
    void emptyStates() {
        QFETCH(int, status);
        QFETCH(QString, text);
        // Only the status differs from the meeting made in init(), which has no captions, so both
        // rows reach the empty state and differ in its text.
        const auto meeting =
            m_meeting.copyWith([&](auto& f) { f.status = EMeetingStatus(status); });
        ui::LiveTranscriptionWidget panel(context(false), meeting);
        QTRY_COMPARE(panel.contentState(), QStringLiteral("empty"));
        QCOMPARE(panel.emptyText(), text);
    }

    // ---- the host's controls

    void inputLanguageChoices_data() {
        QTest::addColumn<QStringList>("start");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QStringList>("applied");
        // The codes are kept in the order they were chosen. With three already there, adding "zh"
        // pushes out "en", the first of them.
        QTest::newRow("a fourth drops the oldest")
            << QStringList{"en", "ko", "ja"} << "zh" << true << QStringList{"ko", "ja", "zh"};
        QTest::newRow("deselect") << QStringList{"ko", "ja", "zh"} << "ko" << false
                                  << QStringList{"ja", "zh"};
        QTest::newRow("then a third")
            << QStringList{"ja", "zh"} << "es" << true << QStringList{"ja", "zh", "es"};
        // The list of input languages does not become empty: taking away the last one leaves "en".
        QTest::newRow("the last one off: en")
            << QStringList{"ko"} << "ko" << false << QStringList{"en"};
    }
    void inputLanguageChoices() {
        QFETCH(QStringList, start);
        QFETCH(QString, code);
        QFETCH(bool, selected);
        QFETCH(QStringList, applied);
        const auto next = state::live::toggleInputLanguage({start, start}, code, selected);
        QCOMPARE(next.languages, applied);
        // The result is neither one of the inputs "en" and "ko" nor the second argument "de", so
        // it differs from what is being spoken.
        QCOMPARE(state::live::targetWhenEnabled({"en", "ko"}, "de"), QStringLiteral("ja"));
        // 3725 s is 1 h, 2 min and 5 s. Under an hour the hours are left out, as 75 s below shows.
        QCOMPARE(state::live::formatRecordingTime(3725), QStringLiteral("01:02:05"));
        QCOMPARE(state::live::formatRecordingTime(75), QStringLiteral("01:15"));
    }

    // The host sees the card, the participant the summary card; the host's carousel and both
    // sheets drive the feed.
    void hostAndParticipantLayers() {
        ui::LiveTranscriptionWidget hostPanel(context(false), m_meeting);
        hostPanel.resize(420, 640);
        hostPanel.show();
        QVERIFY(hostPanel.isHost());
        QVERIFY(hostPanel.languageCard()->isVisible());
        QVERIFY(!hostPanel.summaryCard()->isVisible());
        // The transport belongs to a running recording, and none has been started.
        QVERIFY(!hostPanel.transport()->isVisible());

        // Goes through the real switch, so it covers the way from the card to the feed; the labels
        // read below cover the way back.
        hostPanel.languageCard()->translationSwitch()->click();
        QVERIFY(hostPanel.feed().translationEnabled());
        QVERIFY(hostPanel.feed().translationTarget());
        QCOMPARE(hostPanel.languageCard()->targetLabel(),
                 state::live::displayLanguage(*hostPanel.feed().translationTarget()));
        QCOMPARE(hostPanel.languageCard()->inputLabel(),
                 state::live::inputLabel(hostPanel.feed().inputLanguages()));

        // The uid is observed: the open panel changes from host to participant at once, without
        // being built again.
        m_fx.api().navigation().uid.set(QStringLiteral("bob"));
        QVERIFY(!hostPanel.isHost());
        QVERIFY(!hostPanel.languageCard()->isVisible());
        m_fx.api().navigation().uid.set(kAlice);
    }

    // Stopping from the panel leaves the upload to the engine: one upload per stop, a short
    // recording marks nothing and uploads nothing, a second tap while stopping does nothing. The
    // panel tells the outcome as the room does.
    void stopFromThePanel_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("uploads");
        QTest::addColumn<QString>("toast");
        const l10n::Lt& lt = l10n::textsOf(nullptr);
        // 4 s lies under the 5 s minimum that the toast names; 8 s is well over it.
        QTest::newRow("4 s: nothing") << 4 << false << int(Outcome::tooShort) << 0
                                      << lt.meetingRoom_recordingTooShort(5, QStringLiteral("s"));
        QTest::newRow("8 s: one upload")
            << 8 << false << int(Outcome::sent) << 1 << QStringLiteral("Recording complete");
        // The upload itself goes through and the send after it is refused, so one upload is
        // counted although the outcome is notSent.
        QTest::newRow("8 s: the send refused")
            << 8 << true << int(Outcome::notSent) << 1 << lt.meetingRoom_failedToUploadRecording();
    }
    void stopFromThePanel() {
        QFETCH(int, seconds);
        QFETCH(bool, refused);
        QFETCH(int, outcome);
        QFETCH(int, uploads);
        QFETCH(QString, toast);
        if (refused)
            QVERIFY(m_fx.control().scriptStatus(kSendMethod, 7, QStringLiteral("no"), 10).ok());
        const auto live = m_meeting.copyWith([](auto& f) { f.status = MS_LIVE; });
        ui::LiveTranscriptionWidget panel(context(false), live);
        const QString messageId = db::CryptoUtils::genUuidV4();
        const QString folder =
            m_fx.media().documentsDir() + QStringLiteral("/audio/meetings/") + m_meeting.id();
        // The folder has to exist before the recorder is given a file in it.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(waitTask(m_recorder->startRecording(m_meeting.id(), messageId,
                                                    folder + QStringLiteral("/rec.ogg"))));
        QTRY_VERIFY_WITH_TIMEOUT(panel.recordingNow(), kRealWorkWaitMs);
        // The panel has not been shown, so isVisible() would be false for all its children.
        // isVisibleTo() asks whether the transport would be visible if the panel were.
        QVERIFY(panel.transport()->isVisibleTo(&panel));
        // The audio source runs on the same virtual timers, so this is what gives the recording
        // its length: 8 s is 80 steps of 100 ms.
        advance(qint64(seconds) * 1000, 100);

        // Opened after the recording has started, so it holds the lines of the stop alone.
        core::LogCapture log;
        std::optional<Outcome> first;
        std::optional<Outcome> second;
        // The coroutine takes pointers as parameters, which are copied into its frame; captures
        // would stay in the lambda object and tie the coroutine to that object's lifetime.
        auto run = [](ui::LiveTranscriptionWidget* p,
                      std::optional<Outcome>* out) -> QCoro::Task<void> {
            *out = co_await p->stopRecording();
        };
        panel.tasks().start(run(&panel, &first));
        // Started while the first stop is still under way, like a second tap on the button. It has
        // to come back as alreadyStopping and leave the toast to the first one.
        panel.tasks().start(run(&panel, &second));
        QTRY_VERIFY_WITH_TIMEOUT(first && second, kRealWorkWaitMs * 2);
        QCOMPARE(ui::test::toastText(&panel), toast);
        QCOMPARE(int(*second), int(Outcome::alreadyStopping));
        QCOMPARE(int(*first), outcome);
        QTRY_VERIFY_WITH_TIMEOUT(!m_fx.sync().hasRunningRoads(), kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->backgroundIdle(), kRealWorkWaitMs);
        // Counted after the sync roads and the recorder's background work have come to rest, so a
        // second upload started late would be included.
        QCOMPARE(m_fx.calls(kUploadMethod), uploads);
        const QString marked = QStringLiteral("Updated existing message status to processing: ");
        // Under 5 s the message is not marked at all; otherwise exactly once, in spite of the two
        // stops.
        QCOMPARE(log.count(marked + messageId), seconds < 5 ? 0 : 1);
        if (!refused)
            QVERIFY(!log.contains(QStringLiteral("Message marked as failed")));
    }

    // ---- the full screen

    void copyOfTheWholeTranscript_data() {
        QTest::addColumn<QList<Chunk>>("chunks");
        QTest::addColumn<QString>("copied");
        QTest::newRow("no chunks") << QList<Chunk>{} << QString();
        QTest::newRow("all blank")
            << QList<Chunk>{chunk("a", 1, "  "), chunk("b", 2, "\n")} << QString();
        // The blank "x" is dropped without ending the first speaker's run, so "One." and "Two."
        // share one heading. A new speaker starts after an empty line, and an interim caption
        // carries its mark.
        QTest::newRow("runs of speakers, a blank inside one, an interim")
            << QList<Chunk>{chunk("a", 1, "One."), chunk("x", 2, " "), chunk("b", 3, "Two."),
                            chunk("c", 4, "Three", false, {}, 1)}
            << QStringLiteral("Speaker 1\nOne.\nTwo.\n\nSpeaker 2\n[INTERIM] Three");
    }
    void copyOfTheWholeTranscript() {
        QFETCH(QList<Chunk>, chunks);
        QFETCH(QString, copied);
        QVERIFY(store(chunks));
        QStringList clipboard;
        ui::LiveTranscriptionScreenContext c;
        c.panel = context(false);
        // Collects the text in a list, so the system clipboard stays out of the test.
        c.copyText = [&](const QString& text) { clipboard.append(text); };
        // The copy reads the stored rows at the moment it is asked for, so the test need not wait
        // for the panel to load them.
        c.storedChunks = [this](const QString& meetingId) {
            QList<Chunk> out;
            for (const auto& row :
                 m_fx.api().db().realm->objects(db::queries::chunksOfMeeting(meetingId)))
                out.append(Chunk::fromRealm(row));
            return out;
        };
        ui::LiveTranscriptionScreen screen(c, m_meeting);
        QSignalSpy snackbars(&screen, &ui::LiveTranscriptionScreen::snackbarShown);
        QCOMPARE(screen.copyTranscriptionToClipboard(), !copied.isEmpty());
        QCOMPARE(clipboard, copied.isEmpty() ? QStringList() : QStringList{copied});
        // value() gives an empty default when nothing was emitted, so a missing snackbar fails the
        // comparison and does not index out of range.
        QCOMPARE(snackbars.value(0).value(0).toString(),
                 copied.isEmpty() ? QStringLiteral("No transcription") : QStringLiteral("Copied"));
    }

    // The meeting's language button is the recording host's alone, and only while recording.
    void languageButtonOnlyForTheRecordingHost_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("shown");
        QTest::newRow("host recording") << kAlice << true << true;
        QTest::newRow("host, paused") << kAlice << false << false;
        QTest::newRow("participant, recording") << QStringLiteral("bob") << true << false;
    }
    void languageButtonOnlyForTheRecordingHost() {
        QFETCH(QString, uid);
        QFETCH(bool, recording);
        QFETCH(bool, shown);
        m_fx.api().navigation().uid.set(uid);
        ui::LiveTranscriptionScreenContext c;
        c.panel = context(false);
        ui::LiveTranscriptionScreen screen(c, m_meeting);
        // The recorder's observables are set by hand, without audio, in the order of a real start:
        // the meeting first, then the recording flag.
        m_recorder->currentMeetingId.set(m_meeting.id());
        m_recorder->isRecording.set(recording);
        QCOMPARE(screen.languageButton() != nullptr, shown);
        // Has to be undone here: cleanup() goes by isRecording() and would otherwise try to stop a
        // recording that never started. It also shows that the button goes when recording ends.
        m_recorder->isRecording.set(false);
        m_recorder->currentMeetingId.set(std::nullopt);
        QVERIFY(!screen.languageButton());
        m_fx.api().navigation().uid.set(kAlice);
    }

    // The button edits the meeting the room shows now (its newest languages), the screen's own
    // when the room shows none.
    void languageButtonEditsTheCurrentMeeting() {
        // Starts empty, so the screen falls back to its own meeting. The screen keeps a pointer to
        // it; declared first, it is destroyed after the screen.
        core::Observable<std::optional<models::JMeeting>> current;
        std::function<models::JMeeting()> edited;
        ui::LiveTranscriptionScreenContext c;
        c.panel = context(false);
        c.currentMeeting = &current;
        // Stands in for the real button and keeps the getter it is given. The widget it returns
        // belongs to the parent passed in.
        c.languageButton = [&edited](std::function<models::JMeeting()> meeting, QWidget* parent) {
            edited = std::move(meeting);
            return new QWidget(parent);
        };
        ui::LiveTranscriptionScreen screen(c, m_meeting);
        m_recorder->currentMeetingId.set(m_meeting.id());
        m_recorder->isRecording.set(true);
        QVERIFY(screen.languageButton());
        QVERIFY(edited);
        QCOMPARE(edited().id(), m_meeting.id());
        QCOMPARE(edited().languages(), m_meeting.languages());
        // Changed after the button was made. The getter has to fetch the meeting when called; a
        // copy taken at creation would still give the old languages.
        current.set(m_meeting.copyWith([](auto& f) { f.languages = {QStringLiteral("ko")}; }));
        QCOMPARE(edited().languages(), QStringList{QStringLiteral("ko")});
        m_recorder->isRecording.set(false);
        m_recorder->currentMeetingId.set(std::nullopt);
    }

    // The screen shows the stream's state in the floating indicator for 2 s after a change, and
    // its list follows the meeting's controller: scrolled up by the user it stays where it is;
    // back at the end, new transcript text takes it to the end.
    void screenShowsTheStatusAndKeepsTheListAtItsEnd() {
        QList<Chunk> many;
        for (int i = 0; i < 60; ++i)
            many.append(
                chunk(QStringLiteral("line-%1").arg(i), m_now - kMinuteMicros + i * 1000,
                      QStringLiteral("Line %1 of a long conversation about the plan").arg(i)));
        QVERIFY(store(many));
        ui::TranscriptionBatchControllers controllers(*m_recorder);
        ui::LiveTranscriptionScreenContext c;
        c.panel = context(false);
        c.controllers = &controllers;
        ui::LiveTranscriptionScreen screen(c, m_meeting);
        screen.resize(420, 720);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QTRY_COMPARE(screen.panel()->contentState(), QStringLiteral("list"));
        ui::TranscriptionBatchController* controller = screen.controller();
        // The controller belongs to the meeting and not to the screen: asking for the same id
        // gives the same object.
        QCOMPARE(controller, controllers.getController(m_meeting.id()));

        ui::LiveStatusIndicator* indicator = screen.statusIndicator();
        QVERIFY(indicator);
        QVERIFY(indicator->isHidden());
        m_recorder->sttConnectionState.set(recording::STTConnectionState::connecting);
        QTRY_VERIFY(indicator->isVisible());
        QCOMPARE(indicator->text(), QStringLiteral("Connecting to live transcription…"));
        QVERIFY(screen.panel()->geometry().contains(indicator->geometry()));
        // Moves the virtual clock by the whole hold; the wait that follows leaves room for the
        // indicator to disappear.
        m_fx.timers->advance(ui::TranscriptionBatchController::kFloatingHoldMs);
        QTRY_VERIFY(indicator->isHidden());

        ui::PositionedList* list = screen.panel()->list();
        QScrollBar* bar = list->verticalScrollBar();
        // Three conditions: there is room to scroll, no scroll is still running, and the list
        // rests at its end. Otherwise the spy below could count a scroll left over from opening.
        QTRY_VERIFY(bar->maximum() > 200 && !list->isAnimating() && bar->value() == bar->maximum());
        QSignalSpy scrolls(list, &ui::PositionedList::scrollRequested);
        const QPoint inside = list->viewport()->rect().center();
        // A real wheel event, so the list sees the user scrolling and not a program moving the
        // bar. 360 is three notches of 120, upwards.
        QWheelEvent up(inside, list->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, 360),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &up);
        QVERIFY(bar->maximum() - bar->value() >
                ui::TranscriptionBatchController::kAutoScrollSlackPx);
        QVERIFY(!controller->isAutoScrollEnabled());
        m_recorder->transcriptText.set(QStringLiteral("new words"));
        // The controller scrolls on a later turn of the event loop, so two turns are run before
        // concluding that no scroll was asked for.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(scrolls.size(), 0);

        bar->setValue(bar->maximum());
        QVERIFY(controller->isAutoScrollEnabled());
        m_recorder->transcriptText.set(QStringLiteral("new words and more"));
        QTRY_COMPARE(scrolls.size(), 1);
        // The third argument of the signal is the duration, so new words move the list with the
        // animation and not by a jump.
        QCOMPARE(scrolls[0][2].toInt(), ui::TranscriptionBatchController::kScrollAnimationMs);
    }

    // A scroll to the end that was asked for before the reader scrolled up, but runs after, leaves
    // the reader where they are: the panel's first scroll (its timer late on a busy machine) and
    // the controller's scroll for new words (on the next turn of the event loop).
    void readerWhoScrolledUpKeepsTheirPlace_data() {
        QTest::addColumn<bool>("newWords");
        QTest::newRow("the panel's first scroll runs late") << false;
        QTest::newRow("new words just before the reader scrolls") << true;
    }
    void readerWhoScrolledUpKeepsTheirPlace() {
        QFETCH(bool, newWords);
        QList<Chunk> many;
        for (int i = 0; i < 60; ++i)
            many.append(chunk(QStringLiteral("r%1").arg(i), m_now - kMinuteMicros + i * 1000,
                              QStringLiteral("Line %1 of a long conversation").arg(i)));
        QVERIFY(store(many));
        ui::TranscriptionBatchControllers controllers(*m_recorder);
        ui::LiveTranscriptionScreenContext c;
        c.panel = context(false);
        // The panel's first scroll waits on these timers until the test moves them.
        c.panel.feed.timers = m_fx.timers;
        c.controllers = &controllers;
        ui::LiveTranscriptionScreen screen(c, m_meeting);
        screen.resize(420, 720);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QTRY_COMPARE(screen.panel()->contentState(), QStringLiteral("list"));
        ui::PositionedList* list = screen.panel()->list();
        QScrollBar* bar = list->verticalScrollBar();
        // The panel's own first scroll is still waiting on the virtual timers, so the test brings
        // the list to its end itself.
        screen.panel()->scrollToBottom(0);
        // At the end as the reader sees it: the items in view have their real heights.
        QTRY_VERIFY([&] {
            // The maximum is read before and after visibleItems(): if the scroll range changed in
            // between, the position was not yet final and the check is tried again.
            const int end = bar->maximum();
            const QList<ui::VisibleItem> shown = list->visibleItems();
            return end > 200 && bar->maximum() == end && bar->value() == end && !shown.isEmpty();
        }());

        QSignalSpy scrolls(list, &ui::PositionedList::scrollRequested);
        // Asks for the controller's scroll now without running the event loop, so the wheel event
        // below overtakes it.
        if (newWords)
            m_recorder->transcriptText.set(QStringLiteral("words that came in"));
        const QPoint inside = list->viewport()->rect().center();
        QWheelEvent up(inside, list->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, 360),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &up);
        QVERIFY(bar->maximum() - bar->value() > ui::LiveTranscriptionWidget::kNearEdgePx);
        // The first item in view identifies the reader's place; comparing it at the end also
        // catches a move that did not go through scrollRequested.
        const int readerAt = list->visibleItems().constFirst().index;
        // Now the panel's first scroll comes due, after the reader has already moved away from the
        // end.
        if (!newWords)
            m_fx.timers->advance(ui::LiveTranscriptionWidget::kStartScrollMs);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(scrolls.size(), 0);
        QCOMPARE(list->visibleItems().constFirst().index, readerAt);
        QVERIFY(screen.panel()->pill()->isVisible());
    }

    // Pictures of the panel as the host (recording, with the stream down), the carousel's
    // summary page, a participant's panel with the summary card, both empty states, both
    // sheets and the full screen.
    void screenshots() {
        QVERIFY(store(conversation()));
        const QString summaryPath = QStringLiteral("meeting/") + m_meeting.id();
        const auto live = m_meeting.copyWith([](auto& f) { f.status = MS_LIVE; });
        {
            // A block of its own, so that the window and its panel are destroyed before the next
            // picture changes the user. The panel is a child of the window, which deletes it.
            QWidget window;
            window.resize(420, 720);
            auto* panel = new ui::LiveTranscriptionWidget(context(), live, QString(), &window);
            panel->resize(window.size());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            const QString folder =
                m_fx.media().documentsDir() + QStringLiteral("/audio/meetings/") + m_meeting.id();
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(
                waitTask(m_recorder->startRecording(m_meeting.id(), db::CryptoUtils::genUuidV4(),
                                                    folder + QStringLiteral("/rec.ogg"))));
            QTRY_VERIFY_WITH_TIMEOUT(panel->recordingNow(), kRealWorkWaitMs);
            // 75 steps of one virtual second, which the transport then shows as 01:15.
            advance(75 * 1000, 1000);
            QTRY_COMPARE(panel->contentState(), QStringLiteral("list"));
            // With the target "ko" the third caption of conversation() shows its Korean text in
            // the picture.
            panel->feed().setTranslationEnabled(true);
            panel->feed().setTranslationTarget(QStringLiteral("ko"));
            settle(panel->feed());
            panel->scrollToBottom(0);
            QVERIFY(panel->reconnectChip()->isVisible());
            QVERIFY(panel->transport()->isVisible());
            QCOMPARE(panel->accessory()->timeText(), QStringLiteral("01:15"));
            save(window, QStringLiteral("host-recording"));

            // Opening a sheet is a coroutine that goes on until the sheet is closed, so it is
            // started as a task and not awaited; the picture is taken in between.
            panel->tasks().start(panel->openInputLanguageSheet());
            QTRY_VERIFY(panel->openSheet());
            save(window, QStringLiteral("sheet-input-languages"));
            panel->openSheet()->finish();
            // The next sheet is opened after this one is gone, so openSheet() below cannot be the
            // old one.
            QTRY_VERIFY(!panel->openSheet());
            panel->tasks().start(panel->openTargetLanguageSheet());
            QTRY_VERIFY(panel->openSheet());
            save(window, QStringLiteral("sheet-translate-to"));
            panel->openSheet()->finish();
            QTRY_VERIFY(!panel->openSheet());

            // The changes of translation above started a hold in which snapshots are ignored. The
            // summary is written after it, and with Merge, so that the languages in the document
            // remain.
            QTRY_VERIFY(panel->feed().acceptsRemoteLanguages());
            QVERIFY(m_fx.control()
                        .writeDocument(
                            summaryPath, cloud::WriteMode::Merge,
                            {{"currentSummary",
                              core::DocMap{{"text", QStringList{"## Launch plan",
                                                                "The beta goes out on **Monday** "
                                                                "to forty customers."}}}}})
                        .ok());
            QTRY_VERIFY_WITH_TIMEOUT(panel->carousel()->isVisible(), kRealWorkWaitMs);
            save(window, QStringLiteral("host-carousel-1"));
            // Pages count from 0, the picture names from 1.
            panel->carousel()->setPage(1);
            save(window, QStringLiteral("host-carousel-2"));
            (void)waitTask(m_recorder->stopRecordingAndWait(std::chrono::seconds(30), false));
        }
        {
            m_fx.api().navigation().uid.set(QStringLiteral("bob"));
            // m_meeting was copied before the summary was written, so the card has to get its text
            // from the cloud document; hence the longer wait.
            ui::LiveTranscriptionWidget panel(context(), m_meeting);
            panel.resize(420, 720);
            panel.show();
            QTRY_VERIFY_WITH_TIMEOUT(panel.summaryCard()->isVisible(), kRealWorkWaitMs);
            QVERIFY(!panel.languageCard()->isVisible());
            panel.scrollToBottom(0);
            save(panel, QStringLiteral("participant-summary-card"));
            m_fx.api().navigation().uid.set(kAlice);
        }
        for (const auto status : {MS_LIVE, EMS_ENDED}) {
            const auto meeting = m_meeting.copyWith([&](auto& f) {
                // Another id, because the meeting of this test has its conversation stored by now
                // and would show the list.
                f.id = QStringLiteral("empty-meeting");
                f.status = status;
            });
            ui::LiveTranscriptionWidget panel(context(false), meeting);
            panel.resize(420, 560);
            panel.show();
            QTRY_COMPARE(panel.contentState(), QStringLiteral("empty"));
            save(panel, status == MS_LIVE ? QStringLiteral("empty-live")
                                          : QStringLiteral("empty-not-live"));
        }
        {
            ui::TranscriptionBatchControllers controllers(*m_recorder);
            ui::LiveTranscriptionScreenContext c;
            c.panel = context(false);
            c.controllers = &controllers;
            ui::LiveTranscriptionScreen screen(c, m_meeting);
            screen.resize(420, 720);
            screen.show();
            QTRY_COMPARE(screen.panel()->contentState(), QStringLiteral("list"));
            screen.panel()->scrollToBottom(0);
            save(screen, QStringLiteral("screen"));
            m_recorder->sttConnectionState.set(recording::STTConnectionState::connecting);
            // The value grows to 1.0 as the indicator appears; waiting for it keeps a half-faded
            // one out of the picture.
            QTRY_COMPARE(screen.controller()->floatingValue(), 1.0);
            save(screen, QStringLiteral("screen-status"));
        }
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc output
// has to be included below, after the class.
QTEST_MAIN(TestLiveTranscriptionPanel)
#include "test_live_transcription_panel.moc"
