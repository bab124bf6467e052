/*
 * Runs a modal message box in a nested main loop and points g_shown at it meanwhile, so that a
 * handler called from that loop can end it with the button's own response.
 */
#include "shell/startup_dialog.h"

#include <gtk/gtk.h>

#include "language.h"

namespace qv::shell {

namespace {

GtkWidget* g_shown = nullptr;  // the box while gtk_dialog_run waits for it

}  // namespace

void show_startup_failure(const StartupFailureText& text)
{
    if (!gdk_display_get_default()) return;
    // Passed through "%s", so a percent sign in the text is shown as it is.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               text.sentence.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.detail.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("Quit", "退出").c_str(), GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
    g_shown = dialog;
    gtk_dialog_run(GTK_DIALOG(dialog));
    g_shown = nullptr;
    // gtk_dialog_run leaves the box alive; g_shown is already null, so nothing can respond to a
    // destroyed one.
    gtk_widget_destroy(dialog);
}

bool close_startup_failure()
{
    if (!g_shown) return false;
    gtk_dialog_response(GTK_DIALOG(g_shown), GTK_RESPONSE_CLOSE);
    return true;
}

}  // namespace qv::shell
