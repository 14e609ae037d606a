// The summary page, the live summary page, the summary card and the full answer page: the plain
// text copy, the preview, the translation request's two endings, and Markdown from the server
// or the AI shown without loading or following anything the rules refuse.
#include "ui_gallery.h"
#include "ui_test_support.h"

#include "state/live_transcription/live_panel_rules.h"
#include "ui/summary/summary_pages.h"
#include "ui/transcription/live_panel_controls.h"
#include "ui/widgets/markdown_document.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/tap_area.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

using namespace mavunt;

namespace {

using ui::test::RecordingNetwork;

// Remembers every address asked for and sends each request to a closed loopback port.
const QString kHostile = ui::test::hostileMarkdown();

// The storage the hostile text's one loadable picture is on.
bool storageHost(const QUrl& url) {
    // The comparison takes the exact host name, so example.com and evil.example.com, which the
    // hostile checks also meet, do not count as storage.
    return url.host() == QLatin1String("pictures.example.com");
}

// Walks the blocks in document order and looks at the format of every fragment, so the result
// keeps the order a reader meets the links in. A link whose words change format halfway consists
// of several fragments and is listed once for each of them.
QStringList anchorsOf(QTextDocument* document) {
    QStringList out;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && !format.anchorHref().isEmpty())
                out.append(format.anchorHref());
        }
    }
    return out;
}

} // namespace

// The class holds no state: a test builds its own pages and fakes as locals. A slot whose name
// ends in _data fills the table that QtTest feeds, row by row, to the slot of the same name
// without the suffix; column names and types have to match the QFETCH lines there.
class TestSummaryPages : public QObject {
    Q_OBJECT

    // Shows the page's Markdown and checks the hostile table against it: raw HTML as text, only
    // the picture on the storage requested, clicks handing only http(s) on.
    void checkHostile(ui::MarkdownView* view, RecordingNetwork& network, QList<QUrl>& opened) {
        // The view gets its size, becomes visible and has 50 ms of event loop before anything is
        // read, so work it leaves to later events has a chance to run.
        view->resize(600, 800);
        view->show();
        QTest::qWait(50);
        // Lays out the whole document, including what lies below the 800 pixel window, so pictures
        // further down are reached as well.
        view->document()->adjustSize();
        const QString shown = view->toPlainText();
        // Tags that had been interpreted as HTML would be gone from the plain text. Finding them
        // letter for letter shows that they arrived as characters.
        QVERIFY(shown.contains(QStringLiteral("<script>alert(1)</script>")));
        QVERIFY(shown.contains(QStringLiteral("<img src=\"file:///etc/passwd\">")));
        QVERIFY(shown.contains(QStringLiteral("<a href=\"https://evil.example.com\">raw</a>")));
        QVERIFY(shown.contains(QStringLiteral("file")));
        // The whole list is compared, so a request for a refused address fails the check, and so
        // does a second request for the allowed picture. The retry leaves room for a request that
        // starts late.
        QTRY_COMPARE(network.requested,
                     QList<QUrl>{QUrl(QStringLiteral("https://pictures.example.com/x.png"))});
        // The raw link in the hostile text must stay plain characters. Its address among the
        // anchors would mean that the HTML had been turned into a working link.
        const QStringList anchors = anchorsOf(view->document());
        QVERIFY(!anchors.contains(QStringLiteral("https://evil.example.com")));
        // Emitting the signal stands in for a click on each link, without having to find its place
        // on the screen. Links of other schemes pass through the same handler and must leave the
        // opened list alone, which the exact comparison below checks, order included.
        for (const QString& href : anchors)
            emit view->anchorClicked(QUrl(href));
        // The plain-http picture shows as its words linked to its address.
        QCOMPARE(opened, (QList<QUrl>{QUrl(QStringLiteral("http://example.com/x.png")),
                                      QUrl(QStringLiteral("https://example.com/page"))}));
    }

private slots:
    // QtTest runs this once, before the first test, so the frame is in place for every widget
    // built later.
    void initTestCase() { ui::test::setUpFrame(); }

    // The rows of the language sheets: a left release inside taps; one let go outside taps only
    // a row that taps anywhere (the summary's sheet); another button never taps.
    void tapAreaRelease_data() {
        QTest::addColumn<bool>("anywhere");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("taps");
        // The test makes the area 100 by 40 pixels, so x = 50 lies in the middle and x = 150 lies
        // 50 pixels past the right edge.
        const QPointF inside(50, 20);
        const QPointF outside(150, 20);
        QTest::newRow("inside") << false << inside << int(Qt::LeftButton) << 1;
        QTest::newRow("outside") << false << outside << int(Qt::LeftButton) << 0;
        QTest::newRow("anywhere, inside") << true << inside << int(Qt::LeftButton) << 1;
        QTest::newRow("anywhere, outside") << true << outside << int(Qt::LeftButton) << 1;
        // The position and the release mode are those of a row that does tap with the left button,
        // so the 0 here can come from the button alone.
        QTest::newRow("right button") << true << inside << int(Qt::RightButton) << 0;
    }
    void tapAreaRelease() {
        QFETCH(bool, anywhere);
        QFETCH(QPointF, at);
        QFETCH(int, button);
        QFETCH(int, taps);
        int tapped = 0;
        ui::TapArea area([&tapped] { ++tapped; }, nullptr,
                         anywhere ? ui::TapArea::Release::anywhere : ui::TapArea::Release::inside);
        area.resize(100, 40);
        // A release without a press before it. No button is listed as held, because at the release
        // of a single button it is already up.
        QMouseEvent release(QEvent::MouseButtonRelease, at, area.mapToGlobal(at),
                            Qt::MouseButton(button), Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers the event before it returns, so the counter can be compared right
        // after it without waiting.
        QApplication::sendEvent(&area, &release);
        QCOMPARE(tapped, taps);
    }

    void plainTextCopy_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("plain");
        // The heading mark goes, double stars become single ones, and a link turns into its words
        // followed by the address in brackets.
        QTest::newRow("heading, bold, link")
            << "## Decisions\nWe **ship** it, see [the plan](https://x.example/p)."
            << "Decisions\nWe *ship* it, see the plan (https://x.example/p).";
        // Five line breaks enclose four empty lines; two breaks, which make one empty line, are
        // left.
        QTest::newRow("four empty lines become one") << "a\n\n\n\n\nb"
                                                     << "a\n\nb";
        // The rule loses its dashes but keeps its line, which is why an empty line stands between
        // the two words. The quote mark goes without leaving a gap.
        QTest::newRow("quote, rule, underscore bold") << "> said\n---\n__big__"
                                                      << "said\n\n*big*";
        // Input and output are equal: list dashes, single stars and backticks must pass through
        // the conversion unchanged.
        QTest::newRow("lists, single stars and code stay") << "- *a* `b`"
                                                           << "- *a* `b`";
    }
    void plainTextCopy() {
        QFETCH(QString, markdown);
        QFETCH(QString, plain);
        QCOMPARE(state::live::markdownToPlainText(markdown), plain);
    }

    void preview_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("preview");
        // Unlike the plain text copy, the preview drops bold marks altogether instead of turning
        // them into single stars, and backticks go too. The texts are joined by a line break.
        QTest::newRow("heading and bold") << QStringList{"## Next steps", "Ship the **beta** `now`"}
                                          << "Next steps\nShip the beta now";
        // The hash goes even in the middle of a line, together with one of the blanks around it,
        // so "Item # two" reads "Item two".
        QTest::newRow("a hash in a sentence") << QStringList{"Item # two *x*"} << "Item two x";
        QTest::newRow("none") << QStringList{} << "No summary yet";
    }
    void preview() {
        QFETCH(QStringList, texts);
        QFETCH(QString, preview);
        QCOMPARE(state::live::summaryPreview(texts), preview);
        // The same row is checked twice, on the function and on the card, so the card cannot drift
        // away from the shared preview rule. With no texts the card shows the placeholder and
        // hides its way to the details.
        ui::SummaryFloatingCard card([] {});
        card.setTexts(texts);
        QCOMPARE(card.previewText(), preview);
        QCOMPARE(card.showsViewDetails(), !texts.isEmpty());
    }

    void liveSummaryPageShowsMarksAsTyped() {
        ui::LiveSummaryDetailScreen page({QStringLiteral("## Heading"), QStringLiteral("**b**")});
        // The texts come back with their marks, one entry per text. This page does not interpret
        // Markdown, in contrast to SummaryDetailScreen.
        QCOMPARE(page.shownTexts(), QStringList({"## Heading", "**b**"}));
        ui::LiveSummaryDetailScreen empty({});
        // The notice for an empty list is found by its object name, so renaming that widget breaks
        // this check.
        QVERIFY(empty.findChild<QWidget*>(QStringLiteral("noSummary")));
    }

    // A refused translation keeps the page with the failure; an accepted one leaves for the room.
    // The page may stand over the room's own page, or in the info panel's first page's place.
    void translationRequest_data() {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("infoPanel");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << false << false << "Translation failed. Please try again.";
        QTest::newRow("accepted") << true << false << "Translation request submitted.";
        QTest::newRow("refused in the info panel")
            << false << true << "Translation failed. Please try again.";
        QTest::newRow("accepted in the info panel")
            << true << true << "Translation request submitted.";
    }
    void translationRequest() {
        QFETCH(bool, accepted);
        QFETCH(bool, infoPanel);
        QFETCH(QString, message);
        QStringList asked;
        ui::SummaryPagesContext context;
        // Stands in for the server call. It notes the three arguments as one string, for example
        // "m1/s1/ja", and then answers with an error or a message. It refers to locals of the
        // test, which outlive the run because the test waits for the end of it.
        context.translateSummary =
            [&](QString meetingId, QString messageId,
                QString language) -> QCoro::Task<core::Result<models::JMeetingMessage>> {
            asked.append(meetingId + QLatin1Char('/') + messageId + QLatin1Char('/') + language);
            if (!accepted)
                co_return core::Error::make(core::errc::kInvalidArgument,
                                            QStringLiteral("no summary to translate"));
            // A message without content is enough for success: the page goes by the kind of
            // result, not by what the message holds.
            co_return models::JMeetingMessage();
        };
        ui::PageStack stack;
        // Stays null until a first page exists. In the info panel rows that is not before the
        // stack calls the factory, so after a refusal the page on top cannot be equal to it.
        QPointer<QWidget> first;
        auto* page = new ui::SummaryDetailScreen(context, QStringLiteral("m1"),
                                                 QStringLiteral("s1"), QStringLiteral("# S"));
        if (infoPanel) {
            // The factory notes the page it builds, which lets the test recognise it on top of the
            // stack later.
            stack.setHomePage([&first] { return first = new QWidget; });
            // The page takes the place of the first page, so the depth is 1 here, against 2 in the
            // branch that pushes both pages.
            stack.replaceTop(page);
        } else {
            stack.push(first = new QWidget);
            stack.push(page);
        }
        stack.resize(400, 600);
        stack.show();
        // The spy is attached before the request starts and keeps its own copies of the arguments,
        // so the message can be read even after an accepted request has taken the page off the
        // stack.
        QSignalSpy snackbars(page, &ui::SummaryDetailScreen::snackbarShown);
        bool done = false;
        // The lambda captures nothing and gets both pointers as parameters. Parameters are copied
        // into the coroutine's frame, whereas captures would stay in the lambda object.
        auto run = [](ui::SummaryDetailScreen* p, bool* finished) -> QCoro::Task<void> {
            co_await p->translateSummary(QStringLiteral("ja"));
            *finished = true;
        };
        // Declared after the stack and the flag that the coroutine points to, so it is destroyed
        // before them.
        core::TaskScope scope;
        scope.start(run(page, &done));
        QTRY_VERIFY(done);
        QCOMPARE(asked, QStringList{"m1/s1/ja"});
        // Reads the second argument of the first signal. value() gives an empty default when no
        // signal came, so that case ends in a failed comparison and not in an access out of range.
        QCOMPARE(snackbars.value(0).value(1).toString(), message);
        QCOMPARE(stack.top() == first.data(), accepted);
        // The condition groups as (accepted || infoPanel) ? 1 : 2. Just the refusal over a pushed
        // page leaves two pages; a refused page in the info panel is itself the single one.
        QCOMPARE(stack.depth(), accepted || infoPanel ? 1 : 2);
    }

    // The page's back control in the info panel brings the first page back.
    void backInTheInfoPanel() {
        ui::PageStack stack;
        QPointer<QWidget> first;
        stack.setHomePage([&first] { return first = new QWidget; });
        // The guarded pointer becomes null when the page is destroyed, which the last check of
        // this test waits for.
        QPointer<ui::SummaryDetailScreen> page = new ui::SummaryDetailScreen(
            {}, QStringLiteral("m1"), QStringLiteral("s1"), QStringLiteral("# S"));
        stack.replaceTop(page);
        stack.resize(400, 600);
        stack.show();
        // The click needs a window that is really on the screen, and the button must be visible
        // before its centre is used.
        QVERIFY(QTest::qWaitForWindowExposed(&stack));
        auto* back = page->findChild<QWidget*>(QStringLiteral("appBarBackButton"));
        QVERIFY(back);
        QTRY_VERIFY(back->isVisible());
        QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
        // Set by the factory, so a value here shows that the stack has built the first page.
        QVERIFY(first);
        QCOMPARE(stack.top(), first.data());
        // Retried, since the page may be deleted from the event loop and not during the click
        // itself.
        QTRY_VERIFY(!page);
    }

    void hostileMarkdownOnTheSummaryPage() {
        // Declared before the page, which holds a pointer to it through the context, so the page
        // is destroyed first.
        RecordingNetwork network(ui::test::closedPort());
        QList<QUrl> opened;
        ui::SummaryPagesContext context;
        context.network = &network;
        context.storageHosts = storageHost;
        context.openLink = [&](const QUrl& url) {
            opened.append(url);
            return true;
        };
        ui::SummaryDetailScreen page(context, QStringLiteral("m1"), QStringLiteral("s1"), kHostile);
        checkHostile(page.view(), network, opened);
    }

    void hostileMarkdownOnTheAnswerPage() {
        RecordingNetwork network(ui::test::closedPort());
        QList<QUrl> opened;
        ui::SummaryPagesContext context;
        context.network = &network;
        context.storageHosts = storageHost;
        context.openLink = [&](const QUrl& url) {
            opened.append(url);
            return true;
        };
        QStringList copied;
        // Collects what the page hands to the clipboard function, so the test leaves the real
        // clipboard alone.
        context.copyText = [&](const QString& text) { copied.append(text); };
        ui::AIFullAnswerPage page(context, QStringLiteral("Claude Sonnet 4.5"), kHostile);
        checkHostile(page.view(), network, opened);
        page.copyAll();
        // The copy is the Markdown source exactly as received, with its marks and raw HTML, not
        // the text as rendered. It is handed over once.
        QCOMPARE(copied, QStringList{kHostile});
    }

    // Markdown built straight into a document: what a reader sees and the document's parts.
    void markdownBlocks_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("headings");
        QTest::addColumn<int>("listItems");
        QTest::addColumn<int>("tables");
        QTest::addColumn<int>("pictures");
        QTest::newRow("heading, emphasis, soft break")
            << "# Title\n\nSome *soft*\nline **bold**"
            << "Title Some soft line bold" << 1 << 0 << 0 << 0;
        // The nested item counts like the outer ones: a, b, c, one and two make five. The task
        // mark leaves no characters in the text.
        QTest::newRow("nested and numbered lists, tasks") << "- a\n  - b\n- [x] c\n\n1. one\n2. two"
                                                          << "a b c one two" << 0 << 5 << 0 << 0;
        // The last row has one cell where the header has two. The missing cell adds no text, and
        // the table still counts as one.
        QTest::newRow("table with a short row") << "| A | B |\n|---|--:|\n| 1 | 2 |\n| 3 |"
                                                << "A B 1 2 3" << 0 << 0 << 1 << 0;
        // Known entities are decoded, number 0 becomes the replacement character U+FFFD, and an
        // unknown name stays as typed.
        QTest::newRow("code, entities, raw HTML")
            << "`x<y>` &amp; &copy; &#65; &#0; &bogus; <b>raw</b>\n\n```\nif (a)\n  b;\n```"
            << "x<y> & \u00a9 A \ufffd &bogus; <b>raw</b> if (a) b;" << 0 << 0 << 0 << 0;
        // A refused picture leaves its description, or "[picture]" when it has none. The accepted
        // one appears in the plain text as U+FFFC, the character QTextDocument uses for an
        // embedded object.
        QTest::newRow("pictures by the source rule")
            << "![no](file:///x.png) ![](data:image/png;base64,AAAA) ![ok](https://a.example/p.png)"
            << "no [picture] \ufffc" << 0 << 0 << 0 << 1;
        QTest::newRow("pictures off the storage")
            << "![far](https://b.example/p.png) ![](http://127.0.0.1:631/x.png)"
            << "far [picture]" << 0 << 0 << 0 << 0;
        QTest::newRow("quote, rule, paragraph") << "> said\n\n---\n\nafter"
                                                << "said after" << 0 << 0 << 0 << 0;
    }
    void markdownBlocks() {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        QFETCH(int, headings);
        QFETCH(int, listItems);
        QFETCH(int, tables);
        QFETCH(int, pictures);
        QTextDocument document;
        ui::buildMarkdownDocument(document, markdown,
                                  ui::MarkdownLook{{}, {}, [](const QUrl& url) {
                                                       return url.host() ==
                                                              QLatin1String("a.example");
                                                   }});
        // simplified() folds line breaks and runs of blanks into one blank, so the expected
        // strings do not depend on how blocks and cells are separated.
        QCOMPARE(document.toPlainText().simplified(), shown);
        int headingBlocks = 0;
        int items = 0;
        int pictureCount = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            headingBlocks += block.blockFormat().headingLevel() > 0 ? 1 : 0;
            // A list item is counted as a block that belongs to a list, at whatever depth.
            items += block.textList() ? 1 : 0;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.isImageFormat()) {
                    ++pictureCount;
                    // Checked inside the loop, so a refused address that got into the document as
                    // a picture fails with that address in the message.
                    QCOMPARE(format.toImageFormat().name(),
                             QStringLiteral("https://a.example/p.png"));
                }
            }
        }
        QCOMPARE(headingBlocks, headings);
        QCOMPARE(items, listItems);
        QCOMPARE(pictureCount, pictures);
        int tableCount = 0;
        // In QTextDocument a table is a kind of frame. This looks at the direct children of the
        // root frame, so a table inside another frame would not be counted.
        for (QTextFrame* frame : document.rootFrame()->childFrames())
            tableCount += qobject_cast<QTextTable*>(frame) ? 1 : 0;
        QCOMPARE(tableCount, tables);
    }

    // A build asked to stop keeps the blocks up to the one after which it was asked.
    void markdownBuildStops() {
        QTextDocument document;
        int blocks = 0;
        // The callback runs after a finished block, and a whole list is one block: "one" is the
        // first call, the list with two and three is the second, where the answer true stops the
        // build before "four". The result false tells the caller that the document is incomplete.
        const bool whole =
            ui::buildMarkdownDocument(document, QStringLiteral("one\n\n- two\n- three\n\nfour"),
                                      ui::MarkdownLook{}, [&] { return ++blocks == 2; });
        QVERIFY(!whole);
        QCOMPARE(document.toPlainText().simplified(), QStringLiteral("one two three"));
        // A callback that keeps answering false lets the build reach the end, and the result is
        // then true.
        QTextDocument other;
        QVERIFY(ui::buildMarkdownDocument(other, QStringLiteral("five"), ui::MarkdownLook{},
                                          [] { return false; }));
    }

    // Pictures come from the storage's origin only: its scheme, host and port.
    void pictureSources_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https on the storage") << "https://a.example/x.png" << true;
        QTest::newRow("https elsewhere") << "https://b.example/x.png" << false;
        // The host matches but the scheme does not: an https storage does not open the way for
        // plain http.
        QTest::newRow("http on the storage") << "http://a.example/x.png" << false;
        QTest::newRow("http loopback storage") << "http://127.0.0.1:8080/x.png" << true;
        QTest::newRow("http loopback elsewhere") << "http://localhost:9/x.png" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("data") << "data:image/png;base64,AAAA" << false;
        QTest::newRow("resource") << "qrc:/assets/x.png" << false;
        QTest::newRow("relative") << "x.png" << false;
    }
    void pictureSources() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QNetworkAccessManager network;
        // Two origins stand for the storage, each by scheme, host and port.
        const ui::MarkdownView view(&network, [](const QUrl& address) {
            const auto on = [&address](const char* scheme, const char* host, int port) {
                return address.scheme() == QLatin1String(scheme) &&
                       address.host() == QLatin1String(host) && address.port(port) == port;
            };
            return on("https", "a.example", 443) || on("http", "127.0.0.1", 8080);
        });
        QCOMPARE(view.allowsPicture(QUrl(url)), allowed);
        // Without a rule for the storage no picture is allowed, not even those from the two
        // origins above.
        const ui::MarkdownView noStorage(&network, {});
        QVERIFY(!noStorage.allowsPicture(QUrl(url)));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSummaryPages)
#include "test_summary_pages.moc"
