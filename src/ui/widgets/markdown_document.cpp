/*
 * Fills a QTextDocument from Markdown while the md4c parser reads it. The parser calls back at the
 * start and end of each block and span and for each piece of text, and Builder turns these calls
 * into edits at one cursor. Stacks of formats, lists and tables mirror the nesting, so each enter
 * needs its matching leave. Size limits on text, list items and table rows leave the excess out
 * and put a note in its place. After each finished top-level block the caller may stop the build.
 */
#include "ui/widgets/markdown_document.h"

#include "core/logger.h"
#include "ui/extras/meeting_extras.h"
#include "ui/widgets/network_image.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace mavunt::ui {

namespace {

constexpr qreal kBlockGap = 12;
constexpr qreal kQuoteIndent = 24;
constexpr qreal kCellPaddingX = 8;
constexpr qreal kCellPaddingY = 4;
constexpr QChar kReplacement(0xFFFD);

QString utf8(const MD_CHAR* text, MD_SIZE size) {
    return QString::fromUtf8(text, qsizetype(size));
}

// md4c hands over only well-formed references: "&#123;", "&#x1F;" or "&name;".
QString entityText(const QString& entity) {
    if (entity.startsWith(QLatin1String("&#"))) {
        const bool hex =
            entity.size() > 2 && (entity[2] == QLatin1Char('x') || entity[2] == QLatin1Char('X'));
        // The digits lie between the prefix and the semicolon: "&#x1F;" has 6 characters, so with
        // a skip of 3 the 2 characters "1F" are read as 31.
        const int skip = hex ? 3 : 2;
        bool ok = false;
        const uint code = entity.mid(skip, entity.size() - skip - 1).toUInt(&ok, hex ? 16 : 10);
        // Zero, surrogate halves and values past the end of Unicode are no characters to show, nor
        // is a number too big for toUInt.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QString(kReplacement);
        const char32_t character = code;
        return QString::fromUcs4(&character, 1);
    }
    // A name alone, checked by md4c to hold only letters and digits: Qt's own table reads it.
    const QString named = QTextDocumentFragment::fromHtml(entity).toPlainText();
    // A name that reads as nothing is shown as it was written.
    return named.isEmpty() ? entity : named;
}

// Piece i runs from offset i to offset i + 1, and the offset equal to the size ends the list.
// "a&amp;b" has the offsets 0, 1, 6 and 7, so the pieces "a", "&amp;" and "b" give "a&b".
QString attributeText(const MD_ATTRIBUTE& attribute) {
    QString out;
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET from = attribute.substr_offsets[i];
        const QString piece = utf8(attribute.text + from, attribute.substr_offsets[i + 1] - from);
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY:
            out += entityText(piece);
            break;
        case MD_TEXT_NULLCHAR:
            out += kReplacement;
            break;
        default:
            out += piece;
        }
    }
    return out;
}

// Serves one run over one document. It keeps references to the document, the look and the stop
// test, so all three must outlive it.
class Builder {
public:
    Builder(QTextDocument& document, const MarkdownLook& look, const std::function<bool()>& enough)
        : m_document(document), m_cursor(&document), m_look(look), m_enough(enough) {
        // The base format stays at the bottom of the stack for the whole run; format() and note()
        // rely on it being there.
        m_formats.emplace_back();
    }

    bool run(const QString& markdown) {
        // Only what can be shown is converted: each UTF-16 unit makes at least one byte, so a
        // longer text still comes out longer than the bound. Cut at a line's end, so that no line
        // is shown half (a pair of units split at the end goes with the cut).
        QByteArray text = QStringView(markdown).left(kMaxMarkdownBytes + 1).toUtf8();
        const bool cut = text.size() > kMaxMarkdownBytes;
        // The search goes backwards from the bound. When the first line alone is longer, nothing
        // is found and the text becomes empty, leaving just the note. A newline byte is never part
        // of a longer UTF-8 character, so no character is split.
        if (cut)
            text.truncate(std::max<qsizetype>(0, text.lastIndexOf('\n', kMaxMarkdownBytes)));
        MD_PARSER parser{};
        // Without HTML, tags in the text come through as ordinary characters. The task list flag
        // is what fills is_task for enterItem.
        parser.flags = MD_FLAG_NOHTML | MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH |
                       MD_FLAG_PERMISSIVEAUTOLINKS | MD_FLAG_TASKLISTS;
        // The parser takes plain C function pointers, so the lambdas capture nothing and get the
        // builder back through the last argument.
        parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
            return static_cast<Builder*>(self)->enterBlock(type, detail);
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
            return static_cast<Builder*>(self)->leaveBlock(type);
        };
        // Span and text callbacks return 0 throughout; only the end of a top-level block can stop
        // the parse.
        parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
            static_cast<Builder*>(self)->enterSpan(type, detail);
            return 0;
        };
        parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
            static_cast<Builder*>(self)->leaveSpan(type);
            return 0;
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* self) {
            static_cast<Builder*>(self)->addText(type, utf8(chars, size));
            return 0;
        };
        const bool undo = m_document.isUndoRedoEnabled();
        // Otherwise the whole build would be recorded as undo steps. The former setting is put
        // back after the build.
        m_document.setUndoRedoEnabled(false);
        // Without the parser's module the text is shown as it stands, below.
        const MeetingExtrasModule extras;
        // Stays negative when there is no parser, which leads to the same plain-text fallback as a
        // failed parse.
        int result = -1;
        if (extras.get())
            result =
                extras.get()->parseMarkdown(text.constData(), MD_SIZE(text.size()), parser, this);
        else
            core::logger.warning(QStringLiteral("[Markdown] No parser: ") + extras.error());
        // A parse that broke off inside a block leaves its edit block open. A stop asked for by
        // the caller comes at depth 0, with the edit block already closed.
        if (m_depth > 0)
            m_cursor.endEditBlock();
        if (cut && result == 0 && !m_stopped) {
            m_cursor.movePosition(QTextCursor::End);
            note(QStringLiteral("The rest of this text is too long to show here."));
        }
        m_document.setUndoRedoEnabled(undo);
        // A stop also gives a result other than 0, but then the blocks built so far are to stay,
        // hence the second condition.
        if (result != 0 && !m_stopped) {
            // The parser gave up (out of memory): the text as it stands, within the same bound.
            m_document.clear();
            QTextCursor(&m_document).insertText(QString::fromUtf8(text));
        }
        // False only when the caller's test ended the build early; a cut text or the fallback
        // still counts as done.
        return !m_stopped;
    }

private:
    // One open list. The list object is null until the first item, because Qt creates a list from
    // a block. Items counts the left-out ones too, hidden only those.
    struct ListLevel {
        QTextListFormat format;
        QTextList* list = nullptr;
        int items = 0;
        int hidden = 0;
    };
    // One open table, null when no row could be shown. Row and column start at -1 because they are
    // raised before use.
    struct TableAt {
        QTextTable* table;
        int hidden = 0;
        int row = -1;
        int column = -1;
    };

    QTextCharFormat& format() { return m_formats.back(); }
    // The change is made on a copy of the current format, so nested spans add up: bold inside
    // italic is both.
    void push(const std::function<void(QTextCharFormat&)>& change) {
        QTextCharFormat next = m_formats.back();
        change(next);
        m_formats.push_back(next);
    }
    void pop() {
        if (m_formats.size() > 1)
            m_formats.pop_back();
    }

    // A block of its own: the empty one the cursor stands in when nothing took it yet.
    void startBlock(const QTextBlockFormat& block, const QTextCharFormat& chars = {}) {
        if (m_fresh) {
            m_cursor.setBlockFormat(block);
            m_cursor.setBlockCharFormat(chars);
        } else {
            m_cursor.insertBlock(block, chars);
        }
        m_fresh = false;
    }

    QTextBlockFormat paragraphFormat() const {
        QTextBlockFormat block;
        block.setBottomMargin(kBlockGap);
        block.setLeftMargin(m_quotes * kQuoteIndent);
        // The same number enterList gives the list's format, so an item's later paragraphs line up
        // with its text: both are 2 in a list inside a list.
        block.setIndent(int(m_lists.size()));
        return block;
    }

    // A line of the builder's own (what was left out), set apart from the text.
    void note(const QString& text) {
        startBlock(paragraphFormat());
        // The base format, not the current one, keeps surrounding styles out of the note.
        QTextCharFormat italic = m_formats.front();
        italic.setFontItalic(true);
        m_cursor.insertText(text, italic);
        m_fresh = false;
        m_itemOpen = false;
    }

    int enterBlock(MD_BLOCKTYPE type, void* detail) {
        if (type == MD_BLOCK_DOC)
            return 0;
        // Inside a left-out block everything is left out, up to its end.
        if (m_skipUntil > 0) {
            // Depth is counted here as well, so that leaveBlock can tell the end of the left-out
            // item from the ends of blocks inside it.
            ++m_depth;
            return 0;
        }
        // All edits of one top-level block form one edit block, which leaveBlock closes when the
        // depth is back at 0.
        if (m_depth++ == 0)
            m_cursor.beginEditBlock();
        switch (type) {
        case MD_BLOCK_QUOTE:
            ++m_quotes;
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            enterList(type == MD_BLOCK_OL);
            break;
        case MD_BLOCK_LI:
            // The depth already counts this item. In a top-level list the item is at depth 2, so
            // everything is skipped until leaveBlock finds depth 2 again.
            if (!m_lists.empty() && ++m_lists.back().items > kMaxListItems) {
                ++m_lists.back().hidden;
                m_skipUntil = m_depth;
                break;
            }
            enterItem(*static_cast<MD_BLOCK_LI_DETAIL*>(detail));
            break;
        case MD_BLOCK_HR: {
            QTextBlockFormat block = paragraphFormat();
            // The rule is an otherwise empty block with a line across its full width.
            block.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                              QTextLength(QTextLength::PercentageLength, 100));
            startBlock(block);
            break;
        }
        case MD_BLOCK_H:
            enterHeading(int(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level));
            break;
        case MD_BLOCK_CODE: {
            QTextBlockFormat block = paragraphFormat();
            block.setNonBreakableLines(true);
            // Pushed before the block starts, so that the block's own character format is
            // fixed-pitch too.
            push([](QTextCharFormat& f) {
                f.setFontFixedPitch(true);
                f.setFontFamilies({QStringLiteral("monospace")});
            });
            startBlock(block, format());
            // The code is collected and inserted when the block ends, when its last line break can
            // still be dropped.
            m_inCode = true;
            m_code.clear();
            break;
        }
        case MD_BLOCK_TABLE:
            enterTable(*static_cast<MD_BLOCK_TABLE_DETAIL*>(detail));
            break;
        case MD_BLOCK_TR:
            if (!m_tables.empty()) {
                ++m_tables.back().row;
                m_tables.back().column = -1;
            }
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            enterCell(type == MD_BLOCK_TH, static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align);
            break;
        case MD_BLOCK_P:
        case MD_BLOCK_HTML:
            // A list item's first paragraph goes into the item's own block.
            if (!m_itemOpen)
                startBlock(paragraphFormat());
            break;
        default:
            break;
        }
        return 0;
    }

    int leaveBlock(MD_BLOCKTYPE type) {
        if (type == MD_BLOCK_DOC)
            return 0;
        if (m_skipUntil > 0) {
            // Compares the depth before lowering it: with a mark of 2, a paragraph inside leaves
            // at 3 and changes nothing, while the item itself leaves at 2 and ends the skipping.
            if (m_depth-- == m_skipUntil)
                m_skipUntil = 0;
            return 0;
        }
        switch (type) {
        case MD_BLOCK_QUOTE:
            --m_quotes;
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: {
            // Read before the level is removed, while the note is written after it, so the note
            // gets the outer level's indent.
            const int hidden = m_lists.back().hidden;
            m_lists.pop_back();
            if (hidden > 0)
                note(QStringLiteral("%1 more items not shown").arg(hidden));
            // Items have no bottom margin, which keeps them close together; the gap after the
            // outermost list is added to its last block.
            if (m_lists.empty()) {
                QTextBlockFormat gap;
                gap.setBottomMargin(kBlockGap);
                m_cursor.mergeBlockFormat(gap);
            }
            break;
        }
        case MD_BLOCK_LI:
        case MD_BLOCK_P:
        case MD_BLOCK_HTML:
            // Cleared for an empty item too, or the next paragraph would run into that item's
            // block.
            m_itemOpen = false;
            break;
        case MD_BLOCK_H:
            pop();
            break;
        case MD_BLOCK_CODE:
            // The final line break would show as an empty line. Qt turns the remaining ones into
            // new blocks, which take over the block format.
            if (m_code.endsWith(QLatin1Char('\n')))
                m_code.chop(1);
            m_inCode = false;
            insert(m_code);
            pop();
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            // The format is popped for a skipped cell too, as enterCell pushes before it decides
            // to skip.
            m_skipCell = false;
            pop();
            break;
        case MD_BLOCK_TABLE:
            leaveTable();
            break;
        default:
            break;
        }
        // The caller is asked only between top-level blocks, so a stopped document ends with a
        // complete one.
        if (--m_depth > 0)
            return 0;
        m_cursor.endEditBlock();
        if (m_enough && m_enough()) {
            m_stopped = true;
            // Only a negative answer stops the parser at every level.
            return -1;
        }
        return 0;
    }

    void enterList(bool ordered) {
        static constexpr QTextListFormat::Style kBullets[] = {
            QTextListFormat::ListDisc, QTextListFormat::ListCircle, QTextListFormat::ListSquare};
        ListLevel level;
        // The bullets repeat every three levels: a fourth level, with three lists already open,
        // gets the disc again.
        level.format.setStyle(ordered ? QTextListFormat::ListDecimal
                                      : kBullets[m_lists.size() % std::size(kBullets)]);
        level.format.setIndent(int(m_lists.size()) + 1);
        m_lists.push_back(level);
    }

    void enterItem(const MD_BLOCK_LI_DETAIL& item) {
        QTextBlockFormat block;
        block.setLeftMargin(m_quotes * kQuoteIndent);
        startBlock(block);
        if (!m_lists.empty()) {
            ListLevel& level = m_lists.back();
            // Items join the same list object even after a nested list came between them, so the
            // numbering goes on.
            if (level.list)
                level.list->add(m_cursor.block());
            else
                level.list = m_cursor.createList(level.format);
        }
        if (item.is_task) {
            QTextBlockFormat marker;
            marker.setMarker(item.task_mark == ' ' ? QTextBlockFormat::MarkerType::Unchecked
                                                   : QTextBlockFormat::MarkerType::Checked);
            m_cursor.mergeBlockFormat(marker);
        }
        m_itemOpen = true;
    }

    void enterHeading(int level) {
        // The sizes and gaps Qt gives h1 to h6.
        static constexpr int kSizeSteps[] = {3, 2, 1, 0, -1, -2};
        // Keeps the index into the size steps between 0 and 5.
        level = std::clamp(level, 1, 6);
        QTextBlockFormat block = paragraphFormat();
        block.setHeadingLevel(level);
        block.setTopMargin(level <= 2 ? 16 : 12);
        block.setBottomMargin(8);
        push([level](QTextCharFormat& f) {
            f.setFontWeight(QFont::Bold);
            f.setProperty(QTextFormat::FontSizeAdjustment, kSizeSteps[level - 1]);
        });
        startBlock(block, format());
    }

    void enterTable(const MD_BLOCK_TABLE_DETAIL& detail) {
        const int rows = int(detail.head_row_count + detail.body_row_count);
        const int columns = int(detail.col_count);
        QTextTableFormat table;
        table.setBorder(1);
        table.setBorderBrush(m_look.tableBorder);
        table.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        table.setBorderCollapse(true);
        table.setCellSpacing(0);
        table.setCellPadding(0);
        table.setBottomMargin(kBlockGap);
        table.setHeaderRowCount(int(detail.head_row_count));
        // The row allowance is shared by all tables of the document, header rows included. With 10
        // left, a table of 15 shows 10 and hides 5; the next one gets no table, just the note.
        const int shown = std::min(rows, m_tableRowsLeft);
        m_tableRowsLeft -= shown;
        m_tables.push_back(
            {shown > 0 && columns > 0 ? m_cursor.insertTable(shown, columns, table) : nullptr,
             rows - shown});
        // A table that was not inserted leaves the cursor's block as free as it was.
        m_fresh = m_fresh && !m_tables.back().table;
    }

    void enterCell(bool header, MD_ALIGN align) {
        // Must come before the early return below, because the cell's end pops a format in either
        // case.
        push([header](QTextCharFormat& f) {
            if (header)
                f.setFontWeight(QFont::Bold);
        });
        TableAt* at = m_tables.empty() ? nullptr : &m_tables.back();
        // Rows beyond the shown ones and cells beyond the last column are skipped. The column is
        // raised only when the row exists.
        if (!at || !at->table || at->row >= at->table->rows() ||
            ++at->column >= at->table->columns()) {
            m_skipCell = true;
            return;
        }
        QTextTableCell cell = at->table->cellAt(at->row, at->column);
        QTextTableCellFormat padding;
        padding.setLeftPadding(kCellPaddingX);
        padding.setRightPadding(kCellPaddingX);
        padding.setTopPadding(kCellPaddingY);
        padding.setBottomPadding(kCellPaddingY);
        cell.setFormat(padding);
        m_cursor = cell.firstCursorPosition();
        QTextBlockFormat block;
        switch (align) {
        case MD_ALIGN_CENTER:
            block.setAlignment(Qt::AlignHCenter);
            break;
        case MD_ALIGN_RIGHT:
            block.setAlignment(Qt::AlignRight);
            break;
        case MD_ALIGN_LEFT:
            block.setAlignment(Qt::AlignLeft);
            break;
        default:
            // Without an alignment of its own a header cell is centred and a body cell is
            // left-aligned.
            block.setAlignment(header ? Qt::AlignHCenter : Qt::AlignLeft);
        }
        m_cursor.setBlockFormat(block);
        m_fresh = false;
    }

    void leaveTable() {
        if (m_tables.empty())
            return;
        if (QTextTable* table = m_tables.back().table) {
            // From the last cell, the next block is the one behind the table; without this move
            // later text would land in that cell.
            m_cursor = table->lastCursorPosition();
            m_cursor.movePosition(QTextCursor::NextBlock);
            // The empty block after the table takes what comes next.
            m_fresh = true;
        }
        const int hidden = m_tables.back().hidden;
        m_tables.pop_back();
        if (hidden > 0)
            note(QStringLiteral("%1 more table rows not shown").arg(hidden));
    }

    void enterSpan(MD_SPANTYPE type, void* detail) {
        // Skipping starts and ends only at blocks, so a span's enter and leave are either both
        // skipped or both handled and the format stack stays balanced.
        if (m_skipUntil > 0)
            return;
        switch (type) {
        case MD_SPAN_EM:
            push([](QTextCharFormat& f) { f.setFontItalic(true); });
            break;
        case MD_SPAN_STRONG:
            push([](QTextCharFormat& f) { f.setFontWeight(QFont::Bold); });
            break;
        case MD_SPAN_DEL:
            push([](QTextCharFormat& f) { f.setFontStrikeOut(true); });
            break;
        case MD_SPAN_U:
            push([](QTextCharFormat& f) { f.setFontUnderline(true); });
            break;
        case MD_SPAN_CODE:
            push([](QTextCharFormat& f) {
                f.setFontFixedPitch(true);
                f.setFontFamilies({QStringLiteral("monospace")});
            });
            break;
        case MD_SPAN_A: {
            const QString href = attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
            push([&](QTextCharFormat& f) {
                f.setAnchor(true);
                f.setAnchorHref(href);
                f.setForeground(m_look.link);
                f.setFontUnderline(true);
            });
            break;
        }
        case MD_SPAN_IMG:
            // A picture's text is its alt text; pictures inside it count as their own alt text.
            if (m_pictures++ == 0) {
                m_alt.clear();
                m_pictureSource = attributeText(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src);
            }
            break;
        default:
            // An unchanged copy is pushed because leaveSpan pops for every span that is not a
            // picture.
            push([](QTextCharFormat&) {});
        }
    }

    void leaveSpan(MD_SPANTYPE type) {
        if (m_skipUntil > 0)
            return;
        if (type != MD_SPAN_IMG) {
            pop();
            return;
        }
        // Only the end of the outermost picture inserts something.
        if (--m_pictures > 0)
            return;
        const QUrl source(m_pictureSource);
        if (!isAllowedPictureSource(source, m_look.allowPicture)) {
            // Its words, and its address as a link the reader may follow.
            const QString words = m_alt.isEmpty() ? QStringLiteral("[picture]") : m_alt;
            const QString scheme = source.scheme().toLower();
            // Only a web address with a host becomes a link; for other sources the words stand
            // alone.
            if (!source.isValid() || source.host().isEmpty() ||
                (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
                insert(words);
                return;
            }
            push([&](QTextCharFormat& f) {
                f.setAnchor(true);
                f.setAnchorHref(source.toString());
                f.setForeground(m_look.link);
                f.setFontUnderline(true);
            });
            insert(words);
            pop();
            return;
        }
        QTextImageFormat picture;
        // Taking over the current format keeps the link on a picture that stands inside one.
        picture.merge(format());
        picture.setName(source.toString());
        picture.setProperty(QTextFormat::ImageAltText, m_alt);
        if (!m_skipCell) {
            m_cursor.insertImage(picture);
            m_fresh = false;
            m_itemOpen = false;
        }
    }

    void addText(MD_TEXTTYPE type, QString text) {
        if (m_skipUntil > 0)
            return;
        switch (type) {
        case MD_TEXT_NULLCHAR:
            text = QString(kReplacement);
            break;
        case MD_TEXT_BR:
            // The line separator breaks the line within the block, where a newline would start a
            // new block with its own margins.
            text = m_pictures > 0 ? QStringLiteral(" ") : QString(QChar::LineSeparator);
            break;
        case MD_TEXT_SOFTBR:
            text = QStringLiteral(" ");
            break;
        case MD_TEXT_ENTITY:
            text = entityText(text);
            break;
        default:
            break;
        }
        // Pictures come first: text inside one is alt text, held back until leaveSpan knows
        // whether the picture is shown.
        if (m_pictures > 0)
            m_alt += text;
        else if (m_inCode)
            m_code += text;
        else
            insert(text);
    }

    void insert(const QString& text) {
        if (m_skipCell || text.isEmpty())
            return;
        m_cursor.insertText(text, format());
        // Once text is in, the block is taken and the next paragraph must start its own; empty
        // text, returned above, changes neither flag.
        m_fresh = false;
        m_itemOpen = false;
    }

    QTextDocument& m_document;
    QTextCursor m_cursor;
    const MarkdownLook& m_look;
    const std::function<bool()>& m_enough;
    std::vector<QTextCharFormat> m_formats;
    std::vector<ListLevel> m_lists;
    std::vector<TableAt> m_tables;
    // The number of open blocks, the document itself not counted.
    int m_depth = 0;
    // The depth of the block being left out with all it holds; 0: none.
    int m_skipUntil = 0;
    int m_tableRowsLeft = kMaxTableRows;
    int m_quotes = 0;
    // How many pictures are open inside each other; above 0, text goes to the alt text.
    int m_pictures = 0;
    // The block under the cursor is empty and no Markdown block has taken it yet.
    bool m_fresh = true;
    // A list item's block holds no text yet.
    bool m_itemOpen = false;
    bool m_inCode = false;
    // A table row with more cells than its header: the extra cells' text goes nowhere.
    bool m_skipCell = false;
    bool m_stopped = false;
    QString m_alt;
    QString m_pictureSource;
    QString m_code;
};

} // namespace

// Expects an empty document: the cursor starts at its beginning and treats the first block as
// unused.
bool buildMarkdownDocument(QTextDocument& document, const QString& markdown,
                           const MarkdownLook& look, const std::function<bool()>& enough) {
    return Builder(document, look, enough).run(markdown);
}

} // namespace mavunt::ui
