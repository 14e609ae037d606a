#pragma once

#include <QList>

#include <type_traits>

namespace mavunt::ui {

// A new list of fn(element, index) for the elements in order, indexes from 0.
template <class T, class Fn>
auto mapWithIndex(const QList<T>& list, Fn&& fn)
    -> QList<std::invoke_result_t<Fn&, const T&, qsizetype>> {
    QList<std::invoke_result_t<Fn&, const T&, qsizetype>> out;
    out.reserve(list.size());
    for (qsizetype index = 0; index < list.size(); ++index)
        out.append(fn(list[index], index));
    return out;
}

} // namespace mavunt::ui
