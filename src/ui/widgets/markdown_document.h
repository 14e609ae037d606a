#pragma once

#include <QBrush>
#include <QString>

#include <functional>

class QTextDocument;

namespace mavunt::ui {

// How the built text looks where the document's defaults do not say.
struct MarkdownLook {
    QBrush link;
    QBrush tableBorder;
};

// Builds Markdown straight into an empty document, with no HTML in between: raw HTML in the text
// stays text, a picture the source rule refuses becomes its alt text (never an image the document
// could load), and a link is only an anchor for the view to hand on. Tables, strike-through,
// task lists and bare links are read.
//
// `enough`, asked after each top-level block, stops the build there when it answers true (a
// view that shows only the top of a long text lays out no more than it shows). Returns whether
// the whole text went in.
bool buildMarkdownDocument(QTextDocument& document, const QString& markdown,
                           const MarkdownLook& look, const std::function<bool()>& enough = nullptr);

} // namespace mavunt::ui
