// The room's content bubbles (notes and AI question cards, summaries, follow-up e-mails,
// pictures with their detail screen, guest profiles and system lines) over the real message
// layer, the picture cache and a backend of the test program's own.
#include "message_window_test_support.h"
#include "ui_test_support.h"

#include "api/meeting_grpc_interface.h"
#include "app/live_transcription_wiring.h"
#include "app/storage_hosts.h"
#include "cloud/file_storage.h"
#include "core/clock.h"
#include "l10n/localization.h"
#include "support/real_work.h"
#include "support/room_fakes.h"
#include "support/wait_for.h"
#include "ui/meeting/room/bubbles/follow_up_bubble.h"
#include "ui/meeting/room/bubbles/guest_profile_bubble.h"
#include "ui/meeting/room/bubbles/image_bubble.h"
#include "ui/meeting/room/bubbles/image_detail_screen.h"
#include "ui/meeting/room/bubbles/summary_bubble.h"
#include "ui/meeting/room/bubbles/text_bubble.h"
#include "ui/meeting/room/meeting_room_context.h"
#include "ui/meeting/room/message_bubble.h"
#include "ui/meeting/room/message_list_view.h"
#include "ui/meeting/room/message_status_widget.h"
#include "ui/meeting/room/room_message_lists.h"
#include "ui/meeting/room/room_message_model.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/network_image.h"

#include "meeting.pb.h"

#include <QAbstractButton>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTextFrame>
#include <QUuid>

using namespace mavunt;
using namespace mavunt::testing;
using models::JMeetingMessage;

namespace {

// The second user beside kAlice, who is the viewing user by default in build(). He stands in as
// another sender and as a host who is not the viewer.
const QString kBob = QStringLiteral("bob");
// The gRPC paths, in the form /service/method, by which the backend counts calls and takes
// scripted answers. They have to follow the service definition: with a wrong path m_fx.calls()
// would not see the call a test waits for.
const QString kSummarize = QStringLiteral("/ApiService/SummarizeMeeting");
const QString kDelete = QStringLiteral("/ApiService/DeleteMeetingMessage");

using ui::test::RecordingNetwork;

// Each message made here starts with the id "m1", which the expected strings "summary m1" and
// "email m1" rely on. The change callback sets only the fields a case is about. Tests that send a
// message to the backend put a fresh id over it.
JMeetingMessage message(EMeetingMessageType type,
                        const std::function<void(JMeetingMessage::Fields&)>& change = {}) {
    return heldMessage(QStringLiteral("m1"), type, change);
}

// An empty string means that the guest has no such detail, so cases pass {} for what they leave
// out. The id is the same for each guest and no check reads it.
models::JGuestProfile guest(const QString& name, const QString& email, const QString& linkedinId,
                            const QString& company = {}, const QString& position = {}) {
    models::JGuestProfile::Fields f;
    f.id = QStringLiteral("g1");
    f.name = name;
    f.email = email;
    f.linkedinId = linkedinId;
    f.companyName = company;
    f.companyPosition = position;
    return models::JGuestProfile(std::move(f));
}

// The 4:3 shape matters: imageBubble derives its expected heights from it, so another size here
// needs other numbers there.
QPixmap redSquare() {
    QPixmap picture(40, 30);
    picture.fill(Qt::red);
    return picture;
}

} // namespace

// QTest::addColumn and QFETCH carry values through QVariant, which has to know the type. The macro
// must stand at global scope, outside the unnamed namespace, and before guestCardRows_data uses
// the type.
Q_DECLARE_METATYPE(mavunt::models::JGuestProfile)

class TestContentBubbles : public MessageWindowTestBase {
    Q_OBJECT

    QStringList m_toasts;
    // Plain pointers: both handlers that append here first make the page a child of m_window,
    // which owns it from then on. init() only empties the list.
    QList<QWidget*> m_detailPages;
    // One entry for each page opened, written by the factories in pages(). Comparing the whole
    // list shows both which page a tap opened and that it opened no second one.
    QStringList m_opened;
    // The bubbles get a pointer to this list through deps(), so a setHost() made after a bubble is
    // built still reaches it. guestVisibility depends on that.
    core::Observable<QList<models::JMeeting>> m_meetings;
    // The bubbles' toasts and detail pane, and a share no case makes.
    TestRoomSurface m_surface;
    TestRecordingShare m_share;

    // The surface's handlers are set before the surface goes into the environment. The pane
    // handler takes the page over by giving it a parent and answers true, so a detail page lands
    // in m_detailPages instead of a real pane.
    std::shared_ptr<ui::MessageBubbleEnv> env() {
        m_surface.toasts = [this](QWidget*, const QString& text) { m_toasts.append(text); };
        m_surface.pane = [this](QWidget* page) {
            page->setParent(m_window.get());
            m_detailPages.append(page);
            return true;
        };
        auto env = std::make_shared<ui::MessageBubbleEnv>(
            ui::MessageBubbleEnv{.surface = m_surface, .audio = {.share = m_share}});
        env->states.messages = &m_fx.sync();
        // Clock and timers are separate: the clock says what time it is, the timers decide when a
        // delayed call runs. A test that moves time has to move both, as followUpTimesOut does.
        env->clock = &m_clock;
        env->timers = m_fx.timers;
        return env;
    }

    // Pages that say what they were opened for.
    ui::RoomPages pages() {
        // Each factory notes a word and something that identifies its subject, then returns an
        // empty widget under the parent it was given. The tests so check which page was asked for
        // without building the real one.
        ui::RoomPages pages;
        pages.summary = [this](const models::JMeeting&, const JMeetingMessage& m, QWidget* p) {
            m_opened.append(QStringLiteral("summary ") + m.id());
            return new QWidget(p);
        };
        pages.fullAnswer = [this](const JMeetingMessage& m, QWidget* p) {
            // The entry takes the page's title and not the message id, so overflow can check that
            // the title is the model's display name.
            m_opened.append(QStringLiteral("answer ") + app::answerPageTitle(m));
            return new QWidget(p);
        };
        pages.emailSuggestion = [this](const models::JMeeting&, const JMeetingMessage& m,
                                       QWidget* p) {
            m_opened.append(QStringLiteral("email ") + m.id());
            return new QWidget(p);
        };
        pages.guestProfile = [this](const models::JGuestProfile& g, QWidget* p) {
            m_opened.append(QStringLiteral("guest ") + g.name() + g.email());
            return new QWidget(p);
        };
        return ui::withPlainPages(std::move(pages));
    }

    // Each call makes a new, changeable bundle. A test can put its own network, picture cache or
    // link handler into services before build() takes it as a pointer to const.
    std::shared_ptr<ui::ContentBubbleDeps> deps() {
        auto deps = std::make_shared<ui::ContentBubbleDeps>();
        deps->pages = pages();
        deps->meeting = models::JMeeting(models::JMeeting::Fields{.id = m_fx.meetingId});
        // Pages for the full window are noted in the same list as pages for the detail pane, so a
        // test can count an opened page whichever of the two ways the bubble takes.
        deps->showFullWindow = [this](QWidget* page) {
            page->setParent(m_window.get());
            m_detailPages.append(page);
        };
        // The lambdas keep a reference to the fixture's interface, so the fixture has to outlive
        // every bubble that can still call them. They make real calls to the test backend, which
        // is why summaryRetry can count them with m_fx.calls().
        api::MeetingGrpcInterface& meetings = m_fx.api().api().meetings;
        deps->services.summarizeMeeting = [&meetings](QString meetingId) {
            return meetings.summarizeMeeting(std::move(meetingId));
        };
        deps->services.deleteMeetingMessage = [&meetings](QString meetingId, QString messageId) {
            return meetings.deleteMeetingMessage(std::move(meetingId), std::move(messageId));
        };
        deps->services.meetings = &m_meetings;
        return deps;
    }

    // The bubble a room's frame builds for the message, shown in the window at 420 px.
    template <class Bubble>
    Bubble* build(const JMeetingMessage& m, std::shared_ptr<const ui::MessageBubbleEnv> e,
                  std::shared_ptr<const ui::ContentBubbleDeps> d, const QString& userId = kAlice) {
        // The bubble is a child of m_window, so the pointer returned is borrowed and must not be
        // deleted by the test.
        auto* bubble = new Bubble(m, userId, std::move(e), std::move(d), m_window.get());
        // The height follows from the width, so the width is chosen first and the bubble is asked
        // for the height that goes with it. Tests that change the content later have to repeat
        // this step, as overflow does.
        bubble->resize(420, bubble->heightForWidth(420));
        bubble->show();
        // Runs the layout and show events that are waiting. Without this the geometry and
        // visibility read by the tests could still be those from before the bubble was shown.
        QCoreApplication::processEvents();
        return bubble;
    }

    // Replaces the whole list with this one meeting, so a meeting set earlier in the same test is
    // no longer listed.
    void setHost(const QString& meetingId, const QString& host) {
        m_meetings.set(
            {models::JMeeting(models::JMeeting::Fields{.id = meetingId, .hostUserId = host})});
    }

    // A bubble of the kind the Public list shows and the test wants (the meeting on the backend
    // keeps the messages of earlier tests).
    template <class Bubble>
    static Bubble* shownBubble(ui::RoomMessageLists& lists, ui::BubbleKind kind,
                               const std::function<bool(Bubble*)>& wanted, int tab = 0) {
        ui::MessageListView* view = lists.view(tab);
        // Lays the rows out now, so that the search sees messages that have arrived since the last
        // layout and not only the rows placed before.
        view->layoutNow();
        for (int row = 0; row < lists.model(tab).rowCount(); ++row) {
            const JMeetingMessage& m = lists.model(tab).messageAt(row);
            if (ui::bubbleKindFor(m) != kind)
                continue;
            // A message in the model need not have a visible row, so null is an ordinary answer
            // here and the search moves on to the next message.
            ui::MessageRow* shown = view->visibleRowOf(m.id());
            Bubble* bubble = shown ? shown->findChild<Bubble*>() : nullptr;
            if (bubble && wanted(bubble))
                return bubble;
        }
        // Null is not a failure by itself: the callers poll inside QTRY_VERIFY_WITH_TIMEOUT, which
        // calls again until the bubble is there or the time is up.
        return nullptr;
    }

    // A small picture in the backend's storage; its loopback download link.
    QString storePicture() {
        // The upload has to be finished before the download link is asked for, hence the wait
        // between the two. A failed upload or a missing link gives an empty string, which
        // imageBubble checks before it goes on.
        cloud::FileStorage& storage = *m_fx.api().app().storage();
        const auto ref = storage.ref(QStringLiteral("prod/meeting/") + m_fx.meetingId +
                                     QStringLiteral("/picture.png"));
        cloud::SettableMetadata metadata;
        metadata.contentType = QStringLiteral("image/png");
        if (!waitTask(ref.putData(ui::test::pngOf(redSquare().toImage()), metadata)->result()).ok())
            return {};
        return waitTask(ref.getDownloadUrl()).valueOr(QString());
    }

    // The root's rule for pictures: the backend's storage origin.
    ui::PictureOrigin storageOrigin() {
        return app::storageHostsOf(m_fx.api().root().downloadHosts());
    }
    // An address on the origin that the picture rule allows. No object needs to exist there; it is
    // for tests in which the request must pass the rule but need not succeed.
    QString storageAddress(const QString& path) {
        return m_fx.api().root().env().value(QStringLiteral("STORAGE_ORIGIN")) + path;
    }

    // QVERIFY returns from this helper only. With a null target the test is marked as failed, but
    // its caller runs on to the next line, so a caller must not use the pointer afterwards without
    // a check of its own.
    static void click(QWidget* target) {
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    }

private slots:
    // An empty string means that the start succeeded. Comparing with it, instead of a plain true
    // or false, prints the reason when it did not.
    void initTestCase() { QCOMPARE(startMessages(), QString()); }

    void init() {
        // Qt Test runs init() before every data row as well as before every plain test, on the
        // same object. What the last case recorded or set therefore has to be undone here. That
        // includes the summary outcome, which fromTheBackend changes in a backend that all the
        // cases share.
        QVERIFY(initMessageWindow());
        (void)m_fx.control().setSummaryOutcome(false);
        m_toasts.clear();
        m_opened.clear();
        m_detailPages.clear();
        m_meetings.set({});
    }

    void cleanup() { cleanupMessageWindow(); }

    void cleanupTestCase() { m_fx.stop(); }

    // ---- notes and questions

    void shownText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "  hello  "
                               << "hello";
        // There are two separators here, so a search for the first one would leave "old" and the
        // second separator in the text. The spaces and the line break around the question go as
        // well.
        QTest::newRow("after the last separator")
            << "ctx___AI_CONTEXT_SEPARATOR___old___AI_CONTEXT_SEPARATOR___  the question \n"
            << "the question";
        // The marker on a line of its own ends the shown text: the marker and all that follows are
        // dropped, together with the empty line before it.
        QTest::newRow("before the delta") << "first line\n\n[LOCAL_TRANSCRIPT_DELTA]\nmore\nlines"
                                          << "first line";
        // The same marker in the middle of a line is ordinary text and stays, so a user who types
        // it loses nothing.
        QTest::newRow("delta without its line breaks") << "first [LOCAL_TRANSCRIPT_DELTA] more"
                                                       << "first [LOCAL_TRANSCRIPT_DELTA] more";
    }

    void shownText() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(ui::shownMessageText(text), shown);
    }

    void modelNames_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("shown");
        QTest::newRow("claude") << "ELLMM_CLAUDE_SONNET_4_5"
                                << "Claude Sonnet 4.5";
        // This name also contains "GPT", so it has to be recognised before the rule for other GPT
        // names, which would show it as "GPT-4.1 mini".
        QTest::newRow("gpt-5") << "ELLMM_GPT_5_MINI"
                               << "GPT-5 mini";
        QTest::newRow("other gpt") << "ELLMM_GPT_4O"
                                   << "GPT-4.1 mini";
        QTest::newRow("4_1") << "ELLMM_MODEL_4_1"
                             << "GPT-4.1 mini";
        // The name is in lower case on purpose: the match must not depend on case.
        QTest::newRow("gemini") << "ellmm_gemini_pro"
                                << "Gemini 1.5 Pro";
        // A name that no rule knows is shown unchanged, so a new model appears under its raw name
        // and not as an empty label.
        QTest::newRow("unknown") << "ELLMM_SOMETHING"
                                 << "ELLMM_SOMETHING";
    }

    void modelNames() {
        QFETCH(QString, model);
        QFETCH(QString, shown);
        QCOMPARE(ui::prettyModelName(model), shown);
    }

    void textForms_data() {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("question");
        QTest::addColumn<QString>("loading");
        QTest::newRow("note") << int(ELLMM_UNSPECIFIED) << ""
                              << "sent" << false << "";
        // The model alone decides between note and question. An answer without a model does not
        // turn a note into a card.
        QTest::newRow("unspecified with an answer is a note")
            << int(ELLMM_UNSPECIFIED) << "an answer"
            << "sent" << false << "";
        QTest::newRow("question waiting") << int(ELLMM_GPT_5_MINI) << ""
                                          << "sent" << true << "Generating\u2026";
        // An answer of spaces and line breaks counts as no answer, so the card does not show an
        // empty box under a model's name.
        QTest::newRow("blank answer is still generating") << int(ELLMM_GPT_5_MINI) << "   \n "
                                                          << "sent" << true << "Generating\u2026";
        QTest::newRow("answered") << int(ELLMM_CLAUDE_SONNET_4_5) << "**yes**"
                                  << "sent" << true << "";
        QTest::newRow("failed question") << int(ELLMM_GPT_5_MINI) << ""
                                         << "failed" << true << "AI Request Failed";
    }

    // A note shows its text in its bubble; a question its card: generating, failed (with the
    // status line's retry beside it) or answered with the model's name.
    void textForms() {
        QFETCH(int, model);
        QFETCH(QString, answer);
        QFETCH(QString, status);
        QFETCH(bool, question);
        QFETCH(QString, loading);
        // The text carries a context prefix and outer spaces in each row, so note and card both
        // have to pass it through the same clean-up to show "What now?".
        const auto m = message(MT_TEXT, [&](JMeetingMessage::Fields& f) {
            f.text = QStringLiteral("ctx___AI_CONTEXT_SEPARATOR___ What now? ");
            f.llmModel = ELLMModel(model);
            f.aiAnswer = answer;
            f.status = status;
        });
        auto* bubble = build<ui::TextBubble>(m, env(), deps());
        QCOMPARE(bubble->isQuestion(), question);
        // The note case ends here, since the checks below go through card(), which belongs to a
        // question.
        if (!question) {
            QCOMPARE(bubble->noteLabel()->text(), QStringLiteral("What now?"));
            QVERIFY(!bubble->findChild<ui::MarkdownView*>());
            return;
        }
        QCOMPARE(bubble->card()->findChild<QLabel*>(QStringLiteral("questionText"))->text(),
                 QStringLiteral("What now?"));
        // isGenerating() stands for "no answer yet" and is true for the failed question too: that
        // row has the loading text "AI Request Failed". Code that wants to tell waiting from
        // failed has to look at the text or the status line.
        QCOMPARE(bubble->card()->isGenerating(), !loading.isEmpty() || answer.trimmed().isEmpty());
        QCOMPARE(bubble->card()->loadingText(), loading);
        auto* name = bubble->card()->findChild<QLabel*>(QStringLiteral("modelName"));
        // The model's name appears only with the answer. Just one row is answered, the Claude one,
        // so the literal name below is enough; another answered row would need a column for it.
        QCOMPARE(name != nullptr, loading.isEmpty());
        if (name)
            QCOMPARE(name->text(), QStringLiteral("Claude Sonnet 4.5"));
        QCOMPARE(bubble->statusWidget()->line().kind == ui::StatusLine::Kind::retry,
                 status == QLatin1String("failed"));
    }

    // Own and others' questions both stand at the right edge; the status line is on the card's
    // inner side for an own question and on its outer side for another's.
    void questionSides() {
        for (const QString& sender : {kAlice, kBob}) {
            const auto m = message(MT_TEXT, [&](JMeetingMessage::Fields& f) {
                f.senderId = sender;
                f.text = QStringLiteral("Why?");
                f.llmModel = ELLMM_GPT_5_MINI;
            });
            auto* bubble = build<ui::TextBubble>(m, env(), deps());
            const QRect card = bubble->card()->geometry();
            const QRect status = bubble->statusWidget()->geometry();
            if (sender == kAlice) {
                // QRect::right() is the last pixel inside the rectangle, left + width - 1. In a
                // bubble 420 px wide the right edge is therefore 419, and a card that touches it
                // has right() == width() - 1.
                QCOMPARE(card.right(), bubble->width() - 1);
                QVERIFY(status.right() < card.left());
            } else {
                QCOMPARE(status.right(), bubble->width() - 1);
                QVERIFY(card.right() < status.left());
            }
        }
    }

    void overflow_data() {
        // The rows stand on both sides of the limit and on it: exactly 350 px still fits, and one
        // pixel more overflows.
        QTest::addColumn<int>("contentHeight");
        QTest::addColumn<bool>("overflows");
        QTest::newRow("349") << 349 << false;
        QTest::newRow("350") << 350 << false;
        QTest::newRow("351") << 351 << true;
    }

    // The answer box keeps at most 350 px; only a taller answer gets the fade and "View All",
    // which opens the whole answer titled with the model's display name.
    void overflow() {
        QFETCH(int, contentHeight);
        QFETCH(bool, overflows);
        // The answer is one short line, well below the limit by itself, so the margin set further
        // down can bring the document to any of the three heights.
        const auto m = message(MT_TEXT, [](JMeetingMessage::Fields& f) {
            f.text = QStringLiteral("Q");
            f.llmModel = ELLMM_GPT_5_MINI;
            f.aiAnswer = QStringLiteral("A short answer.");
        });
        auto* bubble = build<ui::TextBubble>(m, env(), deps());
        ui::AiAnswerBox* box = bubble->card()->answerBox();
        QVERIFY(box);
        QTextDocument* document = box->view()->document();
        // The answer's own height and a bottom margin make the height wanted.
        QTextFrameFormat frame = document->rootFrame()->frameFormat();
        frame.setTopMargin(0);
        // With both margins at zero the document's height is that of the text alone, whatever font
        // the machine has. If the text is 20 px high, the row for 351 then gets a bottom margin of
        // 331.
        frame.setBottomMargin(0);
        document->rootFrame()->setFrameFormat(frame);
        const qreal text = document->size().height();
        frame.setBottomMargin(contentHeight - text);
        document->rootFrame()->setFrameFormat(frame);
        // Checks the set-up, not the box: if the margin did not give the height wanted, the
        // results below would say nothing about the limit.
        QCOMPARE(qRound(document->size().height()), contentHeight);
        // The document was changed behind the box's back, after the bubble had been built and
        // measured. The box has to measure again before the bubble is asked for its new height, or
        // the old height would be used.
        box->checkOverflow();
        bubble->resize(420, bubble->heightForWidth(420));
        QCoreApplication::processEvents();
        // For the row 351 this is min(351, 350) = 350; for the other two the box is exactly as
        // tall as its content.
        QCOMPARE(box->height(), std::min(contentHeight, ui::AiAnswerBox::kMaxHeight));
        QCOMPARE(box->overflows(), overflows);
        QCOMPARE(box->fade()->isVisible(), overflows);
        QCOMPARE(box->viewAllButton()->isVisible(), overflows);
        // The box cuts a tall answer instead of scrolling it, so no scroll bar may appear, not
        // even at 351 px.
        QCOMPARE(box->view()->verticalScrollBar()->isVisible(), false);
        if (!overflows)
            return;
        // The fade lies over the end of the answer. It has to let the mouse through, or links
        // below it could not be clicked.
        QVERIFY(box->fade()->testAttribute(Qt::WA_TransparentForMouseEvents));
        click(box->viewAllButton());
        QCOMPARE(m_opened, QStringList{QStringLiteral("answer GPT-5 mini")});
        QCOMPARE(m_detailPages.size(), 1);
    }

    // Markdown from the AI: raw HTML stays text, only the https picture is asked for, and a
    // click hands only http(s) links on.
    void hostileAnswer() {
        // The test reads which addresses were asked for, not what came back, so the pictures need
        // not load.
        RecordingNetwork network(ui::test::closedPort());
        QList<QUrl> handed;
        auto d = deps();
        d->services.network = &network;
        // The storage's one host: the only picture asked for is on it.
        d->services.storageHosts = [](const QUrl& url) {
            return url.host() == QLatin1String("host.example");
        };
        d->services.openLink = [&handed](const QUrl& url) {
            handed.append(url);
            return true;
        };
        const auto m = message(MT_TEXT, [](JMeetingMessage::Fields& f) {
            f.text = QStringLiteral("Q");
            f.llmModel = ELLMM_GPT_5_MINI;
            // The answer is a table that mixes raw tags, pictures by file, data, http and https,
            // and links by javascript, file and https. Of all the pictures only host.example/x.png
            // meets the rule, and of the links only example.com/p is an http(s) one.
            f.aiAnswer = QStringLiteral(
                "| a | b |\n|---|---|\n| <script>x()</script> | <img src=\"file:///etc/passwd\"> "
                "|\n"
                "| ![f](file:///etc/passwd) | ![d](data:image/png;base64,iVBORw0KGgo=) |\n"
                "| ![h](http://example.com/x.png) | ![s](https://host.example/x.png) |\n"
                "| [j](javascript:alert(1)) | [f](file:///etc/passwd) |\n"
                "| <a href=\"https://evil.example\">raw</a> | [w](https://example.com/p) |\n");
        });
        auto* bubble = build<ui::TextBubble>(m, env(), d);
        ui::MarkdownView* view = bubble->card()->answerBox()->view();
        // The comparison is with the whole list, so it fails as well when one of the other
        // pictures is asked for before the https one.
        QTRY_COMPARE(network.requested,
                     QList<QUrl>{QUrl(QStringLiteral("https://host.example/x.png"))});
        const QString shown = view->document()->toPlainText();
        // Had the tags been read as HTML, they would be missing from the plain text. Finding them
        // letter for letter shows that they were kept as text.
        QVERIFY(shown.contains(QStringLiteral("<script>x()</script>")));
        QVERIFY(shown.contains(QStringLiteral("<a href=\"https://evil.example\">raw</a>")));
        // The signal is sent by hand, so the test needs no position of a link on screen and can
        // also offer addresses that the view may not have made clickable.
        for (const QString& href :
             {QStringLiteral("javascript:alert(1)"), QStringLiteral("file:///etc/passwd"),
              QStringLiteral("https://example.com/p")})
            emit view->anchorClicked(QUrl(href));
        // The storage rule is for pictures only: example.com is not the storage's host, yet the
        // link is handed on because its scheme is https.
        QCOMPARE(handed, QList<QUrl>{QUrl(QStringLiteral("https://example.com/p"))});
    }

    // A long answer is built only until it passes the box's height; a wider card, where those
    // blocks no longer fill the box, builds further.
    void longAnswerBuildsOnlyItsTop() {
        QString answer;
        for (int i = 1; i <= 200; ++i)
            answer += QStringLiteral("Point %1: the team agreed to move the launch by one week so "
                                     "that the partner programme is ready.\n\n")
                          .arg(i);
        const auto m = message(MT_TEXT, [&](JMeetingMessage::Fields& f) {
            f.text = QStringLiteral("Q");
            f.llmModel = ELLMM_GPT_5_MINI;
            f.aiAnswer = answer;
        });
        auto* bubble = build<ui::TextBubble>(m, env(), deps());
        ui::AiAnswerBox* box = bubble->card()->answerBox();
        ui::MarkdownView* view = box->view();
        QVERIFY(box->overflows());
        QVERIFY(view->isCut());
        // Each paragraph has the word "Point " once with a capital letter, so the count is the
        // number of paragraphs built so far.
        const auto points = [view] {
            return view->document()->toPlainText().count(QStringLiteral("Point "));
        };
        const int built = points();
        // The bounds are wide because the number of lines in a paragraph depends on the font. What
        // counts is that far fewer than the 200 paragraphs were built.
        QVERIFY(built >= 2 && built < 20);
        QVERIFY(view->heightAt(box->width()) > ui::AiAnswerBox::kMaxHeight);
        // heightAt() does more than measure: when the blocks built so far do not fill the box at
        // the width given, it builds further ones. At 4000 px each paragraph needs far fewer
        // lines, so the first blocks fall short and points() grows. The count in built has to be
        // taken before this call.
        QVERIFY(view->heightAt(4000) > ui::AiAnswerBox::kMaxHeight);
        QVERIFY(points() > built);
        QVERIFY(view->isCut());
    }

    // ---- summaries

    void summaryPreview_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("preview");
        // Heading lines, empty lines and lines of spaces are dropped, and the lines left are
        // joined with one space.
        QTest::newRow("headings and empty lines dropped")
            << "# Title\n\n## Part\nFirst point.\n   \nSecond point."
            << "First point. Second point.";
        QTest::newRow("56 whole") << QString(56, QLatin1Char('a')) << QString(56, QLatin1Char('a'));
        // The limit of 56 counts the text without the dots, so 57 characters become 56 and "...",
        // 59 in all. Exactly 56 stay as they are.
        QTest::newRow("57 cut") << QString(57, QLatin1Char('a'))
                                << QString(56, QLatin1Char('a')) + QStringLiteral("...");
        QTest::newRow("only headings") << "# one\n## two"
                                       << "";
    }

    void summaryPreview() {
        QFETCH(QString, body);
        QFETCH(QString, preview);
        QCOMPARE(ui::truncatedSummary(body), preview);
    }

    void summaryStates_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("state");
        QTest::newRow("present") << "# S\n**Bold** point" << int(PMeetingMessage::ESS_SUCCESS)
                                 << int(ui::SummaryBubble::State::present);
        // Success without a body still counts as waiting: the status alone does not make a summary
        // present, as its page would have nothing to show.
        QTest::newRow("empty body succeeded")
            << "" << int(PMeetingMessage::ESS_SUCCESS) << int(ui::SummaryBubble::State::waiting);
        QTest::newRow("failed") << "" << int(PMeetingMessage::ESS_FAILED)
                                << int(ui::SummaryBubble::State::failed);
    }

    // Only a summary with a body opens its page; the waiting row cannot be tapped.
    void summaryStates() {
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(int, state);
        // The columns hold plain ints because QTest would otherwise need the enum types
        // registered; the status is cast back here.
        const auto m = message(MT_SUMMARY, [&](JMeetingMessage::Fields& f) {
            f.summary = models::JSummaryPayload(QStringLiteral("m"), body);
            f.summaryStatus = PMeetingMessage_ESummaryStatus(status);
        });
        auto* bubble = build<ui::SummaryBubble>(m, env(), deps());
        QCOMPARE(int(bubble->state()), state);
        // The click is made in each state. For waiting and failed the check is that m_opened stays
        // empty.
        click(bubble->bubble());
        const bool present = state == int(ui::SummaryBubble::State::present);
        QCOMPARE(m_opened, present ? QStringList{QStringLiteral("summary m1")} : QStringList());
        // The body is "# S" and "**Bold** point": the heading line is gone and the Markdown stars
        // are taken off too.
        if (present)
            QCOMPARE(bubble->previewText(), QStringLiteral("Bold point"));
    }

    // Two quick taps ask once; the failed message is deleted once the new summary is asked for.
    void summaryRetry() {
        const auto m = message(MT_SUMMARY, [&](JMeetingMessage::Fields& f) {
            f.meetingId = m_fx.meetingId;
            f.summaryStatus = PMeetingMessage::ESS_FAILED;
        });
        auto* bubble = build<ui::SummaryBubble>(m, env(), deps());
        click(bubble->retryRow());
        // No events run between the two clicks, so the answer to the first request cannot have
        // arrived. The second click meets a row that is already busy and must not send anything.
        click(bubble->retryRow());
        QVERIFY(bubble->isRetrying());
        QVERIFY(!bubble->retryRow()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(m_toasts, QStringList{QStringLiteral("Request Submitted")},
                                  kRealWorkWaitMs);
        // The delete call follows the new request and may reach the backend after the toast has
        // appeared, so it is waited for separately.
        QTRY_COMPARE_WITH_TIMEOUT(m_fx.calls(kDelete), 1, kRealWorkWaitMs);
        // No waiting is needed here: the request came before the delete just seen. A count of 2
        // would mean that the second tap had got through.
        QCOMPARE(m_fx.calls(kSummarize), 1);
        QVERIFY(bubble->retryRow()->isEnabled());

        // A refused request leaves the message and says so.
        QVERIFY(m_fx.control().scriptStatus(kSummarize, int(grpc::StatusCode::INTERNAL),
                                            QStringLiteral("broken")));
        // Emptied so that the next comparison sees only the toast of the refused request and not
        // "Request Submitted" before it.
        m_toasts.clear();
        click(bubble->retryRow());
        QTRY_COMPARE_WITH_TIMEOUT(m_toasts, QStringList{QStringLiteral("Please try again")},
                                  kRealWorkWaitMs);
        // Still the one delete from the first part. After a refusal the failed message has to
        // stay, since its row is where the user can try again.
        QCOMPARE(m_fx.calls(kDelete), 1);
    }

    // ---- follow-up e-mails

    void followUp_data() {
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<int>("state");
        // The limit is two minutes, 120 s, and the first two rows stand one second to either side
        // of it.
        QTest::newRow("119 s") << qint64(119) << "" << int(ui::FollowUpState::waiting);
        QTest::newRow("121 s") << qint64(121) << "" << int(ui::FollowUpState::timedOut);
        // At 500 s the message is far past the limit, yet the subject makes it ready: content goes
        // before age.
        QTest::newRow("subject alone") << qint64(500) << "Thanks" << int(ui::FollowUpState::ready);
    }

    void followUp() {
        QFETCH(qint64, ageSeconds);
        QFETCH(QString, subject);
        QFETCH(int, state);
        // The time is read once and then stands still. The message's age is so exactly 119 or 121
        // s, however slowly the machine runs the test.
        const qint64 now = core::Instant::nowUtc().micros();
        const core::FunctionClock::Use time(m_clock, [now] { return now; });
        const auto m = message(MT_EMAIL_FOLLOWUP, [&](JMeetingMessage::Fields& f) {
            f.createdAt = core::Instant::fromMicros(now - ageSeconds * 1000000);
            // Without a subject the message gets no e-mail part at all, which is what a bubble
            // that still waits has to deal with.
            if (!subject.isEmpty())
                f.emailFollowUp = models::JEmailFollowUp(subject, {}, {});
        });
        auto* bubble = build<ui::FollowUpBubble>(m, env(), deps());
        QCOMPARE(int(bubble->state()), state);
        QCOMPARE(bubble->showsTimeout(), state == int(ui::FollowUpState::timedOut));
        QCOMPARE(bubble->viewDetails() != nullptr, state != int(ui::FollowUpState::waiting));
        // While waiting there is no details button, so the click below would have no target. After
        // a time-out the button is there and opens the page with an empty subject.
        if (state == int(ui::FollowUpState::waiting))
            return;
        QCOMPARE(bubble->subjectText(), subject);
        click(bubble->viewDetails());
        QCOMPARE(m_opened, QStringList{QStringLiteral("email m1")});
    }

    // A waiting bubble turns to the time-out by itself when its two minutes are up.
    void followUpTimesOut() {
        qint64 now = core::Instant::nowUtc().micros();
        // The clock takes now by reference, unlike in followUp, so adding to the variable below
        // moves the time the bubble sees.
        const core::FunctionClock::Use time(m_clock, [&now] { return now; });
        const auto m = message(MT_EMAIL_FOLLOWUP, [&](JMeetingMessage::Fields& f) {
            // 100 s old leaves 20 s of the two minutes, and the step of 21 s below passes the
            // limit by one.
            f.createdAt = core::Instant::fromMicros(now - 100 * 1000000LL);
        });
        auto* bubble = build<ui::FollowUpBubble>(m, env(), deps());
        QCOMPARE(bubble->state(), ui::FollowUpState::waiting);
        // The clock has to move before the timers. When the timer fires, the bubble should read an
        // age of 121 s; the other way round it would still read 100 s. The clock counts in
        // microseconds, the timers in milliseconds.
        now += 21 * 1000000LL;
        m_fx.timers->advance(21 * 1000);
        QCOMPARE(bubble->state(), ui::FollowUpState::timedOut);
        QVERIFY(bubble->showsTimeout());
    }

    // ---- pictures

    void imageBubble_data() {
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<QString>("download");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<QString>("requested");
        QTest::newRow("thumbnail first") << "stored"
                                         << "http://127.0.0.1:9/big.png" << true << "stored";
        QTest::newRow("empty thumbnail loads the download") << ""
                                                            << "stored" << true << "stored";
        QTest::newRow("failing load") << ""
                                      << "missing" << false << "missing";
        // The host is the loopback address, but the port is not the storage's. The rule compares
        // the whole origin, so nothing is requested and the bubble fails without using the
        // network.
        QTest::newRow("another port") << ""
                                      << "http://127.0.0.1:9/none.png" << false << "";
        QTest::newRow("file link") << "file:///etc/passwd"
                                   << "" << false << "";
        QTest::newRow("remote http") << "http://example.com/a.png"
                                     << "" << false << "";
    }

    // The bubble loads the thumbnail, else the download, through the rule (the backend's
    // storage alone); it shows the picture or the 200-px error box and loses its border either
    // way.
    void imageBubble() {
        QFETCH(QString, thumbnail);
        QFETCH(QString, download);
        QFETCH(bool, loads);
        QFETCH(QString, requested);
        const QString stored = storePicture();
        QVERIFY(!stored.isEmpty());
        // On the storage, but no object of its.
        const QString missing = QUrl(stored).resolved(QUrl(QStringLiteral("/none.png"))).toString();
        // Data rows are made before the picture is stored and cannot know its link, so the names
        // are exchanged here; any other text passes unchanged.
        const auto resolve = [&stored, &missing](const QString& url) {
            if (url == QLatin1String("missing"))
                return missing;
            return url == QLatin1String("stored") ? stored : url;
        };
        RecordingNetwork network;
        ui::NetworkImageCache cache(storageOrigin(), &network);
        auto d = deps();
        d->services.images = &cache;
        const auto m = message(MT_IMAGE, [&](JMeetingMessage::Fields& f) {
            f.thumbnailUrl = resolve(thumbnail);
            f.downloadUrl = resolve(download);
        });
        // Read before any event runs: a fast loopback answer may otherwise land first.
        auto* bubble = new ui::ImageBubble(m, kAlice, env(), d, m_window.get());
        // Only a picture that will load is checked for the loading state. An address the rule
        // refuses may have failed by the time the constructor returns.
        if (loads) {
            QCOMPARE(bubble->state(), ui::ImageBubble::State::loading);
            QVERIFY(bubble->borderShown());
            QCOMPARE(bubble->heightForWidth(420), ui::ImageBubble::kBoxHeight + 8);
        }
        bubble->resize(420, bubble->heightForWidth(420));
        bubble->show();
        QTRY_VERIFY_WITH_TIMEOUT(bubble->state() != ui::ImageBubble::State::loading,
                                 kRealWorkWaitMs);
        QCOMPARE(bubble->state(),
                 loads ? ui::ImageBubble::State::loaded : ui::ImageBubble::State::failed);
        // Waited for separately from the state, because the border may go a moment after the
        // picture has loaded or failed.
        QTRY_VERIFY(!bubble->borderShown());
        const QList<QUrl> wanted =
            requested.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(resolve(requested))};
        // The exact list shows that one picture is asked for once, and that a refused address
        // leads to no request at all.
        QCOMPARE(network.requested, wanted);
        if (!loads) {
            QCOMPARE(bubble->box()->heightForWidth(200), ui::ImageBubble::kBoxHeight);
            QVERIFY(bubble->findChild<QWidget*>(QStringLiteral("imageError")));
        } else {
            // 40 × 30: as wide as the share allows, and no taller than 300 px.
            QCOMPARE(bubble->box()->heightForWidth(240), 180);
            // At 600 px the shape would give 600 × 30 / 40 = 450 px, which is cut to the maximum;
            // at 240 px it gives 180, below it.
            QCOMPARE(bubble->box()->heightForWidth(600), ui::ImageBubble::kMaxHeight);
        }
        // The tap works in both outcomes: a picture that could not be loaded still opens its
        // detail screen.
        click(bubble->box());
        QCOMPARE(m_detailPages.size(), 1);
        QVERIFY(qobject_cast<ui::ImageDetailScreen*>(m_detailPages.front()));
    }

    void imageDetail_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("sizeText");
        // A kilobyte is 1024 bytes here: 1536 / 1024 = 1.5.
        QTest::newRow("caption, size and type") << "Whiteboard" << qint64(1536) << "image/png"
                                                << "1.5 KB";
        // A size of zero means unknown, so the text is empty and not "0 B".
        QTest::newRow("date alone, empty bottom bar") << "" << qint64(0) << ""
                                                      << "";
    }

    // The detail screen loads the download (never the thumbnail); its bars show what there is.
    void imageDetail() {
        QFETCH(QString, text);
        QFETCH(qint64, size);
        QFETCH(QString, mime);
        QFETCH(QString, sizeText);
        RecordingNetwork network(ui::test::closedPort());
        ui::NetworkImageCache cache(storageOrigin(), &network);
        // The thumbnail is on the allowed origin as well. If it is not requested, that is the
        // screen's choice and not the picture rule's.
        const QString thumbnail = storageAddress(QStringLiteral("/thumb.png"));
        const QString full = storageAddress(QStringLiteral("/full.png"));
        // Built in local time because the screen shows local time: 09:05 is then expected in any
        // time zone the test runs in.
        const core::Instant at =
            core::Instant::fromDateTime(QDateTime(QDate(2026, 3, 4), QTime(9, 5), Qt::LocalTime));
        const auto m = message(MT_IMAGE, [&](JMeetingMessage::Fields& f) {
            f.text = text;
            f.fileSize = size;
            f.mimeType = mime;
            f.createdAt = at;
            f.thumbnailUrl = thumbnail;
            f.downloadUrl = full;
        });
        bool back = false;
        ui::ImageDetailScreen screen(
            m, &cache, [&back] { back = true; }, l10n::textsOf(nullptr));
        screen.resize(360, 640);
        screen.show();
        // The download fails here, and the bars are read in that state: caption, date, size and
        // type come from the message and do not need the picture.
        QTRY_COMPARE(screen.state(), ui::ImageDetailScreen::State::failed);
        QCOMPARE(network.requested, QList<QUrl>{QUrl(full)});
        QCOMPARE(screen.captionText(), text);
        QCOMPARE(screen.dateText(), QStringLiteral("Mar 4, 2026 \u2022 09:05"));
        QCOMPARE(screen.sizeText(), sizeText);
        QCOMPARE(screen.mimeText(), mime);
        click(screen.findChild<QAbstractButton*>(QStringLiteral("imageDetailBack")));
        QVERIFY(back);
    }

    // The zoom starts contained, stops there going out, and at three times covered going in.
    void imageZoom() {
        ui::ZoomablePicture view;
        view.resize(400, 300);
        view.setPicture(QPixmap(200, 50));
        QCOMPARE(view.scale(), 2.0); // contained: 400 / 200
        // Half of 2.0 would be 1.0, below the contained scale, so the zoom stays where it is.
        view.zoomBy(0.5, {200, 150});
        QCOMPARE(view.scale(), 2.0);
        // Going from 2 to the limit of 18 is a factor of 9, which 1.25 passes after ten steps. The
        // other thirty press against the limit.
        for (int i = 0; i < 40; ++i)
            view.zoomBy(1.25, {200, 150});
        QCOMPARE(view.scale(), 18.0); // covered is 300 / 50 = 6
        // Zoomed in, the picture pans no further than its edges.
        view.panBy({100000, 0});
        // At scale 18 the picture is 3600 px wide in a view of 400 px. A pan far to the right
        // stops when its left edge meets the view's.
        QCOMPARE(view.pictureRect().left(), 0.0);
    }

    // ---- guests and system lines

    void guestVisibility_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("shown");
        QTest::newRow("host") << kAlice << true;
        QTest::newRow("participant") << kBob << false;
        // An empty host makes the test set no meeting at all. The cards stay hidden then: without
        // a listed meeting nobody is known to be the host.
        QTest::newRow("meeting not listed") << "" << false;
    }

    // Guest cards and notices show to the meeting's host alone; a meeting that reaches the list
    // later shows them then.
    void guestVisibility() {
        QFETCH(QString, host);
        QFETCH(bool, shown);
        if (!host.isEmpty())
            setHost(QStringLiteral("M"), host);
        const auto card = message(MT_GUEST_PROFILE, [](JMeetingMessage::Fields& f) {
            f.senderId = kBob;
            f.guestProfile = guest(QStringLiteral("Ann"), {}, {});
        });
        // Card and notice are the same message type and differ in the sender: "system" makes it a
        // notice.
        const auto notice = message(MT_GUEST_PROFILE, [](JMeetingMessage::Fields& f) {
            f.senderId = QStringLiteral("system");
            f.guestProfile = guest(QStringLiteral("Ann"), {}, {});
        });
        auto* bubble = build<ui::GuestProfileBubble>(card, env(), deps());
        auto* line = build<ui::SystemMessageBubble>(notice, env(), deps());
        QCOMPARE(bubble->isShown(), shown);
        // A hidden bubble also has to ask for no height, or the list would keep an empty gap where
        // it stands.
        QCOMPARE(bubble->heightForWidth(420) > 0, shown);
        QCOMPARE(line->isShown(), shown);
        QCOMPARE(line->heightForWidth(420) > 0, shown);
        // The bubbles are already built and hidden when the meeting is set. They must follow the
        // change at once, as no events run before the checks.
        if (host.isEmpty()) {
            setHost(QStringLiteral("M"), kAlice);
            QVERIFY(bubble->isShown());
            QVERIFY(line->isShown());
        }
    }

    void guestNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("linkedin");
        QTest::addColumn<QString>("highlighted");
        // All three details are given and the name is the one shown. The rows below take them away
        // one by one: first the name, then the e-mail, then the LinkedIn id.
        QTest::newRow("name") << "Ann"
                              << "ann@x.io"
                              << "ann1"
                              << "Ann";
        QTest::newRow("e-mail") << ""
                                << "ann@x.io"
                                << "ann1"
                                << "ann@x.io";
        QTest::newRow("linkedin") << ""
                                  << ""
                                  << "ann1"
                                  << "ann1";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << ""
                                 << "";
        QTest::newRow("markup in the name is text") << "<b>Ann</b>"
                                                    << ""
                                                    << ""
                                                    << "<b>Ann</b>";
    }

    void guestNames() {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, linkedin);
        QFETCH(QString, highlighted);
        setHost(QStringLiteral("M"), kAlice);
        const auto notice = message(MT_GUEST_PROFILE, [&](JMeetingMessage::Fields& f) {
            f.senderId = QStringLiteral("system");
            f.guestProfile = guest(name, email, linkedin);
        });
        auto* line = build<ui::SystemMessageBubble>(notice, env(), deps());
        QVERIFY(line->isGuestNotice());
        // Without anything to highlight the sentence is one piece, "AI found !", in the first
        // part. Otherwise it is split into the text before the name, the name and the text after
        // it.
        const ui::NoticeParts expected =
            highlighted.isEmpty()
                ? ui::NoticeParts{QStringLiteral("AI found !"), {}, {}}
                : ui::NoticeParts{QStringLiteral("AI found "), highlighted, QStringLiteral("!")};
        QCOMPARE(line->parts(), expected);
        // The label holds rich text for the highlight. Reading it back through a document gives
        // what the user sees, and "<b>Ann</b>" survives that only if the name was escaped.
        QTextDocument shown;
        shown.setHtml(line->label()->text());
        QCOMPARE(shown.toPlainText(),
                 QStringLiteral("AI found ") + highlighted + QStringLiteral("!"));
        click(line);
        QCOMPARE(m_opened.size(), 1);
    }

    // A text without the name (a translation that dropped it) is shown whole, unhighlighted.
    void noticeWithoutName() {
        // The outer parentheses around NoticeParts are needed: the preprocessor does not treat
        // braces as a group and would take the commas inside them for further macro arguments.
        QCOMPARE(ui::splitNotice(QStringLiteral("A guest was found"), QStringLiteral("Ann")),
                 (ui::NoticeParts{QStringLiteral("A guest was found"), {}, {}}));
        // Only the first match is cut out as the name; a later one stays in the text after it.
        QCOMPARE(ui::splitNotice(QStringLiteral("Ann met Ann"), QStringLiteral("Ann")),
                 (ui::NoticeParts{{}, QStringLiteral("Ann"), QStringLiteral(" met Ann")}));
    }

    // Other system lines are plain grey text, not a tap target.
    void plainSystemLine() {
        const auto m = message(MT_TEXT, [](JMeetingMessage::Fields& f) {
            f.senderId = QStringLiteral("system");
            f.text = QStringLiteral("<b>Bob</b> joined");
        });
        auto* line = build<ui::SystemMessageBubble>(m, env(), deps());
        QVERIFY(!line->isGuestNotice());
        QCOMPARE(line->label()->textFormat(), Qt::PlainText);
        QCOMPARE(line->label()->text(), QStringLiteral("<b>Bob</b> joined"));
        QCOMPARE(line->label()->palette().color(QPalette::WindowText), QColor(0x90, 0x90, 0x93));
        click(line);
        QVERIFY(m_opened.isEmpty());
    }

    void guestCardRows_data() {
        QTest::addColumn<models::JGuestProfile>("profile");
        QTest::addColumn<QStringList>("rows");
        // A detail that is empty gets no row, and the rest keep their order: name, e-mail,
        // company, position, LinkedIn.
        QTest::newRow("name and linkedin")
            << guest(QStringLiteral("Ann"), {}, QStringLiteral("ann1"))
            << QStringList{QStringLiteral("Name: Ann"), QStringLiteral("LinkedIn: ann1")};
        QTest::newRow("all") << guest(QStringLiteral("Ann"), QStringLiteral("a@x.io"),
                                      QStringLiteral("ann1"), QStringLiteral("Acme"),
                                      QStringLiteral("CTO"))
                             << QStringList{QStringLiteral("Name: Ann"),
                                            QStringLiteral("Email: a@x.io"),
                                            QStringLiteral("Company Name: Acme"),
                                            QStringLiteral("Position: CTO"),
                                            QStringLiteral("LinkedIn: ann1")};
        QTest::newRow("empty profile: header only") << guest({}, {}, {}) << QStringList();
    }

    void guestCardRows() {
        QFETCH(models::JGuestProfile, profile);
        QFETCH(QStringList, rows);
        // Without this the card would be hidden and have nothing to click, since guest cards are
        // for the host only.
        setHost(QStringLiteral("M"), kAlice);
        const auto m = message(MT_GUEST_PROFILE,
                               [&](JMeetingMessage::Fields& f) { f.guestProfile = profile; });
        auto* bubble = build<ui::GuestProfileBubble>(m, env(), deps());
        QVERIFY(bubble->isShown());
        QCOMPARE(bubble->rowTexts(), rows);
        // The tap opens the guest's page even for the empty profile, where the card is only a
        // header.
        click(bubble->bubble());
        QCOMPARE(m_opened.size(), 1);
    }

    // ---- in the room, from the backend

    // What the backend's AI adds reaches the room's lists in its bubbles: a summary that failed
    // offers its retry, a guest found shows the host the notice.
    void fromTheBackend() {
        // Here true makes the backend's next summaries fail, which is the state this test looks
        // for. init() sets it back for the cases after it.
        QVERIFY(m_fx.control().setSummaryOutcome(true));
        // Listening starts before anything is asked for, so that what the backend adds from here
        // on flows through the message layer into the lists.
        m_fx.sync().startListeningToMeeting(m_fx.meetingId);
        setHost(m_fx.meetingId, kAlice);
        // The toasts read, no detail pane.
        TestRoomSurface surface;
        surface.toasts = [this](QWidget*, const QString& text) { m_toasts.append(text); };
        ui::RoomListsContext ctx{.messages = &m_fx.sync(),
                                 .room = *m_rooms,
                                 .uid = m_fx.api().navigation().uid,
                                 .services = {.surface = surface, .share = m_share}};
        ctx.pages = pages();
        ctx.services.bubbles = deps()->services;
        models::JMeeting meeting(models::JMeeting::Fields{.id = m_fx.meetingId});
        ui::RoomMessageLists lists(meeting, ctx, m_window.get());
        ui::MessageListView* view = lists.view(0);
        // The search looks at visible rows only, so the view needs a size and has to be shown
        // first. The height of 900 px leaves room for several bubbles at once.
        view->setGeometry(0, 0, 420, 900);
        view->show();

        QVERIFY(waitTask(m_fx.api().api().meetings.summarizeMeeting(m_fx.meetingId)));
        PMeetingMessage found;
        found.set_meetingid(m_fx.meetingId.toStdString());
        // Only the e-mail is set, so by the order checked in guestNames it is what the notice
        // shows and what the search below can recognise.
        found.mutable_guestprofile()->set_email("guest@example.com");
        const auto added = m_fx.control().addGuestProfileMessage(
            QByteArray::fromStdString(found.SerializeAsString()));
        QVERIFY(added);

        ui::SummaryBubble* summary = nullptr;
        const std::function<bool(ui::SummaryBubble*)> failed = [](ui::SummaryBubble* bubble) {
            return bubble->state() == ui::SummaryBubble::State::failed;
        };
        // The assignment runs again on each try. Its extra parentheses keep the comma between the
        // arguments from splitting the macro's own.
        QTRY_VERIFY_WITH_TIMEOUT(
            (summary = shownBubble<ui::SummaryBubble>(lists, ui::BubbleKind::summary, failed)),
            kRealWorkWaitMs);
        ui::SystemMessageBubble* notice = nullptr;
        const std::function<bool(ui::SystemMessageBubble*)> theGuest =
            [](ui::SystemMessageBubble* bubble) {
                return bubble->parts().name == QLatin1String("guest@example.com");
            };
        QTRY_VERIFY_WITH_TIMEOUT((notice = shownBubble<ui::SystemMessageBubble>(
                                      lists, ui::BubbleKind::system, theGuest)),
                                 kRealWorkWaitMs);
        QVERIFY(notice->isShown());
        QCOMPARE(notice->parts().name, QStringLiteral("guest@example.com"));
        // The backend and its message layer go on into the next test, so the listening started
        // above is ended here.
        m_fx.sync().stopListeningToMeeting(m_fx.meetingId);
    }

    // A note to everybody and a question to the AI, sent as the room's composer sends them, come
    // back from the backend into the lists: the note in Public, the question's card with the
    // stand-in's answer in Private.
    void noteAndQuestionFromTheBackend() {
        m_fx.sync().startListeningToMeeting(m_fx.meetingId);
        TestRoomSurface surface;
        ui::RoomListsContext ctx{.messages = &m_fx.sync(),
                                 .room = *m_rooms,
                                 .uid = m_fx.api().navigation().uid,
                                 .services = {.surface = surface, .share = m_share}};
        ctx.pages = pages();
        ctx.services.bubbles = deps()->services;
        models::JMeeting meeting(models::JMeeting::Fields{.id = m_fx.meetingId});
        ui::RoomMessageLists lists(meeting, ctx, m_window.get());
        // Tab 0 is Public and tab 1 Private. Both views need a size and have to be shown, because
        // the note is looked for in one and the question in the other.
        for (const int tab : {0, 1}) {
            lists.view(tab)->setGeometry(0, 0, 420, 900);
            lists.view(tab)->show();
        }

        const QString noteText = QStringLiteral("Notes are on the shared drive");
        const auto note = message(MT_TEXT, [&](JMeetingMessage::Fields& f) {
            // The backend keeps messages from test to test, so the fixed "m1" will not do here; a
            // new id keeps this message apart from the others.
            f.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            f.meetingId = m_fx.meetingId;
            f.text = noteText;
            // The visibility decides the list: shared goes to Public, private, as for the question
            // below, to Private.
            f.visibilityType = PMeetingMessage::EVT_SHARED;
        });
        QVERIFY(waitTask(m_fx.sync().sendMessage(note)));
        const QString questionText = QStringLiteral("What is on the shared drive?");
        const auto question = message(MT_TEXT, [&](JMeetingMessage::Fields& f) {
            f.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            f.meetingId = m_fx.meetingId;
            f.text = questionText;
            f.visibilityType = PMeetingMessage::EVT_PRIVATE;
            f.llmModel = ELLMM_GPT_5_MINI;
        });
        QVERIFY(waitTask(m_fx.api().api().meetings.askAIForMeeting(m_fx.meetingId, question,
                                                                   ELLMM_GPT_5_MINI, kAlice)));

        const std::function<bool(ui::TextBubble*)> theNote = [&](ui::TextBubble* bubble) {
            // The Public list can hold questions too, and these may have no note label, so the
            // pointer is tested before its text is read.
            return bubble->noteLabel() && bubble->noteLabel()->text() == noteText;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shownBubble<ui::TextBubble>(lists, ui::BubbleKind::text, theNote),
                                 kRealWorkWaitMs);
        const std::function<bool(ui::TextBubble*)> answered = [&](ui::TextBubble* bubble) {
            ui::AiInlineAnswer* card = bubble->card();
            // The order of the tests matters: a note has no card, and the answer box is only read
            // once the card has stopped generating.
            return card && !card->isGenerating() &&
                   card->findChild<QLabel*>(QStringLiteral("questionText"))->text() ==
                       questionText &&
                   card->answerBox()->view()->toPlainText().startsWith(
                       QStringLiteral("Local stand-in answer"));
        };
        // The last argument picks tab 1; without it shownBubble() would search the Public list and
        // the wait would run out.
        QTRY_VERIFY_WITH_TIMEOUT(
            shownBubble<ui::TextBubble>(lists, ui::BubbleKind::text, answered, 1), kRealWorkWaitMs);
        m_fx.sync().stopListeningToMeeting(m_fx.meetingId);
    }
};

QTEST_MAIN(TestContentBubbles)
#include "test_content_bubbles.moc"
