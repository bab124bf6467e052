// The GObject reference holder: every way a holder ends or hands its object on gives back exactly the
// references it took, no more and no fewer.
#include <gtest/gtest.h>

#include <glib-object.h>

#include <functional>
#include <string>
#include <utility>

#include "shell/gobject_ref.h"

namespace {

using qv::shell::BytesRef;
using qv::shell::Ref;

// A plain GObject that notes when it is finalized.
struct Watched {
    GObject* object {static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr))};
    bool gone {false};

    Watched() { g_object_weak_ref(object, [](gpointer gone, GObject*) { *static_cast<bool*>(gone) = true; }, &gone); }
    guint refs() const { return gone ? 0 : object->ref_count; }
};

TEST(GObjectRef, each_way_a_holder_ends_gives_back_what_it_took)
{
    struct Case {
        std::string name;
        // Runs against an object holding one reference of the caller's; returns whether the caller's
        // reference is still to be given back.
        std::function<bool(GObject*)> run;
        guint refs_after;  // while the caller still holds its own, when it does
    };
    const Case cases[] = {
        {"an adopted object is given back when the holder ends",
         [](GObject* o) { (void)Ref<GObject>::adopt(o); return false; }, 0},
        {"a referenced object keeps the caller's reference",
         [](GObject* o) {
             auto held = Ref<GObject>::ref(o);
             EXPECT_EQ(o->ref_count, 2u);
             return true;
         },
         1},
        {"a moved holder gives the reference back once",
         [](GObject* o) {
             auto first = Ref<GObject>::adopt(o);
             auto second = std::move(first);
             EXPECT_FALSE(first);
             EXPECT_EQ(second.get(), o);
             return false;
         },
         0},
        {"assigning over a holder gives back what it held before",
         [](GObject* o) {
             auto other = Ref<GObject>::adopt(static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr)));
             bool other_gone = false;
             g_object_weak_ref(other.get(), [](gpointer gone, GObject*) { *static_cast<bool*>(gone) = true; }, &other_gone);
             auto held = Ref<GObject>::ref(o);
             other = std::move(held);
             EXPECT_TRUE(other_gone);
             EXPECT_EQ(o->ref_count, 2u);
             return true;
         },
         1},
        {"a holder moved onto itself keeps its object",
         [](GObject* o) {
             auto held = Ref<GObject>::ref(o);
             auto& same = held;
             held = std::move(same);
             EXPECT_EQ(held.get(), o);
             EXPECT_EQ(o->ref_count, 2u);
             return true;
         },
         1},
        {"reset gives the reference back at once",
         [](GObject* o) {
             auto held = Ref<GObject>::ref(o);
             held.reset();
             EXPECT_EQ(o->ref_count, 1u);
             held.reset();
             return true;
         },
         1},
        {"a released reference is the caller's to give back",
         [](GObject* o) {
             auto held = Ref<GObject>::adopt(o);
             GObject* taken = held.release();
             EXPECT_FALSE(held);
             EXPECT_EQ(taken->ref_count, 1u);
             return true;
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Watched watched;
        bool caller_holds = c.run(watched.object);
        EXPECT_EQ(watched.refs(), c.refs_after);
        if (caller_holds) g_object_unref(watched.object);
        EXPECT_TRUE(watched.gone);
    }
}

// GLib's complaints about a null object (g_return_if_fail), counted while a test runs.
struct CriticalCount {
    int count {0};
    guint handler {g_log_set_handler("GLib-GObject", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                     [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
                                         ++*static_cast<int*>(count);
                                     },
                                     &count)};
    ~CriticalCount() { g_log_remove_handler("GLib-GObject", handler); }
};

TEST(GObjectRef, an_empty_holder_takes_and_gives_back_nothing)
{
    CriticalCount criticals;
    g_object_unref(nullptr);  // the count sees what a holder calling unref on nothing would cause
    ASSERT_EQ(criticals.count, 1);
    criticals.count = 0;
    {
        auto adopted = Ref<GObject>::adopt(nullptr);
        auto referenced = Ref<GObject>::ref(nullptr);
        Ref<GObject> made;
        EXPECT_FALSE(adopted);
        EXPECT_FALSE(referenced);
        made.reset();
        EXPECT_EQ(made.release(), nullptr);
        made = std::move(adopted);
    }
    EXPECT_EQ(criticals.count, 0);
}

TEST(GObjectRef, a_counted_glib_value_is_given_back_through_its_own_functions)
{
    // Large enough to be kept apart from the GBytes: with one reference left its data is handed out as is.
    std::string text(1024, 'q');
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    gconstpointer kept = g_bytes_get_data(bytes, nullptr);
    {
        auto held = BytesRef::ref(bytes);
        auto moved = std::move(held);
        EXPECT_EQ(moved.get(), bytes);
    }
    gsize size = 0;
    gpointer data = g_bytes_unref_to_data(bytes, &size);
    EXPECT_EQ(data, kept) << "a reference was not given back: the data was copied";
    EXPECT_EQ(std::string(static_cast<char*>(data), size), text);
    g_free(data);
}

}  // namespace
