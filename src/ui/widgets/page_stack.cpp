#include "ui/widgets/page_stack.h"

namespace mavunt::ui {

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {}

void PageStack::push(QWidget* page) {
    setCurrentIndex(addWidget(page));
    emit pagesChanged();
}

bool PageStack::pop() {
    if (!canPop())
        return false;
    QWidget* old = top();
    removeWidget(old);
    old->deleteLater();
    setCurrentIndex(count() - 1);
    emit pagesChanged();
    return true;
}

void PageStack::replaceTop(QWidget* page) {
    QWidget* old = top();
    setCurrentIndex(addWidget(page));
    if (old) {
        removeWidget(old);
        old->deleteLater();
    }
    emit pagesChanged();
}

PageStack* PageStack::of(const QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<PageStack*>(w))
            return stack;
    }
    return nullptr;
}

} // namespace mavunt::ui
