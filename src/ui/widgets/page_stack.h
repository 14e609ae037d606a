#pragma once

#include <QStackedWidget>

namespace mavunt::ui {

// A stack of pages, the desktop's navigator: the top page is shown; pages are owned and deleted
// when they leave the stack.
class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget* parent = nullptr);

    int depth() const { return count(); }
    QWidget* top() const { return count() ? widget(count() - 1) : nullptr; }
    bool canPop() const { return count() > 1; }

    void push(QWidget* page);
    // Removes the top page unless it is the only one.
    bool pop();
    // Puts the page in place of the top page (a push when the stack is empty).
    void replaceTop(QWidget* page);

    // The nearest stack holding the widget, if any.
    static PageStack* of(const QWidget* widget);

signals:
    void pagesChanged();
};

} // namespace mavunt::ui
