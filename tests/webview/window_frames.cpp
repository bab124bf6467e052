// What a window shows on the screen from the moment it is mapped: the webview tests' eye on the X
// display, for frames that come and go faster than a WebDriver screenshot can be taken (a hidden web
// view draws nothing, and the first picture it shows when its window maps again is the one it kept,
// not the page's current state).
//
//   window_frames ROLE X Y
//
// Waits for the top-level window whose WM_WINDOW_ROLE is ROLE to be mapped (it may be hidden or not
// yet made when this starts), then reads the window's pixel at (X, Y) over and over, as fast as the X
// server answers, and prints each new value as one line "<ms since the map> <rrggbb>" (alpha is not
// shown: without a compositor the screen shows the colour bits alone). Prints "ready" once it
// watches, "mapped" when the window maps, and stops when its standard input closes or after 60 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/x11_windows.h"

namespace {

bool input_closed()
{
    pollfd fd {STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) return false;
    char buffer[64];
    return read(STDIN_FILENO, buffer, sizeof buffer) <= 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: window_frames ROLE X Y\n");
        return 2;
    }
    std::string wanted = argv[1];
    int x = std::atoi(argv[2]);
    int y = std::atoi(argv[3]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "window_frames: cannot open the display\n");
        return 1;
    }
    qv::test::X11Windows windows;  // also keeps a window that vanishes while it is read from being an error
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Window target = None;
    while (target == None) {
        if (std::chrono::steady_clock::now() > deadline || input_closed()) return 1;
        if (!XPending(display)) {
            pollfd fd {ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 50);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify) continue;
        for (const auto& window : windows.with_role(wanted))
            if (window.id == event.xmap.window) target = event.xmap.window;
    }
    auto mapped = std::chrono::steady_clock::now();
    std::printf("mapped\n");
    std::fflush(stdout);

    unsigned long last = ~0UL;
    while (!input_closed() && std::chrono::steady_clock::now() < deadline) {
        XImage* image = XGetImage(display, target, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) continue;
        unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        if (pixel == last) continue;
        last = pixel;
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mapped).count();
        std::printf("%.1f %06lx\n", ms, pixel);
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
