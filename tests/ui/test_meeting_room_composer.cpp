// The meeting room's frame around its lists and its composer: the host's and a participant's
// controls, the composer's growth, the send button, notes and questions to the AI with the live
// transcript as context, over the real recording engine (fed from memory in virtual time), the
// real message layer and a backend of this program's own.
#include "meeting_room_test_support.h"
#include "ui_test_support.h"

#include "api/meeting_grpc_interface.h"
#include "core/task_scope.h"
#include "db/engine/live_results.h"
#include "db/schema/transcript_objects.h"
#include "recording/meeting_recording_service.h"
#include "state/state_services.h"
#include "support/real_work.h"
#include "support/wait_for.h"
#include "ui/meeting/room/meeting_room_drawer.h"
#include "ui/meeting/room/meeting_room_screen.h"
#include "ui/meeting/room/meeting_room_screen_state.h"
#include "ui/meeting/room/room_composer_state.h"
#include "ui/meeting/room/room_toolbar.h"
#include "ui/shell/desktop_shell_context.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/modal_overlay.h"

#include "l10n/localization.h"

#include <QApplication>
#include <QDataStream>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace mavunt;
using namespace mavunt::testing;
using ui::MeetingRoomScreenState;
using ui::RoomComposerState;
using ui::SendMode;

namespace {

const QString kAskMethod = QStringLiteral("/ApiService/AskAIForMeeting");
const QString kLabel = QStringLiteral("Local stand-in answer: no AI model runs on this server.");
const QString kSeparator = QStringLiteral("\n\n___AI_CONTEXT_SEPARATOR___\n\n");

// One chunk row of a table: what was said, by whom, whether it is final.
struct Chunk {
    QString text;
    qint64 speaker = 0;
    QString name;
    bool isFinal = true;
};

enum class Recording { none, otherMeeting, thisMeetingPaused };

// A WAV file of a 48 kHz mono tone, as a user would pick one (silence would convert to an Ogg
// file too small to count as a recording).
bool writeToneWav(const QString& path, double seconds) {
    QByteArray pcm(qsizetype(seconds * 48000) * 2, '\0');
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        samples[i] = qint16(8000 * std::sin(2 * M_PI * 440 * double(i) / 48000));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(48000) << quint32(96000) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    out.writeRawData(pcm.constData(), int(pcm.size()));
    return out.status() == QDataStream::Ok;
}

} // namespace

Q_DECLARE_METATYPE(QList<Chunk>)
Q_DECLARE_METATYPE(Recording)

class TestMeetingRoomComposer : public RoomTestBase {
    Q_OBJECT

    ui::MeetingRoomContext context() {
        api::MeetingGrpcInterface& meetings = m_fx.api().api().meetings;
        m_fakes->backend.askAI = [&meetings](QString meetingId, models::JMeetingMessage message,
                                             ELLMModel model, QString senderId) {
            return meetings.askAIForMeeting(std::move(meetingId), std::move(message), model,
                                            std::move(senderId));
        };
        ui::MeetingRoomContext ctx = baseContext();
        ctx.actions.languageSheet = ui::MeetingLanguageSheetServices::of(m_fx.api().state());
        if (m_localization)
            ctx.localization = m_localization;
        return ctx;
    }
    // The texts the room is handed; none: the built-in English ones.
    l10n::Localization* m_localization = nullptr;

    std::unique_ptr<ui::MeetingRoomScreen> openScreen(const models::JMeeting& meeting) {
        auto screen = std::make_unique<ui::MeetingRoomScreen>(meeting, false, context(),
                                                              m_shell->context().meetings);
        screen->resize(420, 760);
        screen->show();
        if (!QTest::qWaitForWindowExposed(screen.get()))
            return nullptr;
        return screen;
    }

    void advance(qint64 ms, qint64 step = 100) {
        for (qint64 done = 0; done < ms; done += step) {
            m_fx.timers->advance(std::min(step, ms - done));
            QCoreApplication::processEvents();
        }
    }

    // Starts a recording from a room and lets it run for a second of virtual time.
    bool record(MeetingRoomScreenState& state) {
        state.tasks().start(state.startRecording());
        const auto recording = [&] {
            return m_recorder->isRecording() && m_recorder->currentMeetingId() == state.meetingId();
        };
        if (!waitUntil(recording, kRealWorkWaitMs))
            return false;
        advance(1000);
        return recording();
    }

    void writeChunks(const QString& meetingId, const QList<Chunk>& chunks) {
        const core::Instant start = core::Instant::nowUtc();
        std::vector<db::RLiveTranscriptionChunk> rows;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            db::RLiveTranscriptionChunk row(
                meetingId + QStringLiteral("-c%1").arg(i), meetingId, QStringLiteral("rec"),
                core::Instant::fromMicros(start.micros() + i * 1000000));
            row.text = chunks[i].text;
            row.speaker = chunks[i].speaker;
            if (!chunks[i].name.isEmpty())
                row.speakerV2 = chunks[i].name;
            row.isFinal = chunks[i].isFinal;
            rows.push_back(row);
        }
        const db::RealmUtils::Body body = [rows](db::WriteTxn& txn) {
            for (const auto& row : rows)
                txn.addOrUpdate(row);
        };
        QVERIFY(waitTask(m_fx.api().db().realmUtils.write(body)).ok());
    }

    QList<AskAIForMeetingRequest> asked() {
        QList<AskAIForMeetingRequest> out;
        for (const auto& entry : m_fx.api().calls(kAskMethod))
            out.append(ApiFixture::request<AskAIForMeetingRequest>(entry));
        return out;
    }

    // The meeting's text rows of this device, oldest first.
    std::vector<db::RMeetingMessage> textRows(const QString& meetingId) {
        std::vector<db::RMeetingMessage> out;
        for (auto& row : m_fx.api().db().realm->objects(
                 db::Query<db::RMeetingMessage>::where(
                     QStringLiteral(R"("meetingId" = ? AND "type" = 'MT_TEXT')"), {meetingId})
                     .sortedBy(QStringLiteral("createdAt"))))
            out.push_back(row);
        return out;
    }

    std::optional<cloud::DocumentSnapshot> document(const QString& meetingId,
                                                    const QString& messageId) {
        auto snapshot =
            waitTask(m_fx.api()
                         .app()
                         .firestore()
                         ->doc(QStringLiteral("meeting/%1/message/%2").arg(meetingId, messageId))
                         .get(cloud::Source::Server));
        if (!snapshot)
            return std::nullopt;
        return snapshot.value();
    }

    static void type(ui::MeetingRoomScreen& screen, const QString& text) {
        screen.body().composer()->setPlainText(text);
        QCoreApplication::processEvents();
    }

    // The one layer open over the window, once it is there.
    static ui::ModalOverlay* openedOverlay(QWidget* window) {
        if (!waitUntil([&] { return ui::ModalOverlay::openOverlays(window).size() == 1; }))
            return nullptr;
        return ui::ModalOverlay::openOverlays(window).first();
    }

    static QStringList toastsOf(MeetingRoomScreenState& state, QSignalSpy& spy) {
        Q_UNUSED(state);
        QStringList out;
        for (const auto& args : spy)
            out.append(args.at(0).toString());
        return out;
    }

private slots:
    void initTestCase() {
        const QString error = m_fx.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init() {
        QVERIFY(initRoom());
        m_fx.sync().isOnline.set(true);
        (void)m_fx.control().clearJournal();
    }

    void cleanup() {
        cleanupRoom();
        (void)m_fx.control().clearScripts();
    }

    void cleanupTestCase() { m_fx.stop(); }

    // ---- the frame

    void sendButtonRules_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<SendMode>("mode");
        QTest::addColumn<bool>("isSending");
        QTest::addColumn<bool>("isAskingAI");
        QTest::addColumn<bool>("hasText");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("spinner");
        QTest::newRow("blanks") << " \n\t " << SendMode::chat << false << false << false << false
                                << false;
        QTest::newRow("text") << " hi " << SendMode::chat << false << false << true << true
                              << false;
        QTest::newRow("a note on its way")
            << "hi" << SendMode::chat << true << false << true << false << true;
        QTest::newRow("a question in flight")
            << "hi" << SendMode::ai << false << true << true << false << false;
        QTest::newRow("a question in flight, back in chat")
            << "hi" << SendMode::chat << false << true << true << true << false;
    }
    void sendButtonRules() {
        QFETCH(QString, text);
        QFETCH(SendMode, mode);
        QFETCH(bool, isSending);
        QFETCH(bool, isAskingAI);
        QFETCH(bool, hasText);
        QFETCH(bool, enabled);
        QFETCH(bool, spinner);
        const ui::SendButtonLook look = ui::sendButtonLook(text, mode, isSending, isAskingAI);
        QCOMPARE(look.hasText, hasText);
        QCOMPARE(look.enabled, enabled);
        QCOMPARE(look.spinner, spinner);
    }

    void hostAndParticipantControls_data() {
        QTest::addColumn<bool>("isHost");
        QTest::newRow("host") << true;
        QTest::newRow("participant") << false;
    }
    void hostAndParticipantControls() {
        QFETCH(bool, isHost);
        if (!isHost)
            m_fx.api().navigation().uid.set(QStringLiteral("bob"));
        auto screen = openScreen(m_meeting);
        QVERIFY(screen);
        ui::MeetingRoomBody& body = screen->body();
        body.setParticipantButton(new QLabel(QStringLiteral("+")));
        QSignalSpy renames(&body, &ui::MeetingRoomBody::renameRequested);

        QCOMPARE(body.recordButton()->isVisible(), isHost);
        QCOMPARE(body.barPrimaryButton()->isVisible(), isHost);
        QCOMPARE(body.findChild<QWidget*>(QStringLiteral("participantButtonSlot"))->isVisible(),
                 isHost);
        QVERIFY(body.findChild<QWidget*>(QStringLiteral("liveTranscriptBar"))->isVisible());
        QVERIFY(body.sparkleSwitch()->isVisible());
        QLabel* title = body.appBar()->titleLabel();
        QTest::mouseClick(title, Qt::LeftButton);
        QCOMPARE(renames.count(), isHost ? 1 : 0);
        QCOMPARE(title->cursor().shape(), isHost ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The meeting's language button in the bar is the host's alone.
        auto* language = body.findChild<ui::MeetingLanguageButton*>();
        QCOMPARE(language != nullptr && language->isVisible(), isHost);
        // Whole, inside the bar.
        if (language)
            QCOMPARE(language->visibleRegion().boundingRect().size(), language->size());
        if (isHost) {
            QTest::mouseClick(language, Qt::LeftButton);
            QVERIFY(language->openSheet());
            auto* sheet = language->openSheet()->findChild<ui::MeetingSettingsBottomSheet*>();
            QVERIFY(sheet);
            QCOMPARE(sheet->viewLanguage().isEmpty(), false);
            language->openSheet()->finish();
        }
        // So is the drawer's "Language Settings", which closes the drawer and opens the sheet.
        auto* drawer = body.findChild<ui::MeetingRoomDrawer*>();
        QVERIFY(drawer);
        body.openDrawer();
        auto* tile = drawer->findChild<QWidget*>(QStringLiteral("drawerLanguageSettings"));
        QVERIFY(tile);
        QCOMPARE(tile->isVisible(), isHost);
        if (isHost) {
            QTest::mouseClick(tile, Qt::LeftButton);
            QVERIFY(!body.isDrawerOpen());
            QTRY_VERIFY(screen->findChild<ui::MeetingSettingsBottomSheet*>() ||
                        screen->window()->findChild<ui::MeetingSettingsBottomSheet*>());
        }
        for (ui::ModalOverlay* overlay : ui::ModalOverlay::openOverlays(screen->window()))
            overlay->finish();
    }

    void theComposerGrowsToFourLinesThenScrolls() {
        auto screen = openScreen(m_meeting);
        QVERIFY(screen);
        ui::MeetingRoomBody& body = screen->body();
        auto* toolbar = body.findChild<QWidget*>(QStringLiteral("roomToolbar"));
        QPlainTextEdit* composer = body.composer();
        QList<int> heights{composer->height()};
        QList<int> toolbarTops{toolbar->y()};
        QStringList lines{QStringLiteral("one")};
        for (int n = 2; n <= 5; ++n) {
            lines.append(QStringLiteral("line %1").arg(n));
            type(*screen, lines.join(QLatin1Char('\n')));
            // The field fits itself after the text's layout, the bar follows.
            QTest::qWait(50);
            QCOMPARE(body.inputAreaHeight(),
                     body.findChild<QWidget*>(QStringLiteral("roomInputRow"))->height());
            heights.append(composer->height());
            toolbarTops.append(toolbar->y());
        }
        // Lines two to four grow the field and lift the toolbar; the fifth scrolls inside.
        for (int i = 1; i < 4; ++i) {
            QVERIFY2(heights[i] > heights[i - 1], qPrintable(QString::number(i)));
            QVERIFY(toolbarTops[i] < toolbarTops[i - 1]);
        }
        QCOMPARE(heights[4], heights[3]);
        QCOMPARE(toolbarTops[4], toolbarTops[3]);
        QVERIFY(heights[3] <= 128);
        QVERIFY(composer->verticalScrollBar()->maximum() > 0);
        QCOMPARE(toolbar->geometry().bottom() + 1,
                 body.height() - body.inputAreaHeight() - body.appBar()->height());
    }

    // ---- the mode, the badge and the model sheet

    void theModeShowsTheBadgeAndTheHint() {
        auto screen = openScreen(m_meeting);
        QVERIFY(screen);
        ui::MeetingRoomBody& body = screen->body();
        RoomComposerState& composer = screen->state().composer();
        QVERIFY(!body.modelBadge()->isVisible());
        QCOMPARE(body.composer()->placeholderText(),
                 screen->state().texts().meetingRoom_addNoteOrPhoto());

        QTest::mouseClick(body.sparkleSwitch(), Qt::LeftButton);
        QCOMPARE(composer.sendMode(), SendMode::ai);
        QVERIFY(body.modelBadge()->isVisible());
        QCOMPARE(body.modelBadge()->label(), QStringLiteral("GPT 5 MINI"));
        QCOMPARE(body.composer()->placeholderText(), QStringLiteral("Ask AI a question..."));

        // A dismissed sheet keeps the model; a chosen row changes it.
        const auto sheet = [&]() -> ui::ModalOverlay* {
            QTest::mouseClick(body.modelBadge(), Qt::LeftButton);
            return openedOverlay(screen.get());
        };
        ui::ModalOverlay* dismissed = sheet();
        QVERIFY(dismissed);
        dismissed->finish();
        QTRY_VERIFY(ui::ModalOverlay::openOverlays(screen.get()).isEmpty());
        QCOMPARE(composer.selectedModel(), ELLMM_GPT_5_MINI);
        ui::ModalOverlay* picker = sheet();
        QVERIFY(picker);
        QCOMPARE(picker->objectName(), QStringLiteral("modelPickerSheet"));
        QTest::mouseClick(picker->findChild<QWidget*>(QStringLiteral("modelTileClaude")),
                          Qt::LeftButton);
        QTRY_COMPARE(composer.selectedModel(), ELLMM_CLAUDE_SONNET_4_5);
        QCOMPARE(body.modelBadge()->label(), QStringLiteral("CLAUDE SONNET 4 5"));

        QTest::mouseClick(body.sparkleSwitch(), Qt::LeftButton);
        QCOMPARE(composer.sendMode(), SendMode::chat);
        QVERIFY(!body.modelBadge()->isVisible());
    }

    // ---- questions

    void aQuestionGoesPrivateWithItsContextAndModel() {
        auto screen = openScreen(m_meeting);
        QVERIFY(screen);
        MeetingRoomScreenState& state = screen->state();
        RoomComposerState& composer = state.composer();
        QSignalSpy toasts(&state, &MeetingRoomScreenState::toastRequested);
        QVERIFY(record(state));
        writeChunks(m_meeting.id(), {{QStringLiteral("the budget is approved"), 0, {}},
                                     {QStringLiteral("lunch is at noon"), 1, {}}});
        QCOMPARE(state.tabIndex(), 0);
        composer.sendMode.set(SendMode::ai);

        // The states the question's row goes through, with its model.
        QStringList states;
        const auto live = m_fx.sync().getMessagesForMeeting(m_meeting.id());
        QVERIFY(live);
        connect(live.get(), &db::LiveResultsBase::changed, this, [&] {
            for (const db::RMeetingMessage& row : live->rows()) {
                const QString seen = row.state + QLatin1Char(' ') + row.llmModel;
                if (row.type == QStringLiteral("MT_TEXT") &&
                    states.value(states.size() - 1) != seen)
                    states.append(seen);
            }
        });

        // Asked from Public: the room moves to Private.
        type(*screen, QStringLiteral("  What about the budget?  "));
        QTest::mouseClick(screen->body().sendButton(), Qt::LeftButton);
        QCOMPARE(state.tabIndex(), 1);
        QVERIFY(screen->body().composer()->toPlainText().isEmpty());
        QVERIFY(composer.isAskingAI());
        QTRY_VERIFY_WITH_TIMEOUT(!composer.isAskingAI(), kRealWorkWaitMs);
        m_fx.api().drainWriteQueue();
        // The live list hears of the last write on a later turn of the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(states.size(), 2, kRealWorkWaitMs);
        QCOMPARE(states.value(0), QStringLiteral("sending ELLMM_GPT_5_MINI"));
        QCOMPARE(states.value(1), QStringLiteral("sent ELLMM_GPT_5_MINI"));
        QCOMPARE(textRows(m_meeting.id()).front().visibilityType, QStringLiteral("EVT_PRIVATE"));
        QCOMPARE(toastsOf(state, toasts), QStringList{QStringLiteral("Question Sent")});

        const QList<AskAIForMeetingRequest> requests = asked();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].model(), ELLMM_GPT_5_MINI);
        QCOMPARE(QString::fromStdString(requests[0].message().text()),
                 QStringLiteral("Speaker 1: the budget is approved\nSpeaker 2: lunch is at noon") +
                     kSeparator + QStringLiteral("What about the budget?"));
        QCOMPARE(requests[0].message().visibilitytype(), PMeetingMessage::EVT_PRIVATE);
        QCOMPARE(textRows(m_meeting.id()).front().state, QStringLiteral("sent"));

        // The answer comes back labelled, quoting the matching line only.
        QVERIFY(waitUntil([&] { return !textRows(m_meeting.id()).front().aiAnswer.isEmpty(); },
                          kRealWorkWaitMs));
        const db::RMeetingMessage answered = textRows(m_meeting.id()).front();
        QVERIFY(answered.aiAnswer.startsWith(kLabel));
        // Quoted as words: the participants' punctuation is escaped, so it adds no Markdown.
        QVERIFY(
            answered.aiAnswer.contains(QStringLiteral("> Speaker 1\\: the budget is approved")));
        QVERIFY(!answered.aiAnswer.contains(QStringLiteral("noon")));
        QCOMPARE(answered.llmModel, QStringLiteral("ELLMM_GPT_5_MINI"));

        // Claude chosen, the next question carries it.
        composer.selectedModel.set(ELLMM_CLAUDE_SONNET_4_5);
        waitTask(composer.sendTextMessage(QStringLiteral("And lunch?")));
        QCOMPARE(asked().size(), 2);
        QCOMPARE(asked()[1].model(), ELLMM_CLAUDE_SONNET_4_5);
    }

    void aFailedQuestionIsAskedAgainOnRetry() {
        auto screen = openScreen(m_meeting);
        QVERIFY(screen);
        MeetingRoomScreenState& state = screen->state();
        RoomComposerState& composer = state.composer();
        QSignalSpy toasts(&state, &MeetingRoomScreenState::toastRequested);
        composer.sendMode.set(SendMode::ai);
        composer.selectedModel.set(ELLMM_CLAUDE_SONNET_4_5);
        (void)m_fx.control().scriptStatus(kAskMethod, 13, QStringLiteral("scripted"), 5);
        waitTask(composer.sendTextMessage(QStringLiteral("Who spoke?")));
        QCOMPARE(toastsOf(state, toasts), QStringList{QStringLiteral("AI Request Failed")});
        m_fx.api().drainWriteQueue();
        QCOMPARE(textRows(m_meeting.id()).size(), size_t(1));
        const db::RMeetingMessage failed = textRows(m_meeting.id()).front();
        QCOMPARE(failed.state, QStringLiteral("failed"));
        // Nothing recorded: the bare question.
        QCOMPARE(failed.text, QStringLiteral("Who spoke?"));

        (void)m_fx.control().clearScripts();
        (void)m_fx.control().clearJournal();
        QVERIFY(waitTask(m_fx.sync().retryMessage(failed.id)));
        QCOMPARE(asked().size(), 1);
        QCOMPARE(asked()[0].model(), ELLMM_CLAUDE_SONNET_4_5);
        QCOMPARE(QString::fromStdString(asked()[0].message().text()), QStringLiteral("Who spoke?"));
        QCOMPARE(m_fx.calls(kSendMethod), 0);
        m_fx.api().drainWriteQueue();
        QCOMPARE(textRows(m_meeting.id()).front().state, QStringLiteral("sent"));
    }

    void theContextIsTheRecentFinalTranscript_data() {
        QTest::addColumn<Recording>("recording");
        QTest::addColumn<QList<Chunk>>("chunks");
        QTest::addColumn<QString>("expected");

        QList<Chunk> sixty;
        QStringList newest;
        for (int i = 0; i < 60; ++i) {
            sixty.append({QStringLiteral("w%1").arg(i), 0, QStringLiteral("A")});
            if (i % 7 == 0)
                sixty.append({QStringLiteral("interim%1").arg(i), 0, QStringLiteral("A"), false});
            if (i >= 10)
                newest.append(QStringLiteral("w%1").arg(i));
        }
        sixty.append({QStringLiteral("latest interim"), 0, QStringLiteral("A"), false});
        QTest::newRow("the 50 newest final chunks, oldest first")
            << Recording::otherMeeting << sixty << QStringLiteral("A: ") + newest.join(' ');
        QTest::newRow("a speaker's run is one line")
            << Recording::otherMeeting
            << QList<Chunk>{{QStringLiteral("hi"), 0, QStringLiteral("A")},
                            {QStringLiteral("there"), 0, QStringLiteral("A")},
                            {QStringLiteral("yes"), 1, QStringLiteral("B")}}
            << QStringLiteral("A: hi there\nB: yes");
        QTest::newRow("unnamed speakers count from one")
            << Recording::otherMeeting
            << QList<Chunk>{{QStringLiteral("one"), 0, {}}, {QStringLiteral("two"), 2, {}}}
            << QStringLiteral("Speaker 1: one\nSpeaker 3: two");
        const QString whole(2997, QLatin1Char('x'));
        QTest::newRow("3000 characters stay whole")
            << Recording::otherMeeting << QList<Chunk>{{whole, 0, QStringLiteral("A")}}
            << QStringLiteral("A: ") + whole;
        const QString over(2998, QLatin1Char('x'));
        QTest::newRow("3001 characters lose the first")
            << Recording::otherMeeting << QList<Chunk>{{over, 0, QStringLiteral("A")}}
            << QStringLiteral(": ") + over;
        QTest::newRow("nothing recording")
            << Recording::none << QList<Chunk>{{QStringLiteral("hi"), 0, {}}} << QString();
        QTest::newRow("paused") << Recording::thisMeetingPaused
                                << QList<Chunk>{{QStringLiteral("hi"), 0, {}}} << QString();
    }
    void theContextIsTheRecentFinalTranscript() {
        QFETCH(Recording, recording);
        QFETCH(QList<Chunk>, chunks);
        QFETCH(QString, expected);
        auto room = std::make_unique<MeetingRoomScreenState>(m_meeting, false, context(),
                                                             m_shell->context().meetings);
        std::unique_ptr<MeetingRoomScreenState> other;
        if (recording == Recording::otherMeeting) {
            other = std::make_unique<MeetingRoomScreenState>(m_other, false, context(),
                                                             m_shell->context().meetings);
            QVERIFY(record(*other));
            // The other meeting's own chunks stay out.
            writeChunks(m_other.id(), {{QStringLiteral("elsewhere"), 0, {}}});
        } else if (recording == Recording::thisMeetingPaused) {
            QVERIFY(record(*room));
            waitTask(room->pauseRecording());
            QVERIFY(m_recorder->isPaused());
        }
        writeChunks(m_meeting.id(), chunks);

        const std::optional<QString> built = room->composer().recentTranscriptContext();
        QCOMPARE(built.value_or(QString()), expected);
        QCOMPARE(RoomComposerState::questionText(built, QStringLiteral("q")),
                 expected.isEmpty() ? QStringLiteral("q") : expected + kSeparator + 'q');
    }

    // ---- notes

    void notesTakeTheTabsVisibility() {
        auto screen = openScreen(m_meeting);
        QVERIFY(screen);
        MeetingRoomScreenState& state = screen->state();
        QSignalSpy toasts(&state, &MeetingRoomScreenState::toastRequested);

        // Blanks send nothing.
        type(*screen, QStringLiteral("  \n "));
        QTest::mouseClick(screen->body().sendButton(), Qt::LeftButton);
        waitTask(state.composer().sendTextMessage(QStringLiteral(" \t")));
        QCOMPARE(m_fx.calls(kSendMethod), 0);

        type(*screen, QStringLiteral(" for everybody "));
        QTest::mouseClick(screen->body().sendButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!state.composer().isSending(), kRealWorkWaitMs);
        state.tabIndex.set(1);
        waitTask(state.composer().sendTextMessage(QStringLiteral("for me")));
        QCOMPARE(m_fx.calls(kSendMethod), 2);
        QVERIFY(toasts.isEmpty());

        m_fx.api().drainWriteQueue();
        const auto rows = textRows(m_meeting.id());
        QCOMPARE(rows.size(), size_t(2));
        const QStringList expected{QStringLiteral("EVT_SHARED"), QStringLiteral("EVT_PRIVATE")};
        const QStringList texts{QStringLiteral("for everybody"), QStringLiteral("for me")};
        for (size_t i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i].text, texts[int(i)]);
            QCOMPARE(rows[i].state, QStringLiteral("sent"));
            QCOMPARE(rows[i].llmModel, QStringLiteral("ELLMM_UNSPECIFIED"));
            const auto stored = document(m_meeting.id(), rows[i].id);
            QVERIFY(stored && stored->exists());
            QCOMPARE(stored->get(QStringLiteral("visibilityType")).toString().value_or(QString()),
                     expected[int(i)]);
        }
    }

    void aRefusedNoteStaysAndGoesOutOnceWhenOnlineAgain() {
        MeetingRoomScreenState state(m_meeting, false, context(), m_shell->context().meetings);
        QSignalSpy toasts(&state, &MeetingRoomScreenState::toastRequested);
        (void)m_fx.control().scriptStatus(kSendMethod, 13, QStringLiteral("scripted"), 5);
        m_fx.sync().isOnline.set(false);
        waitTask(state.composer().sendTextMessage(QStringLiteral("kept")));
        QCOMPARE(toastsOf(state, toasts),
                 QStringList{state.texts().meetingRoom_messageSendingOffline()});
        m_fx.api().drainWriteQueue();
        QCOMPARE(textRows(m_meeting.id()).size(), size_t(1));
        QCOMPARE(textRows(m_meeting.id()).front().state, QStringLiteral("failed"));
        QCOMPARE(textRows(m_meeting.id()).front().text, QStringLiteral("kept"));

        (void)m_fx.control().clearScripts();
        (void)m_fx.control().clearJournal();
        m_fx.sync().isOnline.set(true);
        QVERIFY(waitUntil([&] { return textRows(m_meeting.id()).front().state == "sent"; },
                          kRealWorkWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(state.composer().tasks().isIdle(), kRealWorkWaitMs);
        QCOMPARE(m_fx.calls(kSendMethod), 1);
        // Online again without a failed note: nothing more goes out.
        m_fx.sync().isOnline.set(false);
        m_fx.sync().isOnline.set(true);
        QTRY_VERIFY_WITH_TIMEOUT(state.composer().tasks().isIdle(), kRealWorkWaitMs);
        QCOMPARE(m_fx.calls(kSendMethod), 1);
    }

    // The toast says why a note did not go out: "when online" only while offline; a refusal
    // (the meeting gone, or the sender no longer in it) says so and stays unsent for good.
    void aNoteThatDoesNotGoOutSaysWhy_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QString>("state");
        QTest::newRow("offline") << 14 << false << "Message will be sent when online"
                                 << "failed";
        QTest::newRow("online, server error") << 13 << true << "Failed to send meeting message"
                                              << "failed";
        QTest::newRow("not a participant")
            << 7 << true << "Not sent: the meeting is gone or you are no longer in it"
            << "unauthorized";
        QTest::newRow("meeting gone, offline flag")
            << 5 << false << "Not sent: the meeting is gone or you are no longer in it"
            << "unauthorized";
    }

    void aNoteThatDoesNotGoOutSaysWhy() {
        QFETCH(int, status);
        QFETCH(bool, online);
        QFETCH(QString, toast);
        QFETCH(QString, state);
        const models::JMeeting& meeting = m_meeting;
        MeetingRoomScreenState room(meeting, false, context(), m_shell->context().meetings);
        QSignalSpy toasts(&room, &MeetingRoomScreenState::toastRequested);
        (void)m_fx.control().scriptStatus(kSendMethod, status, QStringLiteral("scripted"), 5);
        m_fx.sync().isOnline.set(online);
        waitTask(room.composer().sendTextMessage(QStringLiteral("why")));
        QCOMPARE(toastsOf(room, toasts), QStringList{toast});
        m_fx.api().drainWriteQueue();
        QCOMPARE(textRows(meeting.id()).front().state, state);
        (void)m_fx.control().clearScripts();
        (void)m_fx.control().clearJournal();
        m_fx.sync().isOnline.set(true);
        QTRY_VERIFY_WITH_TIMEOUT(room.composer().tasks().isIdle(), kRealWorkWaitMs);
        if (state == QLatin1String("unauthorized")) {
            QCOMPARE(m_fx.calls(kSendMethod), 0);
            QCOMPARE(textRows(meeting.id()).front().state, state);
        }
    }

    // The service takes 20,000 characters of a note or a question: a longer text is not sent,
    // says why and stays in the composer; a question's transcript context gives way to the
    // question so that the whole still goes out.
    void aTextTheServiceWouldRefuseStaysInTheComposer_data() {
        QTest::addColumn<bool>("ai");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("withContext");
        QTest::addColumn<bool>("sent");
        QTest::newRow("note at the limit") << false << 20000 << false << true;
        QTest::newRow("note over the limit") << false << 20001 << false << false;
        QTest::newRow("question over the limit") << true << 20001 << false << false;
        QTest::newRow("question with a context that no longer fits whole")
            << true << 19000 << true << true;
        QTest::newRow("question at the limit: no room for a context")
            << true << 20000 << true << true;
    }

    void aTextTheServiceWouldRefuseStaysInTheComposer() {
        QFETCH(bool, ai);
        QFETCH(int, length);
        QFETCH(bool, withContext);
        QFETCH(bool, sent);
        auto screen = openScreen(m_meeting);
        QVERIFY(screen);
        MeetingRoomScreenState& state = screen->state();
        RoomComposerState& composer = state.composer();
        QSignalSpy toasts(&state, &MeetingRoomScreenState::toastRequested);
        const QString context = QStringLiteral("what was said before ").repeated(100);
        if (withContext) {
            QVERIFY(record(state));
            writeChunks(m_meeting.id(), {{context, 0, QStringLiteral("A")}});
        }
        composer.sendMode.set(ai ? SendMode::ai : SendMode::chat);
        const QString text = QStringLiteral("x").repeated(length - 1) + QLatin1Char('?');
        type(*screen, QStringLiteral("  ") + text + QStringLiteral("\n"));
        QTest::mouseClick(screen->body().sendButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!composer.isSending() && !composer.isAskingAI(), kRealWorkWaitMs);
        m_fx.api().drainWriteQueue();
        const std::vector<db::RMeetingMessage> rows = textRows(m_meeting.id());
        if (!sent) {
            QCOMPARE(toastsOf(state, toasts),
                     QStringList{QStringLiteral("You can write up to 20000 characters")});
            QCOMPARE(screen->body().composer()->toPlainText().trimmed(), text);
            QVERIFY(rows.empty());
            QCOMPARE(m_fx.calls(kSendMethod) + int(asked().size()), 0);
            return;
        }
        QVERIFY(screen->body().composer()->toPlainText().isEmpty());
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows.front().state, QStringLiteral("sent"));
        QVERIFY(rows.front().text.size() <= RoomComposerState::kMaxTextLength);
        QVERIFY(rows.front().text.endsWith(text));
        if (!ai) {
            QCOMPARE(rows.front().text, text);
            QVERIFY(toasts.isEmpty());
            return;
        }
        QCOMPARE(toastsOf(state, toasts), QStringList{QStringLiteral("Question Sent")});
        QCOMPARE(asked().size(), 1);
        const QString question = QString::fromStdString(asked()[0].message().text());
        QCOMPARE(question, rows.front().text);
        if (length + kSeparator.size() >= RoomComposerState::kMaxTextLength) {
            QCOMPARE(question, text);
        } else {
            // The newest words of the context stay: it loses as much of its front as it must.
            const qsizetype cut = question.indexOf(kSeparator);
            QVERIFY(cut > RoomComposerState::kMaxTextLength - length - kSeparator.size() - 2);
            QVERIFY(cut < context.size());
            QVERIFY((QStringLiteral("A: ") + context.trimmed()).endsWith(question.left(cut)));
        }
    }

    // ---- the title

    void theHostRenamesFromTheTitle() {
        auto screen = openScreen(m_meeting);
        QVERIFY(screen);
        const QString before = screen->state().meetingTitle();
        const auto openSheet = [&]() -> ui::ModalOverlay* {
            QTest::mouseClick(screen->body().appBar()->titleLabel(), Qt::LeftButton);
            return openedOverlay(screen.get());
        };
        const auto storedTitle = [&] {
            const auto meeting = waitTask(m_fx.api()
                                              .app()
                                              .firestore()
                                              ->doc(QStringLiteral("meeting/") + m_meeting.id())
                                              .get(cloud::Source::Server));
            return meeting
                       ? meeting->get(QStringLiteral("userSetTitle")).toString().value_or(QString())
                       : QStringLiteral("unread");
        };
        const QString storedBefore = storedTitle();
        ui::ModalOverlay* dismissed = openSheet();
        QVERIFY(dismissed);
        dismissed->finish();
        QTRY_VERIFY(ui::ModalOverlay::openOverlays(screen.get()).isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(screen->state().meetingTitle(), before);
        QCOMPARE(storedTitle(), storedBefore);

        ui::ModalOverlay* saved = openSheet();
        QVERIFY(saved);
        saved->finish(QStringLiteral("  Budget review  "));
        QTRY_COMPARE_WITH_TIMEOUT(screen->state().meetingTitle(), QStringLiteral("Budget review"),
                                  kRealWorkWaitMs);
        QCOMPARE(screen->body().appBar()->titleLabel()->text(), QStringLiteral("Budget review"));
        QCOMPARE(storedTitle(), QStringLiteral("Budget review"));
    }

    // A title written as markup shows in the bar as the words it is, and loads no picture.
    void markupInTheTitleIsText() {
        auto screen = openScreen(m_meeting);
        QVERIFY(screen);
        QTemporaryDir dir;
        const QString title = QStringLiteral("<img src=\"%1\"><b>Budget</b>")
                                  .arg(ui::test::redPictureFile(dir.path()));
        screen->state().meetingTitle.set(title);
        QLabel* label = screen->body().appBar()->titleLabel();
        QTRY_COMPARE(label->text(), title);
        QVERIFY(ui::test::showsLiterally(label, title));
    }

    // ---- attachments

    // An audio file picked from the attachment sheet is named at once, without its folders, over
    // the wait for its conversion and upload, in the room's language; the upload's outcome
    // follows, and the meeting holds the file as its audio message.
    void aPickedAudioFileIsNamedThenSent_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("named");
        QTest::newRow("English") << QStringLiteral("en")
                                 << QStringLiteral("Uploaded: stand-up notes.wav");
        QTest::newRow("Korean") << QStringLiteral("ko")
                                << QStringLiteral("업로드됨: stand-up notes.wav");
    }
    void aPickedAudioFileIsNamedThenSent() {
        QFETCH(QString, language);
        QFETCH(QString, named);
        l10n::Localization texts;
        texts.setAppLocale(QLocale(language));
        m_localization = &texts;
        const auto back = qScopeGuard([this] {
            m_localization = nullptr;
            l10n::Localization english;
            english.setAppLocale(QLocale(QStringLiteral("en")));
        });
        const QString sentText = texts.lt().meetingRoom_audioUploadedSuccessfully();
        m_fx.api().state().attachments.setAudioUploadRoad(sync::audioFileRoad(&m_fx.sync(), false));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("stand-up notes.wav"));
        QVERIFY(writeToneWav(path, 2));
        auto screen = openScreen(m_meeting);
        QVERIFY(screen);
        QWidget* window = screen->window();
        // The picker runs a loop of its own: it is answered with the file from there, once shown.
        bool picked = false;
        QTimer picker;
        connect(&picker, &QTimer::timeout, this, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(top);
                if (!dialog || !dialog->isVisible())
                    continue;
                // Typed into its name field, as a user would (a selection does not reach the
                // field while it has the focus).
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (!name)
                    continue;
                name->setText(path);
                static_cast<QDialog*>(dialog)->accept();
                picked = true;
            }
        });
        picker.start(50);
        auto* attach = screen->findChild<QWidget*>(QStringLiteral("attachButton"));
        QVERIFY(attach);
        QTest::mouseClick(attach, Qt::LeftButton, {}, attach->rect().center());
        ui::ModalOverlay* sheet = openedOverlay(window);
        QVERIFY(sheet);
        QCOMPARE(sheet->objectName(), QStringLiteral("attachmentSheet"));
        auto* audio = sheet->findChild<QWidget*>(QStringLiteral("attachAudio"));
        QVERIFY(audio);
        QTest::mouseClick(audio, Qt::LeftButton, {}, audio->rect().center());
        QVERIFY(waitUntil([&] { return ui::test::toastText(window) == named; }, kRealWorkWaitMs));
        QVERIFY(picked);
        QVERIFY(
            waitUntil([&] { return ui::test::toastText(window) == sentText; }, kRealWorkWaitMs));
        const auto audioRows = [&] {
            return m_fx.api().db().realm->objects(db::Query<db::RMeetingMessage>::where(
                QStringLiteral(R"("meetingId" = ? AND "type" = 'MT_AUDIO')"), {m_meeting.id()}));
        };
        const QString sent = models::messageStateName(models::EMessageState::sent);
        QVERIFY(waitUntil(
            [&] {
                const auto rows = audioRows();
                return rows.size() == 1 && rows.front().state == sent;
            },
            kRealWorkWaitMs));
    }
};

QTEST_MAIN(TestMeetingRoomComposer)
#include "test_meeting_room_composer.moc"
