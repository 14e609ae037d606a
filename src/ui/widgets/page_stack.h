#pragma once

#include <QStackedWidget>

#include <functional>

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
    // Removes the top page unless it is the only one, or its guard says no.
    bool pop();
    // Removes the top page past its guard: what a guard calls once it has let the page go.
    bool popUnguarded();
    // Asked before the page is popped (a back control, the app-wide back); false keeps the page,
    // and the guard decides itself whether to pop it later. Goes with the page.
    void setPopGuard(QWidget* page, std::function<bool()> mayPop);
    // Removes every page above the first, past their guards.
    void popToFirst();
    // Puts the page in place of the top page (a push when the stack is empty).
    void replaceTop(QWidget* page);

    // The nearest stack holding the widget, if any.
    static PageStack* of(const QWidget* widget);

signals:
    void pagesChanged();
};

} // namespace mavunt::ui
