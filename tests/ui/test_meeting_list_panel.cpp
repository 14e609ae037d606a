// The desktop meeting list: its rows in the service's order with the current one marked, the time
// labels on an injected clock, the rows' names, the search over the local database in virtual
// time, the theme switcher, and a failed creation's toast against a backend of its own.
#include "support/test_meetings.h"
#include "ui_test_support.h"
#include "virtual_timers.h"

#include "api_test_support.h"

#include "core/clock.h"
#include "db/db_services.h"
#include "db/realm_utils.h"
#include "db/schema/transcript_objects.h"
#include "l10n/localization.h"
#include "state/meeting_search.h"
#include "state/meeting_tab_service.h"
#include "state/state_services.h"
#include "ui/shell/desktop_meeting_list_panel.h"
#include "ui/shell/meeting_tab_source.h"
#include "ui/theme/theme.h"
#include "ui/theme/theme_controller.h"
#include "ui/widgets/custom_toast.h"

#include <QLineEdit>

#include <QAbstractItemModelTester>
#include <QListView>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>
#include <algorithm>

using namespace mavunt;
using namespace mavunt::testing;
using namespace mavunt::ui;

namespace {

constexpr qint64 kHourMicros = 3'600'000'000LL;

// Passes `change` on to testMeeting, so a test names only the fields it cares about. The tests
// lean on what an unchanged meeting carries: the title "Meeting m-3" for the id m-3, and a single
// participant, which the lookup in makePanel turns into "1 people".
models::JMeeting meeting(const QString& id,
                         const std::function<void(models::JMeeting::Fields&)>& change = {}) {
    return testMeeting(id, change);
}

// Keeps the order of the rows, so one comparison checks both which meetings are shown and where
// they stand.
QStringList ids(const QList<MeetingRow>& rows) {
    QStringList out;
    for (const MeetingRow& row : rows)
        out.append(row.meeting().id());
    return out;
}

// A model with no names to load, signed in as "alice", every time label "12:00".
std::unique_ptr<MeetingListModel> bareModel() {
    // The four functions are the names lookup, the signed-in user, the texts and the time label.
    // Fixed answers keep database, clock and language out of the model tests, which look only at
    // rows and signals.
    return std::make_unique<MeetingListModel>(
        [](models::JMeeting, QString) -> QCoro::Task<QStringList> { co_return {}; },
        [] { return QStringLiteral("alice"); },
        []() -> const l10n::Lt& { return l10n::textsOf(nullptr); },
        [](const core::Instant&, qint64) { return QStringLiteral("12:00"); });
}

} // namespace

// Drives a real panel in a shown window. Each test puts values into the observables of m_state,
// moves m_timers forward by hand and reads the rows back through MeetingRow. One signed-in fixture
// serves the whole class, while init() gives every test an empty database, new timers, a new
// search worker and a new state. Two tests work on a bare MeetingListModel without a panel, and
// the toast test builds its panel over the fixture's own services.
class MeetingListPanelTest : public QObject {
    Q_OBJECT

private:
    // Started once in initTestCase and shared by all tests, so whatever a test changes in it
    // beyond the database has to be undone by that test, as failedCreationShowsItsToast does with
    // its script.
    ApiFixture m_fixture;
    // Time here moves only when a test calls advance(), so the pause before a search and the long
    // press are exact and cost no real waiting.
    std::shared_ptr<VirtualTimers> m_timers;
    // The default search and cancelSearch functions of makePanel reach it through `this`, so it
    // has to outlive the panel.
    std::unique_ptr<state::MeetingSearchWorker> m_searcher;
    // The panels' time: the computer's until a test gives it a function.
    core::FunctionClock m_clock;
    std::unique_ptr<DesktopShellState> m_state;
    // Owns the panel through its layout: resetting the window destroys the panel too.
    std::unique_ptr<QWidget> m_window;
    // Not owned; it points into m_window and is null until makePanel runs. The toast test leaves
    // it null and keeps its own pointer.
    DesktopMeetingListPanel* m_panel = nullptr;
    // Read at the start of every default search, so a test can make one run fail and let the next
    // one succeed on the same panel.
    bool m_failSearch = false;
    // Counts the calls of the default names lookup, which shows whether a change of a meeting made
    // its row ask again.
    int m_nameLookups = 0;
    // What the names lookup gives when set; else a text with the participant count.
    QStringList m_names;

    // The list over stand-alone observables, searching the fixture's database in virtual time.
    DesktopMeetingListPanel* makePanel(MeetingListServices services = {}) {
        // The services are filled in only where the test left them empty, so a test can replace a
        // single function and still get virtual time and the fixture's database. The window is
        // shown before returning, because the tests click on real positions and check visibility.
        m_window = std::make_unique<QWidget>();
        m_window->resize(DesktopMeetingListPanel::kWidth, 700);
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        if (!services.timers)
            services.timers = m_timers;
        if (!services.clock)
            services.clock = &m_clock;
        if (!services.search) {
            // The parameters are taken by value because this is a coroutine: they live in its
            // frame while it waits for the worker, whereas references could end before the answer
            // comes.
            services.search = [this](QString query, QList<models::JMeeting> meetings,
                                     MeetingListServices::SearchFound found)
                -> QCoro::Task<core::Result<QSet<QString>>> {
                if (m_failSearch)
                    co_return core::Error::make(core::errc::kDatabaseClosed,
                                                QStringLiteral("closed"));
                co_return co_await m_searcher->search(query, meetings, found);
            };
            // Set together with the search, so that cancelling reaches the same worker that runs
            // it. A test bringing its own search has to bring its own cancel as well.
            services.cancelSearch = [this] { m_searcher->cancel(); };
        }
        if (!services.participantNames) {
            services.participantNames = [this](models::JMeeting m,
                                               QString) -> QCoro::Task<QStringList> {
                ++m_nameLookups;
                if (!m_names.isEmpty())
                    co_return m_names;
                co_return QStringList{QStringLiteral("%1 people").arg(m.participantIds().size())};
            };
        }
        // The panel works on a reference to the source, so the source lives on the heap and is
        // freed by the panel's destroyed signal. QObject sends that signal from its own
        // destructor, after the panel's destructor body and members are done, so nothing of the
        // panel can still use the source.
        MeetingSource& source = *new MeetingSource(withDefaults(m_state->context()).meetings);
        m_panel = new DesktopMeetingListPanel(source, m_state->uid, std::move(services));
        connect(m_panel, &QObject::destroyed, [&source] { delete &source; });
        layout->addWidget(m_panel);
        m_window->show();
        QCoreApplication::processEvents();
        return m_panel;
    }

    // Writes all rows in one transaction. The counter runs over chunks and copies together, so
    // 2,500 copies of one chunk become c-0 to c-2499. It starts again at 0 with each call, and
    // addOrUpdate would then overwrite the rows of an earlier call in the same test.
    void storeChunks(const QList<std::tuple<QString, QString, QString>>& chunks, int copies = 1) {
        db::RealmUtils::Body body = [chunks, copies](db::WriteTxn& txn) {
            int n = 0;
            for (const auto& [meetingId, text, speaker] : chunks) {
                for (int i = 0; i < copies; ++i) {
                    db::RLiveTranscriptionChunk row(QStringLiteral("c-%1").arg(n++), meetingId,
                                                    QStringLiteral("msg"), core::Instant::nowUtc());
                    row.text = text;
                    if (!speaker.isEmpty())
                        row.speakerV2 = speaker;
                    txn.addOrUpdate(row);
                }
            }
        };
        QVERIFY(waitTask(m_fixture.db().realmUtils.write(body)).ok());
    }

    // Runs one whole search: sets the text, lets exactly the pause pass and waits for the worker's
    // answer. The text must differ from the one in the field, since QLineEdit reports no change
    // for the same text and no new run would start.
    void type(const QString& text) {
        m_panel->searchField()->setText(text);
        m_timers->advance(DesktopMeetingListPanel::kSearchDelayMs);
        settle();
    }

    // The search runs on its own thread: its answer comes on a later turn of the event loop.
    void settle() { QTRY_VERIFY(!m_panel->isSearchRunning()); }

    // Gives nothing when the meeting has no visible row, either because it is not in the list or
    // because the search hides it. The row returned follows its meeting: tests hold one across a
    // change and read the new state from it.
    std::optional<MeetingRow> rowOf(const QString& id) {
        for (const MeetingRow& row : m_panel->rows()) {
            if (row.meeting().id() == id)
                return row;
        }
        return std::nullopt;
    }

    // Sends a real mouse click to the middle of the row. visualRect answers in the viewport's
    // coordinates, so the click goes to the viewport and not to the view. A missing row fails the
    // check before it is dereferenced.
    void click(const std::optional<MeetingRow>& row) {
        QVERIFY(row);
        QListView* view = m_panel->listView();
        const QRect place = view->visualRect(view->model()->index(row->row(), 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, place.center());
    }

private slots:
    // startSignedIn answers with an error text, and an empty one means success, so a failure
    // prints its reason.
    void initTestCase() {
        test::setUpFrame();
        QCOMPARE(m_fixture.startSignedIn(QStringLiteral("alice")), QString());
    }
    void cleanupTestCase() { m_fixture.stop(); }

    // Runs before every test. The state can be replaced here because cleanup() has already
    // destroyed the panel that held references into the old one.
    void init() {
        QVERIFY(m_fixture.resetDatabase());
        m_timers = std::make_shared<VirtualTimers>();
        m_searcher = std::make_unique<state::MeetingSearchWorker>(m_fixture.db().realmUtils);
        m_state = std::make_unique<DesktopShellState>();
        m_state->uid.set(QStringLiteral("alice"));
        m_failSearch = false;
        m_nameLookups = 0;
        m_names.clear();
    }
    // The window goes first: it takes the panel with it, whose search functions still use
    // m_searcher. In the other order a panel cancelling its search while closing would reach a
    // worker that is gone.
    void cleanup() {
        m_window.reset();
        m_panel = nullptr;
        m_searcher.reset();
    }

    void rowsKeepTheServiceOrderAndMarkTheCurrentMeeting() {
        makePanel();
        // Not sorted here: the service's order stands, whatever the times say.
        m_state->meetings.set({meeting("m-2"), meeting("m-1"), meeting("m-3")});
        QCOMPARE(ids(m_panel->rows()), (QStringList{"m-2", "m-1", "m-3"}));
        m_state->currentMeeting.set(meeting("m-1"));
        QVERIFY(rowOf("m-1")->isSelected());
        QVERIFY(!rowOf("m-2")->isSelected());

        // A click selects through the shared observable: the current meeting changes, the mark
        // moves from m-1 to m-3, and autoStartRecording stays false, so opening a meeting from the
        // list does not start a recording.
        click(rowOf("m-3"));
        QCOMPARE(m_state->currentMeeting.get()->id(), QStringLiteral("m-3"));
        QVERIFY(!m_state->autoStartRecording.get());
        QVERIFY(rowOf("m-3")->isSelected());
        QVERIFY(!rowOf("m-1")->isSelected());
        QCOMPARE(rowOf("m-3")->titleText(), QStringLiteral("Meeting m-3"));
        // The names come from a coroutine, so the line may be filled on a later turn of the event
        // loop than the title.
        QTRY_COMPARE(rowOf("m-3")->participantText(), QStringLiteral("1 people"));
    }

    // The labels go by the time passed, not by the calendar day: 23 hours back is Friday and still
    // shows its time, while 47 hours back is Thursday and still reads "Yesterday". The weekday
    // lasts until just under seven days, so 6 d 23 h gives "Sat" for March 7 and a full 7 d gives
    // "3/7". A year back shows no year, and a time ahead gets its weekday.
    void timeLabels_data() {
        QTest::addColumn<qint64>("agoMicros");
        QTest::addColumn<QString>("label");
        // Now is Saturday, March 14, 2026, 12:00 local time.
        QTest::newRow("23 h, the day before") << 23 * kHourMicros << "13:00";
        QTest::newRow("just now") << qint64(0) << "12:00";
        QTest::newRow("24 h") << 24 * kHourMicros << "Yesterday";
        QTest::newRow("47 h") << 47 * kHourMicros << "Yesterday";
        QTest::newRow("6 d 23 h") << (6 * 24 + 23) * kHourMicros << "Sat";
        QTest::newRow("7 d") << 7 * 24 * kHourMicros << "3/7";
        QTest::newRow("a year") << 365 * 24 * kHourMicros << "3/14";
        QTest::newRow("30 h ahead") << -30 * kHourMicros << "Sun";
    }
    // Checks the rule twice: on formatTime directly, with now as an argument, and on a row of a
    // panel whose clock is held at the same now. The moment is built from local time, so "12:00"
    // holds in every time zone.
    void timeLabels() {
        QFETCH(qint64, agoMicros);
        QFETCH(QString, label);
        const qint64 now =
            core::Instant::fromDateTime(QDateTime(QDate(2026, 3, 14), QTime(12, 0))).micros();
        QCOMPARE(DesktopMeetingListPanel::formatTime(
                     core::Instant::fromMicros(now - agoMicros, true), now),
                 label);
        // The rows take now from the program's clock.
        const core::FunctionClock::Use time(m_clock, [now] { return now; });
        makePanel();
        m_state->meetings.set({meeting("m-1", [&](auto& f) {
            f.updatedAt = core::Instant::fromMicros(now - agoMicros, true);
        })});
        QCOMPARE(m_panel->rows().first().timeText(), label);
    }

    // The number in "change" picks a case of the switch in the test below; 4 falls to its default.
    // The last two rows reuse the added participant but let the lookup return empty names, which
    // are left out of the line; when none remains, the line says that there is no participant.
    void rowNamesRefreshOnlyWhenTheirInputsChange_data() {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("refreshes");
        // The names the lookup then gives, and the participant line they make.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("line");
        QTest::newRow("title only") << 0 << false << QStringList{} << "1 people";
        QTest::newRow("update time") << 1 << true << QStringList{} << "1 people";
        QTest::newRow("a participant more") << 2 << true << QStringList{} << "2 people";
        QTest::newRow("a guest more") << 3 << true << QStringList{} << "1 people";
        QTest::newRow("tags only") << 4 << false << QStringList{} << "1 people";
        QTest::newRow("names without a name skipped")
            << 2 << true << QStringList{"", "carol.park", "", "dan.lee", ""}
            << "carol.park, dan.lee";
        QTest::newRow("only a participant without a name")
            << 2 << true << QStringList{""} << l10n::textsOf(nullptr).meetingItem_noParticipant();
    }
    void rowNamesRefreshOnlyWhenTheirInputsChange() {
        QFETCH(int, change);
        QFETCH(bool, refreshes);
        QFETCH(QStringList, names);
        QFETCH(QString, line);
        makePanel();
        const models::JMeeting first = meeting("m-1");
        m_state->meetings.set({first});
        const std::optional<MeetingRow> row = rowOf("m-1");
        // The first lookup has to be over before anything changes. Otherwise the counts below
        // could not tell the second lookup from a late first one.
        QTRY_COMPARE(m_nameLookups, 1);
        const models::JMeeting next = first.copyWith([change](models::JMeeting::Fields& f) {
            switch (change) {
            case 0:
                f.title = QStringLiteral("Renamed");
                break;
            case 1:
                f.updatedAt = f.updatedAt.addSecs(5);
                break;
            case 2:
                f.participantIds.append(QStringLiteral("bob"));
                break;
            case 3:
                f.guestProfiles.append(models::JGuestProfile());
                break;
            default:
                f.tags = {QStringLiteral("x")};
                break;
            }
        });
        // Set only after the first lookup, so these names can come from the refresh alone. An
        // empty list keeps the answer with the participant count: "2 people" once bob is added.
        m_names = names;
        m_state->meetings.set({next});
        // The id is the same, so the row must stay the same one and be updated in place, not
        // removed and inserted again.
        QCOMPARE(rowOf("m-1"), row);
        QCoreApplication::processEvents();
        QCOMPARE(row->refreshCount(), refreshes ? 2 : 1);
        QCOMPARE(m_nameLookups, refreshes ? 2 : 1);
        // A new title alone does not refresh the row, so it goes on showing "Meeting m-1" until an
        // input that counts changes too. In the other cases the title was never changed and both
        // sides are equal.
        QCOMPARE(row->titleText(), refreshes || change != 0 ? next.title() : first.title());
        QCOMPARE(row->participantText(), line);
    }

    // Each query is meant to hit through one field only, so a row that fails names the field the
    // search no longer reads.
    void searchFindsMeetingsOnTheirFieldsAndTranscripts_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        const QStringList all{"m-1", "m-2", "m-3", "m-4", "m-5", "m-6", "m-7"};
        QTest::newRow("spaces show everything") << "   " << all;
        QTest::newRow("chunk text, other case") << "NUMBERS" << QStringList{"m-1"};
        QTest::newRow("speaker name only") << "scully" << QStringList{"m-7"};
        QTest::newRow("title") << "budget" << QStringList{"m-1"};
        QTest::newRow("set title") << "hiring" << QStringList{"m-2"};
        QTest::newRow("tag") << "roadmap" << QStringList{"m-3"};
        QTest::newRow("participant id") << "zoe@corp" << QStringList{"m-4"};
        QTest::newRow("member e-mail") << "ravi@" << QStringList{"m-5"};
        QTest::newRow("member company") << "initech" << QStringList{"m-5"};
        QTest::newRow("guest name") << "Wendy" << QStringList{"m-6"};
        QTest::newRow("guest company") << "acme" << QStringList{"m-6"};
        QTest::newRow("nothing") << "kumquat" << QStringList{};
    }
    void searchFindsMeetingsOnTheirFieldsAndTranscripts() {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        // The chunk of "gone" holds both "budget" and "numbers" but belongs to no meeting in the
        // list. Those two queries must still give m-1 alone.
        storeChunks({{"m-1", "the quarterly numbers", ""},
                     {"m-7", "fine", "Dana Scully"},
                     {"gone", "budget numbers", ""}});
        makePanel();
        m_state->meetings.set({
            meeting("m-1", [](auto& f) { f.title = "Budget review"; }),
            meeting("m-2", [](auto& f) { f.userSetTitle = "Hiring sync"; }),
            meeting("m-3",
                    [](auto& f) {
                        f.tags = {"q3", "roadmap"};
                    }),
            meeting("m-4", [](auto& f) { f.participantIds.append("em:zoe@corp.io"); }),
            meeting("m-5",
                    [](auto& f) {
                        models::JProfile::Fields p;
                        p.name = "Ravi";
                        p.email = "ravi@example.com";
                        p.companyName = "Initech";
                        f.userProfiles = {models::JProfile(p)};
                    }),
            meeting("m-6",
                    [](auto& f) {
                        models::JGuestProfile::Fields g;
                        g.name = "Wendy";
                        g.companyName = "ACME Corp";
                        f.guestProfiles = {models::JGuestProfile(g)};
                    }),
            meeting("m-7"),
        });
        QTest::mouseClick(m_panel->searchButton(), Qt::LeftButton);
        QVERIFY(m_panel->isSearching());
        type(query);
        QCOMPARE(ids(m_panel->rows()), found);
        // The text for no matches appears only when a search found nothing. With rows on show, the
        // empty text is itself empty.
        QCOMPARE(m_panel->emptyText(),
                 found.isEmpty() ? QStringLiteral("No meetings match your search.") : QString());
        // A blank query shows all rows because there is no filter, not because every meeting was
        // matched: the set of matches stays empty.
        if (query.trimmed().isEmpty())
            QVERIFY(m_panel->matchingIds().isEmpty());
    }

    void manyChunksOfOneMeetingHideNoOther() {
        // Stored first, so a scan that stopped after 2,000 chunks would never reach the other.
        storeChunks({{"m-big", "alpha beta", ""}}, 2500);
        QList<std::tuple<QString, QString, QString>> late{{"m-small", "ALPHA", ""}};
        // Written on its own with the id "late", which cannot collide with the c-0, c-1 ids of
        // storeChunks and overwrite one of the 2,500 rows.
        db::RealmUtils::Body body = [](db::WriteTxn& txn) {
            db::RLiveTranscriptionChunk row(QStringLiteral("late"), QStringLiteral("m-small"),
                                            QStringLiteral("msg"), core::Instant::nowUtc());
            row.text = QStringLiteral("ALPHA");
            txn.addOrUpdate(row);
        };
        QVERIFY(waitTask(m_fixture.db().realmUtils.write(body)).ok());
        makePanel();
        m_state->meetings.set({meeting("m-small"), meeting("m-none"), meeting("m-big")});
        m_panel->startSearch();
        type(QStringLiteral("alpha"));
        // The result follows the order of the list, not the order in which the chunks were found:
        // m-small comes first although its chunk was stored last.
        QCOMPARE(ids(m_panel->rows()), (QStringList{"m-small", "m-big"}));
    }

    void searchWaitsForAPauseAndKeepsMatchesOnFailure() {
        makePanel();
        m_state->meetings.set({meeting("m-1", [](auto& f) { f.title = "Alpha"; }),
                               meeting("m-2", [](auto& f) { f.title = "Beta"; })});
        m_panel->startSearch();
        // Three keystrokes inside the pause: one run, with the last text.
        for (const char* text : {"b", "be", "bet"}) {
            m_panel->searchField()->setText(QString::fromLatin1(text));
            m_timers->advance(100);
        }
        // 300 ms have passed since "b" but only 100 since "bet", so no run yet means that each
        // keystroke starts the pause anew. The next 150 ms make 250 since the last text, which is
        // enough for the one run.
        QCOMPARE(m_panel->searchRuns(), 0);
        m_timers->advance(150);
        settle();
        QCOMPARE(m_panel->searchRuns(), 1);
        QCOMPARE(ids(m_panel->rows()), QStringList{"m-2"});

        // A failing run keeps what the last one found.
        m_failSearch = true;
        // "alp" would find m-1. The failed run counts as a run, but m-2 stays as the match.
        type(QStringLiteral("alp"));
        QCOMPARE(m_panel->searchRuns(), 2);
        QCOMPARE(m_panel->matchingIds(), QSet<QString>{QStringLiteral("m-2")});
        m_failSearch = false;

        // Clearing shows its button's work only after the pause.
        QVERIFY(m_panel->clearButton()->isVisible());
        type(QStringLiteral("alpha"));
        QTest::mouseClick(m_panel->clearButton(), Qt::LeftButton);
        QVERIFY(!m_panel->clearButton()->isVisible());
        QCOMPARE(m_panel->matchingIds(), QSet<QString>{QStringLiteral("m-1")});
        QCOMPARE(m_panel->rowCount(), 2); // a blank field shows the whole list
        // One millisecond before the pause ends the old match is still held, though the blank
        // field already shows both rows. The last millisecond drops it.
        m_timers->advance(DesktopMeetingListPanel::kSearchDelayMs - 1);
        QCOMPARE(m_panel->matchingIds(), QSet<QString>{QStringLiteral("m-1")});
        m_timers->advance(1);
        QVERIFY(m_panel->matchingIds().isEmpty());

        // Cancelling leaves search mode with nothing pending.
        m_panel->searchField()->setText(QStringLiteral("beta"));
        QTest::mouseClick(m_panel->cancelButton(), Qt::LeftButton);
        QVERIFY(!m_panel->isSearching());
        // The text "beta" was still waiting for its pause when search mode was left. An unchanged
        // count after 1,000 ms shows that the pending run was dropped.
        const int runs = m_panel->searchRuns();
        m_timers->advance(1000);
        QCOMPARE(m_panel->searchRuns(), runs);
        QCOMPARE(m_panel->rowCount(), 2);
    }

    void rowsFollowInsertsDeletesAndRenamesWhileSearching() {
        // m-2 can be found through this chunk only, as its title does not contain the word. That
        // matters further down, where it is renamed and stays visible.
        storeChunks({{"m-2", "the budget talk", ""}});
        makePanel();
        // Watches the model's signals through the whole test and fails it when an insert, move or
        // removal does not agree with the rows.
        QAbstractItemModelTester tester(m_panel->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const models::JMeeting m1 = meeting("m-1", [](auto& f) { f.title = "Budget review"; });
        const models::JMeeting m2 = meeting("m-2");
        const models::JMeeting m3 = meeting("m-3", [](auto& f) { f.title = "Hiring"; });
        m_state->meetings.set({m1, m2, m3});
        m_panel->startSearch();
        type(QStringLiteral("budget"));
        QCOMPARE(ids(m_panel->rows()), (QStringList{"m-1", "m-2"}));
        const std::optional<MeetingRow> second = rowOf("m-2");
        QSignalSpy resets(m_panel->model(), &QAbstractItemModel::modelReset);

        // A new meeting waits for the next run, which finds it.
        const models::JMeeting m4 = meeting("m-4", [](auto& f) { f.title = "Budget, again"; });
        m_state->meetings.set({m4, m1, m2, m3});
        QCOMPARE(ids(m_panel->rows()), (QStringList{"m-1", "m-2"}));
        // The added space makes the text a new one, which starts another run. m-4 is titled
        // "Budget, again", with a comma after the word, so it is found only because the space
        // plays no part in the match.
        type(QStringLiteral("budget "));
        QCOMPARE(ids(m_panel->rows()), (QStringList{"m-4", "m-1", "m-2"}));

        // A deleted meeting's row goes; the others keep theirs.
        m_state->meetings.set({m4, m2, m3});
        QCOMPARE(ids(m_panel->rows()), (QStringList{"m-4", "m-2"}));
        QCOMPARE(rowOf("m-2"), second);

        // Renamed and updated, so first in the service's order: the row moves and reads anew.
        const models::JMeeting renamed = m2.copyWith([](auto& f) {
            f.userSetTitle = QStringLiteral("Renamed");
            f.updatedAt = f.updatedAt.addSecs(60);
        });
        m_state->meetings.set({renamed, m4, m3});
        QCOMPARE(ids(m_panel->rows()), (QStringList{"m-2", "m-4"}));
        QCOMPARE(rowOf("m-2")->titleText(), QStringLiteral("Renamed"));
        // All the changes so far arrived as single row changes. A reset would make a view lose its
        // selection and scroll position, and would end the rows held by the tests.
        QCOMPARE(resets.size(), 0);

        // A search that no longer counts is not shown: the next keystroke came first.
        m_panel->searchField()->setText(QStringLiteral("budget"));
        m_timers->advance(DesktopMeetingListPanel::kSearchDelayMs);
        // The pause has passed but nobody waited for the answer, so this run for "budget" is still
        // open when "hiring" is typed. Its answer must not replace the later one, even if it
        // arrives last.
        QVERIFY(m_panel->isSearchRunning());
        type(QStringLiteral("hiring"));
        QCOMPARE(ids(m_panel->rows()), QStringList{"m-3"});
        QCoreApplication::processEvents();
        QCOMPARE(m_panel->matchingIds(), QSet<QString>{QStringLiteral("m-3")});

        m_panel->stopSearch();
        QCOMPARE(ids(m_panel->rows()), (QStringList{"m-2", "m-4", "m-3"}));
    }

    // Compares the model with a plain filter over 300 random steps. The fixed seed gives the same
    // steps on every run, so a failure can be repeated.
    void modelFollowsAnyChangeOfTheListAndTheFilter() {
        const std::unique_ptr<MeetingListModel> owned = bareModel();
        MeetingListModel& model = *owned;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<models::JMeeting> pool;
        for (int n = 0; n < 12; ++n)
            pool.append(meeting(QStringLiteral("m-%1").arg(n)));
        QRandomGenerator random(57);
        for (int round = 0; round < 300; ++round) {
            // Some of the meetings in some order, some of them matched.
            QList<models::JMeeting> all = pool;
            std::shuffle(all.begin(), all.end(), random);
            // The bound is one above the size, so the list has 0 to 12 meetings and both the empty
            // and the full list can come up.
            all.resize(random.bounded(all.size() + 1));
            // No value means no filter and shows everything; an empty set is a filter that matches
            // nothing. The ids are drawn from the whole pool, so some matches are not in the
            // current list.
            std::optional<QSet<QString>> only;
            if (random.bounded(2)) {
                only.emplace();
                for (const models::JMeeting& m : std::as_const(pool)) {
                    if (random.bounded(3))
                        only->insert(m.id());
                }
            }
            model.show(all, only, QStringLiteral("m-%1").arg(random.bounded(12)), round);
            QStringList expected;
            for (const models::JMeeting& m : std::as_const(all)) {
                if (!only || only->contains(m.id()))
                    expected.append(m.id());
            }
            QStringList shown;
            for (int row = 0; row < model.rowCount(); ++row)
                shown.append(model.meeting(row).id());
            QCOMPARE(shown, expected);
        }
    }

    void modelSwapsMatchesOverTheSameListInOneStep() {
        const std::unique_ptr<MeetingListModel> owned = bareModel();
        MeetingListModel& model = *owned;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<models::JMeeting> all;
        for (int n = 0; n < 40; ++n)
            all.append(meeting(QStringLiteral("m-%1").arg(n)));
        // Fills the model before the spies exist, so the 40 rows inserted here do not count
        // against the zero inserts expected at the end.
        model.show(all, std::nullopt, {}, 0);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QRandomGenerator random(140);
        std::optional<QSet<QString>> only;
        for (int round = 0; round < 200; ++round) {
            // Rows held across the swap: a row that stays still reads its meeting, one that goes
            // reads nothing.
            QList<std::pair<QPersistentModelIndex, QString>> held;
            for (int row = 0; row < model.rowCount(); row += 3)
                held.append({QPersistentModelIndex(model.index(row)), model.meeting(row).id()});
            const int layoutsBefore = int(layouts.size());
            // Rounds 4, 9, 14 and so on show the set of the round before again. Round 0 is not one
            // of them, so `only` has a value before it is first read.
            const bool same = round % 5 == 4;
            if (!same) {
                only.emplace();
                for (const models::JMeeting& m : std::as_const(all)) {
                    if (random.bounded(3) == 0)
                        only->insert(m.id());
                }
                // Now and then a match outside the list, which shows nothing.
                only->insert(QStringLiteral("gone"));
            }
            model.show(all, only, {}, 0);
            QStringList expected;
            for (const models::JMeeting& m : std::as_const(all)) {
                if (only->contains(m.id()))
                    expected.append(m.id());
            }
            QStringList shown;
            for (int row = 0; row < model.rowCount(); ++row)
                shown.append(model.meeting(row).id());
            QCOMPARE(shown, expected);
            for (const auto& [index, id] : std::as_const(held)) {
                // A row held from before the swap stays valid exactly when its meeting is in the
                // new set, and must then have moved along with it. An index that merely kept its
                // row number would read another meeting's id.
                QCOMPARE(index.isValid(), only->contains(id));
                if (index.isValid())
                    QCOMPARE(index.data(MeetingListModel::IdRole).toString(), id);
            }
            // The same matches again change nothing.
            if (same)
                QCOMPARE(int(layouts.size()), layoutsBefore);
        }
        // One layout change per new set; no row was inserted or removed one by one.
        QVERIFY(layouts.size() > 0);
        QCOMPARE(inserts.size(), 0);
        QCOMPARE(removals.size(), 0);
    }

    // With no meetings at all the start prompt wins over the text for a search without matches,
    // even after a search has run.
    void noMeetingsShowsTheStartPromptInSearchModeToo() {
        makePanel();
        const QString prompt = l10n::textsOf(nullptr).meetingRoom_startMeetingPrompt();
        QCOMPARE(m_panel->emptyText(), prompt);
        m_panel->startSearch();
        type(QStringLiteral("anything"));
        QCOMPARE(m_panel->emptyText(), prompt);
    }

    void themeSwitcherTogglesAndFollowsTheSystemOnALongPress() {
        QList<AppThemePreference> chosen;
        Theme theme;
        MeetingListServices services;
        services.setThemePreference = [&chosen, &theme](AppThemePreference pref) {
            chosen.append(pref);
            // Applies the choice at once, as the switcher picks the opposite of what is showing:
            // without this the second click would choose dark again. The system preference counts
            // as light here.
            theme.apply(pref == AppThemePreference::dark ? Brightness::dark : Brightness::light);
        };
        makePanel(services);
        theme.apply(Brightness::light);
        ThemeSwitcherButton* button = m_panel->themeSwitcher();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(chosen, QList<AppThemePreference>{AppThemePreference::dark});
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(chosen.last(), AppThemePreference::light);

        QSignalSpy snack(button, &ThemeSwitcherButton::snackbarShown);
        QTest::mousePress(button, Qt::LeftButton);
        // The button is still held down while virtual time passes, which makes this a long press.
        // The release after it must not count as a click as well: there are three choices in all,
        // not four.
        m_timers->advance(ThemeSwitcherButton::kLongPressMs);
        QTest::mouseRelease(button, Qt::LeftButton);
        QCOMPARE(chosen.size(), 3);
        QCOMPARE(chosen.last(), AppThemePreference::system);
        QCOMPARE(snack.size(), 1);
        QCOMPARE(snack.first().first().toString(), QStringLiteral("Theme: Follow System"));
        QCOMPARE(test::toastText(m_window.get()), QStringLiteral("Theme: Follow System"));
        theme.apply(Brightness::light);
    }

    void settingsButtonOpensTheDefaultsOnce() {
        int opened = 0;
        MeetingListServices services;
        // The function only makes the page under the parent it is given. Showing it and stretching
        // it over the window is the panel's work, which the checks at the end look at.
        services.meetingDefaults = [&opened](QWidget* parent) {
            ++opened;
            auto* page = new QWidget(parent);
            page->setObjectName(QStringLiteral("defaultsPage"));
            return page;
        };
        makePanel(services);
        QTest::mouseClick(m_panel->settingsButton(), Qt::LeftButton);
        // The second click comes while the page is already open and must not make another one.
        QTest::mouseClick(m_panel->settingsButton(), Qt::LeftButton);
        QCOMPARE(opened, 1);
        auto* page = m_window->findChild<QWidget*>(QStringLiteral("defaultsPage"));
        QVERIFY(page);
        QVERIFY(page->isVisible());
        QCOMPARE(page->size(), m_window->size());
    }

    // Does not use makePanel, because the source has to be the one over the fixture's real
    // services, so that the create button reaches the backend. The window is still kept in
    // m_window, where cleanup() destroys it.
    void failedCreationShowsItsToast() {
        state::StateServices& state = m_fixture.state();
        core::TaskScope tasks;
        m_window = std::make_unique<QWidget>();
        m_window->resize(400, 700);
        const l10n::Lt& texts = l10n::textsOf(nullptr);
        MeetingSource source =
            meetingSourceFor(*state.meetingTab, state.meetingActions, tasks, texts, m_window.get());
        core::Observable<QString> uid{QStringLiteral("alice")};
        auto* panel = new DesktopMeetingListPanel(source, uid, {}, m_window.get());
        m_window->show();
        QVERIFY(panel->createButton());
        // Makes the backend answer the creation with an error. It has to be in place before the
        // click, which sends the request.
        QVERIFY(m_fixture.control()
                    .scriptStatus(QStringLiteral("/ApiService/CreateMeeting"), 13,
                                  QStringLiteral("broken"), 3)
                    .ok());
        QTest::mouseClick(panel->createButton(), Qt::LeftButton);
        QTRY_COMPARE(test::toastText(m_window.get()),
                     texts.createMeetingScreen_failedToCreateMeeting());
        QCOMPARE(toastOverlay(m_window.get())->current()->durationSeconds, 3.0);
        // A failed creation leaves no current meeting behind, so the app does not enter one that
        // was never made.
        QVERIFY(!state.meetingTab->currentMeeting.get());
        // The backend is shared by the whole class, so the scripted error is taken away again
        // before another test can meet it.
        QVERIFY(m_fixture.control().clearScripts().ok());
    }
};

QTEST_MAIN(MeetingListPanelTest)
#include "test_meeting_list_panel.moc"
