// The windows as the desktop sees them through X: their icon (_NET_WM_ICON, which window managers
// draw in title bars and task lists) is the application's, and their class (WM_CLASS) is the one the
// desktop entry names, so that a desktop counts them as the entry's windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "web_harness.h"

// Last: Xlib's macros (None, Bool, Status...) would clash with names above.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using qv::test::pump_until;
using qv::test::ShellHarness;

// _NET_WM_ICON as another client reads it: width, height, then one ARGB value per pixel, for each
// size the window offers.
std::vector<unsigned long> net_wm_icon(Display* display, Window window)
{
    Atom property = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count, &left,
                           &data) == Success &&
        data && format == 32) {
        auto* longs = reinterpret_cast<unsigned long*>(data);  // format 32 arrives as longs
        // Each value arrives in a long, sign-extended from its 32 bits.
        for (unsigned long i = 0; i < count; ++i) values.push_back(longs[i] & 0xffffffffUL);
    }
    if (data) XFree(data);
    return values;
}

// WM_CLASS's class part (its instance part is the program's name, here the test's).
std::string wm_class(Display* display, Window window)
{
    XClassHint hint {};
    if (!XGetClassHint(display, window, &hint)) return "";
    std::string value = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return value;
}

// The application's 32x32 icon as X carries icons: 0xAARRGGBB per pixel, row by row.
std::vector<unsigned long> argb_of(const std::string& png)
{
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!icon) {
        ADD_FAILURE() << png << ": " << error->message;
        g_error_free(error);
        return {};
    }
    std::vector<unsigned long> argb;
    const guchar* pixels = gdk_pixbuf_read_pixels(icon);
    int stride = gdk_pixbuf_get_rowstride(icon), channels = gdk_pixbuf_get_n_channels(icon);
    for (int y = 0; y < gdk_pixbuf_get_height(icon); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(icon); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            unsigned long alpha = channels == 4 ? p[3] : 255;
            argb.push_back(alpha << 24 | (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2]);
        }
    g_object_unref(icon);
    return argb;
}

// The StartupWMClass of the desktop entry that `cmake --install` writes.
std::string entry_wm_class()
{
    std::istringstream lines(qv::test::read_file(std::string(QV_BINARY_DIR) + "/packaging/" + qv::build::identifier +
                                                 ".desktop.in"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("StartupWMClass=", 0) == 0) return line.substr(15);
    return "(no StartupWMClass)";
}

TEST(Windows, carry_the_applications_icon_and_the_class_its_desktop_entry_names)
{
    ShellHarness h;
    h.build_and_load();
    h.app->show_main_window();
    GtkWidget* main = GTK_WIDGET(h.app->window("main"));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(main) == TRUE; }));

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    auto expected = argb_of(std::string(QV_SOURCE_DIR) + "/icons/32x32.png");
    ASSERT_EQ(expected.size(), 32u * 32u);
    for (const char* label : {"main", "overlay"}) {
        GtkWidget* widget = GTK_WIDGET(h.app->window(label));
        gtk_widget_realize(widget);  // the overlay is made on the X server only when first shown
        Window window = gdk_x11_window_get_xid(gtk_widget_get_window(widget));
        std::vector<unsigned long> icon;
        ASSERT_TRUE(pump_until([&] { return !(icon = net_wm_icon(display, window)).empty(); })) << label << " has no icon";
        ASSERT_GE(icon.size(), 2 + expected.size()) << label;
        EXPECT_EQ(icon[0], 32u) << label;
        EXPECT_EQ(icon[1], 32u) << label;
        auto differs = std::mismatch(expected.begin(), expected.end(), icon.begin() + 2);
        EXPECT_EQ(differs.first, expected.end())
            << label << "'s icon is not the application's 32x32 icon: pixel " << (differs.first - expected.begin())
            << " is " << std::hex << *differs.second << ", not " << *differs.first;
        EXPECT_EQ(wm_class(display, window), entry_wm_class()) << label;
    }
    XCloseDisplay(display);
}

}  // namespace
