#include "shell/first_show.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "log.h"
#include "shell/callback_guard.h"
#include "shell/picture_cover.h"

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

// A picture of the page, not of an empty view or a bare background: drawn text and controls show in
// many shades.
bool shows_something(const std::vector<unsigned char>& picture)
{
    constexpr std::size_t enough = 8;
    std::vector<std::uint32_t> seen;
    for (std::size_t i = 0; i + 4 <= picture.size() && seen.size() < enough; i += 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, picture.data() + i, 4);
        if (std::find(seen.begin(), seen.end(), pixel) == seen.end()) seen.push_back(pixel);
    }
    return seen.size() >= enough;
}

// Cut to its top-left pixel: with nothing at all left, GDK drops every redraw of the window and the
// view never takes the page's frames in.
void shape_to_a_pixel(GtkWidget* window)
{
    cairo_rectangle_int_t pixel {0, 0, 1, 1};
    cairo_region_t* region = cairo_region_create_rectangle(&pixel);
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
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
    bool asking {false};  // a content check is under way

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
            log::warn(first_show_target, "the main window's page had not drawn in time; showing the window");
            map();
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
        shape_to_a_pixel(window);
        log::debug(first_show_target, "the main window's page has its content: mapped, cut to a pixel");
        show();
        check_picture();
        if (phase == Phase::WaitingForPicture) every(picture_check_ms, [](FirstShow& self) { self.check_picture(); });
    }

    void check_picture()
    {
        if (!late() && !shows_something(picture_of(view))) return;
        reveal();
    }

    void reveal()
    {
        phase = Phase::Shown;
        stop();
        // GTK gives the X window its theme's background colour, which the X server paints the moment the
        // window can be seen, before GTK draws the page: without a background the server leaves that to
        // GTK's next frame.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (GdkWindow* gdk_window = gtk_widget_get_window(window)) gdk_window_set_background_pattern(gdk_window, nullptr);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_widget_shape_combine_region(window, nullptr);
        log::debug(first_show_target, "the main window shows its drawn page");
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
    if ((*existing)->phase == FirstShow::Phase::WaitingForPicture) gtk_widget_shape_combine_region(window, nullptr);
    g_object_set_data(G_OBJECT(window), first_show_key, nullptr);
}

}  // namespace qv::shell
