#include "shell/input_order.h"

#include <array>
#include <cstdint>
#include <deque>

namespace qv::shell {

namespace {

// A world of its own: the page neither sees nor changes the count.
constexpr const char* counter_world = "quorvane-input-order";
// Listens before any script of the page (it is injected at document start), in the capture phase of
// the window, where every key event of the top document passes first.
constexpr const char* counter_script = R"JS((function () {
  "use strict";
  var seen = 0;
  function count() { seen++; }
  window.addEventListener("keydown", count, true);
  window.addEventListener("keyup", count, true);
  window.__quorvaneKeysSeen = function () { return seen; };
})();)JS";
constexpr const char* ask_script = "window.__quorvaneKeysSeen ? window.__quorvaneKeysSeen() : -1";
// Held input goes to the page after this long without the page's count moving: its keys then went
// somewhere the counter does not listen (a frame of another origin).
constexpr gint64 stall_limit_us = 1'000'000;

bool is_key(const GdkEvent* event)
{
    return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
}

// The events that can move the focus or act on what was typed.
bool starts_action(const GdkEvent* event)
{
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_SCROLL:
        return true;
    default:
        return false;
    }
}

bool is_pointer(const GdkEvent* event)
{
    return starts_action(event) || event->type == GDK_BUTTON_RELEASE || event->type == GDK_MOTION_NOTIFY;
}

struct KeyMark {
    GdkEventType type {GDK_NOTHING};
    guint32 time {0};
    guint16 keycode {0};

    bool operator==(const KeyMark&) const = default;
};

KeyMark mark_of(const GdkEvent* event)
{
    return {event->type, event->key.time, event->key.hardware_keycode};
}

class InputOrder {
public:
    explicit InputOrder(WebKitWebView* view) : m_view(view), m_cancel(g_cancellable_new()) {}
    ~InputOrder()
    {
        g_cancellable_cancel(m_cancel);
        g_object_unref(m_cancel);
        for (GdkEvent* event : m_held) gdk_event_free(event);
    }
    InputOrder(const InputOrder&) = delete;
    InputOrder& operator=(const InputOrder&) = delete;

    // TRUE: the event is held (or was delivered) here and goes no further now.
    gboolean on_event(GdkEvent* event)
    {
        if (m_replaying) {
            if (is_key(event)) note_sent(event);
            return FALSE;
        }
        if (is_key(event)) {
            // WebKit gives a key the page did not handle back to GTK (for the window's own key
            // bindings): it is not sent to the page again.
            if (given_back(event)) return FALSE;
            if (!m_held.empty()) return hold(event);
            note_sent(event);
            return FALSE;
        }
        if (!is_pointer(event)) return FALSE;
        if (!m_held.empty()) return hold(event);
        if (!starts_action(event) || m_seen >= m_sent) return FALSE;
        hold(event);
        m_progress_at = g_get_monotonic_time();
        ask();
        return TRUE;
    }

    // A new document counts from nothing.
    void page_committed()
    {
        m_sent = 0;
        m_seen = 0;
    }

private:
    gboolean hold(GdkEvent* event)
    {
        m_held.push_back(gdk_event_copy(event));
        return TRUE;
    }

    void note_sent(const GdkEvent* event)
    {
        ++m_sent;
        m_recent[m_recent_next] = mark_of(event);
        m_recent_next = (m_recent_next + 1) % m_recent.size();
    }

    bool given_back(const GdkEvent* event)
    {
        auto mark = mark_of(event);
        for (auto& recent : m_recent)
            if (recent == mark) {
                recent = {};
                return true;
            }
        return false;
    }

    void ask()
    {
        if (m_asking) return;
        m_asking = true;
        webkit_web_view_evaluate_javascript(m_view, ask_script, -1, counter_world, nullptr, m_cancel, &InputOrder::answered,
                                            this);
    }

    static void answered(GObject* source, GAsyncResult* result, gpointer data)
    {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            // The view is going: `data` may be gone with it.
            g_error_free(error);
            return;
        }
        auto* self = static_cast<InputOrder*>(data);
        self->m_asking = false;
        double seen = -1;
        if (value) {
            if (jsc_value_is_number(value)) seen = jsc_value_to_double(value);
            g_object_unref(value);
        }
        if (error) g_error_free(error);
        self->answer(seen);
    }

    void answer(double seen)
    {
        auto now = g_get_monotonic_time();
        if (seen < 0) {
            // No count in this document (it is not ours, or is being replaced): nothing to wait for.
            m_seen = m_sent;
        } else if (auto count = static_cast<std::uint64_t>(seen); count > m_seen) {
            m_seen = count;
            m_progress_at = now;
        }
        if (m_seen < m_sent && now - m_progress_at > stall_limit_us) m_seen = m_sent;
        if (m_seen < m_sent)
            ask();
        else
            release();
    }

    // Delivers the held input in order, up to a press that follows keys the page has not yet seen.
    void release()
    {
        while (!m_held.empty()) {
            GdkEvent* event = m_held.front();
            if (starts_action(event) && m_seen < m_sent) {
                m_progress_at = g_get_monotonic_time();
                ask();
                return;
            }
            m_held.pop_front();
            m_replaying = true;
            gtk_widget_event(GTK_WIDGET(m_view), event);
            m_replaying = false;
            gdk_event_free(event);
        }
    }

    WebKitWebView* m_view;
    GCancellable* m_cancel;
    std::uint64_t m_sent {0};  // key events handed to WebKit for the page
    std::uint64_t m_seen {0};  // key events the page said it received, at the last answer
    std::deque<GdkEvent*> m_held;
    bool m_replaying {false};
    bool m_asking {false};
    gint64 m_progress_at {0};
    std::array<KeyMark, 32> m_recent {};
    std::size_t m_recent_next {0};
};

}  // namespace

void keep_input_order(WebKitWebView* view, WebKitUserContentManager* content)
{
    WebKitUserScript* script = webkit_user_script_new_for_world(counter_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, counter_world,
                                                                nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    auto* order = new InputOrder(view);
    g_signal_connect_data(
        view, "event",
        G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer data) { return static_cast<InputOrder*>(data)->on_event(event); }),
        order, [](gpointer data, GClosure*) { delete static_cast<InputOrder*>(data); }, GConnectFlags(0));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load, gpointer data) {
                         if (load == WEBKIT_LOAD_COMMITTED) static_cast<InputOrder*>(data)->page_committed();
                     }),
                     order);
}

}  // namespace qv::shell
