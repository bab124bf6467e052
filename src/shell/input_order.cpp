#include "shell/input_order.h"

#include "shell/gobject_ref.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>

namespace qv::shell {

namespace {

// A world of its own: the page neither sees nor changes the count.
constexpr const char* counter_world = "quorvane-input-order";
// The channel the counter reports on; registered for the counter's world alone.
constexpr const char* counter_channel = "quorvaneInputSeen";
// Listens before any script of the page (it is injected at document start), in the capture phase of
// each frame's window, where every key event and button press of that frame's document passes first.
// A key event is reported at once ("k"); a press ("p") in a task of its own, once the engine is done
// with it: the press moves the focus only after its listeners ran, and a key let through at the press
// itself was lost when the click went from a field in one frame to a field in another (it reached
// neither).
constexpr const char* counter_script = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.quorvaneInputSeen;
  if (!channel) return;
  function key() { channel.postMessage("k"); }
  function press() { setTimeout(function () { channel.postMessage("p"); }, 0); }
  window.addEventListener("keydown", key, true);
  window.addEventListener("keyup", key, true);
  window.addEventListener("mousedown", press, true);
})();)JS";
// Held input goes to the page after this long without the page reporting anything it waits for. Keys
// always reach a document (the page's own count only stalls when a document goes away with them, or
// the machine is starved for a long while); a press may not (on a scroll bar, or a disabled control).
constexpr gint64 keys_stall_limit_us = 3'000'000;
constexpr gint64 press_stall_limit_us = 1'000'000;
constexpr guint stall_check_ms = 100;

bool is_key(const GdkEvent* event)
{
    return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
}

// A press the page reports (WebKit makes its double and triple clicks from these alone).
bool is_press(const GdkEvent* event)
{
    return event->type == GDK_BUTTON_PRESS;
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
    InputOrder(WebKitWebView* view, WebKitUserContentManager* content)
        : m_view(view), m_content(Ref<WebKitUserContentManager>::ref(content))
    {
    }
    ~InputOrder()
    {
        // The reports come through the content manager, which may outlive the view.
        g_signal_handlers_disconnect_by_data(m_content.get(), this);
        if (m_stall_check) g_source_remove(m_stall_check);
        for (GdkEvent* event : m_held) gdk_event_free(event);
    }
    InputOrder(const InputOrder&) = delete;
    InputOrder& operator=(const InputOrder&) = delete;

    // TRUE: the event is held here and goes no further now.
    gboolean on_event(GdkEvent* event)
    {
        if (m_replaying) {
            note_sent(event);
            return FALSE;
        }
        // WebKit gives a key the page did not handle back to GTK (for the window's own key bindings):
        // it is not sent to the page again.
        if (is_key(event) && given_back(event)) return FALSE;
        if (!is_key(event) && !is_pointer(event)) return FALSE;
        if (!m_held.empty() || must_wait(event)) {
            if (m_held.empty()) m_waiting_since = g_get_monotonic_time();
            m_held.push_back(gdk_event_copy(event));
            watch_for_stall();
            return TRUE;
        }
        note_sent(event);
        return FALSE;
    }

    // The page reported input: "k" a key event, "p" a press.
    void seen(const char* what)
    {
        if (std::strcmp(what, "k") == 0 && m_seen_keys < m_sent_keys)
            ++m_seen_keys;
        else if (std::strcmp(what, "p") == 0 && m_seen_presses < m_sent_presses)
            ++m_seen_presses;
        else
            return;
        m_waiting_since = g_get_monotonic_time();
        release();
    }

    // A new document, or a new web process, counts from nothing: what was sent before will not be
    // reported.
    void start_over()
    {
        m_sent_keys = m_seen_keys = 0;
        m_sent_presses = m_seen_presses = 0;
        release();
    }

private:
    // A press (or scroll) waits for the keys before it; a key waits for the presses before it.
    bool must_wait(const GdkEvent* event) const
    {
        if (is_key(event)) return m_seen_presses < m_sent_presses;
        if (starts_action(event)) return m_seen_keys < m_sent_keys;
        return false;
    }

    void note_sent(const GdkEvent* event)
    {
        if (is_press(event)) ++m_sent_presses;
        if (!is_key(event)) return;
        ++m_sent_keys;
        m_recent[m_recent_next] = mark_of(event);
        m_recent_next = (m_recent_next + 1) % m_recent.size();
    }

    // WebKit gives a key back only once the page has handled it, and on a starved machine hundreds of
    // key events can be on their way by then: the marks go back that far. A key given back that is
    // taken for a new one would be held here while WebKit waits for it, and WebKit would then give
    // the next key to GTK instead of the page (the first key typed after a click was lost so).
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

    void watch_for_stall()
    {
        if (m_stall_check) return;
        m_stall_check = g_timeout_add(stall_check_ms, &InputOrder::check_stall, this);
    }

    static gboolean check_stall(gpointer data)
    {
        auto* self = static_cast<InputOrder*>(data);
        if (self->m_held.empty()) {
            self->m_stall_check = 0;
            return G_SOURCE_REMOVE;
        }
        gint64 waited = g_get_monotonic_time() - self->m_waiting_since;
        // What the front of the queue waits for decides how long it may wait.
        bool for_keys = !is_key(self->m_held.front());
        if (waited > (for_keys ? keys_stall_limit_us : press_stall_limit_us)) {
            if (for_keys)
                self->m_seen_keys = self->m_sent_keys;
            else
                self->m_seen_presses = self->m_sent_presses;
            self->m_waiting_since = g_get_monotonic_time();
            self->release();
        }
        if (!self->m_held.empty()) return G_SOURCE_CONTINUE;
        self->m_stall_check = 0;
        return G_SOURCE_REMOVE;
    }

    // Delivers the held input in order, up to an event that must wait for the page.
    void release()
    {
        while (!m_held.empty()) {
            GdkEvent* event = m_held.front();
            if (must_wait(event)) return;
            m_held.pop_front();
            m_replaying = true;
            gtk_widget_event(GTK_WIDGET(m_view), event);
            m_replaying = false;
            gdk_event_free(event);
        }
    }

    WebKitWebView* m_view;
    Ref<WebKitUserContentManager> m_content;
    std::uint64_t m_sent_keys {0};  // key events handed to WebKit for the page
    std::uint64_t m_seen_keys {0};  // key events the page reported
    std::uint64_t m_sent_presses {0};
    std::uint64_t m_seen_presses {0};
    std::deque<GdkEvent*> m_held;
    bool m_replaying {false};
    gint64 m_waiting_since {0};  // when the page last reported what the held input waits for
    guint m_stall_check {0};
    std::array<KeyMark, 1024> m_recent {};
    std::size_t m_recent_next {0};
};

}  // namespace

void keep_input_order(WebKitWebView* view, WebKitUserContentManager* content)
{
    WebKitUserScript* script = webkit_user_script_new_for_world(counter_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, counter_world,
                                                                nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    auto* order = new InputOrder(view, content);
    g_signal_connect_data(
        view, "event",
        G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer data) { return static_cast<InputOrder*>(data)->on_event(event); }),
        order, [](gpointer data, GClosure*) { delete static_cast<InputOrder*>(data); }, GConnectFlags(0));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load, gpointer data) {
                         if (load == WEBKIT_LOAD_COMMITTED) static_cast<InputOrder*>(data)->start_over();
                     }),
                     order);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         static_cast<InputOrder*>(data)->start_over();
                     }),
                     order);
    g_signal_connect(content, "script-message-received::quorvaneInputSeen",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                         JSCValue* value = webkit_javascript_result_get_js_value(result);
                         if (!value || !jsc_value_is_string(value)) return;
                         char* text = jsc_value_to_string(value);
                         static_cast<InputOrder*>(data)->seen(text);
                         g_free(text);
                     }),
                     order);
    webkit_user_content_manager_register_script_message_handler_in_world(content, counter_channel, counter_world);
}

}  // namespace qv::shell
