#pragma once

#include <QPointer>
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
    // A page above the first, or a detail view in place of the home page.
    bool canPop() const { return count() > 1 || (m_buildHome && top() != m_home); }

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

    // For a stack whose one page is replaced by detail views (the info panel): `build` makes its
    // home page, shown now in place of every page; back from a detail view builds it again.
    void setHomePage(std::function<QWidget*()> build);
    // Every page goes, past its guard, and a freshly built home page is shown; false without one.
    bool resetToHome();
    QWidget* homePage() const { return m_home; }

    // The nearest stack holding the widget, if any.
    static PageStack* of(const QWidget* widget);

signals:
    void pagesChanged();

private:
    std::function<QWidget*()> m_buildHome;
    QPointer<QWidget> m_home;
};

} // namespace mavunt::ui
