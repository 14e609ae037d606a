#include "state/email/html_to_text_utils.h"

#include <QByteArray>
#include <QRegularExpression>

#include <gumbo.h>

#include <memory>
#include <vector>

namespace mavunt::state::HtmlToTextUtils {

namespace {

using Output = std::unique_ptr<GumboOutput, void (*)(GumboOutput*)>;

void destroyOutput(GumboOutput* output) {
    gumbo_destroy_output(&kGumboDefaultOptions, output);
}

bool isText(const GumboNode* node) {
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
           node->type == GUMBO_NODE_CDATA;
}

const GumboVector& childrenOf(const GumboNode* node) {
    return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

template <typename Visit> void forEachChild(const GumboNode* node, Visit&& visit) {
    const GumboVector& children = childrenOf(node);
    for (unsigned i = 0; i < children.length; ++i)
        visit(static_cast<const GumboNode*>(children.data[i]));
}

// Every element below `node` (not itself) with one of the tags, in document order.
void collect(const GumboNode* node, std::initializer_list<GumboTag> tags,
             std::vector<const GumboNode*>& out) {
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT)
        return;
    forEachChild(node, [&](const GumboNode* child) {
        if (child->type != GUMBO_NODE_ELEMENT)
            return;
        for (GumboTag tag : tags) {
            if (child->v.element.tag == tag) {
                out.push_back(child);
                break;
            }
        }
        collect(child, tags, out);
    });
}

std::vector<const GumboNode*> below(const GumboNode* node, std::initializer_list<GumboTag> tags) {
    std::vector<const GumboNode*> out;
    collect(node, tags, out);
    return out;
}

void appendTextContent(const GumboNode* node, QString& out) {
    if (isText(node)) {
        out += QString::fromUtf8(node->v.text.text);
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT)
        return;
    if (node->v.element.tag == GUMBO_TAG_BR) {
        out += QLatin1Char('\n');
        return;
    }
    forEachChild(node, [&](const GumboNode* child) { appendTextContent(child, out); });
}

// The text of every text node below the element, untrimmed; a `br` gives a line feed.
QString textContent(const GumboNode* element) {
    QString out;
    forEachChild(element, [&](const GumboNode* child) { appendTextContent(child, out); });
    return out;
}

void startLine(QString& out) {
    if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
        out += QLatin1Char('\n');
}

void processNode(const GumboNode* node, QString& out);

void processChildren(const GumboNode* node, QString& out) {
    forEachChild(node, [&](const GumboNode* child) { processNode(child, out); });
}

void processHeading(const GumboNode* node, int level, QString& out) {
    startLine(out);
    const QString text = textContent(node).trimmed();
    if (text.isEmpty())
        return;
    out += text + QLatin1Char('\n') + QString(20 - 3 * level, QLatin1Char('=')) +
           QStringLiteral("\n\n");
}

void processList(const GumboNode* node, bool ordered, QString& out) {
    startLine(out);
    int number = 0;
    for (const GumboNode* item : below(node, {GUMBO_TAG_LI})) {
        ++number;
        const QString text = textContent(item).trimmed();
        if (text.isEmpty())
            continue;
        out += (ordered ? QString::number(number) + QStringLiteral(". ") : QStringLiteral("• ")) +
               text + QLatin1Char('\n');
    }
    out += QLatin1Char('\n');
}

void processLink(const GumboNode* node, QString& out) {
    const QString text = textContent(node).trimmed();
    if (text.isEmpty())
        return;
    const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href");
    const QString target = href ? QString::fromUtf8(href->value) : QString();
    if (!target.isEmpty() && target != text)
        out += text + QStringLiteral(" (") + target + QLatin1Char(')');
    else
        out += text;
}

void processQuote(const GumboNode* node, QString& out) {
    startLine(out);
    for (const QString& line : textContent(node).trimmed().split(QLatin1Char('\n')))
        out += QStringLiteral("> ") + line + QLatin1Char('\n');
    out += QLatin1Char('\n');
}

void processTable(const GumboNode* node, QString& out) {
    startLine(out);
    for (const GumboNode* row : below(node, {GUMBO_TAG_TR})) {
        QStringList cells;
        for (const GumboNode* cell : below(row, {GUMBO_TAG_TD, GUMBO_TAG_TH}))
            cells.append(textContent(cell).trimmed());
        out += cells.join(QStringLiteral(" | ")) + QLatin1Char('\n');
    }
    out += QLatin1Char('\n');
}

void wrapped(const GumboNode* node, QChar mark, QString& out) {
    if (const QString text = textContent(node).trimmed(); !text.isEmpty())
        out += mark + text + mark;
}

void processElement(const GumboNode* node, QString& out) {
    switch (node->v.element.tag) {
    case GUMBO_TAG_BR:
        out += QLatin1Char('\n');
        return;
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
        startLine(out);
        processChildren(node, out);
        out += QStringLiteral("\n\n");
        return;
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
        processHeading(node, 1 + int(node->v.element.tag) - int(GUMBO_TAG_H1), out);
        return;
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
        processList(node, node->v.element.tag == GUMBO_TAG_OL, out);
        return;
    case GUMBO_TAG_LI:
        return;
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_B:
        wrapped(node, QLatin1Char('*'), out);
        return;
    case GUMBO_TAG_EM:
    case GUMBO_TAG_I:
        wrapped(node, QLatin1Char('_'), out);
        return;
    case GUMBO_TAG_A:
        processLink(node, out);
        return;
    case GUMBO_TAG_BLOCKQUOTE:
        processQuote(node, out);
        return;
    case GUMBO_TAG_HR:
        startLine(out);
        out += QStringLiteral("---\n\n");
        return;
    case GUMBO_TAG_TABLE:
        processTable(node, out);
        return;
    default:
        processChildren(node, out);
        return;
    }
}

void processNode(const GumboNode* node, QString& out) {
    if (isText(node)) {
        out += QString::fromUtf8(node->v.text.text).trimmed();
        return;
    }
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
        processElement(node, out);
}

} // namespace

QString convertHtmlToPlainText(const QString& html) {
    const QByteArray utf8 = html.toUtf8();
    const Output output(
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size())),
        destroyOutput);
    if (!output || !output->root || output->root->type != GUMBO_NODE_ELEMENT)
        return {};
    const std::vector<const GumboNode*> bodies = below(output->root, {GUMBO_TAG_BODY});
    if (bodies.empty())
        return {};
    QString out;
    processNode(bodies.front(), out);
    static const QRegularExpression kBlankRuns(QStringLiteral("\n{3,}"));
    out.replace(kBlankRuns, QStringLiteral("\n\n"));
    out = out.trimmed();
    out.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return out;
}

} // namespace mavunt::state::HtmlToTextUtils
