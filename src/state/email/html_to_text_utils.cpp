#include "state/email/html_to_text_utils.h"

#include "state/email/html_parse_bounds.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <gumbo.h>

#include <initializer_list>
#include <vector>

namespace mavunt::state::HtmlToTextUtils {

namespace {

// A nested list is indented by two spaces a level, up to this many levels.
constexpr int kMaxIndentLevels = 8;

bool isText(const GumboNode* node) {
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
           node->type == GUMBO_NODE_CDATA;
}

bool isElement(const GumboNode* node) {
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

bool hasTag(const GumboNode* node, std::initializer_list<GumboTag> tags) {
    if (node->type != GUMBO_NODE_ELEMENT)
        return false;
    for (GumboTag tag : tags) {
        if (node->v.element.tag == tag)
            return true;
    }
    return false;
}

const GumboVector& childrenOf(const GumboNode* node) {
    return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

// Pushes the children so that they come off the stack in document order.
void pushChildren(const GumboNode* node, std::vector<const GumboNode*>& stack) {
    const GumboVector& children = childrenOf(node);
    for (unsigned i = children.length; i-- > 0;)
        stack.push_back(static_cast<const GumboNode*>(children.data[i]));
}

// Every element below `node` (not itself) with one of the tags, in document order, without
// looking inside a found element or inside an element with one of the `fence` tags (those are
// found too when `keepFenced`).
std::vector<const GumboNode*> own(const GumboNode* node, std::initializer_list<GumboTag> tags,
                                  std::initializer_list<GumboTag> fence, bool keepFenced) {
    std::vector<const GumboNode*> found;
    std::vector<const GumboNode*> stack;
    pushChildren(node, stack);
    while (!stack.empty()) {
        const GumboNode* at = stack.back();
        stack.pop_back();
        if (at->type != GUMBO_NODE_ELEMENT)
            continue;
        if (hasTag(at, tags)) {
            found.push_back(at);
        } else if (hasTag(at, fence)) {
            if (keepFenced)
                found.push_back(at);
        } else {
            pushChildren(at, stack);
        }
    }
    return found;
}

// The text of every text node below the element, untrimmed; a `br` gives a line feed. Elements
// with a `fence` tag are left out of the text and handed back in document order, for their own
// output.
QString textContent(const GumboNode* element, std::initializer_list<GumboTag> fence = {},
                    std::vector<const GumboNode*>* fenced = nullptr) {
    QString out;
    std::vector<const GumboNode*> stack;
    pushChildren(element, stack);
    while (!stack.empty()) {
        const GumboNode* at = stack.back();
        stack.pop_back();
        if (isText(at)) {
            out += QString::fromUtf8(at->v.text.text);
        } else if (at->type == GUMBO_NODE_ELEMENT) {
            if (at->v.element.tag == GUMBO_TAG_BR)
                out += QLatin1Char('\n');
            else if (fenced && hasTag(at, fence))
                fenced->push_back(at);
            else
                pushChildren(at, stack);
        }
    }
    return out;
}

// The body walked with a stack of its own (the depth of a body is the sender's choice), each node
// read once: a list takes only its own items and a table only its own rows and cells; a list or
// table inside them gives its own output after the item or row that holds it.
class Converter {
public:
    QString run(const GumboNode* body) {
        m_steps.push_back({body, 0, {}});
        while (!m_steps.empty()) {
            Step step = std::move(m_steps.back());
            m_steps.pop_back();
            if (step.node)
                visit(step.node, step.listDepth);
            else
                m_out += step.text;
        }
        return std::move(m_out);
    }

private:
    // A node to write, or (no node) a text to append.
    struct Step {
        const GumboNode* node;
        int listDepth;
        QString text;
    };

    // Steps run in the order given.
    void later(std::vector<Step> steps) {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
            m_steps.push_back(std::move(*it));
    }

    void laterChildren(const GumboNode* node, int listDepth) {
        const GumboVector& children = childrenOf(node);
        for (unsigned i = children.length; i-- > 0;)
            m_steps.push_back({static_cast<const GumboNode*>(children.data[i]), listDepth, {}});
    }

    void startLine() {
        if (!m_out.isEmpty() && !m_out.endsWith(QLatin1Char('\n')))
            m_out += QLatin1Char('\n');
    }

    void visit(const GumboNode* node, int listDepth) {
        if (isText(node)) {
            m_out += QString::fromUtf8(node->v.text.text).trimmed();
            return;
        }
        if (!isElement(node))
            return;
        switch (node->v.element.tag) {
        case GUMBO_TAG_BR:
            m_out += QLatin1Char('\n');
            return;
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
            startLine();
            m_steps.push_back({nullptr, 0, QStringLiteral("\n\n")});
            laterChildren(node, listDepth);
            return;
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
            heading(node, 1 + int(node->v.element.tag) - int(GUMBO_TAG_H1));
            return;
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
            list(node, node->v.element.tag == GUMBO_TAG_OL, listDepth);
            return;
        case GUMBO_TAG_LI:
            return;
        case GUMBO_TAG_STRONG:
        case GUMBO_TAG_B:
            wrapped(node, QLatin1Char('*'));
            return;
        case GUMBO_TAG_EM:
        case GUMBO_TAG_I:
            wrapped(node, QLatin1Char('_'));
            return;
        case GUMBO_TAG_A:
            link(node);
            return;
        case GUMBO_TAG_BLOCKQUOTE:
            quote(node);
            return;
        case GUMBO_TAG_HR:
            startLine();
            m_out += QStringLiteral("---\n\n");
            return;
        case GUMBO_TAG_TABLE:
            table(node, listDepth);
            return;
        default:
            laterChildren(node, listDepth);
            return;
        }
    }

    void heading(const GumboNode* node, int level) {
        startLine();
        const QString text = textContent(node).trimmed();
        if (text.isEmpty())
            return;
        m_out += text + QLatin1Char('\n') + QString(20 - 3 * level, QLatin1Char('=')) +
                 QStringLiteral("\n\n");
    }

    // Items numbered from 1 among the list's own; a nested list follows its item, indented.
    void list(const GumboNode* node, bool ordered, int listDepth) {
        startLine();
        const QString indent(2 * std::min(listDepth, kMaxIndentLevels), QLatin1Char(' '));
        std::vector<Step> steps;
        int number = 0;
        for (const GumboNode* entry :
             own(node, {GUMBO_TAG_LI}, {GUMBO_TAG_UL, GUMBO_TAG_OL}, true)) {
            if (entry->v.element.tag != GUMBO_TAG_LI) {
                steps.push_back({entry, listDepth + 1, {}});
                continue;
            }
            ++number;
            std::vector<const GumboNode*> nested;
            const QString text =
                textContent(entry, {GUMBO_TAG_UL, GUMBO_TAG_OL}, &nested).trimmed();
            if (!text.isEmpty())
                steps.push_back({nullptr, 0,
                                 indent +
                                     (ordered ? QString::number(number) + QStringLiteral(". ")
                                              : QStringLiteral("• ")) +
                                     text + QLatin1Char('\n')});
            for (const GumboNode* inner : nested)
                steps.push_back({inner, listDepth + 1, {}});
        }
        // A nested list runs on with its parent's items.
        if (listDepth == 0)
            steps.push_back({nullptr, 0, QStringLiteral("\n")});
        later(std::move(steps));
    }

    void link(const GumboNode* node) {
        const QString text = textContent(node).trimmed();
        if (text.isEmpty())
            return;
        const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href");
        const QString target = href ? QString::fromUtf8(href->value) : QString();
        if (!target.isEmpty() && target != text)
            m_out += text + QStringLiteral(" (") + target + QLatin1Char(')');
        else
            m_out += text;
    }

    void quote(const GumboNode* node) {
        startLine();
        for (const QString& line : textContent(node).trimmed().split(QLatin1Char('\n')))
            m_out += QStringLiteral("> ") + line + QLatin1Char('\n');
        m_out += QLatin1Char('\n');
    }

    // A row's cells joined by " | "; a table inside a cell follows the row.
    void table(const GumboNode* node, int listDepth) {
        startLine();
        std::vector<Step> steps;
        for (const GumboNode* row : own(node, {GUMBO_TAG_TR}, {GUMBO_TAG_TABLE}, false)) {
            QStringList cells;
            std::vector<const GumboNode*> nested;
            for (const GumboNode* cell :
                 own(row, {GUMBO_TAG_TD, GUMBO_TAG_TH}, {GUMBO_TAG_TABLE}, false))
                cells.append(textContent(cell, {GUMBO_TAG_TABLE}, &nested).trimmed());
            steps.push_back({nullptr, 0, cells.join(QStringLiteral(" | ")) + QLatin1Char('\n')});
            for (const GumboNode* inner : nested)
                steps.push_back({inner, listDepth, {}});
        }
        steps.push_back({nullptr, 0, QStringLiteral("\n")});
        later(std::move(steps));
    }

    void wrapped(const GumboNode* node, QChar mark) {
        if (const QString text = textContent(node).trimmed(); !text.isEmpty())
            m_out += mark + text + mark;
    }

    std::vector<Step> m_steps;
    QString m_out;
};

core::Error refused(const QString& why) {
    return core::Error::make(core::errc::kResourceExhausted, why);
}

core::Error tooComplex() {
    return refused(QStringLiteral("the e-mail is too complex to convert"));
}

} // namespace

core::Result<QString> convertHtmlToPlainText(const QString& html) {
    const QByteArray utf8 = html.toUtf8();
    if (utf8.size() > kMaxHtmlBytes)
        return refused(QStringLiteral("the e-mail is too large to convert (%1 bytes, at most %2)")
                           .arg(utf8.size())
                           .arg(kMaxHtmlBytes));
    switch (html::prescan(utf8, {.depth = kMaxDepth,
                                 .rebuilt = kMaxRebuiltElements,
                                 .attributes = kMaxAttributes,
                                 .attributeWork = kMaxAttributeWork})) {
    case html::Scan::TooDeep:
        return refused(QStringLiteral("the e-mail is nested too deeply to convert (over %1 levels)")
                           .arg(kMaxDepth));
    case html::Scan::TooComplex:
        return tooComplex();
    case html::Scan::Fits:
        break;
    }
    const html::BoundedParse parse(utf8, kMaxParserBytes, kMaxParseErrors);
    const GumboOutput* output = parse.output();
    if (!output)
        return tooComplex();
    if (!output->root || output->root->type != GUMBO_NODE_ELEMENT)
        return QString();
    const std::vector<const GumboNode*> bodies = own(output->root, {GUMBO_TAG_BODY}, {}, false);
    if (bodies.empty())
        return QString();
    QString out = Converter().run(bodies.front());
    static const QRegularExpression kBlankRuns(QStringLiteral("\n{3,}"));
    out.replace(kBlankRuns, QStringLiteral("\n\n"));
    out = out.trimmed();
    out.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return out;
}

QCoro::Task<std::optional<core::Result<QString>>> convertOffThread(QString html,
                                                                   core::Owner owner) {
    auto converting = core::workerResult(
        QtConcurrent::run([html = std::move(html)] { return convertHtmlToPlainText(html); }),
        std::move(owner));
    co_return co_await std::move(converting);
}

} // namespace mavunt::state::HtmlToTextUtils
