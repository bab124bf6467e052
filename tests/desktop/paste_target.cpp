// A window with a text entry for the paste tests: another X client, like the application a user
// dictates into. Usage: qv_paste_target [--class NAME] [--clipboard TEXT] [--report-clipboard]
// Prints "ready" once the entry has the keyboard focus (and the clipboard text is set), "key:<name>:<mods>"
// for every key press the entry's window receives and "text:<content>" whenever the entry changes; with
// --report-clipboard also "clipboard:<text>" (or "clipboard-empty") for the text the clipboard holds
// each time its owner changes.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string clipboard_text;
bool announced = false;

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void announce_if_ready(GtkWidget* entry)
{
    if (announced || !gtk_widget_has_focus(entry)) return;
    GtkWidget* window = gtk_widget_get_toplevel(entry);
    if (!gtk_window_is_active(GTK_WINDOW(window))) return;
    announced = true;
    say("ready");
}

}  // namespace

int main(int argc, char** argv)
{
    const char* window_class = nullptr;
    bool report_clipboard = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--report-clipboard") == 0) {
            report_clipboard = true;
            continue;
        }
        if (i + 1 >= argc) break;
        if (std::strcmp(argv[i], "--class") == 0) window_class = argv[++i];
        else if (std::strcmp(argv[i], "--clipboard") == 0) clipboard_text = argv[++i];
    }
    if (window_class) g_set_prgname(window_class);
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer) {
                         say(std::string("text:") + gtk_entry_get_text(GTK_ENTRY(editable)));
                     }),
                     nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) -> gboolean {
                         const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
                         unsigned mods = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
                         say(std::string("key:") + (name ? name : "?") + ":" + std::to_string(mods));
                         return FALSE;
                     }),
                     nullptr);
    auto check = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        announce_if_ready(GTK_WIDGET(data));
        return FALSE;
    };
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(check), entry);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(check), entry);
    g_signal_connect_swapped(window, "notify::is-active", G_CALLBACK(+[](GtkWidget* e) { announce_if_ready(e); }), entry);

    if (report_clipboard) {
        g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change",
                         G_CALLBACK(+[](GtkClipboard* clipboard, GdkEvent*, gpointer) {
                             gtk_clipboard_request_text(
                                 clipboard,
                                 [](GtkClipboard*, const gchar* text, gpointer) {
                                     say(text ? std::string("clipboard:") + text : std::string("clipboard-empty"));
                                 },
                                 nullptr);
                         }),
                         nullptr);
    }
    if (!clipboard_text.empty())
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), clipboard_text.c_str(), -1);

    gtk_widget_show_all(window);
    // No window manager runs under Xvfb: presenting the window is what gives it the keyboard focus.
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(entry);
    gtk_main();
    return 0;
}
