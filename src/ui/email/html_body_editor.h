#pragma once

#include <QTextEdit>
#include <QWidget>

class QToolButton;

namespace mavunt::ui {

// The rich-text editor of e-mail bodies and signatures. The HTML it shows comes from the server
// and the AI, so it loads nothing the text points at: images by URL or path stay empty, and a
// link is only text (nothing opens from inside the editor).
class HtmlBodyEditor : public QTextEdit {
    Q_OBJECT
public:
    explicit HtmlBodyEditor(QWidget* parent = nullptr);

    // Past these the rich-text importer holds the window for long (tables nested twenty deep take
    // it seconds, each level doubling it): such a body is not shown, a notice stands instead.
    static constexpr qsizetype kMaxShownBytes = 512 * 1024;
    static constexpr int kMaxTableNesting = 8;
    static bool canShow(const QString& html);

    // The body as HTML; an editor holding only an empty paragraph gives the empty text.
    QString bodyHtml() const;
    void setBodyHtml(const QString& html);

    // How many resources the content asked for; none is ever loaded.
    int refusedResourceCount() const { return m_refused; }

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    int m_refused = 0;
};

// The editor's toolbar: a toggle that shows or hides the rows of font style, lists, alignment,
// link and colour buttons.
class HtmlEditorToolbar : public QWidget {
    Q_OBJECT
public:
    enum Group : unsigned { style = 1, lists = 2, alignment = 4, insert = 8, colour = 16 };
    HtmlEditorToolbar(QTextEdit* editor, unsigned groups, QWidget* parent = nullptr);

    bool isExpanded() const;
    void setExpanded(bool expanded);

private:
    QToolButton* addButton(QWidget* row, const QString& text, const QString& tip,
                           std::function<void()> action);
    void insertLink();
    void pickColour();

    QTextEdit* m_editor;
    QToolButton* m_toggle;
    QWidget* m_rows;
};

} // namespace mavunt::ui
