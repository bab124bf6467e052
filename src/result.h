// Result<T>: the value of a fallible operation, or the AppError that stopped it.
// Every fallible operation of the back end returns one; errors are values and never thrown.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "error.h"

namespace qv {

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(AppError error) : m_value(std::in_place_index<1>, std::move(error)) {}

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

    AppError& error() & { return std::get<1>(m_value); }
    const AppError& error() const& { return std::get<1>(m_value); }
    AppError&& error() && { return std::get<1>(std::move(m_value)); }

    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, AppError> m_value;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(AppError error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const {}

    AppError& error() & { return *m_error; }
    const AppError& error() const& { return *m_error; }
    AppError&& error() && { return std::move(*m_error); }

private:
    std::optional<AppError> m_error;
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
