#include "shell/first_show.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "log.h"
#include "platform/linux/x11_util.h"
#include "shell/callback_guard.h"
#include "shell/page_answer.h"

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
enum class XShape { Nothing, Whole };
void set_x_shape(GdkWindow* gdk_window, XShape shape)
{
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    Window xid = GDK_WINDOW_XID(gdk_window);
    if (shape == XShape::Nothing)
        XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
    else
        XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    XFlush(display);
}

// What the window shows now (the view's last frame), drawn by GTK into a pixmap of the X server. It is
// drawn from what the view holds, not read from the screen, where the window is cut to nothing.
Pixmap picture_of(GtkWidget* window)
{
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, GDK_WINDOW_XID(gdk_window), &attributes) || attributes.width <= 0 || attributes.height <= 0)
        return None;
    Pixmap pixmap = XCreatePixmap(display, GDK_WINDOW_XID(gdk_window), static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), static_cast<unsigned>(attributes.depth));
    cairo_surface_t* surface = cairo_xlib_surface_create(display, pixmap, attributes.visual, attributes.width, attributes.height);
    cairo_t* cr = cairo_create(surface);
    int scale = gdk_window_get_scale_factor(gdk_window);
    cairo_scale(cr, scale, scale);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return pixmap;
}

// The window's X background, which the X server paints wherever the window is seen before GTK has
// drawn there: the page's picture at the first show, then none (the server leaves the pixels to GTK's
// next frame; GTK's own is its theme's background colour, a blank flash on every exposure).
void set_background(GdkWindow* gdk_window, Pixmap picture)
{
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    XSetWindowBackgroundPixmap(display, GDK_WINDOW_XID(gdk_window), picture);
    if (picture != None) XFreePixmap(display, picture);  // the window keeps it as long as it needs it
    XFlush(display);
}

// The parent of the X window `xid`; None when the window is gone.
Window parent_of(GdkDisplay* display, Window xid)
{
    Window parent = None, tree_root = None;
    Window* children = nullptr;
    unsigned count = 0;
    gdk_x11_display_error_trap_push(display);
    Status listed = XQueryTree(GDK_DISPLAY_XDISPLAY(display), xid, &tree_root, &parent, &children, &count);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (children) XFree(children);
    return listed ? parent : None;
}

// Whether X server time `a` is later than `b` (the times wrap around every 49.7 days).
bool x_time_is_later(guint32 a, guint32 b)
{
    return a != b && static_cast<std::int32_t>(a - b) > 0;
}

// The last time the user used the client window that holds `xid`: the _NET_WM_USER_TIME of the
// window or of one of its ancestors below the root (through _NET_WM_USER_TIME_WINDOW where a client
// keeps it on another window); none when no window on the way says.
std::optional<guint32> last_user_time(GdkDisplay* display, Window xid)
{
    Display* x_display = GDK_DISPLAY_XDISPLAY(display);
    Window root = DefaultRootWindow(x_display);
    Atom user_time = XInternAtom(x_display, "_NET_WM_USER_TIME", False);
    Atom user_time_window = XInternAtom(x_display, "_NET_WM_USER_TIME_WINDOW", False);
    auto read_window = [&](Window window, Atom property, Atom type) -> std::optional<unsigned long> {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        gdk_x11_display_error_trap_push(display);
        int status = XGetWindowProperty(x_display, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data);
        gdk_x11_display_error_trap_pop_ignored(display);
        std::optional<unsigned long> value;
        if (status == Success && data && actual == type && format == 32 && count == 1)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return value;
    };
    for (int depth = 0; xid != None && xid != root && depth < 16; ++depth) {
        if (auto other = read_window(xid, user_time_window, XA_WINDOW))
            if (auto time = read_window(static_cast<Window>(*other), user_time, XA_CARDINAL)) return static_cast<guint32>(*time);
        if (auto time = read_window(xid, user_time, XA_CARDINAL)) return static_cast<guint32>(*time);
        xid = parent_of(display, xid);
    }
    return std::nullopt;
}

// How long ago this process was started, from the kernel's record of it: on a busy machine the
// program may take a second to reach its first line, and the launch was when the user asked for it.
std::chrono::milliseconds process_age()
{
    std::ifstream stat_file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses and may hold anything.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // The start time is field 22 of the whole line, the 20th after the name (field 2).
    for (int i = 0; i < 19 && fields >> field; ++i) {}
    unsigned long long start_ticks = 0;
    if (!(fields >> start_ticks)) return {};
    long ticks_per_second = sysconf(_SC_CLK_TCK);
    timespec now {};
    if (ticks_per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return {};
    auto now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    auto start_ms = static_cast<long long>(start_ticks * 1000 / static_cast<unsigned long long>(ticks_per_second));
    return std::chrono::milliseconds(std::max(0LL, now_ms - start_ms));
}

// Whether the X window `xid`, or one of its ancestors, is a window of this process.
bool is_ours(GdkDisplay* display, Window xid)
{
    Display* x_display = GDK_DISPLAY_XDISPLAY(display);
    Window root = DefaultRootWindow(x_display);
    while (xid != None && xid != root) {
        if (gdk_x11_window_lookup_for_display(display, xid)) return true;
        xid = parent_of(display, xid);
    }
    return false;
}

// Whether the keyboard focus is now on another application's window than at the launch: the user went
// there (a window manager's own focus-stealing prevention may not tell, openbox's does not without a
// startup notification, and without a window manager there is none).
bool focus_moved_since(const Launch& launch)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focus, &revert);
    if (focus == None || focus == PointerRoot || is_ours(display, focus)) return false;
    if (focus != launch.focus) return true;
    // The same window as when the launch was noted; on a busy machine that may be a while after the
    // launch itself, time enough for the user to have gone there. A window that says when its user last
    // used it (_NET_WM_USER_TIME, set by GTK and Qt on every key and click) tells.
    auto used = last_user_time(display, focus);
    if (!used) return false;
    log::debug(first_show_target, "the focused window was last used at {}, the launch was at {}", *used, launch.user_time);
    return launch.user_time != GDK_CURRENT_TIME && x_time_is_later(*used, launch.user_time);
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
//   Idle -> WaitingForContent (hidden) -> Covered (mapped, cut to nothing, unmanaged) -> Shown
// A hide while it waits goes back to Idle; the time limit and a page that ends or fails to load while
// the window is covered show it at once.
struct FirstShow : std::enable_shared_from_this<FirstShow> {
    enum class Phase { Idle, WaitingForContent, Covered, Shown };

    GtkWidget* window {nullptr};
    WebKitWebView* view {nullptr};
    std::function<void(guint32, Focus)> show;  // the latest request's
    Launch launch;
    Phase phase {Phase::Idle};
    unsigned wait {0};        // which wait an answer or timer belongs to; a new wait or a hide changes it
    bool page_drawn {false};  // the page has reported its first frame in this wait
    bool asking {false};      // a content check is under way
    bool asked_again {false}; // a show was asked for after the window was mapped
    bool remapping {false};   // the first show's own unmap, which calls nothing off
    bool picture_shown {false};  // shown with the page's picture as background, not yet exposed and redrawn
    bool exposed {false};     // shown with the picture: the X server has reported the window as seen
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

    bool waiting() const { return phase == Phase::WaitingForContent || phase == Phase::Covered; }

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
            self.finish(Picture::Without);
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
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "limit", "d", static_cast<double>(limit.count()));
        // A failure: its document went away; the next one is asked, and checked.
        ask_page_async(view, content_watch_script, g_variant_dict_end(&arguments),
                       [show = weak_from_this(), wait = wait](PageAnswer answer, const std::string&) {
                           auto self = show.lock();
                           if (answer == PageAnswer::Yes && self && self->wait == wait && self->phase == Phase::WaitingForContent)
                               self->cover();
                       });
    }

    // A hide: the window stays hidden, whole and the window manager's again, for the next show.
    void call_off()
    {
        if (remapping) return;
        if (phase == Phase::Covered) manage(gtk_widget_get_window(window));
        stop_timers();
        ++wait;
        if (waiting()) phase = Phase::Idle;
        settle();
    }

    void check_content()
    {
        if (asking || phase != Phase::WaitingForContent) return;
        asking = true;
        // A failure: no page yet; asked again.
        ask_page(view, content_ready_script, [show = weak_from_this()](PageAnswer answer, const std::string&) {
            auto self = show.lock();
            if (!self) return;
            self->asking = false;
            if (answer == PageAnswer::Yes && self->phase == Phase::WaitingForContent) self->cover();
        });
    }

    // The window's X window as any other: managed by the window manager, whole.
    static void manage(GdkWindow* gdk_window)
    {
        gdk_window_set_override_redirect(gdk_window, FALSE);
        set_x_shape(gdk_window, XShape::Whole);
    }

    // Mapped, so that the view draws, but cut to nothing and kept from the window manager (no frame,
    // no task-bar entry, no focus) until the view has drawn the page. Not presented: without a window
    // manager that would give the keyboard focus to a window nobody sees. Nor is the desktop's startup
    // notification ended: the user sees nothing yet.
    void cover()
    {
        if (check_source) g_source_remove(check_source);
        check_source = 0;
        gtk_widget_realize(window);
        GdkWindow* gdk_window = gtk_widget_get_window(window);
        if (!GDK_IS_X11_WINDOW(gdk_window)) {
            finish(Picture::Without);
            return;
        }
        phase = Phase::Covered;
        asked_again = false;
        gdk_window_set_override_redirect(gdk_window, TRUE);
        set_x_shape(gdk_window, XShape::Nothing);
        log::debug(first_show_target, "the main window is mapped, cut to nothing, until its page has drawn");
        gtk_window_set_auto_startup_notification(FALSE);
        gtk_widget_show(window);
        gtk_window_set_auto_startup_notification(TRUE);
        ask_page_drawn();
    }

    void ask_page_drawn()
    {
        ask_page_async(view, page_drawn_script, nullptr,
                       [show = weak_from_this(), wait = wait](PageAnswer answer, const std::string& failure) {
                           auto self = show.lock();
                           if (!self || self->wait != wait || self->phase != Phase::Covered) return;
                           if (answer != PageAnswer::Yes) {
                               log::warn(first_show_target, "the main window's page did not report its first frame: {}", failure);
                               self->finish(Picture::Without);
                               return;
                           }
                           // The view's next draw puts the page into the window.
                           self->page_drawn = true;
                           gtk_widget_queue_draw(GTK_WIDGET(self->view));
                       });
    }

    // The view has drawn into the window. Covered, once that was the page: the window is shown, after
    // GTK's drawing, not in the middle of it. Shown with the page's picture, once the window has been
    // seen and GTK has drawn over it: the picture is no longer needed.
    void view_drawn()
    {
        if (next_source) return;
        if (phase == Phase::Covered && page_drawn) {
            next_source = after(0, [](FirstShow& self) {
                self.next_source = 0;
                if (self.phase == Phase::Covered) self.finish(Picture::Page);
                return false;
            });
        } else if (phase == Phase::Shown && picture_shown && exposed) {
            forget_picture();
        }
    }

    enum class Picture { Without, Page };

    // The window shown as every show leaves it: mapped by the window manager, whole, framed, raised
    // and focused as of the show's user time (the launch's, so that a window the user went to since
    // keeps the focus; a show asked for meanwhile is the user's own request). A covered window is
    // unmapped first and mapped again as an ordinary window, with the page's picture as its background
    // when the view has drawn it.
    void finish(Picture picture)
    {
        stop_timers();
        ++wait;
        bool covered = phase == Phase::Covered;
        phase = Phase::Shown;
        guint32 time = asked_again ? GDK_CURRENT_TIME : launch.user_time;
        Focus focus = asked_again || !focus_moved_since(launch) ? Focus::Take : Focus::Leave;
        if (focus == Focus::Leave)
            log::info(first_show_target, "the main window shows without the focus: the user went to another window since the launch");
        GdkWindow* gdk_window = gtk_widget_get_window(window);
        // Handed to the window manager, whose focus-stealing prevention compares it with the time the
        // user last used the focused window.
        if (gdk_window && GDK_IS_X11_WINDOW(gdk_window) && time != GDK_CURRENT_TIME) gdk_x11_window_set_user_time(gdk_window, time);
        if (covered) {
            Pixmap page = picture == Picture::Page ? picture_of(window) : None;
            remapping = true;
            gtk_widget_hide(window);
            remapping = false;
            manage(gdk_window);
            set_background(gdk_window, page);
            if (page != None) {
                picture_shown = true;
                exposed = false;
                gdk_window_add_filter(gdk_window, on_x_event, this);
            }
        }
        log::debug(first_show_target, "the main window shows its page");
        show(time, focus);
        settle();
    }

    static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data)
    {
        if (static_cast<XEvent*>(xevent)->type == Expose) static_cast<FirstShow*>(data)->exposed = true;
        return GDK_FILTER_CONTINUE;
    }

    void forget_picture()
    {
        picture_shown = false;
        if (GdkWindow* gdk_window = gtk_widget_get_window(window)) {
            gdk_window_remove_filter(gdk_window, on_x_event, this);
            set_background(gdk_window, None);
        }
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
                                  self->finish(Picture::Without);
                              })),
                              weak(), forget, GConnectFlags(0));
        g_signal_connect_data(view, "load-failed",
                              G_CALLBACK(shield([](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
                                  auto self = lock(data);
                                  if (self && self->phase == Phase::Covered) {
                                      log::warn(first_show_target, "the main window's page failed to load; showing the window");
                                      self->finish(Picture::Without);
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

void show_when_drawn(GtkWidget* window, WebKitWebView* view, std::function<void(guint32, Focus)> show, Launch launch,
                     std::chrono::milliseconds limit)
{
    if (!view) {
        show(launch.user_time, Focus::Take);
        return;
    }
    auto first = first_show_of(window, view);
    first->show = std::move(show);
    switch (first->phase) {
    case FirstShow::Phase::Shown:
        first->show(GDK_CURRENT_TIME, Focus::Take);
        break;
    case FirstShow::Phase::Idle:
        first->launch = launch;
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

Launch note_launch()
{
    Launch launch;
    auto display = platform::x11::open_display();
    if (!display) return launch;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display.get(), &focus, &revert);
    launch.focus = focus;
    launch.user_time = startup_notification_time(std::getenv("DESKTOP_STARTUP_ID"));
    if (launch.user_time != GDK_CURRENT_TIME) return launch;
    // A property change on a window of our own: the X server stamps the notice with its time.
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.event_mask = PropertyChangeMask;
    Window probe = XCreateWindow(display.get(), DefaultRootWindow(display.get()), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    Atom stamp = XInternAtom(display.get(), "_QUORVANE_LAUNCH", False);
    XChangeProperty(display.get(), probe, stamp, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event;
    XWindowEvent(display.get(), probe, PropertyChangeMask, &event);
    // Dated back to the process's start: the user asked for the launch then, not when it got here.
    auto age = static_cast<guint32>(std::min<long long>(process_age().count(), 60000));
    auto now = static_cast<guint32>(event.xproperty.time);
    launch.user_time = now > age ? now - age : now;
    XDestroyWindow(display.get(), probe);
    return launch;
}

guint32 startup_notification_time(const char* startup_id)
{
    // The id is "<anything>_TIME<decimal X server time>".
    std::string_view id = startup_id ? startup_id : "";
    auto at = id.rfind("_TIME");
    if (at == std::string_view::npos) return GDK_CURRENT_TIME;
    auto digits = id.substr(at + 5);
    unsigned long time = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (error != std::errc() || end != digits.data() + digits.size() || time > 0xffffffffUL) return GDK_CURRENT_TIME;
    return static_cast<guint32>(time);
}

void cancel_first_show(GtkWidget* window)
{
    if (auto* existing = static_cast<std::shared_ptr<FirstShow>*>(g_object_get_data(G_OBJECT(window), first_show_key)))
        (*existing)->call_off();
}

}  // namespace qv::shell
