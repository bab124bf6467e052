#include "shell/first_show.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <memory>

#include "log.h"
#include "shell/callback_guard.h"

namespace qv::shell {

namespace {

constexpr std::string_view first_show_target = "quorvane_lib::shell";
constexpr const char* first_show_key = "qv-first-show";
constexpr guint content_check_ms = 50;
constexpr guint picture_check_ms = 16;

// The page's content is in the document and its fonts have loaded: its next frame is the page.
constexpr const char* content_ready_script = R"JS(
(() => {
  const root = document.getElementById("root");
  return !!root && root.childElementCount > 0 && document.fonts.status === "loaded";
})()
)JS";

// Resolves once the page has painted its content (its first contentful paint) and two animation frames
// have come round since, so the paint has gone out of the page's process.
constexpr const char* frames_drawn_script = R"JS(
return new Promise(done => {
  const frames = () => requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
  if (performance.getEntriesByName("first-contentful-paint").length > 0) return frames();
  new PerformanceObserver((list, observer) => {
    if (!list.getEntriesByName("first-contentful-paint").length) return;
    observer.disconnect();
    frames();
  }).observe({type: "paint", buffered: true});
});
)JS";

// The window's X window cut to nothing, or made whole again, by the X server alone. GDK keeps its own
// idea of the window's shape: told of an empty one it drops every redraw and the view never draws its
// page, so it is not told, and goes on drawing the whole window, none of which reaches the screen.
void cut_to_nothing(GtkWidget* window, bool cut)
{
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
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

// One window's first show; lives in the window's data until it has shown the window or is called off.
struct FirstShow : std::enable_shared_from_this<FirstShow> {
    enum class Phase { WaitingForContent, WaitingForPicture, Shown };

    GtkWidget* window;
    WebKitWebView* view;
    std::function<void()> show;
    gint64 deadline_us;
    Phase phase {Phase::WaitingForContent};
    guint source {0};
    bool asking {false};
    int frames_left {0};  // redraws until the window is uncovered; 0: the page has not painted  // a content check is under way

    ~FirstShow() { stop(); }

    void stop()
    {
        if (source) g_source_remove(source);
        source = 0;
    }

    bool late() const { return g_get_monotonic_time() >= deadline_us; }

    void begin()
    {
        check_content();
        if (phase == Phase::WaitingForContent) every(content_check_ms, [](FirstShow& self) { self.check_content(); });
    }

    // Runs `step` every `ms` until the phase changes or the show is called off.
    void every(guint ms, void (*step)(FirstShow&))
    {
        stop();
        struct Tick {
            std::weak_ptr<FirstShow> show;
            void (*step)(FirstShow&);
            Phase phase;
        };
        source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, ms,
            shield([](gpointer data) -> gboolean {
                auto* tick = static_cast<Tick*>(data);
                auto self = tick->show.lock();
                if (!self || self->phase != tick->phase) return G_SOURCE_REMOVE;
                tick->step(*self);
                // A step that moved on has put its own timer in place of this one.
                return self->phase == tick->phase ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            }),
            new Tick {weak_from_this(), step, phase}, [](gpointer data) { delete static_cast<Tick*>(data); });
    }

    void check_content()
    {
        if (late()) {
            map();  // which shows the window at once
            return;
        }
        if (asking) return;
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
                if (ready && self->phase == Phase::WaitingForContent) self->map();
            }),
            new std::weak_ptr<FirstShow>(weak_from_this()));
    }

    // Mapped but cut to nothing, until the view holds its first picture.
    void map()
    {
        phase = Phase::WaitingForPicture;
        stop();
        gtk_widget_realize(window);
        cut_to_nothing(window, true);
        show();
        await_frames();
        check_picture();
        if (phase == Phase::WaitingForPicture) every(picture_check_ms, [](FirstShow& self) { self.check_picture(); });
    }

    void check_picture()
    {
        if (late()) {
            log::warn(first_show_target, "the main window's page had not drawn in time; showing the window");
            reveal();
            return;
        }
        // The X server reports no part of a window cut to nothing as exposed, so GTK is asked to draw it
        // (to no effect on the screen) for the view to take its page's frames in.
        gtk_widget_queue_draw(window);
        if (frames_left > 0 && --frames_left == 0) reveal();
    }

    // Once the page has painted, the window is uncovered a few redraws later, by which time the
    // view has taken the page's picture in.
    void await_frames()
    {
        webkit_web_view_call_async_javascript_function(
            view, frames_drawn_script, -1, nullptr, nullptr, nullptr, nullptr,
            shield([](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::weak_ptr<FirstShow>> weak(static_cast<std::weak_ptr<FirstShow>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value) g_object_unref(value);
                if (error) {
                    log::debug(first_show_target, "the main window's page did not report its frames");
                    g_error_free(error);  // left to the time limit
                    return;
                }
                auto self = weak->lock();
                if (self && self->phase == Phase::WaitingForPicture) self->frames_left = 6;
            }),
            new std::weak_ptr<FirstShow>(weak_from_this()));
    }

    void reveal()
    {
        phase = Phase::Shown;
        stop();
        cut_to_nothing(window, false);
    }
};

std::shared_ptr<FirstShow>* first_show_of(GtkWidget* window)
{
    return static_cast<std::shared_ptr<FirstShow>*>(g_object_get_data(G_OBJECT(window), first_show_key));
}

}  // namespace

void show_when_drawn(GtkWidget* window, WebKitWebView* view, std::function<void()> show, std::chrono::milliseconds limit)
{
    if (auto* existing = first_show_of(window)) {
        if ((*existing)->phase == FirstShow::Phase::Shown) show();
        return;
    }
    if (!view) {
        show();
        return;
    }
    auto first = std::make_shared<FirstShow>();
    first->window = window;
    first->view = view;
    first->show = std::move(show);
    first->deadline_us = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    g_object_set_data_full(G_OBJECT(window), first_show_key, new std::shared_ptr<FirstShow>(first),
                           [](gpointer data) { delete static_cast<std::shared_ptr<FirstShow>*>(data); });
    first->begin();
}

void cancel_first_show(GtkWidget* window)
{
    auto* existing = first_show_of(window);
    if (!existing || (*existing)->phase == FirstShow::Phase::Shown) return;
    if ((*existing)->phase == FirstShow::Phase::WaitingForPicture) cut_to_nothing(window, false);
    g_object_set_data(G_OBJECT(window), first_show_key, nullptr);
}

}  // namespace qv::shell
