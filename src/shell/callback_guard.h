// Callbacks that GLib, GTK, GIO or WebKit call back into: an exception must never leave one, since it
// would unwind through C frames and end the process. Every callback the shell registers runs its body
// through shielded(), which logs what was thrown and goes on.
#pragma once

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

#include "log.h"

namespace qv::shell {

namespace detail {
inline void log_escaped(std::string_view where, const char* what) noexcept
{
    try {
        log::error("quorvane_lib::shell", "{} ended with an exception: {}", where, what);
    } catch (...) {
        // Nothing is left to tell it with.
    }
}
}  // namespace detail

// Runs `body`; false when it threw.
template <class Body>
bool shielded(std::string_view where, Body&& body) noexcept
{
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        detail::log_escaped(where, e.what());
    } catch (...) {
        detail::log_escaped(where, "not a standard exception");
    }
    return false;
}

// Runs `body` and returns its value; `fallback` when it threw.
template <class Body, class Value = std::invoke_result_t<Body>>
Value shielded(std::string_view where, std::type_identity_t<Value> fallback, Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::exception& e) {
        detail::log_escaped(where, e.what());
    } catch (...) {
        detail::log_escaped(where, "not a standard exception");
    }
    return fallback;
}

namespace detail {
template <class R, class Body>
R shielded_callback(Body&& body) noexcept
{
    if constexpr (std::is_void_v<R>)
        shielded("a GTK or WebKit callback", std::forward<Body>(body));
    else
        return shielded("a GTK or WebKit callback", R {}, std::forward<Body>(body));
}
}  // namespace detail

// A C callback that runs a captureless lambda shielded:
//   g_signal_connect(widget, "destroy", G_CALLBACK(shield([](GtkWidget*, gpointer) { ... })), data);
// When the lambda throws, the callback returns the zero of its type (FALSE: the signal's default).
template <class Lambda, class Signature = decltype(&Lambda::operator())>
struct Shield;

template <class Lambda, class R, class... Args>
struct Shield<Lambda, R (Lambda::*)(Args...) const> {
    static R call(Args... args) noexcept
    {
        return detail::shielded_callback<R>([&] { return Lambda {}(args...); });
    }
};

template <class Lambda>
constexpr auto shield(Lambda)
{
    return &Shield<Lambda>::call;
}

// The same for a named function: G_CALLBACK(shield<&on_destroy>()).
template <auto function, class Signature = decltype(function)>
struct ShieldFunction;

template <auto function, class R, class... Args>
struct ShieldFunction<function, R (*)(Args...)> {
    static R call(Args... args) noexcept
    {
        return detail::shielded_callback<R>([&] { return function(args...); });
    }
};

template <auto function>
constexpr auto shield()
{
    return &ShieldFunction<function>::call;
}

}  // namespace qv::shell
