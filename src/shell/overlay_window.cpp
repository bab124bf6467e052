// The overlay window's show and hide: where it goes on the screen, and the blanked hide described below.
#include "log.h"
#include "shell/callback_guard.h"
#include "shell/geometry.h"
#include "shell/gobject_ref.h"
#include "shell/page_answer.h"
#include "shell/picture_cover.h"
#include "shell/shell_app.h"

namespace qv::shell {

namespace {
constexpr std::string_view shell_target = "quorvane_lib::shell";
}  // namespace

// The overlay's window draws nothing while it is hidden, and when it maps again its view first shows the
// last picture it kept: the end of the previous run ("failed", its waveform). So the view goes under its
// cover as the window hides (picture_cover.h), until it holds a new picture after the next show, at
// most `overlay_fresh_wait_ms`. Before the window hides, its page is also blanked (the attribute below
// hides the page's content) and the hide waits until the page has drawn that, at most
// `overlay_blank_wait_ms` (a page that draws no frames never keeps the pill on the screen): the next
// run's first frame then redraws the whole pill, not only what changed since the last run. Showing the
// window again takes the blank away; the new run's status reached the page before that, so its first
// frame is the new run's.
namespace {
constexpr guint overlay_blank_wait_ms = 1500;
constexpr std::chrono::milliseconds overlay_fresh_wait_ms {1000};
constexpr const char* overlay_blank_script = R"JS(
document.documentElement.setAttribute("data-window-away", "");
await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
return true;
)JS";
constexpr const char* overlay_unblank_script = R"JS(document.documentElement.removeAttribute("data-window-away");)JS";

// One pending hide of the overlay, finished by whichever comes first: the page's blank frame or the
// time limit. A newer show or hide changes the generation and makes it void.
struct OverlayHide {
    ShellApp* app;
    std::weak_ptr<void> app_alive;  // the answer may come after the app has gone
    std::uint64_t generation;

    void finish() const
    {
        if (!app_alive.expired()) app->finish_overlay_hide(generation);
    }
};

// The page drew no blank frame in time: the window hides without it.
gboolean on_blank_wait_over(gpointer data)
{
    auto& hide = *static_cast<std::shared_ptr<OverlayHide>*>(data);
    hide->finish();
    return G_SOURCE_REMOVE;
}
}  // namespace

void ShellApp::finish_overlay_hide(std::uint64_t generation)
{
    if (generation != m_overlay_generation) return;
    ++m_overlay_generation;
    GtkWindow* win = window("overlay");
    if (!win) return;
    if (auto* cover = PictureCover::of(gtk_bin_get_child(GTK_BIN(win)))) cover->cover();
    gtk_widget_hide(GTK_WIDGET(win));
}

void ShellApp::show_overlay()
{
    (void)dispatch_to_main_thread([this] {
        GtkWindow* win = window("overlay");
        if (!win) return;
        // A run started before the main window's page was on the screen: the overlay's page loads now.
        for (auto& w : m_windows)
            if (w->definition.label == "overlay" && !w->page_asked) {
                log::debug(shell_target, "the overlay is to show: it loads its page now");
                load_page(*w);
            }
        ++m_overlay_generation;  // a hide still waiting for its blank frame is off
        if (WebKitWebView* view = web_view("overlay"))
            webkit_web_view_evaluate_javascript(view, overlay_unblank_script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        gtk_widget_realize(GTK_WIDGET(win));
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(win));
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window) : nullptr;
        if (monitor) {
            // GDK reports application (logical) pixels; the arithmetic is stated in physical ones.
            double scale = gdk_monitor_get_scale_factor(monitor);
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            int width = 0, height = 0;
            gtk_window_get_size(win, &width, &height);
            auto at = overlay_position({area.x * scale, area.y * scale, area.width * scale, area.height * scale}, scale,
                                       width * scale, height * scale);
            gtk_window_move(win, static_cast<int>(at.x), static_cast<int>(at.y));
        }
        gtk_widget_show(GTK_WIDGET(win));
        if (auto* cover = PictureCover::of(gtk_bin_get_child(GTK_BIN(win)))) cover->uncover_on_new_picture(overlay_fresh_wait_ms);
    });
}

void ShellApp::hide_overlay()
{
    (void)dispatch_to_main_thread([this] {
        GtkWindow* win = window("overlay");
        if (!win) return;
        WebKitWebView* view = web_view("overlay");
        auto generation = ++m_overlay_generation;
        if (!view || !gtk_widget_get_visible(GTK_WIDGET(win))) {
            // Hidden already: it keeps the blank frame it drew when it hid.
            gtk_widget_hide(GTK_WIDGET(win));
            return;
        }
        auto hide = std::make_shared<OverlayHide>(OverlayHide {this, m_alive, generation});
        // The page has drawn its blank frame (or could not run the script): the window hides now.
        ask_page_async(view, overlay_blank_script, nullptr, [hide](PageAnswer answer, const std::string& failure) {
            if (answer != PageAnswer::Yes)
                log::warn(shell_target, "the overlay's page did not blank itself before hiding: {}", failure);
            hide->finish();
        });
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, overlay_blank_wait_ms, shield<&on_blank_wait_over>(), new std::shared_ptr<OverlayHide>(hide),
            [](gpointer data) { delete static_cast<std::shared_ptr<OverlayHide>*>(data); });
    });
}

}  // namespace qv::shell
