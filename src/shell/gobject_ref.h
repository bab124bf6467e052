// Ref: one reference to a GObject (or to a reference-counted GLib/WebKit value), given back when the
// holder ends. Used by the shell and the Linux desktop layer wherever a function holds an object it
// received or made, so that every way out of it gives the reference back.
//
// Whether the holder takes over a reference the caller already owns or takes one of its own is said
// where it is made: `adopt` for what a constructor or a "transfer full" function returned, `ref` for an
// object someone else holds. Move-only: a reference has one owner.
#pragma once

#include <glib-object.h>

#include <utility>

namespace qv::shell {

template <class T, auto unref, auto add_ref>
class CountedRef {
public:
    CountedRef() = default;
    ~CountedRef() { reset(); }

    // Takes over the reference the caller holds; null holds nothing.
    [[nodiscard]] static CountedRef adopt(T* object) { return CountedRef(object); }
    // Takes a reference of its own; the caller's stays the caller's.
    [[nodiscard]] static CountedRef ref(T* object)
    {
        if (object) add_ref(object);
        return CountedRef(object);
    }

    CountedRef(CountedRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    CountedRef& operator=(CountedRef&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    CountedRef(const CountedRef&) = delete;
    CountedRef& operator=(const CountedRef&) = delete;

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // Gives the reference back now.
    void reset()
    {
        if (T* object = std::exchange(m_object, nullptr)) unref(object);
    }
    // Hands the reference to the caller, who gives it back.
    [[nodiscard]] T* release() { return std::exchange(m_object, nullptr); }

private:
    explicit CountedRef(T* object) : m_object(object) {}

    T* m_object {nullptr};
};

namespace detail {
template <class T>
void unref_object(T* object)
{
    g_object_unref(object);
}
template <class T>
void ref_object(T* object)
{
    g_object_ref(object);
}
}  // namespace detail

template <class T>
using Ref = CountedRef<T, &detail::unref_object<T>, &detail::ref_object<T>>;

using BytesRef = CountedRef<GBytes, &g_bytes_unref, &g_bytes_ref>;
// A variant a call returned (never floating: a floating one is sunk by whoever it is handed to).
using VariantRef = CountedRef<GVariant, &g_variant_unref, &g_variant_ref>;

}  // namespace qv::shell
