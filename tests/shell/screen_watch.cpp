/*
 * Copies the whole root window into memory and does so again when the X server reports damage, so
 * that a test can wait for drawing without reading the screen in a tight loop. The two narrower
 * watches end in the general one: one hands it a pixel comparison, the other a start that launches
 * a program. Damage reporting is set up before the first picture and before the start, so anything
 * drawn in between leaves an event waiting.
 */
#include "screen_watch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <map>

namespace qv::test {

namespace {

// A failed read gives a picture of zero by zero without pixels, not an error.
ScreenPicture picture_of_screen(Display* display)
{
    ScreenPicture picture;
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, root, &attributes)) return picture;
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return picture;
    picture.width = attributes.width;
    picture.height = attributes.height;
    picture.pixels.reserve(static_cast<std::size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return picture;
}

}  // namespace

int ScreenPicture::colours_in(Area area, int enough) const
{
    std::vector<unsigned long> seen;
    // Clips the area to the picture: x -10 with width 30 scans columns 0 to 19, and an area wholly
    // outside counts 0 colours.
    int x_end = std::min(width, area.x + area.width), y_end = std::min(height, area.y + area.height);
    for (int y = std::max(0, area.y); y < y_end && static_cast<int>(seen.size()) < enough; ++y)
        for (int x = std::max(0, area.x); x < x_end && static_cast<int>(seen.size()) < enough; ++x) {
            unsigned long pixel = pixels[static_cast<std::size_t>(y) * width + x];
            if (std::find(seen.begin(), seen.end(), pixel) == seen.end()) seen.push_back(pixel);
        }
    return static_cast<int>(seen.size());
}

std::optional<ScreenPicture> watch_screen(const std::function<void()>& start,
                                          const std::function<bool(const ScreenPicture&, const ScreenPicture&)>& wanted,
                                          std::chrono::seconds limit)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(display, &event_base, &error_base)) {
        XCloseDisplay(display);
        return std::nullopt;
    }
    // This level reports only the step from no damage to some, so after one event the server stays
    // silent until the damage is subtracted.
    Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
    XSync(display, False);
    auto before = picture_of_screen(display);
    start();
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<ScreenPicture> found;
    // The start may have drawn already, so one look comes before any waiting. The limit runs from
    // the return of `start`.
    if (auto now = picture_of_screen(display); wanted(before, now)) found = std::move(now);
    while (!found && std::chrono::steady_clock::now() < deadline) {
        // Polls only when Xlib's queue is empty: events already read from the socket would not
        // wake the poll.
        if (XPending(display) == 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd connection {ConnectionNumber(display), POLLIN, 0};
            if (poll(&connection, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) continue;
        }
        bool drawn = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == event_base + XDamageNotify) drawn = true;
        }
        if (!drawn) continue;
        // Emptied before the picture is taken: drawing during the copy then raises a new event.
        // The other way round, that change would be cleared unseen.
        XDamageSubtract(display, damage, None, None);
        if (auto now = picture_of_screen(display); wanted(before, now)) found = std::move(now);
    }
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    return found;
}

std::optional<ScreenPicture> first_change_on_screen(const std::function<void()>& start, std::chrono::seconds limit)
{
    return watch_screen(start, [](const ScreenPicture& before, const ScreenPicture& now) {
        // A few pixels are no window seen.
        std::size_t differ = 0;
        // Only the pixels both pictures have are compared, so an unreadable screen counts as no
        // change.
        for (std::size_t i = 0; i < now.pixels.size() && i < before.pixels.size(); ++i) differ += now.pixels[i] != before.pixels[i];
        return differ > 4;
    }, limit);
}

std::optional<ScreenPicture> first_sight_of_start(const std::string& binary, const TempDir& home, std::unique_ptr<Child>& app,
                                                  std::chrono::seconds limit)
{
    return first_change_on_screen([&] {
        // Launched inside `start`, so the earlier picture cannot show the program. `app` stays set
        // when the limit passes without a change.
        app = std::make_unique<Child>(std::vector<std::string> {binary},
                                      std::map<std::string, std::string> {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"},
                                                                          {"XDG_STATE_HOME", home / "state"},
                                                                          {"XDG_CACHE_HOME", home / "cache"}});
    }, limit);
}

}  // namespace qv::test
