// Build-time tool: decodes the application's 32x32 icon (a PNG) into the RGBA pixels of the windows'
// default icon and writes them as a C++ source (see shell/window_icon.h).
//   embed_icon <icon.png> <output.cpp>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>

#include "shell/window_icon.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: embed_icon <icon.png> <output.cpp>\n");
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!icon) {
        std::fprintf(stderr, "embed_icon: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    constexpr int size = qv::shell::window_icon_size;
    // The loop below copies bytes unchanged, so an image of another size or pixel layout is
    // refused here instead of being converted.
    if (gdk_pixbuf_get_width(icon) != size || gdk_pixbuf_get_height(icon) != size || !gdk_pixbuf_get_has_alpha(icon) ||
        gdk_pixbuf_get_n_channels(icon) != 4 || gdk_pixbuf_get_bits_per_sample(icon) != 8) {
        std::fprintf(stderr, "embed_icon: %s is not a %dx%d RGBA image\n", argv[1], size, size);
        return 1;
    }
    const guchar* pixels = gdk_pixbuf_read_pixels(icon);
    int stride = gdk_pixbuf_get_rowstride(icon);

    std::ofstream out(argv[2], std::ios::trunc);
    out << "// Written by embed_icon from " << argv[1] << ".\n#include \"shell/window_icon.h\"\n\n"
        << "namespace qv::shell {\nconst std::array<unsigned char, window_icon_bytes> window_icon_rgba = {";
    // Goes row by row because the stride may be larger than the pixels of a row: a 32-pixel row
    // has 128 bytes, and padding after them is left out.
    for (int y = 0; y < size; ++y) {
        out << "\n   ";
        // Without int() the stream would write each byte as a character, not as a number.
        for (int x = 0; x < size * 4; ++x) out << ' ' << int(pixels[y * stride + x]) << ',';
    }
    out << "\n};\n}  // namespace qv::shell\n";
    g_object_unref(icon);
    // If the output could not be opened, the writes above did nothing and the exit code is 1.
    return out ? 0 : 1;
}
