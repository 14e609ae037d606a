#pragma once

#include "core/error_code.h"

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace mavunt::core {

// The failure half of a Result: a code for callers that branch on it and a text for logs.
struct Error {
    Errc code = Errc::Unknown;
    QString message;

    static Error make(Errc code, QString message = {}) { return Error{code, std::move(message)}; }
    QString toString() const {
        return message.isEmpty() ? errcToString(code)
                                 : errcToString(code) + QStringLiteral(": ") + message;
    }
};

inline bool isRetryable(const Error& error) {
    return isRetryable(error.code);
}

// A value or an error. Operations return it instead of throwing to their callers.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(Error error) : m_state(std::move(error)) {}

    static Result failure(Errc code, QString message = {}) {
        return Result(Error{code, std::move(message)});
    }

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<T>(m_state); }
    const T& value() const& { return std::get<T>(m_state); }
    T&& value() && { return std::get<T>(std::move(m_state)); }
    T valueOr(T fallback) const { return ok() ? std::get<T>(m_state) : std::move(fallback); }

    const Error& error() const { return std::get<Error>(m_state); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, Error> m_state;
};

// A success without a value, or an error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    static Result failure(Errc code, QString message = {}) {
        return Result(Error{code, std::move(message)});
    }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *m_error; }

private:
    std::optional<Error> m_error;
};

using Status = Result<void>;

} // namespace mavunt::core
