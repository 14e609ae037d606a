#pragma once

#include <QByteArray>

#include <cstddef>
#include <memory>

// The parser's document (gumbo.h's GumboOutput), named here without its header.
struct GumboInternalOutput;

namespace mavunt::state::html {

struct ScanLimits {
    // Elements open at once.
    int depth;
    // Tables open at once.
    int tables = 1 << 30;
    // Formatting elements the parser opens again after an end around them closed them (bold
    // left open across 20,000 blocks, say: each block rebuilds it).
    long long rebuilt = 1LL << 62;
    // Attributes of one tag: the parser compares each new one with every one before it. The
    // distinct attribute names of all `html` start tags count as one tag's, and so do those of
    // all `body` ones: the parser merges them into one element, looking each up among its own.
    int attributes = 1 << 30;
    // Attributes the parser compares or copies for the formatting elements: a new one is
    // compared with every listed one of its tag, attribute by attribute, and a rebuilt one
    // copies all of its own.
    long long attributeWork = 1LL << 62;
};

enum class Scan { Fits, TooDeep, TooComplex };

// An upper estimate of the elements the HTML parser will build for `html`, read from its tags
// alone (comments, raw text and the end tags a parser implies skipped or applied): which limit it
// passes first, if any. Stops reading as soon as it does. Too complex as well: a body whose tags
// this reading cannot follow where the parser may read raw text, and the shapes on which the
// parser aborts the program.
Scan prescan(const QByteArray& html, const ScanLimits& limits);

// Whether `html` nests elements deeper than `limit`, or tables deeper than `tableLimit`; also when
// its tags cannot be read ahead of the parser (see `prescan`), so its depth is unknown.
bool nestsDeeperThan(const QByteArray& html, int limit, int tableLimit = 1 << 30);

// A parsed document whose memory is held by one budget: every allocation of the parser is
// counted, and a parse that would pass the budget is abandoned as a whole (the parser has no
// such limit of its own, and a few kilobytes of misnested tags make it build millions of nodes).
class BoundedParse {
public:
    BoundedParse(const QByteArray& html, std::size_t maxBytes, int maxErrors);
    ~BoundedParse();
    BoundedParse(const BoundedParse&) = delete;
    BoundedParse& operator=(const BoundedParse&) = delete;

    // The document, or null when the parse was abandoned.
    const GumboInternalOutput* output() const { return m_output; }

private:
    struct Arena;
    std::unique_ptr<Arena> m_arena;
    GumboInternalOutput* m_output = nullptr;
};

} // namespace mavunt::state::html
