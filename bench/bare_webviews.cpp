// The memory baseline of the shell benchmark: a bare GTK program with two WebKitGTK views sharing one web
// process (as the app's overlay shares the main view's), each showing a small page. Prints "ready" once
// both pages have loaded and runs until SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>

namespace {
int loaded = 0;

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED && ++loaded == 2) {
        std::puts("ready");
        std::fflush(stdout);
    }
}
}  // namespace

int main()
{
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    WebKitWebView* first = nullptr;
    for (int i = 0; i < 2; ++i) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), i == 0 ? 1020 : 320, i == 0 ? 700 : 76);
        GtkWidget* view = first ? webkit_web_view_new_with_related_view(first) : webkit_web_view_new();
        if (!first) first = WEBKIT_WEB_VIEW(view);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
        gtk_container_add(GTK_CONTAINER(window), view);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body><h1>Quorvane</h1></body></html>", nullptr);
        if (i == 0) gtk_widget_show_all(window);
    }
    gtk_main();
    return 0;
}
