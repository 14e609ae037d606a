/*
 * A rich-text editor that takes in outside HTML and gives its body back, and a toolbar that
 * formats the text editor it is handed. HTML enters through setBodyHtml, which asks canShow first,
 * and leaves through bodyHtml, which cuts away the page Qt wraps around it. The toolbar keeps no
 * formatting state: a click reads the editor's current format or cursor and writes the change back
 * to it. The toggle button and setExpanded keep each other in step.
 */
#include "ui/email/html_body_editor.h"

#include "core/logger.h"
#include "state/email/html_parse_bounds.h"
#include "state/email/html_to_text_utils.h"
#include "ui/theme/theme.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace mavunt::ui {

HtmlBodyEditor::HtmlBodyEditor(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(true);
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(12);
}

QVariant HtmlBodyEditor::loadResource(int, const QUrl&) {
    // Remote pictures would tell a sender when the mail was read; local paths would show files.
    ++m_refused;
    // An invalid QVariant tells Qt that there is no such resource, and the layout goes on without
    // it. The counter counts requests, so one picture asked for twice adds two.
    return {};
}

QString HtmlBodyEditor::bodyHtml() const {
    // Qt writes a whole page even for an empty document, so emptiness is judged by the text, not
    // by the length of the HTML. Blank lines and spaces count as empty; a picture without text
    // counts as content.
    if (document()->isEmpty() ||
        (toPlainText().trimmed().isEmpty() && !toHtml().contains(QLatin1String("<img"))))
        return {};
    // The document's own head and body style are the editor's, not the e-mail's.
    const QString html = toHtml();
    // The dot has to match line breaks because Qt spreads the body over several lines. The pattern
    // is compiled once and shared by later calls.
    static const QRegularExpression kBody(QStringLiteral("<body[^>]*>(.*)</body>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = kBody.match(html);
    return match.hasMatch() ? match.captured(1).trimmed() : html;
}

// The limit is in UTF-8 bytes, not characters: 300,000 characters of two bytes each make 600,000
// bytes and fail against 524,288, while exactly 524,288 passes. The size is tested first, so the
// nesting scan never runs over an oversized text.
bool HtmlBodyEditor::canShow(const QString& html) {
    const QByteArray utf8 = html.toUtf8();
    return utf8.size() <= kMaxShownBytes &&
           !state::html::nestsDeeperThan(utf8, state::HtmlToTextUtils::kMaxDepth, kMaxTableNesting);
}

void HtmlBodyEditor::setBodyHtml(const QString& html) {
    // The check has to come before setHtml, since the import itself is the slow step.
    if (canShow(html)) {
        setHtml(html);
        return;
    }
    core::logger.warning(QStringLiteral("[HtmlBodyEditor] A body too large or too deep to show"));
    setPlainText(QStringLiteral("This email body is too large or too complex to show."));
}

// The groups are bits that can be combined with "|". The editor is a bare pointer that the toolbar
// does not own, so it must live as long as the buttons can be clicked.
HtmlEditorToolbar::HtmlEditorToolbar(QTextEdit* editor, unsigned groups, QWidget* parent)
    : QWidget(parent), m_editor(editor) {
    setObjectName(QStringLiteral("htmlEditorToolbar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("toolbarToggle"));
    m_toggle->setText(QStringLiteral("Aa ▾"));
    m_toggle->setToolTip(QStringLiteral("Formatting"));
    m_toggle->setCheckable(true);
    m_toggle->setAutoRaise(true);
    column->addWidget(m_toggle, 0, Qt::AlignLeft);
    m_rows = new QWidget(this);
    auto* row = new QHBoxLayout(m_rows);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    column->addWidget(m_rows);
    // Wraps a change into a click handler. The format starts empty and gets one property, so the
    // merge leaves the other properties of the selected text as they were. The change is captured
    // by value because the handler outlives this constructor.
    const auto format = [this](const std::function<void(QTextCharFormat&)>& change) {
        return [this, change] {
            QTextCharFormat f;
            change(f);
            m_editor->mergeCurrentCharFormat(f);
        };
    };
    if (groups & style) {
        addButton(m_rows, QStringLiteral("B"), QStringLiteral("Bold"), format([this](auto& f) {
                      // The weight is read at the click, and anything heavier than Normal goes
                      // back to Normal: DemiBold turns Normal, Normal turns Bold.
                      f.setFontWeight(m_editor->fontWeight() > QFont::Normal ? QFont::Normal
                                                                             : QFont::Bold);
                  }));
        addButton(m_rows, QStringLiteral("I"), QStringLiteral("Italic"),
                  format([this](auto& f) { f.setFontItalic(!m_editor->fontItalic()); }));
        addButton(m_rows, QStringLiteral("U"), QStringLiteral("Underline"),
                  format([this](auto& f) { f.setFontUnderline(!m_editor->fontUnderline()); }));
    }
    const auto list = [this](QTextListFormat::Style listStyle) {
        return [this, listStyle] {
            QTextCursor cursor = m_editor->textCursor();
            // A second click on the same kind of list takes the paragraph out of it. In a list of
            // the other kind the code falls through to createList, so "1." on a bulleted paragraph
            // makes it numbered.
            if (QTextList* current = cursor.currentList();
                current && current->format().style() == listStyle) {
                current->remove(cursor.block());
                return;
            }
            cursor.createList(listStyle);
        };
    };
    if (groups & lists) {
        addButton(m_rows, QStringLiteral("•"), QStringLiteral("Bulleted list"),
                  list(QTextListFormat::ListDisc));
        addButton(m_rows, QStringLiteral("1."), QStringLiteral("Numbered list"),
                  list(QTextListFormat::ListDecimal));
    }
    if (groups & alignment) {
        const std::pair<const char*, Qt::Alignment> aligns[] = {
            {"⇤", Qt::AlignLeft}, {"↔", Qt::AlignHCenter}, {"⇥", Qt::AlignRight}};
        const char* tips[] = {"Align left", "Centre", "Align right"};
        for (int i = 0; i < 3; ++i) {
            // Copied into a local so that the handler does not refer to the array, which is gone
            // once the constructor ends.
            const Qt::Alignment align = aligns[i].second;
            addButton(m_rows, QString::fromUtf8(aligns[i].first), QString::fromLatin1(tips[i]),
                      [this, align] { m_editor->setAlignment(align); });
        }
    }
    if (groups & insert)
        addButton(m_rows, QStringLiteral("Link"), QStringLiteral("Insert link"),
                  [this] { insertLink(); });
    if (groups & colour)
        addButton(m_rows, QStringLiteral("A●"), QStringLiteral("Text colour"),
                  [this] { pickColour(); });
    row->addStretch(1);
    connect(m_toggle, &QToolButton::toggled, this, &HtmlEditorToolbar::setExpanded);
    setExpanded(false);
}

QToolButton* HtmlEditorToolbar::addButton(QWidget* row, const QString& text, const QString& tip,
                                          std::function<void()> action) {
    auto* button = new QToolButton(row);
    button->setText(text);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setMinimumWidth(32);
    // With the toolbar as context object, the connection ends when the toolbar is destroyed. The
    // row must already have its layout, as the next line uses it unchecked.
    connect(button, &QToolButton::clicked, this, std::move(action));
    row->layout()->addWidget(button);
    return button;
}

bool HtmlEditorToolbar::isExpanded() const {
    // isVisibleTo tells whether the rows would show if the toolbar did, so the answer is right
    // before the window is first shown, when isVisible would be false. The cast is needed because
    // Qt takes a non-const pointer.
    return m_rows->isVisibleTo(const_cast<HtmlEditorToolbar*>(this));
}

void HtmlEditorToolbar::setExpanded(bool expanded) {
    m_rows->setVisible(expanded);
    // setChecked emits toggled, which calls this method again; the nested call finds both states
    // equal and stops there. A click on the toggle arrives with the states already equal.
    if (m_toggle->isChecked() != expanded)
        m_toggle->setChecked(expanded);
}

void HtmlEditorToolbar::insertLink() {
    bool ok = false;
    const QString target =
        QInputDialog::getText(this, QStringLiteral("Insert link"), QStringLiteral("Address"),
                              QLineEdit::Normal, QStringLiteral("https://"), &ok)
            .trimmed();
    if (!ok || target.isEmpty())
        return;
    QTextCursor cursor = m_editor->textCursor();
    QTextCharFormat f;
    f.setAnchor(true);
    f.setAnchorHref(target);
    f.setFontUnderline(true);
    // Selected text stays as the link's text and is replaced by its linked self; without a
    // selection the address serves as the text.
    const QString text = cursor.hasSelection() ? cursor.selectedText() : target;
    cursor.insertText(text, f);
}

void HtmlEditorToolbar::pickColour() {
    const QColor picked = QColorDialog::getColor(m_editor->textColor(), this);
    // A cancelled dialog gives an invalid colour, and the text keeps the one it has.
    if (!picked.isValid())
        return;
    QTextCharFormat f;
    f.setForeground(picked);
    m_editor->mergeCurrentCharFormat(f);
}

} // namespace mavunt::ui
