#pragma once

#include <QBrush>
#include <QString>

#include <functional>

class QTextDocument;
class QUrl;

namespace mavunt::ui {

// How the built text looks where the document's defaults do not say.
struct MarkdownLook {
    QBrush link;
    QBrush tableBorder;
    // The pictures that may become images; any other shows as its alt text (or "[picture]")
    // linked to its address. Unset: none.
    std::function<bool(const QUrl&)> allowPicture;
};

// What is shown of a text at most; past it the text, a table's rows or a list's items are cut
// with a visible note (the layout of more would hold the window for long: Qt lays a table out
// whole, and each item added to a list marks all its items for layout again).
inline constexpr qsizetype kMaxMarkdownBytes = 48 * 1024;
inline constexpr int kMaxTableRows = 300; // in the whole text
inline constexpr int kMaxListItems = 300; // in one list

// Builds Markdown straight into an empty document, with no HTML in between: raw HTML in the text
// stays text, a picture the rule refuses becomes its alt text (never an image the document could
// load), and a link is only an anchor for the view to hand on. Tables, strike-through, task lists
// and bare links are read.
//
// `enough`, asked after each top-level block, stops the build there when it answers true (a
// view that shows only the top of a long text lays out no more than it shows). Returns whether
// the build went to the end (a text cut at the bounds above, with its note, still does).
bool buildMarkdownDocument(QTextDocument& document, const QString& markdown,
                           const MarkdownLook& look, const std::function<bool()>& enough = nullptr);

} // namespace mavunt::ui
