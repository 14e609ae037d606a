#pragma once

#include <QString>

namespace mavunt::state {

// Readable plain text of an e-mail's HTML, for the clipboard, sharing and mail programs that take
// no HTML: paragraphs, headings, lists, quotes, rules, tables, link targets and emphasis as simple
// marks; lines end with CR LF; no white space at either end.
namespace HtmlToTextUtils {

QString convertHtmlToPlainText(const QString& html);

} // namespace HtmlToTextUtils

} // namespace mavunt::state
