// The transcript view: paragraphs, the playing paragraph and auto-scroll in virtual time, the
// search, the speaker chips and sheet, the empty state, and the translation over a fake
// translator and over the installed Apertium pair.
#include "fake_translator.h"
#include "ui_test_support.h"

#include "core/logger.h"
#include "l10n/localization.h"
#include "media/apertium_translator.h"
#include "media/virtual_timers.h"
#include "ui/transcription/positioned_list.h"
#include "ui/transcription/speaker_palette.h"
#include "ui/transcription/transcription_widget.h"

#include "meeting.pb.h"

#include <QClipboard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <coroutine>
#include <vector>

using namespace mavunt;
using namespace mavunt::ui;
using models::JSpeakerTag;
using models::RecipientTag;

namespace {

// Speakers count from 0, and times are seconds from the start.
PUtterance piece(int speaker, double start, double end, const QString& text,
                 float confidence = 0.9f) {
    PUtterance u;
    u.set_speaker(speaker);
    u.set_startseconds(start);
    u.set_endseconds(end);
    // Protobuf strings hold UTF-8, which is what toStdString gives, so the Korean texts survive
    // the way there and back.
    u.set_transcript(text.toStdString());
    u.set_confidence(confidence);
    return u;
}

using Pieces = std::shared_ptr<const QList<PUtterance>>;

// The list is const and shared: the view and a test can hold the same transcript, and neither can
// change it through this pointer.
Pieces pieces(QList<PUtterance> list) {
    return std::make_shared<const QList<PUtterance>>(std::move(list));
}

// A long transcript: paragraphs of alternating speakers, each a closed sentence of 4 seconds.
Pieces meeting(int count, const QString& word = QStringLiteral("plan")) {
    // Paragraph i runs from 4i to 4i + 3.5 seconds, followed by half a second in which nobody
    // speaks. Neighbours differ in speaker and the sentences end in a full stop, so merging leaves
    // them apart and the paragraph index equals the piece index. Paragraph 30, for example, lasts
    // from 120 to 123.5.
    QList<PUtterance> list;
    for (int i = 0; i < count; ++i)
        list.append(piece(
            i % 3, i * 4.0, i * 4.0 + 3.5,
            QStringLiteral("Paragraph %1 talks about the %2 for next week.").arg(i).arg(word)));
    return pieces(std::move(list));
}

// Holds the coroutines that wait on it until the test opens it.
struct Gate {
    // Once open the gate stays open, and a coroutine that arrives later goes through without being
    // suspended.
    bool open = false;
    // Plain handles without ownership: the coroutine frames belong to their tasks, which have to
    // be alive when the gate opens.
    std::vector<std::coroutine_handle<>> waiting;

    // The flag is set first and the list is moved out before the loop, so a resumed coroutine that
    // meets the gate again neither stops nor alters the vector being walked. The coroutines run
    // inside this call, so their effects are visible as soon as it returns.
    void release() {
        open = true;
        for (std::coroutine_handle<> handle : std::exchange(waiting, {}))
            handle.resume();
    }

    struct Awaiter {
        // Points back to the gate, which therefore has to outlive the wait.
        Gate* gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> handle) { gate->waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
};

// Gives one entry per merged paragraph, empty where no translation has arrived, so a test can wait
// for the state of the whole transcript with one comparison.
QStringList translations(const TranscriptionWidget& view) {
    QStringList out;
    for (const MergedUtterance& u : view.mergedUtterances())
        out.append(u.translatedText);
    return out;
}

} // namespace

// The confidences of the merge rows are lists of float kept in a test column. The macro has to
// stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(QList<float>)

class TestTranscriptionWidget : public QObject {
    Q_OBJECT

    std::shared_ptr<testing::VirtualTimers> m_timers;
    // The view refers to this translator and does not own it. It is declared before m_view, so it
    // is also destroyed after it.
    testing::FakeTranslator m_translator;
    std::unique_ptr<TranscriptionWidget> m_view;
    // Requests for the speaker sheet land here instead of opening one, so a test can inspect a
    // request and call its save function itself.
    QList<SpeakerSheetRequest> m_sheets;
    QList<PUtterance> m_tapped;

    TranscriptionWidget& make(TranscriptionInputs inputs, TranscriptionCallbacks callbacks = {},
                              models::Translator* translator = nullptr) {
        // Taps are recorded unless the test brings its own handler.
        if (!callbacks.onUtteranceTap)
            callbacks.onUtteranceTap = [this](const PUtterance& u) { m_tapped.append(u); };
        // The view gets the translator by reference. One that a test declares locally goes away
        // before cleanup() runs, so such a test must reset m_view itself.
        m_view = std::make_unique<TranscriptionWidget>(
            translator ? *translator : m_translator, m_timers,
            [this](QWidget*, SpeakerSheetRequest request) { m_sheets.append(std::move(request)); },
            std::move(callbacks), std::move(inputs), l10n::textsOf(nullptr));
        // A fixed size, because several tests depend on which paragraphs are in view and on where
        // they lie.
        m_view->resize(360, 640);
        m_view->show();
        // QVERIFY returns from the function without a value and so cannot stand in one that
        // returns a reference; a warning takes its place.
        if (!QTest::qWaitForWindowExposed(m_view.get()))
            qWarning("window not exposed");
        return *m_view;
    }
    // Starts from the inputs the view has now, so what the edit leaves alone stays equal and the
    // view reacts to the edited fields. Needs a view made before.
    void change(const std::function<void(TranscriptionInputs&)>& edit) {
        TranscriptionInputs next = m_view->inputs();
        edit(next);
        m_view->setInputs(std::move(next));
    }
    // One wheel notch downwards, delivered straight to the list's viewport before the call
    // returns. This counts as a scroll by the user, unlike the scrolls the view starts itself.
    void userScrolls() {
        QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_view->list()->viewport(), &wheel);
    }

private slots:
    void initTestCase() { test::setUpFrame(); }
    // Runs before each test and each data row. The fresh timers and translator state keep held
    // answers, failing texts and counters of one test out of the next.
    void init() {
        // Virtual time moves when a test calls advance(), so a pause of seconds costs no waiting
        // and can be checked to the millisecond.
        m_timers = std::make_shared<testing::VirtualTimers>();
        m_translator.state = std::make_shared<testing::FakeTranslator::State>();
        m_sheets.clear();
        m_tapped.clear();
    }
    // Destroys the view while the timers and the shared translator still exist.
    void cleanup() { m_view.reset(); }

    // ---- Paragraphs ----

    void merge_data() {
        QTest::addColumn<QList<int>>("speakers");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<float>>("confidences");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<float>("firstConfidence");
        const QString a150(150, QLatin1Char('a'));
        // The speaker is the same in both pieces, so the full stop alone keeps them apart.
        QTest::newRow("full stop closes")
            << QList<int>{0, 0} << QStringList{"Hello.", "world"} << QList<float>{0.9f, 0.9f}
            << QStringList{"Hello.", "world"} << 0.9f;
        QTest::newRow("no ending joins")
            << QList<int>{0, 0} << QStringList{"Hello", "world"} << QList<float>{0.9f, 0.9f}
            << QStringList{"Hello world"} << 0.9f;
        // The full-width form of the mark ends a sentence like the ASCII one.
        QTest::newRow("full-width question mark closes")
            << QList<int>{0, 0} << QStringList{"정말요？", "네"} << QList<float>{0.5f, 0.5f}
            << QStringList{"정말요？", "네"} << 0.5f;
        // Blanks at the end are skipped when looking for the sentence ending but stay in the
        // paragraph's text.
        QTest::newRow("ending inside blanks closes")
            << QList<int>{0, 0} << QStringList{"Done! ", "next"} << QList<float>{0.5f, 0.5f}
            << QStringList{"Done! ", "next"} << 0.5f;
        // The length counts the joining blank: 150 + 1 + 49 = 200 still fits, while the next row
        // comes to 201 and stays in two paragraphs.
        QTest::newRow("150 + 1 + 49 joins")
            << QList<int>{0, 0} << QStringList{a150, QString(49, 'b')} << QList<float>{1, 1}
            << QStringList{a150 + ' ' + QString(49, 'b')} << 1.0f;
        QTest::newRow("150 + 1 + 50 does not")
            << QList<int>{0, 0} << QStringList{a150, QString(50, 'b')} << QList<float>{1, 1}
            << QStringList{a150, QString(50, 'b')} << 1.0f;
        // Three blanks of the first piece and the joining one make the four before "next". The
        // confidence is (0.4 + 0.8) / 2 = 0.6.
        QTest::newRow("blank previous joins")
            << QList<int>{0, 0} << QStringList{"   ", "next"} << QList<float>{0.4f, 0.8f}
            << QStringList{"    next"} << 0.6f;
        QTest::newRow("speaker change splits")
            << QList<int>{0, 1} << QStringList{"Hello", "world"} << QList<float>{0.9f, 0.9f}
            << QStringList{"Hello", "world"} << 0.9f;
        // A confidence of 0 counts as unknown and is left out; averaging it in would give 0.45.
        QTest::newRow("zero confidence keeps the other")
            << QList<int>{0, 0} << QStringList{"a", "b"} << QList<float>{0.9f, 0.0f}
            << QStringList{"a b"} << 0.9f;
        // The mean is taken step by step: (0.8 + 0.6) / 2 = 0.7, then (0.7 + 1.0) / 2 = 0.85. A
        // mean over the three at once would be 0.8.
        QTest::newRow("running pairwise mean")
            << QList<int>{0, 0, 0} << QStringList{"a", "b", "c"} << QList<float>{0.8f, 0.6f, 1.0f}
            << QStringList{"a b c"} << 0.85f;
    }
    void merge() {
        QFETCH(QList<int>, speakers);
        QFETCH(QStringList, texts);
        QFETCH(QList<float>, confidences);
        QFETCH(QStringList, expected);
        QFETCH(float, firstConfidence);
        QList<PUtterance> list;
        for (qsizetype i = 0; i < texts.size(); ++i)
            list.append(piece(speakers[i], i * 2.0, i * 2.0 + 1.5, texts[i], confidences[i]));
        const QList<MergedUtterance> merged = mergeUtterances(list);
        QStringList got;
        for (const MergedUtterance& u : merged)
            got.append(u.transcript);
        QCOMPARE(got, expected);
        // Compared with a tolerance because the mean is computed in floating point.
        QVERIFY(qAbs(merged.first().confidence - firstConfidence) < 1e-5);
        // A paragraph spans from its first piece's start to its last piece's end.
        QCOMPARE(merged.first().startSeconds, 0.0);
        // Piece i ends at 2i + 1.5, so three pieces end at 5.5, whether they were joined or not.
        QCOMPARE(merged.last().endSeconds, (texts.size() - 1) * 2.0 + 1.5);
    }

    void currentUtterance_data() {
        QTest::addColumn<double>("position");
        QTest::addColumn<int>("index");
        QTest::newRow("inside the first") << 1.0 << 0;
        // Second 3 is the end of the first paragraph and the start of the second; the earlier one
        // wins.
        QTest::newRow("shared boundary second") << 3.0 << 0;
        QTest::newRow("inside the second") << 4.0 << 1;
        // The second paragraph ends at 6 and the third starts at 7, so at 6.5 nothing is playing
        // and the index is -1.
        QTest::newRow("gap") << 6.5 << -1;
        QTest::newRow("after the end") << 99.0 << -1;
    }
    void currentUtterance() {
        QFETCH(double, position);
        QFETCH(int, index);
        const QList<MergedUtterance> merged = mergeUtterances(
            {piece(0, 0, 3, "First."), piece(1, 3, 6, "Second."), piece(0, 7, 9, "Third.")});
        QCOMPARE(findCurrentUtteranceIndex(merged, position), index);
        QCOMPARE(findCurrentUtteranceIndex({}, position), -1);
    }

    // The view keeps the transcript it was given: translations go into its own paragraphs.
    void theInputStaysUntouched() {
        TranscriptionInputs inputs;
        inputs.utterances = pieces({piece(0, 0, 2, "Hello."), piece(1, 2, 4, "Bye.")});
        inputs.sourceLanguage = QStringLiteral("en");
        inputs.targetLanguage = QStringLiteral("es");
        // Shares the very list handed to the view, so a write by the view would show up in the
        // last check.
        const Pieces given = inputs.utterances;
        TranscriptionWidget& view = make(inputs);
        // Retried because translations arrive later from the event loop. The "[es] " prefix is the
        // fake translator's way of marking its answers.
        QTRY_COMPARE(translations(view), (QStringList{"[es] Hello.", "[es] Bye."}));
        QVERIFY(given->at(0).translatedtext().empty());
    }

    // ---- Auto-scroll ----

    void autoScrollFollowsThePlayback() {
        TranscriptionInputs inputs;
        inputs.utterances = meeting(80);
        inputs.currentPosition = 40 * 4.0 + 1; // paragraph 40: nothing scrolls on the first build
        TranscriptionWidget& view = make(inputs);
        // Attached after the view was built, so a scroll made during the build would escape it;
        // the check of scrollY covers that case.
        QSignalSpy scrolls(view.list(), &PositionedList::scrollRequested);
        // Gives a scroll that had been posted for later the chance to run before its absence is
        // checked.
        QCoreApplication::processEvents();
        QCOMPARE(view.list()->scrollY(), 0);
        // A position skipped on the first build is not remembered as followed either.
        QVERIFY(!view.lastAutoScrollIndex());

        // Paragraph 1 is in view with its trailing edge above 0.7: accepted without scrolling.
        change([](TranscriptionInputs& in) { in.currentPosition = 4.0 + 1; });
        QCOMPARE(scrolls.count(), 0);
        // The paragraph counts as followed although nothing moved, which keeps its later seconds
        // from being looked at as something new.
        QCOMPARE(view.lastAutoScrollIndex(), std::optional<int>(1));
        // Confirms the reason for the missing scroll: the paragraph really ends at or above 0.7 of
        // the viewport, edges being fractions of its height.
        const auto visible = view.list()->visibleItems();
        QVERIFY(std::any_of(visible.begin(), visible.end(), [](const VisibleItem& item) {
            return item.index == 1 && item.trailingEdge <= 0.7;
        }));

        // Far below: scrolled to 0.3 over 200 ms.
        change([](TranscriptionInputs& in) { in.currentPosition = 30 * 4.0 + 1; });
        // Second 121 lies in paragraph 30. The signal carries the paragraph, the place of its
        // upper edge and the duration in milliseconds.
        QCOMPARE(scrolls.count(), 1);
        QCOMPARE(scrolls.last(), (QList<QVariant>{30, 0.3, 200}));
        // The edge can be measured once the animation has ended; before that the paragraph is
        // still on its way.
        QTRY_VERIFY(!view.list()->isAnimating());
        const auto after = view.list()->visibleItems();
        const auto it = std::find_if(after.begin(), after.end(),
                                     [](const VisibleItem& item) { return item.index == 30; });
        QVERIFY(it != after.end());
        QVERIFY2(qAbs(it->leadingEdge - 0.3) < 0.02, qPrintable(QString::number(it->leadingEdge)));

        // The same paragraph again (a later second of it): nothing.
        change([](TranscriptionInputs& in) { in.currentPosition = 30 * 4.0 + 2; });
        QCOMPARE(scrolls.count(), 1);
        // A gap: nothing.
        change([](TranscriptionInputs& in) { in.currentPosition = 31 * 4.0 - 0.2; });
        QCOMPARE(scrolls.count(), 1);
    }

    void userScrollPausesForThreeSeconds() {
        TranscriptionInputs inputs;
        inputs.utterances = meeting(80);
        TranscriptionWidget& view = make(inputs);
        QSignalSpy scrolls(view.list(), &PositionedList::scrollRequested);
        userScrolls();
        QVERIFY(view.isUserScrolling());
        m_timers->advance(2000);
        // Playback enters paragraph 50 while the pause from the wheel still has a second to run,
        // so the list stays where the user left it.
        change([](TranscriptionInputs& in) { in.currentPosition = 50 * 4.0 + 1; });
        QCOMPARE(scrolls.count(), 0);
        // A second scroll restarts the pause.
        userScrolls();
        // Counts from the second scroll. Had the pause kept its first start, it would have ended
        // after 1000 ms of this step; instead it holds through 2999 and ends with the 3000th.
        m_timers->advance(2999);
        QVERIFY(view.isUserScrolling());
        m_timers->advance(1);
        QVERIFY(!view.isUserScrolling());
        // Following resumes with the next change of position, here to second 241 in paragraph 60.
        change([](TranscriptionInputs& in) { in.currentPosition = 60 * 4.0 + 1; });
        QCOMPARE(scrolls.count(), 1);
        QCOMPARE(scrolls.last(), (QList<QVariant>{60, 0.3, 200}));
    }

    void tapAndJumpForceAScrollToTheMiddle() {
        TranscriptionInputs inputs;
        inputs.utterances = meeting(80);
        TranscriptionWidget& view = make(inputs);
        QSignalSpy scrolls(view.list(), &PositionedList::scrollRequested);
        // Starts the pause on purpose, so that the scroll after the tap has to get through in
        // spite of it.
        userScrolls();
        // A tap on a paragraph while paused: the player seeks, the next position scrolls to 0.5.
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {},
                          view.list()->itemRect(2).center());
        QCOMPARE(m_tapped.size(), 1);
        // Paragraph 2 starts at 2 × 4 = 8 seconds, which is where the player is asked to go.
        QCOMPARE(m_tapped.first().startseconds(), 8.0);
        QCOMPARE(QString::fromStdString(m_tapped.first().transcript()),
                 view.mergedUtterances().at(2).transcript);
        // Plays the part of the player that has carried out the seek.
        change([](TranscriptionInputs& in) { in.currentPosition = 8.0; });
        QCOMPARE(scrolls.count(), 1);
        // Forced scrolls put the paragraph at 0.5 over 300 ms, against 0.3 over 200 ms when
        // following the playback, so the arguments tell the two apart.
        QCOMPARE(scrolls.last(), (QList<QVariant>{2, 0.5, 300}));

        // The jump button: forced too, and it ends the pause.
        userScrolls();
        // The count stays at 1: the forced scroll served the tap alone, and an ordinary move of
        // the playback is held back by the new pause.
        change([](TranscriptionInputs& in) { in.currentPosition = 70 * 4.0 + 1; });
        QCOMPARE(scrolls.count(), 1);
        view.findChild<QToolButton*>(QStringLiteral("jumpToCurrentButton"))->click();
        QCOMPARE(scrolls.count(), 2);
        QCOMPARE(scrolls.last(), (QList<QVariant>{70, 0.5, 300}));
        QVERIFY(!view.isUserScrolling());
        // With nothing playing it does nothing.
        change([](TranscriptionInputs& in) { in.currentPosition = 70 * 4.0 + 3.8; });
        view.jumpToCurrent();
        QCOMPARE(scrolls.count(), 2);
    }

    // A drag selects text, across paragraphs, without seeking; the copy takes what is selected.
    void dragSelectsWithoutSeeking() {
        TranscriptionInputs inputs;
        // Both pieces are by speaker 0; the full stop is what makes them two paragraphs.
        inputs.utterances = pieces(
            {piece(0, 0, 2, "First paragraph here."), piece(0, 2, 4, "Second paragraph there.")});
        TranscriptionWidget& view = make(inputs);
        QWidget* viewport = view.list()->viewport();
        const QRect first = view.list()->itemRect(0);
        const QRect second = view.list()->itemRect(1);
        // From the left of the first text (below the chip) to the middle of the second.
        const QPoint from(first.left() + 27, first.bottom() - 18);
        const QPoint to(second.left() + 80, second.center().y());
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        // Built by hand so that the left button is reported as held during the move, which is what
        // makes it a drag.
        QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        QVERIFY(m_tapped.isEmpty());
        const QString selected = view.selectedText();
        // The selected paragraphs are joined by a line break, and the selection starts with the
        // first letter of the first one.
        QVERIFY2(selected.startsWith(QStringLiteral("First paragraph here.\nSecond")),
                 qPrintable(selected));
        // The selection must end where the drag ended and not take in the whole second paragraph.
        QVERIFY(selected.size() <
                QStringLiteral("First paragraph here.\nSecond paragraph there.").size());
        // The copy shortcut goes to the list, so the list gets the focus first.
        view.list()->setFocus();
        QTest::keySequence(view.list(), QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), selected);
        // A click clears it again and seeks.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, second.center());
        QVERIFY(view.selectedText().isEmpty());
        QCOMPARE(m_tapped.size(), 1);
    }

    // ---- Search ----

    void searchCountsAndSteps() {
        TranscriptionInputs inputs;
        // The word stands once in each of the twelve paragraphs, so result n lies in paragraph n -
        // 1.
        inputs.utterances = meeting(12, QStringLiteral("Budget"));
        inputs.isSearchVisible = true;
        TranscriptionWidget& view = make(inputs);
        QSignalSpy scrolls(view.list(), &PositionedList::scrollRequested);
        // Setting the text runs the search at once, with the blanks around the query cut off and
        // its letters lowered; the counter can be read on the next line.
        view.searchField()->setText(QStringLiteral("  BUDGET "));
        QCOMPARE(view.searchQuery(), QStringLiteral("budget"));
        QCOMPARE(view.counterText(), QStringLiteral("1 / 12"));
        // The first result is scrolled to without a further step, to the middle and over 300 ms as
        // for a jump.
        QCOMPARE(scrolls.last(), (QList<QVariant>{0, 0.5, 300}));
        view.nextSearchResult();
        view.nextSearchResult();
        QCOMPARE(view.counterText(), QStringLiteral("3 / 12"));
        QCOMPARE(scrolls.last(), (QList<QVariant>{2, 0.5, 300}));
        // Stepping wraps at both ends: back from the first result leads to the twelfth, and
        // forward from there to the first again.
        view.firstSearchResult();
        view.previousSearchResult();
        QCOMPARE(view.counterText(), QStringLiteral("12 / 12"));
        view.nextSearchResult();
        QCOMPARE(view.counterText(), QStringLiteral("1 / 12"));

        view.searchField()->setText(QStringLiteral("nowhere"));
        QCOMPARE(view.counterText(), QStringLiteral("0 / 0"));
        // Counted after the search without results, so the comparison below is about the two steps
        // alone: with nothing found they neither move the index from -1 nor scroll.
        const int before = static_cast<int>(scrolls.count());
        view.nextSearchResult();
        view.previousSearchResult();
        QCOMPARE(view.currentSearchIndex(), -1);
        QCOMPARE(scrolls.count(), before);
    }

    void searchMatches_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("matched");
        // The matches start at 0 and 2. One starting at 1 would overlap the first and is not
        // counted.
        QTest::newRow("no overlap") << "aaaa"
                                    << "aa" << QStringList{"aa", "aa"};
        QTest::newRow("trimmed, any case") << "hello and HELLO"
                                           << " Hello " << QStringList{"hello", "HELLO"};
        // Lower-casing "İ" gives two units; the span must still be the word as written.
        QTest::newRow("dotted capital I") << "İstanbul budget"
                                          << "budget" << QStringList{"budget"};
        // In the text as written "budget" starts at 7 and the text ends at 13. Lower-casing the
        // five capitals adds five units and moves the word to 12, so a span not mapped back would
        // run past the end.
        QTest::newRow("several dotted capitals") << "İİİ İİ budget"
                                                 << "BUDGET" << QStringList{"budget"};
    }
    void searchMatches() {
        QFETCH(QString, text);
        QFETCH(QString, typed);
        QFETCH(QStringList, matched);
        TranscriptionInputs inputs;
        inputs.utterances = pieces({piece(0, 0, 2, text)});
        inputs.isSearchVisible = true;
        TranscriptionWidget& view = make(inputs);
        view.searchField()->setText(typed);
        QCOMPARE(view.searchResults().size(), matched.size());
        const auto spans = view.matchSpans(0);
        QStringList got;
        for (const auto& span : spans) {
            // Checked before mid(), which cuts a range that is too long without complaint and
            // could hide a wrong span.
            QVERIFY(span.start >= 0 && span.start + span.length <= text.size());
            got.append(text.mid(span.start, span.length));
        }
        QCOMPARE(got, matched);
        // With the first result selected after typing, its span carries the mark for the current
        // match.
        QVERIFY(spans.first().current);
        // The highlighted paragraph paints (a span past the end would assert in the layout).
        QVERIFY(!view.grab().isNull());
    }

    void newTranscriptSearchesAgain() {
        TranscriptionInputs inputs;
        inputs.utterances = meeting(30);
        inputs.isSearchVisible = true;
        TranscriptionWidget& view = make(inputs);
        // The sentences speak of a plan, so the query finds nothing until the transcript is
        // replaced.
        view.searchField()->setText(QStringLiteral("budget"));
        QCOMPARE(view.counterText(), QStringLiteral("0 / 0"));
        QSignalSpy scrolls(view.list(), &PositionedList::scrollRequested);
        QList<PUtterance> list;
        // One speaker throughout, with the full stops keeping the thirty paragraphs apart.
        // Paragraphs 20 to 29 hold the word, which makes ten results.
        for (int i = 0; i < 30; ++i)
            list.append(piece(0, i * 4.0, i * 4.0 + 3,
                              i >= 20 ? QStringLiteral("The budget, %1.").arg(i)
                                      : QStringLiteral("Other things, %1.").arg(i)));
        // The query stays in the field and is applied to the new list without typing, and the view
        // scrolls to the first result.
        change([&](TranscriptionInputs& in) { in.utterances = pieces(list); });
        QCOMPARE(view.counterText(), QStringLiteral("1 / 10"));
        QCOMPARE(view.searchResults().first().utteranceIndex, 20);
        QCOMPARE(scrolls.last(), (QList<QVariant>{20, 0.5, 300}));

        // Hiding the bar clears the field, the query and the results.
        change([](TranscriptionInputs& in) { in.isSearchVisible = false; });
        QVERIFY(view.searchField()->text().isEmpty());
        QVERIFY(view.searchQuery().isEmpty());
        QVERIFY(view.searchResults().isEmpty());
        QCOMPARE(view.currentSearchIndex(), -1);
        // Paragraph 20 had a match a moment ago, so an empty answer shows that the highlights went
        // with the results.
        QVERIFY(view.matchSpans(20).isEmpty());
    }

    // ---- Speakers ----

    void speakerPalette_data() {
        QTest::addColumn<int>("speaker");
        QTest::addColumn<QColor>("colour");
        // Speaker 0 gets the accent handed in by the caller; 19 is the last with a colour of its
        // own, and numbers outside 0 to 19 share one grey.
        QTest::newRow("0 takes the accent") << 0 << QColor(0x12, 0x34, 0x56);
        QTest::newRow("1") << 1 << QColor(0xFF, 0x6B, 0x6B);
        QTest::newRow("19") << 19 << QColor(0x74, 0xB9, 0xFF);
        QTest::newRow("20 grey") << 20 << QColor(0x81, 0x7C, 0x86);
        QTest::newRow("25 grey") << 25 << QColor(0x81, 0x7C, 0x86);
        QTest::newRow("negative grey") << -1 << QColor(0x81, 0x7C, 0x86);
    }
    void speakerPalette() {
        QFETCH(int, speaker);
        QFETCH(QColor, colour);
        QCOMPARE(speakerColor(speaker, QColor(0x12, 0x34, 0x56)), colour);
    }

    void speakerNames() {
        // Names count from 1 while speakers count from 0, hence 26 for speaker 25.
        QCOMPARE(speakerName(25, {}), QStringLiteral("SPEAKER 26"));
        QCOMPARE(speakerName(0, {}), QStringLiteral("SPEAKER 1"));
        // Two tags name speaker 25, and the first one in the list wins. A tag with an empty name
        // is treated as if there were none, so speaker 2 keeps the numbered name.
        const QList<JSpeakerTag> tags{JSpeakerTag(25, QStringLiteral("Kim"), {}),
                                      JSpeakerTag(2, QString(), {}),
                                      JSpeakerTag(25, QStringLiteral("Lee"), {})};
        QCOMPARE(speakerName(25, tags), QStringLiteral("Kim"));
        QCOMPARE(speakerName(2, tags), QStringLiteral("SPEAKER 3"));
    }

    void chipOpensTheSheetAndSaveAwaitsThePlayer() {
        QList<QList<JSpeakerTag>> saved;
        Gate stored;
        TranscriptionCallbacks callbacks;
        // Notes the tags at once and then waits at the gate, which lets the test tell a save that
        // has begun from one that has finished.
        callbacks.onSpeakerTagsChanged = [&](QList<JSpeakerTag> tags) -> QCoro::Task<void> {
            saved.append(tags);
            Gate::Awaiter wait{&stored};
            co_await wait;
        };
        TranscriptionInputs inputs;
        // The first two pieces share a speaker and the first has no sentence ending, so they
        // merge: three pieces give two paragraphs, and the second belongs to speaker 1.
        inputs.utterances =
            pieces({piece(0, 0, 1, "Hello"), piece(0, 1, 2, "there"), piece(1, 2, 3, "Hi.")});
        inputs.speakerTags = {JSpeakerTag(1, QStringLiteral("Kim"), QStringLiteral("u1"))};
        inputs.recipients = {RecipientTag(QStringLiteral("u1"), QStringLiteral("Kim"),
                                          QStringLiteral("kim@example.com"))};
        TranscriptionWidget& view = make(inputs, std::move(callbacks));
        QCOMPARE(view.mergedUtterances().size(), 2);

        const QRect item = view.list()->itemRect(1);
        // The point lies on the speaker chip at the top left of the paragraph. A click there opens
        // the sheet and must not count as a tap that seeks.
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {},
                          item.topLeft() + QPoint(30, 14 + 13));
        QCOMPARE(m_sheets.size(), 1);
        QVERIFY(m_tapped.isEmpty());
        const SpeakerSheetRequest& request = m_sheets.first();
        QCOMPARE(request.utterances.size(), 3); // as given, not merged
        QCOMPARE(request.speakerTags, inputs.speakerTags);
        QCOMPARE(request.recipients, inputs.recipients);

        const QList<JSpeakerTag> edited{JSpeakerTag(0, QStringLiteral("Lee"), {})};
        // A QCoro task starts running when it is called, so the tags have reached the player's
        // callback before anything awaits the task.
        QCoro::Task<void> saving = request.onSave(edited);
        QCOMPARE(saved, QList<QList<JSpeakerTag>>{edited});
        // The save is not finished while the player's callback still waits; it ends together with
        // it, once the gate opens.
        QVERIFY(!saving.isReady());
        stored.release();
        QVERIFY(saving.isReady());
    }

    // ---- Empty state ----

    void regenerate_data() {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enabled");
        // After a refusal the button returns to its first state, so the user can ask again; after
        // an acceptance it stays disabled with the new label.
        QTest::newRow("refused keeps the button") << false << "Re-generate transcription" << true;
        QTest::newRow("accepted") << true << "Request submitted" << false;
    }
    void regenerate() {
        QFETCH(bool, answer);
        QFETCH(QString, label);
        QFETCH(bool, enabled);
        int asked = 0;
        Gate answered;
        TranscriptionCallbacks callbacks;
        // The answer is captured by value but read after the wait, from the lambda object itself,
        // so the view has to keep the callback until the request has ended.
        callbacks.onRetryTranscript = [&asked, &answered, answer]() -> QCoro::Task<bool> {
            ++asked;
            Gate::Awaiter wait{&answered};
            co_await wait;
            co_return answer;
        };
        TranscriptionInputs inputs;
        // A transcript that is there but has no pieces. The search bar stays hidden in this state
        // even though the inputs ask for it.
        inputs.utterances = pieces({});
        inputs.isSearchVisible = true;
        TranscriptionWidget& view = make(inputs, std::move(callbacks));
        QVERIFY(view.isShowingEmptyState());
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("transcriptSearchBar"))->isVisible());
        QToolButton* button = view.regenerateButton();
        QVERIFY(button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("Re-generate transcription"));
        button->click();
        button->click(); // ignored while the first request runs
        QCOMPARE(asked, 1);
        // The label changes with the answer, not with the click.
        QCOMPARE(button->text(), QStringLiteral("Re-generate transcription"));
        // Opening the gate runs the rest of the request within this call, so the outcome can be
        // checked without waiting.
        answered.release();
        QCOMPARE(view.regenerateRequested(), answer);
        QCOMPARE(button->text(), label);
        QCOMPARE(button->isEnabled(), enabled);
    }

    void noRegenerateForOthers() {
        // The inputs stay at their defaults and no retry callback is given; the empty state
        // appears, but without the button.
        TranscriptionInputs inputs;
        TranscriptionWidget& view = make(inputs);
        QVERIFY(view.isShowingEmptyState());
        QVERIFY(!view.regenerateButton()->isVisible());
    }

    // ---- Translation ----

    void noTranslatorFor_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        // Languages are compared without their region: both sides are zh, so there is nothing to
        // translate.
        QTest::newRow("same language by region") << "zh-CN"
                                                 << "zh-TW";
        QTest::newRow("unsupported source") << "xx"
                                            << "en";
        QTest::newRow("no target") << "en"
                                   << "";
        QTest::newRow("no source") << ""
                                   << "en";
    }
    void noTranslatorFor() {
        QFETCH(QString, source);
        QFETCH(QString, target);
        // Created before the view, so messages from its very start are caught too.
        core::LogCapture log;
        TranscriptionInputs inputs;
        inputs.utterances = pieces({piece(0, 0, 1, "你好。")});
        inputs.sourceLanguage = source;
        inputs.targetLanguage = target;
        TranscriptionWidget& view = make(inputs);
        // The checks below are about things that must not happen, so a late start gets a moment to
        // show itself.
        QTest::qWait(20);
        QVERIFY(!view.hasTranslator());
        // Opening is not even tried, and no error or warning is logged: these are ordinary
        // settings, not failures.
        QCOMPARE(m_translator.state->opened, 0);
        QCOMPARE(translations(view), QStringList{QString()});
        QCOMPARE(log.count(QStringLiteral("ERROR")), 0);
        QCOMPARE(log.count(QStringLiteral("WARN")), 0);
    }

    void emptyTargetClearsAndDropsTheTranslator() {
        TranscriptionInputs inputs;
        inputs.utterances = pieces({piece(0, 0, 1, "One."), piece(1, 1, 2, "Two.")});
        inputs.sourceLanguage = QStringLiteral("en-US");
        inputs.targetLanguage = QStringLiteral("es");
        TranscriptionWidget& view = make(inputs);
        QTRY_COMPARE(translations(view), (QStringList{"[es] One.", "[es] Two."}));
        // A paragraph remembers the language of its translation, so a text can be told from one
        // made for an earlier target.
        QCOMPARE(view.mergedUtterances().first().translationLanguage, QStringLiteral("es"));
        QVERIFY(view.hasTranslator());
        // Clearing the target removes the texts already shown as well as the translator, which has
        // to be closed and not just forgotten.
        change([](TranscriptionInputs& in) { in.targetLanguage.clear(); });
        QTRY_VERIFY(!view.hasTranslator());
        QCOMPARE(translations(view), (QStringList{QString(), QString()}));
        QVERIFY(m_translator.state->closed >= 1);
    }

    void failuresStayLocal() {
        core::LogCapture log;
        m_translator.state->failingTexts.insert(QStringLiteral("Broken."));
        TranscriptionInputs inputs;
        // The speakers alternate, which keeps the empty piece as paragraph 1 instead of letting it
        // join a neighbour.
        inputs.utterances = pieces({piece(0, 0, 1, "First."), piece(1, 1, 2, ""),
                                    piece(0, 2, 3, "Broken."), piece(1, 3, 4, "Last.")});
        inputs.sourceLanguage = QStringLiteral("en");
        inputs.targetLanguage = QStringLiteral("ko");
        TranscriptionWidget& view = make(inputs);
        // Both conditions are needed: before the translator has opened, no run may be under way
        // yet either.
        QTRY_VERIFY(!view.isTranslating() && view.hasTranslator());
        QTRY_COMPARE(translations(view),
                     (QStringList{"[ko] First.", QString(), QString(), "[ko] Last."}));
        // The empty paragraph is never asked for.
        QCOMPARE(m_translator.state->asked, (QStringList{"First.", "Broken.", "Last."}));
        QVERIFY(log.contains(QStringLiteral("❌ Failed to translate utterance 2 from en")));
    }

    void aPairWithoutModelLeavesTheViewWorking() {
        core::LogCapture log;
        // The pair is written without regions, so it also applies to the source ko-KR used below.
        m_translator.state->missingPairs.insert(QStringLiteral("ko-en"));
        TranscriptionInputs inputs;
        inputs.utterances = pieces({piece(0, 0, 1, "안녕하세요.")});
        inputs.sourceLanguage = QStringLiteral("ko-KR");
        inputs.targetLanguage = QStringLiteral("en");
        TranscriptionWidget& view = make(inputs);
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to initialize translator: ")));
        QVERIFY(log.contains(QStringLiteral("no on-device model for ko-en")));
        // The failed opening leaves the paragraphs in place with empty translations.
        QVERIFY(!view.hasTranslator());
        QCOMPARE(translations(view), QStringList{QString()});
    }

    // A change of the target or a new transcript while a run waits for an answer: the run is
    // replaced by a complete one, and the late answer is dropped.
    void changesMidRunEndFullyTranslated() {
        // Held answers keep a run in the middle of its work for as long as the test needs.
        m_translator.state->hold = true;
        TranscriptionInputs inputs;
        inputs.utterances =
            pieces({piece(0, 0, 1, "One."), piece(1, 1, 2, "Two."), piece(0, 2, 3, "Three.")});
        inputs.sourceLanguage = QStringLiteral("en");
        inputs.targetLanguage = QStringLiteral("es");
        TranscriptionWidget& view = make(inputs);
        // One request waits although there are three paragraphs: the run asks for the next one
        // after the answer to the last.
        QTRY_COMPARE(m_translator.waitingCount(), 1);
        change([](TranscriptionInputs& in) { in.targetLanguage = QStringLiteral("fr"); });
        // The old request for Spanish still waits beside the first one for French, so both answers
        // are outstanding when they are let go.
        QTRY_COMPARE(m_translator.waitingCount(), 2);
        m_translator.release(true);
        QTRY_VERIFY(!view.isTranslating());
        // The late Spanish answer for "One." must not show up here, neither in the text nor in the
        // language noted with it.
        QCOMPARE(translations(view), (QStringList{"[fr] One.", "[fr] Two.", "[fr] Three."}));
        for (const MergedUtterance& u : view.mergedUtterances())
            QCOMPARE(u.translationLanguage, QStringLiteral("fr"));

        m_translator.state->hold = true;
        // The same situation with the other cause: the target stays French while the transcript is
        // replaced during a run.
        change([](TranscriptionInputs& in) {
            in.utterances = pieces({piece(0, 0, 1, "Four."), piece(1, 1, 2, "Five.")});
        });
        QTRY_COMPARE(m_translator.waitingCount(), 1);
        change([](TranscriptionInputs& in) {
            in.utterances = pieces({piece(0, 0, 1, "Six."), piece(1, 1, 2, "Seven.")});
        });
        // "Four." from the replaced transcript and "Six." from the new one are waiting. An answer
        // stored by index alone would put the old text into paragraph 0.
        QTRY_COMPARE(m_translator.waitingCount(), 2);
        m_translator.release(true);
        QTRY_VERIFY(!view.isTranslating());
        QCOMPARE(translations(view), (QStringList{"[fr] Six.", "[fr] Seven."}));
    }

    // A late answer for a view that is gone is dropped without touching it.
    void aClosedViewDropsLateAnswers() {
        m_translator.state->hold = true;
        TranscriptionInputs inputs;
        inputs.utterances = pieces({piece(0, 0, 1, "One.")});
        inputs.sourceLanguage = QStringLiteral("en");
        inputs.targetLanguage = QStringLiteral("es");
        make(inputs);
        QTRY_COMPARE(m_translator.waitingCount(), 1);
        // The view goes while its request is still open, and the answer comes afterwards.
        m_view.reset();
        m_translator.release();
        // Whatever was opened has been closed again, even though the view ended in the middle of a
        // run.
        QCOMPARE(m_translator.state->closed, m_translator.state->opened);
    }

    void apertiumEnglishToSpanish() {
        // Runs the real translator, so this test depends on the installed language pair and its
        // dictionaries, down to the exact Spanish sentence.
        media::ApertiumTranslator apertium;
        TranscriptionInputs inputs;
        inputs.utterances =
            pieces({piece(0, 0, 2, "The design review is done."), piece(1, 2, 4, "Thank you.")});
        inputs.sourceLanguage = QStringLiteral("en-US");
        inputs.targetLanguage = QStringLiteral("es");
        TranscriptionWidget& view = make(inputs, {}, &apertium);
        // The longer limit leaves time for starting the external process. Looking for empty
        // entries as well keeps the wait from ending before the first run has begun.
        QTRY_VERIFY_WITH_TIMEOUT(!view.isTranslating() && !translations(view).contains(QString()),
                                 30000);
        QCOMPARE(translations(view).first(), QStringLiteral("La reseña de diseño está hecha."));
        // One process serves both paragraphs; it is not started anew for each text.
        QCOMPARE(apertium.processesStarted(), 1);
        // The view refers to the local translator, which is destroyed at the end of this function
        // and thus before cleanup(), so the view has to go first.
        m_view.reset();
    }

    void apertiumKoreanFailsToOpen() {
        core::LogCapture log;
        media::ApertiumTranslator apertium;
        TranscriptionInputs inputs;
        inputs.utterances = pieces({piece(0, 0, 2, "디자인 검토가 끝났습니다.")});
        inputs.sourceLanguage = QStringLiteral("ko");
        inputs.targetLanguage = QStringLiteral("en");
        // The search is open as well, to show that it works on the original text when no
        // translation can be had.
        inputs.isSearchVisible = true;
        TranscriptionWidget& view = make(inputs, {}, &apertium);
        QTRY_VERIFY(log.contains(QStringLiteral("no on-device model for ko-en")));
        QVERIFY(!view.hasTranslator());
        view.searchField()->setText(QStringLiteral("검토"));
        QCOMPARE(view.counterText(), QStringLiteral("1 / 1"));
        // As in the test above, the view must not outlive the local translator.
        m_view.reset();
    }
};

// Supplies main() with the application object; the moc file included below belongs to the Q_OBJECT
// class defined in this source file.
QTEST_MAIN(TestTranscriptionWidget)
#include "test_transcription_widget.moc"
