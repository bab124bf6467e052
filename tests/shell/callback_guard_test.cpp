// A C callback written as a named function and shielded: what it returns reaches the caller, and an
// exception it throws stops in the shield, which answers the zero of the callback's type.
#include <gtest/gtest.h>

#include <glib.h>

#include <stdexcept>
#include <type_traits>

#include "shell/callback_guard.h"

namespace {

using qv::shell::shield;

int calls = 0;

gboolean handled(gpointer data)
{
    ++calls;
    return GPOINTER_TO_INT(data) ? TRUE : FALSE;
}

gboolean handled_then_throws(gpointer)
{
    ++calls;
    throw std::runtime_error("a fault in a handler");
}

const char* named(int which)
{
    ++calls;
    if (which < 0) throw 42;  // not a standard exception
    return "named";
}

void throws_nothing_back(int* seen)
{
    ++calls;
    *seen = 7;
    throw std::logic_error("after its work");
}

TEST(CallbackGuard, a_named_callback_answers_its_value_or_the_zero_of_its_type)
{
    calls = 0;
    EXPECT_EQ(shield<&handled>()(GINT_TO_POINTER(1)), TRUE);
    EXPECT_EQ(shield<&handled>()(nullptr), FALSE);
    EXPECT_EQ(shield<&handled_then_throws>()(GINT_TO_POINTER(1)), FALSE);
    EXPECT_STREQ(shield<&named>()(1), "named");
    EXPECT_EQ(shield<&named>()(-1), nullptr);
    int seen = 0;
    shield<&throws_nothing_back>()(&seen);
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(calls, 6);
    static_assert(std::is_nothrow_invocable_v<decltype(shield<&handled_then_throws>()), gpointer>);
}

TEST(CallbackGuard, a_callback_fits_where_glib_calls_it)
{
    // Called back by GLib itself, as the signal and source handlers are.
    calls = 0;
    GMainContext* context = g_main_context_new();
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, shield<&handled_then_throws>(), nullptr, nullptr);
    g_source_attach(source, context);
    while (calls == 0) g_main_context_iteration(context, TRUE);
    // FALSE (G_SOURCE_REMOVE) from the shield: the source ended instead of running again.
    EXPECT_TRUE(g_source_is_destroyed(source));
    g_source_unref(source);
    g_main_context_unref(context);
    EXPECT_EQ(calls, 1);
}

}  // namespace
