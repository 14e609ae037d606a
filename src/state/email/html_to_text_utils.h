#pragma once

#include "core/awaiting.h"
#include "core/result.h"

#include <QCoroTask>
#include <QString>

#include <cstddef>
#include <optional>

namespace mavunt::state {

// Readable plain text of an e-mail's HTML, for the clipboard, sharing and mail programs that take
// no HTML: paragraphs, headings, lists, quotes, rules, tables, link targets and emphasis as simple
// marks; lines end with CR LF; no white space at either end.
//
// The body comes from the network, so its reading is bounded: a body past kMaxHtmlBytes, nested
// deeper than kMaxDepth, rebuilding more than kMaxRebuiltElements, with a tag of more than
// kMaxAttributes attributes, comparing more than kMaxAttributeWork attributes of formatting
// elements or needing more than kMaxParserBytes of the parser is refused as a
// whole (never cut), and the work and the text grow in step with the body.
namespace HtmlToTextUtils {

// Far past any mail the program writes; bodies beyond it are refused, not cut.
inline constexpr qsizetype kMaxHtmlBytes = 2 * 1024 * 1024;
// The parser's work at every tag grows with the depth of the open elements.
inline constexpr int kMaxDepth = 256;
// What the parser may hold at once for one body (a 2 MB mail takes well under a tenth of it).
inline constexpr std::size_t kMaxParserBytes = 192 * 1024 * 1024;
// Parse errors the parser keeps; each holds a copy of the open elements.
inline constexpr int kMaxParseErrors = 64;
// Formatting elements the parser may open again after an element around them ended: a few per
// block in a sloppy mail, millions when a few hundred are left open over thousands of blocks.
inline constexpr long long kMaxRebuiltElements = 200'000;
// Attributes of one element: the parser's work grows with their square (a mail's tags carry a
// few dozen at most). The distinct names of the repeated `html` or `body` tags of a body count
// together, as the parser merges them into one element.
inline constexpr int kMaxAttributes = 512;
// Attributes compared or copied for formatting elements (bold, font, links): a new one is
// compared with each listed one of its tag; about 3 ns each, so well under a second; a sloppy
// mail with hundreds of fonts left open takes a tenth of it.
inline constexpr long long kMaxAttributeWork = 200'000'000;

// The plain text, or a failure (errc::kResourceExhausted) saying why the body was refused: too
// large, nested too deeply, or too complex to read. A pure function for any thread.
core::Result<QString> convertHtmlToPlainText(const QString& html);

// The same on a worker thread, awaited on the caller's; nothing when the owner went first.
QCoro::Task<std::optional<core::Result<QString>>> convertOffThread(QString html, core::Owner owner);

} // namespace HtmlToTextUtils

} // namespace mavunt::state
