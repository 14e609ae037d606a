// The follow-up e-mail's HTML to plain text: ordinary mails keep the text they always gave,
// hostile ones are refused or converted within bounds of time and text, off the caller's thread.
#include "state/email/html_parse_bounds.h"
#include "state/email/html_to_text_utils.h"

#include "core/task_scope.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <algorithm>

using namespace mavunt;
namespace convert = state::HtmlToTextUtils;

namespace {

// Far above what any row needs on a loaded two-core machine; before the bounds, several rows
// ran for minutes or ended the process.
constexpr qint64 kMaxMs = 10'000;

QString times(const QString& part, int count) {
    return part.repeated(count);
}

// Formatting elements left open inside a block and rebuilt by the parser at every later text:
// a quarter of a megabyte makes millions of elements.
QString rebuiltFormatting(int tags, int blocks) {
    QString html = QStringLiteral("<div>");
    for (int i = 0; i < tags; ++i)
        html += QStringLiteral("<b id=%1>").arg(i);
    return html + QStringLiteral("</div>") + times(QStringLiteral("<div>x</div>"), blocks);
}

// Tags `tag` of `perTag` distinct attributes each (names of the form "d<n>"), `count` in all,
// each tag holding an "x": the parser compares every new attribute of a tag with all before it,
// and those of a repeated `html` or `body` tag with all of the element the first one made.
QString manyAttributes(int count, int perTag, const QString& tag = QStringLiteral("div")) {
    QString html;
    for (int first = 0; first < count; first += perTag) {
        html += QLatin1Char('<') + tag;
        for (int i = first; i < std::min(count, first + perTag); ++i)
            html += QStringLiteral(" d%1").arg(i);
        html += QStringLiteral(">x</") + tag + QLatin1Char('>');
    }
    return html;
}

// `count` tags taking turns through `tags`, each with `perTag` attributes and holding an "x": the
// same names "d0", "d1"... on every tag, or names numbered on from tag to tag (`distinct`).
QString repeatedTags(int count, int perTag, const QStringList& tags, bool distinct) {
    QString html;
    for (int n = 0; n < count; ++n) {
        const QString& tag = tags[n % tags.size()];
        html += QLatin1Char('<') + tag;
        for (int i = 0; i < perTag; ++i)
            html += QStringLiteral(" d%1").arg(distinct ? n * perTag + i : i);
        html += QStringLiteral(">x");
    }
    return html;
}

// The body converts to `text`, or, where `text` is empty, is refused as too complex.
void convertsOrRefuses(const QString& html, const QString& text) {
    const auto converted = convert::convertHtmlToPlainText(html);
    if (text.isEmpty()) {
        QVERIFY(!converted.ok());
        QCOMPARE(converted.error().code, core::errc::kResourceExhausted);
        QCOMPARE(converted.error().message, QStringLiteral("the e-mail is too complex to convert"));
        return;
    }
    if (!converted)
        QFAIL(qPrintable(converted.error().message));
    QCOMPARE(*converted, text);
}

} // namespace

class TestHtmlToText : public QObject {
    Q_OBJECT

private slots:
    // Mails as the AI, the rich-text editor and the signature write them; the texts were taken
    // from the converter before it was rewritten and must not move.
    void ordinaryMailsKeepTheirText_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("greeting, paragraphs and a sign-off")
            << QStringLiteral(
                   "<p>Hi :recipient_name:,</p>\n<p>Thank you for joining today's call about the "
                   "<b>Q3 launch</b>. Here is a short summary of what we agreed.</p>\n"
                   "<p>Best regards,<br>\n:sender_name</p>")
            << QStringLiteral("Hi :recipient_name:,\r\n\r\nThank you for joining today's call "
                              "about the*Q3 launch*. Here is a short summary of what we "
                              "agreed.\r\n\r\nBest regards,\r\n:sender_name");
        QTest::newRow("action items as a bulleted list with emphasis")
            << QStringLiteral(
                   "<p>Next steps:</p>\n<ul>\n  <li><strong>Anna</strong> sends the revised "
                   "budget by <em>Friday</em>.</li>\n  <li>Ben books the venue.</li>\n  "
                   "<li>Everyone reviews the <a href=\"https://docs.example.com/plan\">plan"
                   "</a>.</li>\n</ul>\n<p>Thanks!</p>")
            << QStringLiteral(
                   "Next steps:\r\n\r\n\u2022 Anna sends the revised budget by Friday.\r\n\u2022 "
                   "Ben books the venue.\r\n\u2022 Everyone reviews the plan.\r\n\r\nThanks!");
        QTest::newRow("numbered agenda and headings")
            << QStringLiteral(
                   "<h2>Meeting recap</h2>\n<p>Date: 3 March</p>\n<h3>Decisions</h3>\n<ol>"
                   "<li>Move the launch to April.</li><li>Hire two engineers.</li>"
                   "<li>Keep the price.</li></ol>\n<h3>Open questions</h3>\n<p>None.</p>")
            << QStringLiteral("Meeting recap\r\n==============\r\n\r\nDate: 3 "
                              "March\r\n\r\nDecisions\r\n===========\r\n\r\n1. Move the launch to "
                              "April.\r\n2. Hire two engineers.\r\n3. Keep the price.\r\n\r\nOpen "
                              "questions\r\n===========\r\n\r\nNone.");
        QTest::newRow("a table of owners and dates")
            << QStringLiteral(
                   "<p>Owners:</p>\n<table border=\"1\">\n<thead><tr><th>Task</th>"
                   "<th>Owner</th><th>Due</th></tr></thead>\n<tbody>\n<tr><td>Budget</td>"
                   "<td>Anna</td><td>Mar 10</td></tr>\n<tr><td>Venue</td><td>Ben</td>"
                   "<td>Mar 12</td></tr>\n</tbody>\n</table>\n<p>Let me know if anything "
                   "is missing.</p>")
            << QStringLiteral(
                   "Owners:\r\n\r\nTask | Owner | Due\r\nBudget | Anna | Mar 10\r\nVenue | Ben | "
                   "Mar 12\r\n\r\nLet me know if anything is missing.");
        QTest::newRow("a quote of the client and a rule")
            << QStringLiteral(
                   "<p>As you said:</p><blockquote>We need the numbers<br>before the board "
                   "meeting.</blockquote><hr><p>I will send them on Monday.</p>")
            << QStringLiteral("As you said:\r\n\r\n> We need the numbers\r\n> before the board "
                              "meeting.\r\n\r\n---\r\n\r\nI will send them on Monday.");
        QTest::newRow("div layout with spans and entities")
            << QStringLiteral(
                   "<div style=\"font-family:Arial\"><div>Hello Chris &amp; team,</div>"
                   "<div><br></div><div>The demo is on <span style=\"color:#c00\">Tuesday"
                   "</span> at 10&nbsp;am &mdash; room &lt;B&gt;.</div><div><br></div>"
                   "<div>Cheers,</div><div>Dana</div></div>")
            << QStringLiteral("Hello Chris & team,\r\n\r\nThe demo is onTuesdayat 10\u00a0am "
                              "\u2014 room <B>.\r\n\r\nCheers,\r\n\r\nDana");
        QTest::newRow("a link whose text is its address and a mailto link")
            << QStringLiteral(
                   "<p>Slides: <a href=\"https://ex.io/s\">https://ex.io/s</a><br>Write to "
                   "<a href=\"mailto:ops@ex.io\">ops@ex.io</a> with questions.</p>")
            << QStringLiteral(
                   "Slides:https://ex.io/s\r\nWrite toops@ex.io (mailto:ops@ex.io)with questions.");
        QTest::newRow("body with the signature block")
            << QStringLiteral(
                   "<p>Hi Bo,</p>\n<p>Great talking to you.</p>\n\n<!-- MVT_SIG_START -->\n"
                   "<div style=\"margin-top:16px;border-top:1px solid #e5e5e5;"
                   "padding-top:12px;\"></div>\n<table cellpadding=\"0\" cellspacing=\"0\" "
                   "role=\"presentation\" style=\"font-family:Arial,Helvetica,sans-serif;"
                   "font-size:14px;line-height:1.5;color:#222;\">\n  <tr>\n    <td>\n      "
                   "<div style=\"font-weight:600;\">Ann Lee</div>\n      <div style=\""
                   "margin-top:2px;\">CTO \u00B7 Acme</div>\n      <div style=\""
                   "margin-top:2px;\"><a href=\"mailto:ann@acme.io\">ann@acme.io</a></div>\n"
                   "    </td>\n  </tr>\n</table>\n<!-- MVT_SIG_END -->\n")
            << QStringLiteral("Hi Bo,\r\n\r\nGreat talking to you.\r\n\r\nAnn Lee\r\n      CTO "
                              "\u00b7 Acme\r\n      ann@acme.io");
        QTest::newRow("the rich-text editor's own HTML")
            << QStringLiteral(
                   "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
                   "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n<html><head><meta "
                   "name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style "
                   "type=\"text/css\">\np, li { white-space: pre-wrap; }\nhr { height: 1px; "
                   "border-width: 0; }\n</style></head><body style=\" font-family:'Sans'; "
                   "font-size:10pt; font-weight:400; font-style:normal;\">\n<p style=\" "
                   "margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
                   "-qt-block-indent:0; text-indent:0px;\">Hi Ann,</p>\n<p style=\" "
                   "margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
                   "-qt-block-indent:0; text-indent:0px;\">We <span style=\" "
                   "font-weight:700;\">agreed</span> on three points:</p>\n<ul style=\" "
                   "margin-top: 0px; margin-bottom: 0px; margin-left: 0px; margin-right: "
                   "0px; -qt-list-indent: 1;\"><li style=\" margin-top:0px; "
                   "margin-bottom:0px; margin-left:0px; margin-right:0px; "
                   "-qt-block-indent:0; text-indent:0px;\">scope</li>\n<li style=\" "
                   "margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
                   "-qt-block-indent:0; text-indent:0px;\">price</li></ul>\n<p style=\"-qt-"
                   "paragraph-type:empty; margin-top:0px; margin-bottom:0px; "
                   "margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"
                   "\"><br /></p>\n<p style=\" margin-top:0px; margin-bottom:0px; "
                   "margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"
                   "\">Talk soon</p></body></html>")
            << QStringLiteral("Hi Ann,\r\n\r\nWeagreedon three points:\r\n\r\n\u2022 "
                              "scope\r\n\u2022 price\r\n\r\nTalk soon");
        QTest::newRow("Korean text, headings of every level and an empty item")
            << QStringLiteral("<h1>회의 요약</h1><h4>참석자</h4><ul><li>김민수</li><li></li>"
                              "<li>이지은</li></ul><h6>끝</h6><p>감사합니다.</p>")
            << QStringLiteral(
                   "\ud68c\uc758 "
                   "\uc694\uc57d\r\n=================\r\n\r\n\ucc38\uc11d\uc790\r\n========"
                   "\r\n\r\n\u2022 \uae40\ubbfc\uc218\r\n\u2022 "
                   "\uc774\uc9c0\uc740\r\n\r\n\ub05d\r\n==\r\n\r\n\uac10\uc0ac\ud569\ub2c8\ub2e4.");
    }
    void ordinaryMailsKeepTheirText() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(state::HtmlToTextUtils::convertHtmlToPlainText(html).value(), text);
    }

    // Each hostile body ends in time, either refused as a whole or converted to a text that grows
    // in step with the body; the figures are printed for comparison.
    void hostileBodiesStayBounded_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("refused");
        QTest::newRow("1,000 nested tables") << times("<table><tr><td>x", 1000) << true;
        QTest::newRow("2,000 nested tables") << times("<table><tr><td>x", 2000) << true;
        QTest::newRow("2,000 nested lists") << times("<ul><li>x", 2000) << true;
        QTest::newRow("100,000 nested div") << times("<div>", 100'000) + "x" << true;
        QTest::newRow("100,000 unclosed b") << times("<b>x", 100'000) << true;
        QTest::newRow("over the size cap")
            << times("<p>An ordinary paragraph of a very long mail.</p>\n", 50'000) << true;
        QTest::newRow("formatting rebuilt at every block")
            << rebuiltFormatting(200, 20'000) << true;
        QTest::newRow("200,000 attributes on one element")
            << manyAttributes(200'000, 200'000) << true;
        QTest::newRow("50,000 attributes on one element") << manyAttributes(50'000, 50'000) << true;
        QTest::newRow("513 attributes on one element") << manyAttributes(513, 513) << true;
        QTest::newRow("512 attributes on each of 300 elements")
            << manyAttributes(512 * 300, 512) << false;
        // The attributes of repeated body or html tags end on one element.
        QTest::newRow("80 body tags of 500 attributes")
            << manyAttributes(80 * 500, 500, QStringLiteral("body")) << true;
        QTest::newRow("478 body tags of 500 attributes (1.79 MB), under the size cap")
            << manyAttributes(478 * 500, 500, QStringLiteral("body")) << true;
        QTest::newRow("478 html tags of 500 attributes (1.79 MB), under the size cap")
            << manyAttributes(478 * 500, 500, QStringLiteral("html")) << true;
        QTest::newRow("repeated body tags of 512 attributes in all")
            << manyAttributes(512, 128, QStringLiteral("body")) << false;
        QTest::newRow("80 nested tables, within the depth")
            << times("<table><tr><td>x", 80) + times("</td></tr></table>", 80) << false;
        QTest::newRow("120 nested lists, within the depth")
            << times("<ol><li>x", 120) + times("</li></ol>", 120) << false;
        QTest::newRow("10,000 paragraphs left open") << times("<p>x", 10'000) << false;
        QTest::newRow("one bold left open over 10,000 blocks")
            << "<div><b>" + times("</div><div>x", 10'000) << false;
        QTest::newRow("10,000 items and cells left open")
            << "<ul>" + times("<li>x", 10'000) + "</ul><table>" + times("<tr><td>a<td>b", 10'000)
            << false;
    }
    void hostileBodiesStayBounded() {
        QFETCH(QString, html);
        QFETCH(bool, refused);
        QElapsedTimer clock;
        clock.start();
        const auto converted = convert::convertHtmlToPlainText(html);
        const qint64 ms = clock.elapsed();
        const qsizetype bytes = html.toUtf8().size();
        qInfo("%s: %lld bytes in, %s, %lld ms", QTest::currentDataTag(), qint64(bytes),
              converted ? qPrintable(QStringLiteral("%1 characters out").arg(converted->size()))
                        : qPrintable(converted.error().message),
              ms);
        QVERIFY2(ms < kMaxMs, qPrintable(QString::number(ms)));
        QCOMPARE(!converted.ok(), refused);
        if (refused) {
            QCOMPARE(converted.error().code, core::errc::kResourceExhausted);
            return;
        }
        QVERIFY(converted->size() <= 16 * bytes + 64);
        // Every text of the body is there once: the nesting no longer repeats it.
        QCOMPARE(converted->count(QLatin1Char('x')), html.count(QLatin1Char('x')));
    }

    // The parser merges the attributes of every `html` start tag into one element, and those of
    // every `body` one, looking each name up among the element's: repeated tags of the same
    // names convert with their text, repeated tags of ever new names are refused before the
    // parser, wherever they stand, even where a reading less exact than the parser's tokenizer
    // would take them for text (each row of 80 tags of 500 names took the parser seconds).
    void repeatedTagsMergedIntoOneElement_data() {
        QTest::addColumn<QString>("html");
        // Empty when the body is refused.
        QTest::addColumn<QString>("text");
        const QStringList body{QStringLiteral("body")};
        const QStringList html{QStringLiteral("html")};
        const QStringList both{QStringLiteral("body"), QStringLiteral("html")};
        const QString x478(478, QLatin1Char('x'));
        QTest::newRow("478 body tags of the same 500 names (1.15 MB)")
            << repeatedTags(478, 500, body, false) << x478;
        QTest::newRow("478 html tags of the same 500 names")
            << repeatedTags(478, 500, html, false) << x478;
        QTest::newRow("body and html tags in turn, the same 500 names")
            << repeatedTags(478, 500, both, false) << x478;
        QTest::newRow("the same names in upper and lower case")
            << repeatedTags(80, 500, body, false) + repeatedTags(80, 500, body, false).toUpper()
            << QString(80, QLatin1Char('x')) + QString(80, QLatin1Char('X'));
        // The parser ignores a repeated head.
        QTest::newRow("80 head tags of new names")
            << repeatedTags(80, 500, {QStringLiteral("head")}, true)
            << QString(80, QLatin1Char('x'));
        const QString bodies = repeatedTags(80, 500, body, true);
        const QString htmls = repeatedTags(80, 500, html, true);
        QTest::newRow("80 body tags of new names (349 KB)") << bodies << QString();
        QTest::newRow("80 html tags of new names") << htmls << QString();
        QTest::newRow("body and html tags in turn, new names")
            << repeatedTags(160, 500, both, true) << QString();
        // <p "q><body ...>"> : a quote in a name is no value.
        QString quoted = bodies;
        quoted.replace(QStringLiteral("<body"), QStringLiteral("<p \"q><body"))
            .replace(QStringLiteral(">x"), QStringLiteral(">\">x"));
        QTest::newRow("behind a quote that opens no value") << quoted << QString();
        QTest::newRow("after an empty comment") << "<!-->" + bodies << QString();
        QTest::newRow("after a comment ended by --!>") << "<!-- x --!>" + bodies << QString();
        QTest::newRow("after a style ended by its own end tag only")
            << "<style></stylex><p q=\"</style>" + bodies + "\">" << QString();
        QTest::newRow("after a script whose comment hides its first end")
            << "<script><!--<script></script><p q=\"</script>" + bodies + "\">" << QString();
        QTest::newRow("after CDATA in SVG")
            << "<svg><![CDATA[ > <p q=\"]]>" + bodies + "\">" << QString();
        QTest::newRow("in a style inside SVG") << "<svg><style>" + bodies << QString();
        QTest::newRow("in a title inside SVG") << "<svg><title>" + bodies << QString();
        QTest::newRow("in a noscript") << "<head><noscript>" + htmls << QString();
        QTest::newRow("in an xmp inside a select") << "<select><xmp>" + htmls << QString();
    }
    void repeatedTagsMergedIntoOneElement() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        convertsOrRefuses(html, text);
    }

    // The parser aborts the whole program on a CDATA section in SVG or MathML text that it places
    // beside a table, and on a select in SVG beside a table followed by a table's tag; such a body
    // is refused before it, others with CDATA or a select convert.
    void bodiesThatWouldAbortTheParser_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("CDATA in an SVG title in a table")
            << "<table><svg><title><![CDATA[>]]>0" << QString();
        QTest::newRow("CDATA in a MathML text in a table body")
            << "<p>Hi</p><table><tbody><math><mtext><![CDATA[x]]>y" << QString();
        QTest::newRow("CDATA in an SVG description in a column group")
            << "<table><colgroup><svg><desc><![CDATA[ ]]>y" << QString();
        QTest::newRow("CDATA in MathML text in a template's row")
            << "<template><tr><math><mi><![CDATA[1]]>n" << QString();
        QTest::newRow("a select in SVG beside a table, then a cell")
            << "<table><svg><select><title><select><td>" << QString();
        QTest::newRow("a select in a table, no SVG")
            << "<table><tr><td><select><option>a</select>b</td></tr></table>"
            << "ab";
        QTest::newRow("CDATA in SVG, no table")
            << "<p>Logo:</p><svg><title><![CDATA[Acme]]></title></svg><p>Bye</p>"
            << "Logo:\r\n\r\nAcme\r\nBye";
        QTest::newRow("a table, CDATA outside SVG")
            << "<table><tr><td>a</td></tr></table><![CDATA[x]]><p>b</p>"
            << "a\r\n\r\nb";
    }
    void bodiesThatWouldAbortTheParser() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        convertsOrRefuses(html, text);
    }

    // The parser's work read ahead from the tags: formatting elements closed by an end around
    // them are counted each time the parser opens them again, except where a cell forgets them;
    // and the attributes of each tag.
    void prescanCountsRebuiltFormatting_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("scan");
        using state::html::Scan;
        QTest::newRow("bold closed by its own end")
            << times("<div><b>x</b></div>", 100) << int(Scan::Fits);
        QTest::newRow("bold left open in a block")
            << "<div><b></div>" + times("<div>x</div>", 100) << int(Scan::TooComplex);
        QTest::newRow("only white space between blocks")
            << "<div><b></div>" + times("<div> </div>", 100) << int(Scan::Fits);
        QTest::newRow("bold left open in cells")
            << "<table><tr>" + times("<td><b>x</td>", 100) << int(Scan::Fits);
        QTest::newRow("rebuilt bold nests deeper at every block")
            << "<div>" + times("<b><div>x</div>", 300) << int(Scan::TooDeep);
        // Attributes as the parser splits them: values (quoted or not, with spaces, '=' or '>'
        // inside quotes) are no names, and every tag counts on its own.
        QTest::newRow("four attributes with values")
            << R"(<p a=1 b = "x y=z>" c='q' d/>x</p>)" << int(Scan::Fits);
        QTest::newRow("five attributes, one after a quoted value")
            << R"(<p a="1"b c d e>x</p>)" << int(Scan::TooComplex);
        QTest::newRow("four attributes in each of many tags")
            << times("<i a b c d>x</i>", 100) << int(Scan::Fits);
        QTest::newRow("five on an end tag") << "<p>x</p a b c d e>" << int(Scan::TooComplex);
        // The attributes of repeated html or body start tags count together, those of end tags
        // and of other repeated tags do not.
        QTest::newRow("five on two body tags")
            << "<body a b><p>x</p><body c d e>" << int(Scan::TooComplex);
        QTest::newRow("five on three html tags")
            << "<html a><html b c><html d e>x" << int(Scan::TooComplex);
        QTest::newRow("four on body tags, four on html tags")
            << "<html a b><body a b>x<html c d><body c d>" << int(Scan::Fits);
        QTest::newRow("four on a body tag and its end")
            << "<body a b c d>x</body a b c d>" << int(Scan::Fits);
        QTest::newRow("body tags inside a script are text")
            << "<body a b c><script><body d e></script>x" << int(Scan::Fits);
        // Tags read as the parser's tokenizer reads them, where a looser reading would take them
        // for text or for the values of another tag.
        QTest::newRow("a quote after a space opens no value")
            << "<body a b><p \"x><body c d e>\">" << int(Scan::TooComplex);
        QTest::newRow("an empty comment") << "<body a b><!--><body c d e>" << int(Scan::TooComplex);
        QTest::newRow("a comment with dashes inside")
            << "<body a b><!-- -- --- --!- ---><body c d e>" << int(Scan::TooComplex);
        QTest::newRow("a comment ended by --!>")
            << "<body a b><!-- x --!><body c d e>" << int(Scan::TooComplex);
        QTest::newRow("raw text ends at its own end tag only")
            << "<body a b><style></stylex><p q=\"</style><body c d e>\">" << int(Scan::TooComplex);
        QTest::newRow("a script's comment hides its first end")
            << "<body a b><script><!--<script></script><p q=\"</script><body c d e>\">"
            << int(Scan::TooComplex);
        QTest::newRow("a style in SVG is markup")
            << "<body a b><svg><style><body c d e>" << int(Scan::TooComplex);
        QTest::newRow("CDATA in SVG ends at ]]>")
            << "<body a b><svg><![CDATA[ > <p q=\"]]><body c d e>\">" << int(Scan::TooComplex);
        QTest::newRow("an xmp in a select is markup")
            << "<html a b><select><xmp><html c d e>" << int(Scan::TooComplex);
        QTest::newRow("a noscript is markup")
            << "<html a b><head><noscript><html c d e>" << int(Scan::TooComplex);
        QTest::newRow("\"</\" and no letter opens no tag")
            << "<body a b></<iframe><body c d e>" << int(Scan::TooComplex);
        QTest::newRow("raw text inside a script with a comment is markup")
            << "<body a b><script><noframes <!--></script><body c d e>" << int(Scan::TooComplex);
        QTest::newRow("a tag reaching past where raw text in SVG may end")
            << "<svg><style><p q=\"</style>\">x" << int(Scan::TooComplex);
        QTest::newRow("a comment reaching past where raw text in SVG may end")
            << "<svg><style><!--</style>-->x" << int(Scan::TooComplex);
        QTest::newRow("a style of CSS in SVG")
            << "<svg><style>p > a { color: red }</style></svg><p>x</p>" << int(Scan::Fits);
        QTest::newRow("repeated names count once, in any case")
            << "<body a b c d>x<body A B c d>x<html a b c d><html D>" << int(Scan::Fits);
        QTest::newRow("a '/' in an unquoted value closes no SVG element")
            << "<svg>" + times("<g a=b/>", 300) << int(Scan::TooDeep);
        QTest::newRow("SVG elements closed by their own '/'")
            << "<svg>" + times("<g a=\"b\"/>", 300) << int(Scan::Fits);
        // A new bold is compared, attribute by attribute, with every listed one.
        QTest::newRow("bold of four attributes nested 30 deep")
            << times("<b a b c d>", 30) + "x" << int(Scan::TooComplex);
        QTest::newRow("bold of four attributes closed by its own end, 100 times")
            << times("<b a b c d>x</b>", 100) << int(Scan::Fits);
    }
    void prescanCountsRebuiltFormatting() {
        QFETCH(QString, html);
        QFETCH(int, scan);
        const auto verdict = state::html::prescan(
            html.toUtf8(), {.depth = 256, .rebuilt = 50, .attributes = 4, .attributeWork = 1000});
        QCOMPARE(int(verdict), scan);
    }

    // Tables and lists inside others give their own rows and items after the one holding them.
    void nestedTablesAndLists_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("a table in a cell")
            << "<table><tr><td>out<table><tr><td>in</td><td>2</td></tr></table></td>"
               "<td>b</td></tr><tr><td>last</td></tr></table>"
            << "out | b\r\nin | 2\r\n\r\nlast";
        QTest::newRow("numbered lists count their own items")
            << "<ol><li>one</li><li>two<ol><li>a</li><li>b</li></ol></li><li>three</li></ol>"
            << "1. one\r\n2. two\r\n  1. a\r\n  2. b\r\n3. three";
        QTest::newRow("a list in a cell stays its text") << "<table><tr><td><ul><li>a</li><li>b"
                                                            "</li></ul></td><td>c</td></tr></table>"
                                                         << "ab | c";
    }
    void nestedTablesAndLists() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(convert::convertHtmlToPlainText(html).value(), text);
    }

    // The conversion runs on a worker thread and is awaited; an owner that goes first gets
    // nothing.
    void convertsOffTheCallersThread() {
        core::TaskScope scope;
        std::optional<core::Result<QString>> result;
        scope.start([](std::optional<core::Result<QString>>* out,
                       core::TaskScope* owner) -> QCoro::Task<void> {
            auto converting =
                convert::convertOffThread(QStringLiteral("<p>Hi <b>Bo</b></p>"), owner);
            *out = co_await std::move(converting);
        }(&result, &scope));
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->value(), QStringLiteral("Hi*Bo*"));

        bool resumed = false;
        std::optional<core::Result<QString>> left = core::Result<QString>(QStringLiteral("unset"));
        {
            core::TaskScope gone;
            gone.start([](std::optional<core::Result<QString>>* out, bool* done,
                          core::TaskScope* owner) -> QCoro::Task<void> {
                auto converting = convert::convertOffThread(times("<p>x</p>", 100'000), owner);
                *out = co_await std::move(converting);
                *done = true;
            }(&left, &resumed, &gone));
        }
        QTRY_VERIFY(resumed);
        QVERIFY(!left.has_value());
    }
};

QTEST_GUILESS_MAIN(TestHtmlToText)
#include "test_html_to_text.moc"
