/*
 * Builds the pill's outline as one-pixel-high rows and sets their union as the window's shape. The
 * shape is applied once at the call and again on each compositing change, by the same function,
 * which asks the screen for its state each time and so keeps none between calls.
 */
#include "shell/overlay_shape.h"

#include <algorithm>
#include <cmath>

#include "log.h"
#include "shell/callback_guard.h"

namespace qv::shell {

// With a 124 × 64 window and inset 12 the pill spans x 12 to 112 and y 12 to 52, radius 20. Its
// row y = 12 has dy 19.5 and reach 4.44, giving x0 = 28, x1 = 96 and a width of 68.
std::vector<PillRow> pill_rows(int width, int height, int inset)
{
    std::vector<PillRow> rows;
    double left = inset, right = width - inset, top = inset, bottom = height - inset;
    if (right <= left || bottom <= top) return rows;
    double radius = std::min((bottom - top) / 2, (right - left) / 2);
    double middle = (top + bottom) / 2;
    for (int y = static_cast<int>(top); y < static_cast<int>(bottom); ++y) {
        // Measured at the row's centre: a pixel belongs to the pill when its centre does.
        double dy = std::abs(y + 0.5 - middle);
        // In a window taller than wide, rows beyond the end discs make the difference negative;
        // the clamp avoids a NaN, and the empty row is dropped below.
        double reach = std::sqrt(std::max(0.0, radius * radius - dy * dy));
        int x0 = static_cast<int>(std::lround(left + radius - reach));
        int x1 = static_cast<int>(std::lround(right - radius + reach));
        if (x1 > x0) rows.push_back({y, x0, x1 - x0});
    }
    return rows;
}

namespace {

constexpr std::string_view shape_target = "quorvane_lib::shell";

void apply_shape(GtkWidget* window)
{
    if (gdk_screen_is_composited(gtk_widget_get_screen(window))) {
        log::info(shape_target, "the screen is composited: the overlay is drawn whole");
        // A null region removes the shape set earlier.
        gtk_widget_shape_combine_region(window, nullptr);
        return;
    }
    log::info(shape_target, "the screen is not composited: the overlay is cut to its pill");
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
    // GTK reports -1 for a default size never set.
    if (width <= 0 || height <= 0) gtk_widget_get_size_request(window, &width, &height);
    cairo_region_t* region = cairo_region_create();
    for (const auto& row : pill_rows(width, height)) {
        cairo_rectangle_int_t rectangle {row.x, row.y, row.width, 1};
        cairo_region_union_rectangle(region, &rectangle);
    }
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
}

}  // namespace

void shape_to_pill_while_not_composited(GtkWidget* window)
{
    apply_shape(window);
    // Ends with the window.
    g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed",
                            G_CALLBACK(shield([](GdkScreen*, gpointer window) { apply_shape(GTK_WIDGET(window)); })),
                            window, GConnectFlags(0));
}

}  // namespace qv::shell
