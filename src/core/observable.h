#pragma once

#include <QObject>

#include <concepts>
#include <functional>
#include <utility>

namespace mavunt::core {

// The signal half of Observable (templates cannot declare signals).
class ObservableBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();
};

// A value plus a change signal, for the app-wide state that screens and services follow.
// set() notifies only when the value really changes; refresh() notifies unconditionally.
template <typename T>
class Observable : public ObservableBase {
public:
    explicit Observable(T initial = T{}, QObject* parent = nullptr)
        : ObservableBase(parent), m_value(std::move(initial)) {}

    const T& get() const { return m_value; }
    const T& operator()() const { return m_value; }

    void set(T value) {
        if constexpr (std::equality_comparable<T>) {
            if (value == m_value)
                return;
        }
        m_value = std::move(value);
        emit changed();
    }

    void refresh() { emit changed(); }

    // Calls fn with the value on every change, for as long as context lives; when emitNow is
    // true also once right away.
    QMetaObject::Connection subscribe(QObject* context, std::function<void(const T&)> fn,
                                      bool emitNow = false) {
        if (emitNow)
            fn(m_value);
        return QObject::connect(this, &ObservableBase::changed, context,
                                [this, fn = std::move(fn)] { fn(m_value); });
    }

private:
    T m_value;
};

} // namespace mavunt::core
