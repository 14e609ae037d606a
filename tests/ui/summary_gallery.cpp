// The summary pages' pictures: the meeting summary (also with hostile Markdown, shown as text),
// the live summary with and without text, and the full AI answer, at the info panel's width.
#include "ui_gallery.h"

#include "ui/summary/summary_pages.h"
#include "ui/theme/theme.h"

namespace mavunt::ui::test {

// Used by "summary-detail" and "full-answer", so an edit alters both pictures. It holds headings,
// lists, bold text, a table and a link; the blank line before the table, written as \n\n, keeps
// the table apart from the list above it.
QString sampleSummaryMarkdown() {
    return QStringLiteral(
        "# Meeting summary\n\n"
        "Extractive summary (local stand-in, no AI): sentences taken from the transcript\n\n"
        "## Key sentences\n"
        "- The beta goes out on **Monday** to forty customers.\n"
        "- Support gets the release notes by Friday.\n\n"
        "## Overview\n- Participants: 3\n- Shared messages: 2\n\n"
        "| Owner | Task |\n|---|---|\n| Alice | Release notes |\n| Bob | Beta list |\n\n"
        "See [the plan](https://example.com/plan).");
}

// One table with a case in each row, its kind on the left and the text to be drawn on the right,
// so the picture tells which row came out how. Raw HTML, pictures from several kinds of address
// and links of several schemes each have their row, with an ordinary web link among them.
QString hostileMarkdown() {
    return QStringLiteral("| kind | value |\n"
                          "|---|---|\n"
                          "| script | <script>alert(1)</script> |\n"
                          "| raw picture | <img src=\"file:///etc/passwd\"> |\n"
                          "| file picture | ![file](file:///etc/passwd) |\n"
                          "| data picture | ![data](data:image/png;base64,iVBORw0KGgo=) |\n"
                          "| http picture | ![plain](http://example.com/x.png) |\n"
                          "| https picture | ![safe](https://pictures.example.com/x.png) |\n"
                          "| script link | [js](javascript:alert(1)) |\n"
                          "| file link | [file](file:///etc/passwd) |\n"
                          "| web link | [web](https://example.com/page) |\n"
                          "| raw link | <a href=\"https://evil.example.com\">raw</a> |\n");
}

namespace {

// A page at the info panel's size in the middle of the window; the page itself is the picture.
QWidget* showPanelPage(ShellFixture& f, QWidget* page) {
    // Comes first because setParent() hides a widget, and because the position set below counts
    // from the parent's corner. That is also why show() is called at the end.
    page->setParent(&f.window());
    page->setProperty("galleryPage", true);
    // Without this attribute a plain QWidget subclass doesn't paint a background that comes from a
    // style sheet.
    page->setAttribute(Qt::WA_StyledBackground);
    setFillRole(page, Token::background);
    // Centred across and set at the top: in a window 1280 px wide, x is (1280 - 420) / 2 = 430,
    // and the page reaches from 430 to 850.
    page->setGeometry((f.window().width() - 420) / 2, 0, 420, 720);
    page->show();
    page->raise();
    return page;
}

} // namespace

QList<Shot> summaryShots() {
    // Without a network the pictures show their alt text; no link opens.
    const auto contextOf = [](ShellFixture& f) {
        // Only the localization is filled in; the other members keep their defaults.
        SummaryPagesContext context;
        context.localization = f.localization();
        return context;
    };
    QList<Shot> shots;
    // contextOf is captured by copy, because the shots run after summaryShots() has returned and a
    // reference to it would no longer be valid.
    shots.append({QStringLiteral("summary-detail"), [contextOf](ShellFixture& f) -> QWidget* {
                      return showPanelPage(f, new SummaryDetailScreen(
                                                  contextOf(f), QStringLiteral("m1"),
                                                  QStringLiteral("s1"), sampleSummaryMarkdown()));
                  }});
    shots.append(
        {QStringLiteral("summary-detail-hostile"), [contextOf](ShellFixture& f) -> QWidget* {
             // The same screen and ids as in "summary-detail", so the two pictures differ by their
             // text alone.
             return showPanelPage(f,
                                  new SummaryDetailScreen(contextOf(f), QStringLiteral("m1"),
                                                          QStringLiteral("s1"), hostileMarkdown()));
         }});
    shots.append(
        {QStringLiteral("live-summary"), [](ShellFixture& f) -> QWidget* {
             // This page takes its text as a list of parts, here a heading and a sentence, and
             // needs no context, so contextOf isn't captured.
             return showPanelPage(
                 f, new LiveSummaryDetailScreen(
                        {QStringLiteral("## Launch plan"),
                         QStringLiteral("The beta goes out on **Monday** to forty customers.")}));
         }});
    shots.append({QStringLiteral("live-summary-empty"), [](ShellFixture& f) -> QWidget* {
                      return showPanelPage(f, new LiveSummaryDetailScreen({}));
                  }});
    shots.append({QStringLiteral("full-answer"), [contextOf](ShellFixture& f) -> QWidget* {
                      return showPanelPage(
                          f, new AIFullAnswerPage(contextOf(f), QStringLiteral("Claude Sonnet 4.5"),
                                                  sampleSummaryMarkdown()));
                  }});
    return shots;
}

} // namespace mavunt::ui::test
