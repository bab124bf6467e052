#include "shell/first_show.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <memory>
#include <vector>

#include "log.h"
#include "shell/callback_guard.h"

namespace qv::shell {

namespace {

constexpr std::string_view first_show_target = "quorvane_lib::shell";
constexpr const char* first_show_key = "qv-first-show";
constexpr guint content_check_ms = 50;

// The page shows its content, text included, and its fonts have loaded: its next frame is the page.
constexpr const char* content_ready_script = R"JS(
(() => {
  const root = document.getElementById("root");
  return !!root && root.innerText.trim() !== "" && document.fonts.status === "loaded";
})()
)JS";

// The same, awaited in the page: resolves true as soon as the page's content and fonts are in (watching
// the document's changes and the fonts' loads), false after the time limit (milliseconds, appended as
// the call's `limit`). It spares the wait for the next check, but it only answers for the document it
// ran in: one that goes away, before the page's own has come, ends it with an error.
constexpr const char* content_watch_script = R"JS(
const ready = () => {
  if (document.fonts.status !== "loaded") return false;
  const root = document.getElementById("root");
  return !!root && root.childElementCount > 0 && root.innerText.trim() !== "";
};
if (ready()) return true;
return await new Promise((done) => {
  const check = () => { if (ready()) end(true); };
  const watch = new MutationObserver(check);
  const timer = setTimeout(() => end(false), limit);
  const end = (result) => {
    watch.disconnect();
    document.fonts.removeEventListener("loadingdone", check);
    document.fonts.removeEventListener("loadingerror", check);
    clearTimeout(timer);
    done(result);
  };
  watch.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  document.fonts.addEventListener("loadingdone", check);
  document.fonts.addEventListener("loadingerror", check);
});
)JS";

// Resolves at the page's second animation frame since it was asked, with its window mapped. Its first
// frame is a whole picture of the page, and the page's process starts a frame only once the view has
// taken the previous one in: by the second, the view holds the first.
constexpr const char* page_drawn_script = R"JS(
return new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
)JS";

// The window's X window cut to nothing, or made whole again, by the X server alone. GDK keeps its own
// idea of the window's shape: told of an empty one it drops every redraw and the view never draws its
// page, so it is not told, and goes on drawing the whole window, none of which reaches the screen.
void cut_to_nothing(GdkWindow* gdk_window, bool cut)
{
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    Window xid = GDK_WINDOW_XID(gdk_window);
    if (cut)
        XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
    else {
        // GTK gives the X window its theme's background colour, which the X server paints the moment
        // the window can be seen, before GTK draws the page; GDK's own "no background" is the parent's
        // (the desktop's). Without one the server leaves the window's pixels to GTK's next frame.
        XSetWindowBackgroundPixmap(display, xid, None);
        XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    }
    XFlush(display);
}

// The window manager's frame around the window and its place in the task bar: both wait with the page,
// since a frame around a window cut to nothing is seen, with a hole where the page will be.
void frame(GtkWidget* window, bool framed)
{
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    bool decorated = framed && gtk_window_get_decorated(GTK_WINDOW(window));
    gdk_window_set_decorations(gdk_window, decorated ? GDK_DECOR_ALL : GdkWMDecoration(0));
    gdk_window_set_skip_taskbar_hint(gdk_window, !framed || gtk_window_get_skip_taskbar_hint(GTK_WINDOW(window)));
}

// On a later turn of the loop, after the step that calls for it: that may be in the middle of a
// signal's handlers, and what runs may show or hide the window again.
void run_soon(std::function<void()> done)
{
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        shield([](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        }),
        new std::function<void()>(std::move(done)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A window's first show. It lives in the window's data as long as the window.
//   Idle -> WaitingForContent (hidden) -> Covered (mapped, cut to nothing, no frame)
//        -> Uncovered (whole, until it is seen so and GTK has drawn it) -> Shown (framed, raised, focused)
// A hide while it waits goes back to Idle; the time limit and a page that ends or fails to load while
// the window is covered uncover it at once.
struct FirstShow : std::enable_shared_from_this<FirstShow> {
    enum class Phase { Idle, WaitingForContent, Covered, Uncovered, Shown };

    GtkWidget* window {nullptr};
    WebKitWebView* view {nullptr};
    std::function<void()> show;  // the latest request's
    Phase phase {Phase::Idle};
    unsigned wait {0};        // which wait an answer or timer belongs to; a new wait or a hide changes it
    bool page_drawn {false};  // the page has reported its first frame in this wait
    bool asking {false};      // a content check is under way
    bool asked_again {false}; // a show was asked for after the window was mapped
    bool exposed {false};     // uncovered: the X server has reported the window as seen
    std::chrono::milliseconds limit {first_show_limit};
    std::vector<std::function<void()>> when_settled;  // after_first_show's, run once no show waits
    guint check_source {0};
    guint limit_source {0};
    guint next_source {0};

    ~FirstShow() { stop_timers(); }

    void stop_timers()
    {
        for (guint* source : {&check_source, &limit_source, &next_source}) {
            if (*source) g_source_remove(*source);
            *source = 0;
        }
    }

    bool waiting() const { return phase != Phase::Idle && phase != Phase::Shown; }

    void settle()
    {
        auto callbacks = std::move(when_settled);
        when_settled.clear();
        for (auto& done : callbacks) run_soon(std::move(done));
    }

    static std::shared_ptr<FirstShow> lock(gpointer weak) { return static_cast<std::weak_ptr<FirstShow>*>(weak)->lock(); }

    // Calls `step` on this show after `ms` (0: when idle), again every `ms` while it returns true, for
    // as long as the same wait goes on.
    guint after(guint ms, bool (*step)(FirstShow&))
    {
        struct Tick {
            std::weak_ptr<FirstShow> show;
            unsigned wait;
            bool (*step)(FirstShow&);
        };
        auto callback = shield([](gpointer data) -> gboolean {
            auto* tick = static_cast<Tick*>(data);
            auto self = tick->show.lock();
            if (!self || self->wait != tick->wait) return G_SOURCE_REMOVE;
            return tick->step(*self) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        });
        auto* tick = new Tick {weak_from_this(), wait, step};
        auto destroy = [](gpointer data) { delete static_cast<Tick*>(data); };
        return ms == 0 ? g_idle_add_full(G_PRIORITY_HIGH_IDLE, callback, tick, destroy)
                       : g_timeout_add_full(G_PRIORITY_DEFAULT, ms, callback, tick, destroy);
    }

    void begin(std::chrono::milliseconds limit)
    {
        phase = Phase::WaitingForContent;
        ++wait;
        page_drawn = false;
        asking = false;
        limit_source = after(static_cast<guint>(limit.count()), [](FirstShow& self) {
            self.limit_source = 0;
            log::warn(first_show_target, "the main window's page had not drawn in time; showing the window");
            self.uncover();
            return false;
        });
        check_source = after(content_check_ms, [](FirstShow& self) {
            self.check_content();
            return true;
        });
        this->limit = limit;
        watch_content();
        check_content();
    }

    // Until the page's content is in, the page says when it is, besides the periodic checks; asked
    // again for each document the view commits meanwhile.
    void watch_content()
    {
        if (phase != Phase::WaitingForContent) return;
        struct Ask {
            std::weak_ptr<FirstShow> show;
            unsigned wait;
        };
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "limit", "d", static_cast<double>(limit.count()));
        webkit_web_view_call_async_javascript_function(
            view, content_watch_script, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
            shield([](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                bool ready = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
                if (value) g_object_unref(value);
                if (error) g_error_free(error);  // its document went away: the next one is asked, and checked
                auto self = ask->show.lock();
                if (ready && self && self->wait == ask->wait && self->phase == Phase::WaitingForContent) self->cover();
            }),
            new Ask {weak_from_this(), wait});
    }

    // A hide: the window stays hidden, whole and framed for the next show.
    void call_off()
    {
        if (phase == Phase::Covered) cut_to_nothing(gtk_widget_get_window(window), false);
        if (phase == Phase::Uncovered) stop_watching_exposures();
        if (phase == Phase::Covered || phase == Phase::Uncovered) frame(window, true);
        stop_timers();
        ++wait;
        if (phase == Phase::WaitingForContent || phase == Phase::Covered) phase = Phase::Idle;
        if (phase == Phase::Uncovered) phase = Phase::Shown;
        settle();
    }

    void check_content()
    {
        if (asking || phase != Phase::WaitingForContent) return;
        asking = true;
        webkit_web_view_evaluate_javascript(
            view, content_ready_script, -1, nullptr, nullptr, nullptr,
            shield([](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::weak_ptr<FirstShow>> weak(static_cast<std::weak_ptr<FirstShow>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                bool ready = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
                if (value) g_object_unref(value);
                if (error) g_error_free(error);  // no page yet: asked again
                auto self = weak->lock();
                if (!self) return;
                self->asking = false;
                if (ready && self->phase == Phase::WaitingForContent) self->cover();
            }),
            new std::weak_ptr<FirstShow>(weak_from_this()));
    }

    // Mapped, so that the view draws, but cut to nothing until the view has drawn the page.
    void cover()
    {
        if (check_source) g_source_remove(check_source);
        check_source = 0;
        gtk_widget_realize(window);
        GdkWindow* gdk_window = gtk_widget_get_window(window);
        if (!GDK_IS_X11_WINDOW(gdk_window)) {
            uncover();
            return;
        }
        phase = Phase::Covered;
        asked_again = false;
        cut_to_nothing(gdk_window, true);
        frame(window, false);
        log::debug(first_show_target, "the main window is mapped, cut to nothing, until its page has drawn");
        show();
        ask_page_drawn();
    }

    void ask_page_drawn()
    {
        struct Ask {
            std::weak_ptr<FirstShow> show;
            unsigned wait;
        };
        webkit_web_view_call_async_javascript_function(
            view, page_drawn_script, -1, nullptr, nullptr, nullptr, nullptr,
            shield([](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value) g_object_unref(value);
                auto self = ask->show.lock();
                if (self && self->wait == ask->wait && self->phase == Phase::Covered) {
                    if (error) {
                        log::warn(first_show_target, "the main window's page did not report its first frame: {}", error->message);
                        self->uncover();
                    } else {
                        // The view's next draw puts the page into the window.
                        self->page_drawn = true;
                        gtk_widget_queue_draw(GTK_WIDGET(self->view));
                    }
                }
                if (error) g_error_free(error);
            }),
            new Ask {weak_from_this(), wait});
    }

    // The view has drawn into the window. Covered: once that was the page, the window is made whole;
    // uncovered and seen: the page is on the screen, and the window gets its frame. Either after GTK's
    // drawing, not in the middle of it.
    void view_drawn()
    {
        if (next_source || !((phase == Phase::Covered && page_drawn) || (phase == Phase::Uncovered && exposed))) return;
        next_source = after(0, [](FirstShow& self) {
            self.next_source = 0;
            if (self.phase == Phase::Covered)
                self.uncover();
            else
                self.finish();
            return false;
        });
    }

    // Whole again, or at once as any later show when the window was not mapped yet (or is whole but
    // has not been drawn within the time limit).
    void uncover()
    {
        if (phase != Phase::Covered) {
            finish();
            return;
        }
        phase = Phase::Uncovered;
        exposed = false;
        GdkWindow* gdk_window = gtk_widget_get_window(window);
        gdk_window_add_filter(gdk_window, on_x_event, this);
        cut_to_nothing(gdk_window, false);
        gtk_widget_queue_draw(window);  // the whole window, at once
    }

    // A window manager's frame around the window is cut as the window was, and made whole only once
    // the window manager has seen the window whole: until then the window's drawing does not reach the
    // screen. Its exposure is that moment.
    static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data)
    {
        if (static_cast<XEvent*>(xevent)->type == Expose) static_cast<FirstShow*>(data)->exposed = true;
        return GDK_FILTER_CONTINUE;
    }

    void stop_watching_exposures()
    {
        if (GdkWindow* gdk_window = gtk_widget_get_window(window)) gdk_window_remove_filter(gdk_window, on_x_event, this);
    }

    // The window as every show leaves it: mapped, whole, framed, raised and focused. A window that was
    // mapped has been raised and focused then; only a later request raises it again, since the user may
    // have moved on to another window meanwhile.
    void finish()
    {
        stop_timers();
        ++wait;
        bool mapped = phase == Phase::Covered || phase == Phase::Uncovered;
        if (phase == Phase::Uncovered) stop_watching_exposures();
        if (mapped) frame(window, true);
        phase = Phase::Shown;
        log::debug(first_show_target, "the main window shows its page");
        if (!mapped || asked_again) show();
        settle();
    }

    // Every hide calls a waiting show off, a close too; a page that ends or fails to load while the
    // window is covered would keep it so until the time limit.
    void watch()
    {
        auto weak = [this] { return new std::weak_ptr<FirstShow>(weak_from_this()); };
        auto forget = [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<FirstShow>*>(data); };
        g_signal_connect_data(window, "hide", G_CALLBACK(shield([](GtkWidget*, gpointer data) {
                                  if (auto self = lock(data)) self->call_off();
                              })),
                              weak(), forget, GConnectFlags(0));
        g_signal_connect_data(view, "draw", G_CALLBACK(shield([](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                                  if (auto self = lock(data)) self->view_drawn();
                                  return FALSE;
                              })),
                              weak(), forget, G_CONNECT_AFTER);
        g_signal_connect_data(view, "load-changed", G_CALLBACK(shield([](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                  if (auto self = lock(data); self && event == WEBKIT_LOAD_COMMITTED) self->watch_content();
                              })),
                              weak(), forget, GConnectFlags(0));
        g_signal_connect_data(view, "web-process-terminated",
                              G_CALLBACK(shield([](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                                  auto self = lock(data);
                                  if (!self || self->phase != Phase::Covered) return;
                                  log::warn(first_show_target, "the main window's page ended before it drew; showing the window");
                                  self->uncover();
                              })),
                              weak(), forget, GConnectFlags(0));
        g_signal_connect_data(view, "load-failed",
                              G_CALLBACK(shield([](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
                                  auto self = lock(data);
                                  if (self && self->phase == Phase::Covered) {
                                      log::warn(first_show_target, "the main window's page failed to load; showing the window");
                                      self->uncover();
                                  }
                                  return FALSE;
                              })),
                              weak(), forget, GConnectFlags(0));
    }
};

std::shared_ptr<FirstShow> first_show_of(GtkWidget* window, WebKitWebView* view)
{
    if (auto* existing = static_cast<std::shared_ptr<FirstShow>*>(g_object_get_data(G_OBJECT(window), first_show_key)))
        return *existing;
    auto first = std::make_shared<FirstShow>();
    first->window = window;
    first->view = view;
    g_object_set_data_full(G_OBJECT(window), first_show_key, new std::shared_ptr<FirstShow>(first),
                           [](gpointer data) { delete static_cast<std::shared_ptr<FirstShow>*>(data); });
    first->watch();
    return first;
}

}  // namespace

void show_when_drawn(GtkWidget* window, WebKitWebView* view, std::function<void()> show, std::chrono::milliseconds limit)
{
    if (!view) {
        show();
        return;
    }
    auto first = first_show_of(window, view);
    first->show = std::move(show);
    switch (first->phase) {
    case FirstShow::Phase::Shown:
        first->show();
        break;
    case FirstShow::Phase::Idle:
        first->begin(limit);
        break;
    default:
        // The waiting show shows the window, within its own time limit.
        first->asked_again = first->phase != FirstShow::Phase::WaitingForContent;
        break;
    }
}

void after_first_show(GtkWidget* window, std::function<void()> done)
{
    auto* existing = static_cast<std::shared_ptr<FirstShow>*>(g_object_get_data(G_OBJECT(window), first_show_key));
    if (!existing || !(*existing)->waiting()) {
        run_soon(std::move(done));
        return;
    }
    (*existing)->when_settled.push_back(std::move(done));
}

void cancel_first_show(GtkWidget* window)
{
    if (auto* existing = static_cast<std::shared_ptr<FirstShow>*>(g_object_get_data(G_OBJECT(window), first_show_key)))
        (*existing)->call_off();
}

}  // namespace qv::shell
