#include "state/email/html_parse_bounds.h"

#include <QHash>
#include <QSet>

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace mavunt::state::html {

namespace {

// ---- the depth estimate

struct Open {
    GumboTag tag;
    // Unknown tags are told apart by name.
    size_t name;
    // For a scope marker: how many formatting elements waited to be rebuilt when it opened.
    size_t pendingAtOpen = 0;
    // Its attributes: a rebuilt formatting element is a copy with all of them.
    long long attributes = 0;
};

bool isVoid(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMAGE:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
    // The document's own frame: always there, opened once however often it is named.
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_BODY:
        return true;
    default:
        return false;
    }
}

bool isRawText(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
        return true;
    default:
        return false;
    }
}

// Start tags that end an open paragraph.
bool closesParagraph(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
        return true;
    default:
        return false;
    }
}

bool isHeading(GumboTag tag) {
    return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6;
}

// Elements the parser keeps on its list of active formatting elements: closed by the end of an
// element around them, they are opened again before the next text.
bool isFormatting(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_I:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
        return true;
    default:
        return false;
    }
}

// Elements that bound the list of active formatting elements: what was opened inside them is
// forgotten when they close.
bool isScopeMarker(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_TEMPLATE:
        return true;
    default:
        return false;
    }
}

// Start tags before which the parser does not rebuild the formatting elements.
bool startsWithoutRebuild(GumboTag tag) {
    if (closesParagraph(tag) || isScopeMarker(tag))
        return true;
    switch (tag) {
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_COLGROUP:
        return true;
    default:
        return false;
    }
}

class DepthEstimate {
public:
    explicit DepthEstimate(const ScanLimits& limits) : m_limits(limits) {}

    // The verdict once a limit is passed.
    std::optional<Scan> passed() const { return m_passed; }

    // Text that is not only white space: the parser first rebuilds the formatting elements.
    void text() { rebuild(); }

    void start(GumboTag tag, size_t name, bool selfClosing, long long attributes) {
        if (!startsWithoutRebuild(tag))
            rebuild();
        if (isVoid(tag))
            return;
        if (isFormatting(tag))
            compareWithListed(tag, attributes);
        switch (tag) {
        case GUMBO_TAG_LI:
            closeNearest({GUMBO_TAG_LI}, {GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_TABLE});
            break;
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DT:
            closeNearest({GUMBO_TAG_DD, GUMBO_TAG_DT}, {GUMBO_TAG_DL, GUMBO_TAG_TABLE});
            break;
        case GUMBO_TAG_TR:
            closeNearest({GUMBO_TAG_TR}, {GUMBO_TAG_TABLE});
            break;
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
            closeNearest({GUMBO_TAG_TD, GUMBO_TAG_TH}, {GUMBO_TAG_TR, GUMBO_TAG_TABLE});
            break;
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT:
            closeNearest({GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT}, {GUMBO_TAG_TABLE});
            break;
        case GUMBO_TAG_OPTION:
        case GUMBO_TAG_OPTGROUP:
            if (!m_open.empty() && m_open.back().tag == GUMBO_TAG_OPTION)
                pop(m_open.size() - 1, true);
            if (tag == GUMBO_TAG_OPTGROUP && !m_open.empty() &&
                m_open.back().tag == GUMBO_TAG_OPTGROUP)
                pop(m_open.size() - 1, true);
            break;
        case GUMBO_TAG_A:
            closeNearest({GUMBO_TAG_A}, {GUMBO_TAG_TABLE, GUMBO_TAG_TD, GUMBO_TAG_TH});
            break;
        default:
            break;
        }
        if (closesParagraph(tag))
            closeNearest({GUMBO_TAG_P}, {GUMBO_TAG_BUTTON, GUMBO_TAG_TABLE, GUMBO_TAG_TD,
                                         GUMBO_TAG_TH, GUMBO_TAG_CAPTION, GUMBO_TAG_OBJECT,
                                         GUMBO_TAG_MARQUEE, GUMBO_TAG_APPLET, GUMBO_TAG_TEMPLATE});
        if (isHeading(tag) && !m_open.empty() && isHeading(m_open.back().tag))
            pop(m_open.size() - 1, true);
        // Only foreign content (SVG, MathML) honours a self-closing mark.
        if (selfClosing && m_foreign > 0)
            return;
        push({tag, name, m_pending.size(), attributes});
    }

    void end(GumboTag tag, size_t name) {
        for (size_t i = m_open.size(); i-- > 0;) {
            if (m_open[i].tag == tag && (tag != GUMBO_TAG_UNKNOWN || m_open[i].name == name)) {
                pop(i, true);
                return;
            }
        }
    }

private:
    void push(Open element) {
        m_open.push_back(element);
        if (element.tag == GUMBO_TAG_SVG || element.tag == GUMBO_TAG_MATH)
            ++m_foreign;
        if (element.tag == GUMBO_TAG_TABLE)
            ++m_tables;
        if (int(m_open.size()) > m_limits.depth || m_tables > m_limits.tables)
            m_passed = m_passed.value_or(Scan::TooDeep);
    }

    // The parser opens again, in order, every formatting element that an end around it closed.
    void rebuild() {
        if (m_pending.empty())
            return;
        m_rebuilt += m_pending.size();
        if (m_rebuilt > m_limits.rebuilt)
            m_passed = m_passed.value_or(Scan::TooComplex);
        std::vector<Open> pending;
        pending.swap(m_pending);
        for (const Open& element : pending) {
            addAttributeWork(element.attributes);
            push({element.tag, element.name, 0, element.attributes});
        }
    }

    // Before a new formatting element joins the list of active ones, the parser looks for three
    // of its kind with the same attributes, comparing attribute by attribute: with every one of
    // the same tag listed, up to the product of their attribute counts (the listed elements
    // themselves are bounded by the depth). Counted over every listed element of the tag (those
    // a closed cell forgot included), an upper estimate.
    void compareWithListed(GumboTag tag, long long attributes) {
        if (attributes == 0)
            return;
        long long listed = 0;
        for (const std::vector<Open>* elements : {&m_open, &m_pending}) {
            for (const Open& element : *elements) {
                if (element.tag == tag)
                    listed += element.attributes;
            }
        }
        addAttributeWork(listed * attributes);
    }

    void addAttributeWork(long long work) {
        m_attributeWork += work;
        if (m_attributeWork > m_limits.attributeWork)
            m_passed = m_passed.value_or(Scan::TooComplex);
    }

    void closeNearest(std::initializer_list<GumboTag> targets,
                      std::initializer_list<GumboTag> boundaries) {
        for (size_t i = m_open.size(); i-- > 0;) {
            const GumboTag at = m_open[i].tag;
            if (std::find(targets.begin(), targets.end(), at) != targets.end()) {
                pop(i, true);
                return;
            }
            if (std::find(boundaries.begin(), boundaries.end(), at) != boundaries.end())
                return;
        }
    }

    // Closes the element at `index` and everything above it. The formatting elements above it
    // wait to be rebuilt, and so does the element itself unless its own end closed it.
    void pop(size_t index, bool ownEnd) {
        for (size_t i = index; i < m_open.size(); ++i) {
            const Open& element = m_open[i];
            m_foreign -= (element.tag == GUMBO_TAG_SVG || element.tag == GUMBO_TAG_MATH);
            m_tables -= element.tag == GUMBO_TAG_TABLE;
            if (isFormatting(element.tag) && !(ownEnd && i == index))
                m_pending.push_back(element);
        }
        // A closed marker forgets what was opened inside it.
        for (size_t i = m_open.size(); i-- > index;) {
            if (isScopeMarker(m_open[i].tag) && m_pending.size() > m_open[i].pendingAtOpen)
                m_pending.resize(m_open[i].pendingAtOpen);
        }
        m_open.resize(index);
    }

    ScanLimits m_limits;
    std::optional<Scan> m_passed;
    int m_foreign = 0;
    int m_tables = 0;
    long long m_rebuilt = 0;
    long long m_attributeWork = 0;
    std::vector<Open> m_open;
    // Formatting elements closed by an end around them, in the order they were opened.
    std::vector<Open> m_pending;
};

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The attributes of one tag, split as the parser's tokenizer splits them: a name starts after
// white space, a '/', or a quoted value; a quote opens a value only after a '='. The tag ends at
// the first '>' outside a quoted value.
struct AttributeCount {
    enum class At { BeforeName, Name, AfterName, BeforeValue, Unquoted, Quoted };

    void read(const char* data, qsizetype pos) {
        const char c = data[pos];
        switch (at) {
        case At::BeforeName:
            if (!isSpace(c) && c != '/')
                startName(pos);
            return;
        case At::Name:
        case At::AfterName:
            if (c == '=' || c == '/' || isSpace(c))
                endName(pos);
            if (c == '=')
                at = At::BeforeValue;
            else if (c == '/')
                at = At::BeforeName;
            else if (isSpace(c))
                at = At::AfterName;
            else if (at == At::AfterName)
                startName(pos);
            return;
        case At::BeforeValue:
            if (c == '"' || c == '\'') {
                quote = c;
                at = At::Quoted;
            } else if (!isSpace(c)) {
                at = At::Unquoted;
            }
            return;
        case At::Unquoted:
            if (isSpace(c))
                at = At::BeforeName;
            return;
        case At::Quoted:
            if (c == quote)
                at = At::BeforeName;
            return;
        }
    }

    // Whether a '>' here ends the tag.
    bool endsAt(char c) const { return c == '>' && at != At::Quoted; }

    void startName(qsizetype pos) {
        ++count;
        at = At::Name;
        nameStart = pos;
    }

    void endName(qsizetype pos) {
        if (at == At::Name && names)
            names->push_back({nameStart, pos - nameStart});
    }

    struct Span {
        qsizetype start;
        qsizetype size;
    };

    At at = At::BeforeName;
    char quote = 0;
    int count = 0;
    qsizetype nameStart = 0;
    // Where the names are kept, when they are wanted.
    std::vector<Span>* names = nullptr;
};

// The position just past `needle` from `from`, or -1 when it does not end before `limit`. Never
// reads past `limit`, so that stepping there again and again stays linear.
qsizetype after(const QByteArray& text, qsizetype from, std::string_view needle, qsizetype limit) {
    if (from >= limit)
        return -1;
    const std::string_view part(text.constData() + from, size_t(limit - from));
    const size_t at = part.find(needle);
    return at == std::string_view::npos ? -1 : from + qsizetype(at + needle.size());
}

// Where a comment opened at `at` ("<!--") ends: its first "-->" or "--!>", or at once for
// "<!-->" and "<!--->"; -1 when it does not end before `limit`.
qsizetype commentEnd(const QByteArray& text, qsizetype at, qsizetype limit) {
    const qsizetype from = at + 4;
    if (limit > from && text[from] == '>')
        return from + 1;
    if (limit > from + 1 && text[from] == '-' && text[from + 1] == '>')
        return from + 2;
    for (qsizetype dashes = from; (dashes = after(text, dashes, "--", limit)) >= 0;) {
        if (dashes < limit && text[dashes] == '>')
            return dashes + 1;
        if (dashes + 1 < limit && text[dashes] == '!' && text[dashes + 1] == '>')
            return dashes + 2;
        // "--->" ends at its last two dashes.
        dashes -= 1;
    }
    return -1;
}

// Whether an end tag that ends raw text named `name` (lower case) starts at `at`: "</", the name
// in any case, then white space, '/' or '>'.
bool endTagAt(const QByteArray& text, qsizetype at, const QByteArray& name) {
    const qsizetype end = at + 2 + name.size();
    return end < text.size() && text[at] == '<' && text[at + 1] == '/' &&
           qstrnicmp(text.constData() + at + 2, name.constData(), size_t(name.size())) == 0 &&
           (isSpace(text[end]) || text[end] == '/' || text[end] == '>');
}

// The first end tag of raw text named `name` from `from`, or the end.
qsizetype nextEndTag(const QByteArray& text, qsizetype from, const QByteArray& name) {
    qsizetype at = from;
    while ((at = text.indexOf("</", at)) >= 0 && !endTagAt(text, at, name))
        ++at;
    return at < 0 ? text.size() : at;
}

// Places where the parser may turn from text to markup while this reading cannot tell which it
// is in: the end tags of raw text the parser may have read as markup (inside SVG, a select or a
// frameset, or a script with a comment in it), and the end of a CDATA section. That text is read
// as markup, and as long as no tag, comment or declaration reaches past such a place the two
// readings meet again there, so no tag the parser sees is missed; one that reaches past it could
// hide tags from either reading, and the body is refused.
class Resync {
public:
    explicit Resync(const QByteArray& text) : m_text(text) {}

    bool hasEndTags(const QByteArray& name) const {
        return std::any_of(m_names.begin(), m_names.end(),
                           [&](const Needle& needle) { return needle.name == name; });
    }

    void addEndTags(const QByteArray& name) {
        if (!hasEndTags(name))
            m_names.push_back({name, -1});
    }

    void addPoint(qsizetype at) { m_points.insert(at); }

    // The first place strictly after `from`, or the end.
    qsizetype after(qsizetype from) {
        qsizetype first = m_text.size();
        for (Needle& needle : m_names) {
            if (needle.next <= from)
                needle.next = nextEndTag(m_text, from + 1, needle.name);
            first = std::min(first, needle.next);
        }
        m_points.erase(m_points.begin(), m_points.upper_bound(from));
        return m_points.empty() ? first : std::min(first, *m_points.begin());
    }

    // Whether an end tag that may be the parser's way out of raw text starts at `at`.
    bool endTagAt(qsizetype at) const {
        return std::any_of(m_names.begin(), m_names.end(), [&](const Needle& needle) {
            return html::endTagAt(m_text, at, needle.name);
        });
    }

private:
    struct Needle {
        QByteArray name;
        qsizetype next;
    };
    const QByteArray& m_text;
    std::vector<Needle> m_names;
    std::set<qsizetype> m_points;
};

// Elements after which this reading no longer knows where the parser reads raw text: foreign
// content makes `style` or `title` markup, and a select or frameset ignores a `xmp` start tag.
// (The parser reads a noscript as markup, as a program without scripts does, so it is no raw text
// here either.)
bool makesRawTextUnsure(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_FRAMESET:
        return true;
    default:
        return false;
    }
}

// The attribute names of every `html` start tag, or every `body` one: the parser merges those of
// a repeated tag into the element the first one made, looking each up among the element's, so
// the element's distinct names are bounded like any one tag's attributes.
class MergedNames {
public:
    // Adds the names of one tag; false once there are more than `limit` distinct ones.
    bool add(const QByteArray& text, const std::vector<AttributeCount::Span>& names, int limit) {
        for (const AttributeCount::Span& name : names) {
            // The tokenizer lowers the ASCII letters of a name, and no other byte.
            QByteArray lowered = text.sliced(name.start, name.size);
            for (char& c : lowered) {
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
            }
            m_names.insert(lowered);
            if (m_names.size() > limit)
                return false;
        }
        return true;
    }

private:
    QSet<QByteArray> m_names;
};

} // namespace

Scan prescan(const QByteArray& html, const ScanLimits& limits) {
    DepthEstimate depth(limits);
    MergedNames htmlNames;
    MergedNames bodyNames;
    Resync resync(html);
    bool rawTextUnsure = false;
    bool foreignSeen = false;
    bool tableSeen = false;
    // The end of the CDATA section last opened, found once for all opened before it.
    qsizetype cdataEnd = -1;
    std::vector<AttributeCount::Span> names;
    const qsizetype size = html.size();
    const char* data = html.constData();
    qsizetype i = 0;
    while (i < size && !depth.passed()) {
        const char* next = static_cast<const char*>(std::memchr(data + i, '<', size_t(size - i)));
        if (std::any_of(data + i, next ? next : data + size, [](char c) { return !isSpace(c); }))
            depth.text();
        if (!next)
            break;
        i = next - data;
        // Nothing read from here may reach past the next place the parser may turn to markup.
        const qsizetype limit = resync.after(i);
        // Where a construct ends (-1: not before `bound`), nothing when it reaches past a place
        // the parser may turn to markup.
        const auto endOr = [&](qsizetype end, qsizetype bound) -> std::optional<qsizetype> {
            if (end >= 0)
                return end;
            if (bound < size)
                return std::nullopt;
            return size;
        };
        if (size - i >= 4 && std::memcmp(data + i, "<!--", 4) == 0) {
            const auto end = endOr(commentEnd(html, i, limit), limit);
            if (!end)
                return Scan::TooComplex;
            i = *end;
            continue;
        }
        if (size - i >= 9 && std::memcmp(data + i, "<![CDATA[", 9) == 0 && foreignSeen && tableSeen)
            // The parser aborts the whole program on a CDATA section in SVG or MathML text that
            // it places beside a table ("<table><svg><title><![CDATA[x]]>y", or in a template's
            // row): where that may be, the body is not given to it.
            return Scan::TooComplex;
        if (size - i >= 9 && std::memcmp(data + i, "<![CDATA[", 9) == 0 && rawTextUnsure) {
            // Text in foreign content up to "]]>", a declaration up to '>' elsewhere.
            if (cdataEnd <= i)
                cdataEnd = endOr(after(html, i + 9, "]]>", size), size).value_or(size);
            resync.addPoint(cdataEnd);
            const qsizetype bound = std::min(limit, cdataEnd);
            const auto end = endOr(after(html, i + 2, ">", bound), bound);
            if (!end)
                return Scan::TooComplex;
            i = *end;
            continue;
        }
        if (i + 1 < size && (data[i + 1] == '!' || data[i + 1] == '?')) {
            const auto end = endOr(after(html, i + 2, ">", limit), limit);
            if (!end)
                return Scan::TooComplex;
            i = *end;
            continue;
        }
        const bool closing = i + 1 < size && data[i + 1] == '/';
        qsizetype nameStart = i + (closing ? 2 : 1);
        if (closing && nameStart < size && !isAsciiLetter(data[nameStart])) {
            // "</" and no letter: nothing up to the next '>' ("</>", "</<p>").
            const auto end = endOr(after(html, nameStart, ">", limit), limit);
            if (!end)
                return Scan::TooComplex;
            i = *end;
            continue;
        }
        if (nameStart >= size || !isAsciiLetter(data[nameStart])) {
            // A '<' that opens no tag is text.
            depth.text();
            ++i;
            continue;
        }
        // An end tag the parser may take for the end of raw text it read: whether it does or
        // reads it as markup, the elements stay open here, the larger estimate.
        const bool leavesRawText = closing && resync.endTagAt(i);
        qsizetype nameEnd = nameStart;
        while (nameEnd < std::min(size, limit) && !isSpace(data[nameEnd]) && data[nameEnd] != '/' &&
               data[nameEnd] != '>')
            ++nameEnd;
        const QByteArray name = html.sliced(nameStart, nameEnd - nameStart).toLower();
        const GumboTag tag = gumbo_tagn_enum(name.constData(), unsigned(name.size()));
        const size_t nameKey = tag == GUMBO_TAG_UNKNOWN ? size_t(qHash(name)) : 0;
        const bool merged = !closing && (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_BODY);
        names.clear();
        AttributeCount attributes;
        attributes.names = merged ? &names : nullptr;
        qsizetype j = nameEnd;
        while (j < limit && !attributes.endsAt(data[j]))
            attributes.read(data, j++);
        if (j == limit && limit < size)
            return Scan::TooComplex;
        attributes.endName(j);
        if (attributes.count > limits.attributes)
            return Scan::TooComplex;
        if (merged &&
            !(tag == GUMBO_TAG_HTML ? htmlNames : bodyNames).add(html, names, limits.attributes))
            return Scan::TooComplex;
        // Only a '/' read before a name (not one inside an unquoted value) marks the tag.
        const bool selfClosing = j < size && j > nameEnd && data[j - 1] == '/' &&
                                 attributes.at == AttributeCount::At::BeforeName;
        i = j + 1;
        if (leavesRawText)
            continue;
        if (closing) {
            depth.end(tag, nameKey);
            continue;
        }
        // The parser aborts the whole program on a select in SVG or MathML placed beside a
        // table and a table tag after it ("<table><svg><select><title><select><td>").
        if (tag == GUMBO_TAG_SELECT && foreignSeen && tableSeen)
            return Scan::TooComplex;
        depth.start(tag, nameKey, selfClosing, attributes.count);
        if (depth.passed())
            break;
        rawTextUnsure = rawTextUnsure || makesRawTextUnsure(tag);
        foreignSeen = foreignSeen || tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH;
        // A template's rows put the parser in a table's modes as well.
        tableSeen = tableSeen || tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_TEMPLATE;
        if (tag != GUMBO_TAG_PLAINTEXT && !isRawText(tag))
            continue;
        if (rawTextUnsure || resync.hasEndTags(name)) {
            // Read on as markup, but never past a place the raw text may end.
            if (tag != GUMBO_TAG_PLAINTEXT)
                resync.addEndTags(name);
            continue;
        }
        if (tag == GUMBO_TAG_PLAINTEXT)
            break;
        const qsizetype rawEnd = nextEndTag(html, i, name);
        // A script's comment may hide the first end tag ("<!--<script></script>").
        if (tag == GUMBO_TAG_SCRIPT &&
            std::string_view(data + i, size_t(rawEnd - i)).find("<!--") != std::string_view::npos) {
            // Its text is read as markup from here, and raw text in it may be none.
            resync.addEndTags(name);
            rawTextUnsure = true;
            continue;
        }
        i = rawEnd;
    }
    return depth.passed().value_or(Scan::Fits);
}

bool nestsDeeperThan(const QByteArray& html, int limit, int tableLimit) {
    return prescan(html, {.depth = limit, .tables = tableLimit}) != Scan::Fits;
}

// ---- the parser's memory

struct BoundedParse::Arena {
    // In front of every block the parser asked for; keeps the blocks aligned as malloc's are.
    struct alignas(std::max_align_t) Header {
        Header* prev;
        Header* next;
        std::size_t size;
    };

    explicit Arena(std::size_t max) : limit(max) { head.prev = head.next = &head; }
    ~Arena() {
        for (Header* block = head.next; block != &head;) {
            Header* next = block->next;
            std::free(block);
            block = next;
        }
    }

    static void* allocate(void* self, std::size_t size) {
        auto* arena = static_cast<Arena*>(self);
        Header* block = size <= arena->limit - arena->used
                            ? static_cast<Header*>(std::malloc(sizeof(Header) + size))
                            : nullptr;
        // The parser checks no allocation: leaving it here is the one way to stop it. Its frames
        // are C and hold nothing but blocks of this arena, which the arena frees.
        if (!block)
            std::longjmp(arena->full, 1);
        block->size = size;
        block->prev = &arena->head;
        block->next = arena->head.next;
        arena->head.next->prev = block;
        arena->head.next = block;
        arena->used += size;
        return block + 1;
    }

    static void deallocate(void* self, void* pointer) {
        if (!pointer)
            return;
        auto* arena = static_cast<Arena*>(self);
        Header* block = static_cast<Header*>(pointer) - 1;
        block->prev->next = block->next;
        block->next->prev = block->prev;
        arena->used -= block->size;
        std::free(block);
    }

    Header head{};
    std::size_t used = 0;
    std::size_t limit;
    std::jmp_buf full{};
};

namespace {

// Nothing in this frame needs destroying, so the arena's jump may leave it.
GumboOutput* parseInArena(std::jmp_buf& full, const GumboOptions& options, const char* data,
                          std::size_t size) {
    if (setjmp(full) != 0)
        return nullptr;
    return gumbo_parse_with_options(&options, data, size);
}

} // namespace

BoundedParse::BoundedParse(const QByteArray& html, std::size_t maxBytes, int maxErrors)
    : m_arena(std::make_unique<Arena>(maxBytes)) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Arena::allocate;
    options.deallocator = &Arena::deallocate;
    options.userdata = m_arena.get();
    options.max_errors = maxErrors;
    m_output = parseInArena(m_arena->full, options, html.constData(), std::size_t(html.size()));
}

// The arena frees the whole tree at once: the parser's own release walks it recursively.
BoundedParse::~BoundedParse() = default;

} // namespace mavunt::state::html
