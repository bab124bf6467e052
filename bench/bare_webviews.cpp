// The baseline of the shell benchmarks: a bare GTK program with two WebKitGTK views sharing one web
// process (as the app's overlay shares the main view's), drawing exactly as the app draws and running
// scripts with the same engine settings (it builds the app's own src/shell/rendering.cpp). Each view
// shows a small page; given an address, the main view shows that page instead (page_bench's bare page). The pages' console goes to standard output. Prints
// "ready" once both pages have loaded and runs until SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>

#include "shell/rendering.h"

namespace {
int loaded = 0;

// The small page: like the app's page it says when its first frame with content is drawn.
constexpr const char* small_page =
    "<!doctype html><html><body><h1>Quorvane</h1><script>requestAnimationFrame(function (t) {"
    " console.log('measure start-drawn ' + t.toFixed(1)); });</script></body></html>";

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED && ++loaded == 2) {
        std::puts("ready");
        std::fflush(stdout);
    }
}
}  // namespace

int main(int argc, char** argv)
{
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    bool software = qv::shell::choose_rendering();
    g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    WebKitWebView* first = nullptr;
    for (int i = 0; i < 2; ++i) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "Quorvane");
        gtk_window_set_role(GTK_WINDOW(window), i == 0 ? "main" : "overlay");
        gtk_window_set_default_size(GTK_WINDOW(window), i == 0 ? 1020 : 320, i == 0 ? 700 : 76);
        WebKitSettings* settings = webkit_settings_new();
        qv::shell::use_rendering(settings, software);
        g_object_set(settings, "enable-write-console-messages-to-stdout", TRUE, nullptr);
        GtkWidget* view = first
            ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "settings", settings, nullptr))
            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
        g_object_unref(settings);
        if (!first) first = WEBKIT_WEB_VIEW(view);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
        gtk_container_add(GTK_CONTAINER(window), view);
        if (i == 0 && argc > 1)
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
        else
            webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), small_page, nullptr);
        if (i == 0) {
            gtk_widget_show_all(window);
            gtk_window_present(GTK_WINDOW(window));
        }
    }
    gtk_main();
    return 0;
}
