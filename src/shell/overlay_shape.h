// The overlay window's outline on a screen without a compositing manager (openbox, i3 and many Xfce
// set-ups): there a 32-bit window's transparent pixels are drawn black, and the pill would sit on a
// black box. While the screen is not composited the window is cut to the pill with the X Shape
// extension, so only the pill is drawn; once a compositor runs, the whole window shows again (with the
// pill's soft shadow). Used by the shell for its transparent window.
#pragma once

#include <gtk/gtk.h>

#include <vector>

namespace qv::shell {

// The gap the overlay's page keeps around its pill, in logical pixels.
inline constexpr int pill_inset = 12;

// One row of the pill: the pixels [x, x + width) of row y.
struct PillRow {
    int y;
    int x;
    int width;
    bool operator==(const PillRow&) const = default;
};

// The pill that a window of width × height shows: inset by `inset` on every side, with fully rounded
// ends (half-discs as high as the pill), row by row.
std::vector<PillRow> pill_rows(int width, int height, int inset = pill_inset);

// Shapes `window` to its pill whenever its screen is not composited, now and at every change.
void shape_to_pill_while_not_composited(GtkWidget* window);

}  // namespace qv::shell
