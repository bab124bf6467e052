// The program itself on the test's private X display: the main window shows the page.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/rendering.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x11_windows.h"

namespace {

// Without a window manager the main window sits at the origin at its default size.
constexpr int area_width = 1020, area_height = 700;

// The number of distinct colours in the main window's area, counted up to `enough`.
int colours_in_main_window(Display* display, int enough)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, area_width, area_height, AllPlanes, ZPixmap);
    if (!image) return -1;
    std::vector<unsigned long> seen;
    for (int y = 0; y < area_height && static_cast<int>(seen.size()) < enough; ++y)
        for (int x = 0; x < area_width && static_cast<int>(seen.size()) < enough; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            if (std::find(seen.begin(), seen.end(), pixel) == seen.end()) seen.push_back(pixel);
        }
    XDestroyImage(image);
    return static_cast<int>(seen.size());
}

// Counts the colours again whenever the X server reports that something was drawn on the screen,
// until a rendered page shows (a blank window is one colour; text is drawn with many shades) or the
// limit, which only a page that never paints meets.
int wait_for_rendered_page(std::chrono::seconds limit)
{
    constexpr int enough = 8;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return -1;
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(display, &event_base, &error_base)) {
        XCloseDisplay(display);
        return -1;
    }
    Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
    XSync(display, False);
    auto deadline = std::chrono::steady_clock::now() + limit;
    int colours = colours_in_main_window(display, enough);
    while (colours < enough && std::chrono::steady_clock::now() < deadline) {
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
        XDamageSubtract(display, damage, None, None);
        colours = colours_in_main_window(display, enough);
    }
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    return colours;
}

// The main window's area as the screen shows it, pixel by pixel.
std::vector<unsigned long> main_window_area(Display* display)
{
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, area_width, area_height, AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.reserve(static_cast<std::size_t>(area_width) * area_height);
    for (int y = 0; y < area_height; ++y)
        for (int x = 0; x < area_width; ++x) pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
}

int colours_of(const std::vector<unsigned long>& pixels, int enough)
{
    std::vector<unsigned long> seen;
    for (auto pixel : pixels) {
        if (static_cast<int>(seen.size()) >= enough) break;
        if (std::find(seen.begin(), seen.end(), pixel) == seen.end()) seen.push_back(pixel);
    }
    return static_cast<int>(seen.size());
}

// What the user first sees of the main window: watching the screen from before `start` until the
// rendered page shows, the number of colours (up to 8) of the first picture of the window's area that
// differs from the screen before the start; -1 when nothing changes within `limit`.
template <class Start>
int colours_first_seen(Start start, std::chrono::seconds limit)
{
    constexpr int enough = 8;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return -1;
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(display, &event_base, &error_base)) {
        XCloseDisplay(display);
        return -1;
    }
    Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
    XSync(display, False);
    auto before = main_window_area(display);
    start();
    auto deadline = std::chrono::steady_clock::now() + limit;
    int colours = -1;
    while (colours < 0 && std::chrono::steady_clock::now() < deadline) {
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
        XDamageSubtract(display, damage, None, None);
        auto now = main_window_area(display);
        // A few pixels are no window seen.
        std::size_t changed = 0;
        for (std::size_t i = 0; i < now.size() && i < before.size(); ++i) changed += now[i] != before[i];
        if (changed > 4) {
            colours = colours_of(now, enough);
        }
    }
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    return colours;
}

// Files that Mesa's shader cache holds besides its index: each one a shader compiled on this start.
int compiled_shaders(const std::filesystem::path& cache)
{
    int count = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(cache / "mesa_shader_cache", error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file() && it->path().filename() != "index") ++count;
    return count;
}

TEST(AppWindow, the_started_app_shows_the_main_window_with_the_page_rendered)
{
    qv::test::TempDir home;
    qv::test::Child app({QV_APP_BINARY}, {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"},
                                          {"XDG_STATE_HOME", home / "state"}, {"XDG_CACHE_HOME", home / "cache"}});
    ASSERT_TRUE(app.wait_for_line("page loaded in the window main")) << "the main window's page never loaded";

    EXPECT_GE(wait_for_rendered_page(std::chrono::seconds(120)), 8) << "the main window shows no rendered page";
    // Without a GPU, a first start draws without OpenGL: no shader is compiled on the CPU before the page shows.
    if (qv::shell::software_rendering()) {
        EXPECT_EQ(compiled_shaders(home / "cache"), 0);
    }

    app.signal(SIGTERM);
    auto code = app.wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

// A window shown before its page has drawn shows only its background colour, for seconds at a first
// start: the first thing on the screen must be the page itself.
TEST(AppWindow, the_main_window_is_never_seen_before_its_page_has_drawn)
{
    qv::test::TempDir home;
    std::unique_ptr<qv::test::Child> app;
    int colours = colours_first_seen(
        [&] {
            app = std::make_unique<qv::test::Child>(
                std::vector<std::string> {QV_APP_BINARY},
                std::map<std::string, std::string> {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"},
                                                    {"XDG_STATE_HOME", home / "state"}, {"XDG_CACHE_HOME", home / "cache"}});
        },
        std::chrono::seconds(120));
    EXPECT_GE(colours, 8) << "the main window was first seen without its page (" << colours << " colours)";
    ASSERT_TRUE(app);
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), std::optional<int>(0));
}

}  // namespace

namespace {

TEST(AppWindow, a_database_that_cannot_be_opened_ends_start_up_before_any_window)
{
    qv::test::TempDir home;
    // The data folder's place is taken by a file.
    std::filesystem::create_directories(home / "data");
    qv::test::write_file(home / "data" / "com.quorvane.quorvane", "not a folder");
    qv::test::Child app({QV_APP_BINARY}, {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"},
                                          {"XDG_STATE_HOME", home / "state"}, {"XDG_CACHE_HOME", home / "cache"},
                                          {"LANG", "en_US.UTF-8"}, {"LANGUAGE", ""}, {"LC_ALL", ""}});
    EXPECT_TRUE(app.wait_for_line("Failed to setup app: error encountered during setup hook: "));
    // The failure waits in its message box until the user closes it.
    qv::test::X11Windows x11;
    std::optional<qv::test::TopWindow> dialog;
    ASSERT_TRUE(qv::test::eventually([&] { return (dialog = x11.titled("Quorvane could not start")) && dialog->viewable; },
                                     std::chrono::seconds(30)));
    x11.request_close(dialog->id);
    auto code = app.wait();
    ASSERT_TRUE(code.has_value()) << "the app kept running";
    EXPECT_NE(*code, 0);
    for (const auto& line : app.lines()) EXPECT_EQ(line.find("page loaded"), std::string::npos) << line;
}

}  // namespace
