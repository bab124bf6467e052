#include "shell/picture_cover.h"

#include "shell/callback_guard.h"

namespace qv::shell {

namespace {
constexpr const char* cover_key = "qv-picture-cover";
constexpr guint frame_ms = 16;

// The picture `view` would put on the screen now, drawn into memory as 32-bit ARGB rows; empty when
// the view cannot be drawn (not shown).
std::vector<unsigned char> picture_of(WebKitWebView* view)
{
    GtkWidget* widget = GTK_WIDGET(view);
    if (!gtk_widget_is_drawable(widget)) return {};
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    if (width <= 0 || height <= 0) return {};
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<unsigned char> picture;
    if (const unsigned char* data = cairo_image_surface_get_data(surface)) {
        auto size = static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) * static_cast<std::size_t>(height);
        picture.assign(data, data + size);
    }
    cairo_surface_destroy(surface);
    return picture;
}

}  // namespace

PictureCover& PictureCover::wrap(WebKitWebView* view)
{
    auto* cover = new PictureCover(view);
    g_object_set_data_full(G_OBJECT(cover->m_container), cover_key, cover,
                           [](gpointer data) { delete static_cast<PictureCover*>(data); });
    return *cover;
}

PictureCover* PictureCover::of(GtkWidget* container)
{
    return container ? static_cast<PictureCover*>(g_object_get_data(G_OBJECT(container), cover_key)) : nullptr;
}

PictureCover::PictureCover(WebKitWebView* view) : m_view(view), m_container(gtk_overlay_new()), m_cover(gtk_event_box_new())
{
    // The cover has a window of its own over the view's: what it covers is not drawn, and it draws
    // nothing itself, so the window's transparent background shows there. Clicks pass through it.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(m_cover), TRUE);
    gtk_widget_set_app_paintable(m_cover, TRUE);
    g_signal_connect(m_cover, "draw", G_CALLBACK(shield([](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
                         cairo_paint(cr);
                         return TRUE;
                     })),
                     nullptr);
    gtk_widget_set_no_show_all(m_cover, TRUE);
    gtk_container_add(GTK_CONTAINER(m_container), GTK_WIDGET(view));
    gtk_overlay_add_overlay(GTK_OVERLAY(m_container), m_cover);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(m_container), m_cover, TRUE);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_show(m_container);
    // No look may outlast the widgets it reads.
    g_signal_connect(m_container, "destroy", G_CALLBACK(shield([](GtkWidget* container, gpointer) {
                         if (auto* self = PictureCover::of(container)) self->stop_looking();
                     })),
                     nullptr);
}

PictureCover::~PictureCover() { stop_looking(); }

void PictureCover::cover()
{
    stop_looking();
    m_remembered = picture_of(m_view);
    m_covered = true;
    gtk_widget_show(m_cover);
}

void PictureCover::uncover_on_new_picture(std::chrono::milliseconds limit)
{
    stop_looking();
    if (!m_covered) return;
    m_look_until_us = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    if (look()) return;
    m_look_source = g_timeout_add(frame_ms, shield([](gpointer data) -> gboolean {
                                      auto* self = static_cast<PictureCover*>(data);
                                      if (!self->look()) return G_SOURCE_CONTINUE;
                                      self->m_look_source = 0;
                                      return G_SOURCE_REMOVE;
                                  }),
                                  this);
}

bool PictureCover::look()
{
    if (g_get_monotonic_time() < m_look_until_us) {
        auto picture = picture_of(m_view);
        // Not drawable yet (the window is about to map): nothing to compare, look again.
        if (picture.empty() || picture == m_remembered) return false;
    }
    uncover();
    return true;
}

void PictureCover::uncover()
{
    m_covered = false;
    m_remembered.clear();
    gtk_widget_hide(m_cover);
}

void PictureCover::stop_looking()
{
    if (m_look_source) g_source_remove(m_look_source);
    m_look_source = 0;
}

}  // namespace qv::shell
