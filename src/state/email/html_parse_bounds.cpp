#include "state/email/html_parse_bounds.h"

#include <QHash>

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>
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
    case GUMBO_TAG_NOSCRIPT:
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

    void start(GumboTag tag, size_t name, bool selfClosing) {
        if (!startsWithoutRebuild(tag))
            rebuild();
        if (isVoid(tag))
            return;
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
        push({tag, name, m_pending.size()});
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
        for (const Open& element : pending)
            push({element.tag, element.name, 0});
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

// The attributes of one tag, counted as the parser splits them (an upper estimate where the tag
// is malformed): a name starts after white space, a '/', or a value.
struct AttributeCount {
    enum class At { BeforeName, Name, AfterName, BeforeValue, Unquoted, Quoted };

    void read(char c) {
        switch (at) {
        case At::BeforeName:
            if (!isSpace(c) && c != '/')
                startName();
            return;
        case At::Name:
        case At::AfterName:
            if (c == '=')
                at = At::BeforeValue;
            else if (c == '/')
                at = At::BeforeName;
            else if (isSpace(c))
                at = At::AfterName;
            else if (at == At::AfterName)
                startName();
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

    void startName() {
        ++count;
        at = At::Name;
    }

    At at = At::BeforeName;
    char quote = 0;
    int count = 0;
};

// The position just past `needle` from `from`, or the end.
qsizetype after(const QByteArray& text, qsizetype from, const char* needle) {
    const qsizetype at = text.indexOf(needle, from);
    return at < 0 ? text.size() : at + qsizetype(std::strlen(needle));
}

} // namespace

Scan prescan(const QByteArray& html, const ScanLimits& limits) {
    DepthEstimate depth(limits);
    // The attributes of every `html` start tag, and of every `body` one: the parser merges those
    // of a repeated tag into the element the first one made, looking each up among all before it,
    // so the merged element is bounded like any one tag.
    long long htmlAttributes = 0;
    long long bodyAttributes = 0;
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
        if (size - i >= 4 && std::memcmp(data + i, "<!--", 4) == 0) {
            i = after(html, i + 4, "-->");
            continue;
        }
        if (i + 1 < size && (data[i + 1] == '!' || data[i + 1] == '?')) {
            i = after(html, i + 2, ">");
            continue;
        }
        const bool closing = i + 1 < size && data[i + 1] == '/';
        qsizetype nameStart = i + (closing ? 2 : 1);
        if (nameStart >= size || !isAsciiLetter(data[nameStart])) {
            // A '<' that opens no tag is text.
            depth.text();
            ++i;
            continue;
        }
        qsizetype nameEnd = nameStart;
        while (nameEnd < size && !isSpace(data[nameEnd]) && data[nameEnd] != '/' &&
               data[nameEnd] != '>')
            ++nameEnd;
        const QByteArray name = html.sliced(nameStart, nameEnd - nameStart).toLower();
        const GumboTag tag = gumbo_tagn_enum(name.constData(), unsigned(name.size()));
        const size_t nameKey = tag == GUMBO_TAG_UNKNOWN ? size_t(qHash(name)) : 0;
        // The tag's end: a '>' outside quoted attribute values.
        qsizetype j = nameEnd;
        char quote = 0;
        AttributeCount attributes;
        while (j < size && (quote || data[j] != '>')) {
            if (quote && data[j] == quote)
                quote = 0;
            else if (!quote && (data[j] == '"' || data[j] == '\'') && j > nameEnd &&
                     (data[j - 1] == '=' || isSpace(data[j - 1])))
                quote = data[j];
            attributes.read(data[j]);
            ++j;
        }
        if (attributes.count > limits.attributes)
            return Scan::TooComplex;
        if (!closing && (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_BODY)) {
            long long& merged = tag == GUMBO_TAG_HTML ? htmlAttributes : bodyAttributes;
            merged += attributes.count;
            if (merged > limits.attributes)
                return Scan::TooComplex;
        }
        const bool selfClosing = j > nameStart && j < size && data[j - 1] == '/';
        i = j + 1;
        if (closing) {
            depth.end(tag, nameKey);
            continue;
        }
        depth.start(tag, nameKey, selfClosing);
        if (depth.passed())
            break;
        if (tag == GUMBO_TAG_PLAINTEXT)
            break;
        if (isRawText(tag)) {
            // Everything up to its end tag is text.
            const QByteArray endTag = "</" + name;
            qsizetype at = i;
            while ((at = html.indexOf("</", at)) >= 0 &&
                   (size - at < endTag.size() ||
                    qstrnicmp(data + at, endTag.constData(), size_t(endTag.size())) != 0))
                ++at;
            i = at < 0 ? size : at;
        }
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
