/*
 * Moves text and images between the program and the X11 selections, and decodes image bytes. The
 * clipboard methods pack their GTK calls into a closure that on_main runs on the main thread, with
 * the result coming back through a promise. Reading needs a second promise, because the text
 * arrives in a later GTK callback. What is written lives on the heap and belongs to the clipboard
 * until its clear callback frees it. decode_image touches no clipboard and runs on the calling
 * thread.
 */
#include "platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>

#include "error_texts.h"
#include "shell/callback_guard.h"
#include "shell/gobject_ref.h"

namespace qv::platform {

namespace {

// Bounds the hand-off alone; a read then waits for the text as well, so it may take about 5 + 2 =
// 7 seconds before it gives up.
constexpr auto main_thread_limit = std::chrono::seconds(5);
// How long another application may take to hand over its clipboard text.
constexpr auto read_limit = std::chrono::seconds(2);

AppError unreachable(std::string_view detail)
{
    return AppError::output(error_sentence("clipboard.unreachable", {detail}));
}

AppError not_copied(std::string_view detail)
{
    return AppError::output(
        error_sentence("clipboard.not_copied", {"Unknown error while interacting with the clipboard: " + std::string(detail)}));
}

::GtkClipboard* general_clipboard(Selection selection = Selection::Clipboard)
{
    GdkDisplay* display = gdk_display_get_default();
    GdkAtom atom = selection == Selection::Primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD;
    return display ? gtk_clipboard_get_for_display(display, atom) : nullptr;
}

constexpr const char* no_clipboard = "The selected clipboard is not supported with the current system configuration.";

// Runs `work` on the main thread and answers its result; the hand-off's failure is `failure`.
template <class T>
Result<T> on_main(App& app, std::function<Result<T>()> work)
{
    // Shared with the closure, so that work which runs after the caller has given up still finds a
    // live promise to fill.
    auto answer = std::make_shared<std::promise<Result<T>>>();
    auto future = answer->get_future();
    auto handed = app.run_on_main_thread([answer, work = std::move(work)] { answer->set_value(work()); },
                                         std::chrono::duration_cast<std::chrono::milliseconds>(main_thread_limit));
    if (!handed) return unreachable(error_message(handed.error()));
    // The waiting belongs to run_on_main_thread; this only looks whether the work has run. Without
    // the check, get() would block with no limit on a closure still in the queue.
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return unreachable("the main thread did not answer in time");
    return future.get();
}

}  // namespace

Result<std::optional<std::string>> X11Clipboard::read_text(Selection selection)
{
    // Asked without a nested main loop: the answer comes through the running one.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    // The bool says only that the request was sent. The text comes through `answer`, once the main
    // loop has handled the owner's reply.
    auto asked = on_main<bool>(m_app, [answer, selection]() -> Result<bool> {
        ::GtkClipboard* clipboard = general_clipboard(selection);
        if (!clipboard) return unreachable(no_clipboard);
        // A GTK callback carries one raw pointer, so a heap copy of the shared_ptr travels through
        // it. That copy keeps the promise alive even when read_text has already timed out and
        // returned.
        auto* slot = new std::shared_ptr<std::promise<std::optional<std::string>>>(answer);
        gtk_clipboard_request_text(
            clipboard,
            shell::shield([](::GtkClipboard*, const gchar* text, gpointer data) {
                // Takes the heap copy back so that it is deleted when the callback ends. Null text
                // becomes nullopt, which is a successful read of a clipboard without text.
                std::unique_ptr<std::shared_ptr<std::promise<std::optional<std::string>>>> slot(
                    static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data));
                (*slot)->set_value(text ? std::optional<std::string>(text) : std::nullopt);
            }),
            slot);
        return true;
    });
    if (!asked) return std::move(asked).error();
    // Call this off the main thread: waiting here on that thread would stop the loop that delivers
    // another application's text, and the read would end in this time-out.
    if (future.wait_for(read_limit) != std::future_status::ready) return unreachable("the clipboard did not answer in time");
    return future.get();
}

Result<void> X11Clipboard::write_text(std::string_view text, Selection selection)
{
    // The text is copied because the closure may still run after a timed-out caller has let go of
    // the viewed characters.
    return on_main<void>(m_app, [text = std::string(text), selection]() -> Result<void> {
        ::GtkClipboard* clipboard = general_clipboard(selection);
        if (!clipboard) return unreachable(no_clipboard);
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        // Offers the text under each target name GTK knows for it, so that the requesting
        // application can pick one. The list is only a means to the table that
        // gtk_clipboard_set_with_data takes.
        gtk_target_list_add_text_targets(list, 0);
        int count = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
        gtk_target_list_unref(list);
        // On success the clipboard owns this string, and the clear callback deletes it when the
        // contents are replaced or another application takes the selection.
        auto* owned = new std::string(text);
        gboolean set = gtk_clipboard_set_with_data(
            clipboard, targets, static_cast<guint>(count),
            [](::GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
                // Runs each time an application asks for the text, not once at the write, so the
                // string must stay unchanged until it is cleared.
                const auto* value = static_cast<const std::string*>(data);
                gtk_selection_data_set_text(selection, value->data(), static_cast<gint>(value->size()));
            },
            [](::GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }, owned);
        gtk_target_table_free(targets, count);
        if (!set) {
            // GTK ignores both callbacks when the call fails, so the string has to be deleted
            // here.
            delete owned;
            // Whatever the clipboard held is no longer ours to offer.
            gtk_clipboard_clear(clipboard);
            return not_copied("gtk_clipboard_set_with_data returned false");
        }
        return {};
    });
}

Result<void> X11Clipboard::write_image(const Image& image)
{
    return on_main<void>(m_app, [image]() -> Result<void> {
        ::GtkClipboard* clipboard = general_clipboard();
        if (!clipboard) return unreachable(no_clipboard);
        // g_bytes_new copies the pixels and the pixbuf keeps its own reference to them, so the
        // local one can go at once. Rows are taken as packed RGBA: an image 100 pixels wide has
        // rows of 400 bytes, and `rgba` must hold width * 4 * height bytes.
        GBytes* pixels = g_bytes_new(image.rgba.data(), image.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                      image.width * 4);
        g_bytes_unref(pixels);
        if (!pixbuf) return not_copied("Failed to write the image to the clipboard.");
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        // TRUE keeps to formats gdk-pixbuf can write, since the pixbuf is encoded into the
        // requested format when an application asks.
        gtk_target_list_add_image_targets(list, 0, TRUE);
        int count = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
        gtk_target_list_unref(list);
        gboolean set = gtk_clipboard_set_with_data(
            clipboard, targets, static_cast<guint>(count),
            [](::GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
                gtk_selection_data_set_pixbuf(selection, static_cast<GdkPixbuf*>(data));
            },
            [](::GtkClipboard*, gpointer data) { g_object_unref(data); }, pixbuf);
        gtk_target_table_free(targets, count);
        if (!set) {
            // As with text, a failed call leaves the data with this function; otherwise the clear
            // callback drops this single reference.
            g_object_unref(pixbuf);
            gtk_clipboard_clear(clipboard);
            return not_copied("Failed to write the image to the clipboard.");
        }
        return {};
    });
}

Result<Image> decode_image(std::string_view bytes)
{
    auto loader = shell::Ref<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    // Closing finishes the decoding, so truncated data may be reported only here. A loader must be
    // closed after a failed write too, but then without `error`, which already holds the first
    // failure and must not be overwritten.
    if (ok) ok = gdk_pixbuf_loader_close(loader.get(), &error);
    else
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    // This pixbuf is borrowed from the loader and must not be unreferenced here.
    GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!decoded) {
        std::string detail = error ? error->message : "the data is not an image";
        if (error) g_error_free(error);
        return AppError::shell("failed to process image: " + detail);
    }
    // Makes a separate copy with four channels. FALSE means that no colour is turned transparent,
    // so an image without alpha becomes fully opaque.
    auto rgba = shell::Ref<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8)
        return AppError::shell("failed to process image: unsupported pixel format");
    Image image;
    image.width = gdk_pixbuf_get_width(rgba.get());
    image.height = gdk_pixbuf_get_height(rgba.get());
    int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guchar* data = gdk_pixbuf_read_pixels(rgba.get());
    image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
    // Copies row by row because the stride may exceed the pixel bytes. For a width of 3, each row
    // gives 12 bytes starting at y * stride, and any padding after them is left out.
    for (int y = 0; y < image.height; ++y)
        image.rgba.append(reinterpret_cast<const char*>(data + static_cast<std::size_t>(y) * stride),
                          static_cast<std::size_t>(image.width) * 4);
    return image;
}

}  // namespace qv::platform
