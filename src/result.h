// Result<T>: the value of a fallible operation, or the AppError that stopped it.
// Every fallible operation of the back end returns one; errors are values and never thrown. A module
// whose callers must tell its failures apart may carry an error type of its own (Result<T, E>).
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "error.h"

namespace qv {

template <class T, class E = AppError>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_value(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_value); }
    const T& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    E& error() & { return std::get<1>(m_value); }
    const E& error() const& { return std::get<1>(m_value); }
    E&& error() && { return std::get<1>(std::move(m_value)); }

    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, E> m_value;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const {}

    E& error() & { return *m_error; }
    const E& error() const& { return *m_error; }
    E&& error() && { return std::move(*m_error); }

private:
    std::optional<E> m_error;
};

inline Result<void> ok() { return {}; }

}  // namespace qv

// Evaluates a Result; on failure returns its error from the enclosing function, else yields the value.
#define QV_TRY(expr)                                         \
    ({                                                       \
        auto qv_try_result_ = (expr);                        \
        if (!qv_try_result_) return std::move(qv_try_result_).error(); \
        std::move(qv_try_result_).value();                   \
    })
