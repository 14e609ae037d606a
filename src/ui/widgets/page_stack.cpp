/*
 * Keeps pages in a QStackedWidget with the last one shown, and announces each change through
 * pagesChanged. A guarded pop asks the function stored on the top page and then goes through
 * popUnguarded, which either removes that page or, when a detail view stands alone, rebuilds the
 * home page in its place. Removed pages are deleted with deleteLater, so a page's own button can
 * close it while its handler is still running.
 */
#include "ui/widgets/page_stack.h"

namespace mavunt::ui {

namespace {

// A page's guard, held by the page itself so that it goes with it.
class PopGuard : public QObject {
public:
    PopGuard(QWidget* page, std::function<bool()> mayPop)
        : QObject(page), m_mayPop(std::move(mayPop)) {}
    const std::function<bool()>& mayPop() const { return m_mayPop; }
    void set(std::function<bool()> mayPop) { m_mayPop = std::move(mayPop); }

private:
    std::function<bool()> m_mayPop;
};

// Uses dynamic_cast because PopGuard has no Q_OBJECT macro, which qobject_cast needs.
PopGuard* guardOf(const QWidget* page) {
    if (!page)
        return nullptr;
    for (QObject* child : page->children()) {
        if (auto* guard = dynamic_cast<PopGuard*>(child))
            return guard;
    }
    return nullptr;
}

} // namespace

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {}

void PageStack::push(QWidget* page) {
    setCurrentIndex(addWidget(page));
    emit pagesChanged();
}

bool PageStack::pop() {
    if (!canPop())
        return false;
    // A guard holding an empty function does not block, so setting an empty one lifts the guard.
    // One that removes the page itself must return false, as true removes whatever page is on top
    // by then.
    if (const PopGuard* guard = guardOf(top()); guard && guard->mayPop()) {
        // The guard may push or pop itself: take a copy before calling it.
        const std::function<bool()> mayPop = guard->mayPop();
        if (!mayPop())
            return false;
    }
    return popUnguarded();
}

bool PageStack::popUnguarded() {
    if (!canPop())
        return false;
    if (count() == 1) {
        // A detail view in the home page's place: back means home.
        m_home = m_buildHome();
        replaceTop(m_home);
        return true;
    }
    QWidget* old = top();
    removeWidget(old);
    old->deleteLater();
    setCurrentIndex(count() - 1);
    emit pagesChanged();
    return true;
}

void PageStack::popToFirst() {
    while (count() > 1 && popUnguarded()) {
    }
}

void PageStack::setHomePage(std::function<QWidget*()> build) {
    m_buildHome = std::move(build);
    resetToHome();
}

// The loop leaves one page for replaceTop to swap, so listeners get a single pagesChanged however
// many pages go.
bool PageStack::resetToHome() {
    if (!m_buildHome)
        return false;
    while (count() > 1) {
        QWidget* old = top();
        removeWidget(old);
        old->deleteLater();
    }
    m_home = m_buildHome();
    replaceTop(m_home);
    return true;
}

void PageStack::setPopGuard(QWidget* page, std::function<bool()> mayPop) {
    if (!page)
        return;
    if (PopGuard* guard = guardOf(page))
        guard->set(std::move(mayPop));
    else
        new PopGuard(page, std::move(mayPop));
}

// The old page is taken before the add, because top() then means the new one. Showing the new page
// before removing the old keeps the page beneath from becoming current in between.
void PageStack::replaceTop(QWidget* page) {
    QWidget* old = top();
    setCurrentIndex(addWidget(page));
    if (old) {
        removeWidget(old);
        old->deleteLater();
    }
    emit pagesChanged();
}

// The search starts at the parent, so a stack passed in finds the stack around it, not itself.
PageStack* PageStack::of(const QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<PageStack*>(w))
            return stack;
    }
    return nullptr;
}

} // namespace mavunt::ui
