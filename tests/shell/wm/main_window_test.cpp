// The program itself under a window manager (openbox): its main window is first seen with its page,
// and ends up as any window there: framed, placed on the screen, focused and in the task bar.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "first_show_watch.h"
#include "screen_watch.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

constexpr int page_colours = 8;

// One window as the window manager has it.
struct Managed {
    unsigned long id {0};
    bool viewable {false};
    bool active {false};          // _NET_ACTIVE_WINDOW: it has the focus
    bool in_task_bar {false};     // no _NET_WM_STATE_SKIP_TASKBAR
    bool framed {false};          // _NET_FRAME_EXTENTS: a title bar
    qv::test::Area area;          // its own area on the screen, the frame not included
    qv::test::Area frame;         // with the frame
};

std::vector<unsigned long> window_list(Display* display, Window window, const char* property)
{
    std::vector<unsigned long> values;
    Atom type;
    int format;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &rest, &data) == Success && data && format == 32) {
        auto* items = reinterpret_cast<unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data) XFree(data);
    return values;
}

// The managed window whose role is "main", as the window manager has it now.
std::optional<Managed> main_window(Display* display)
{
    Window root = DefaultRootWindow(display);
    for (unsigned long id : window_list(display, root, "_NET_CLIENT_LIST")) {
        if (qv::test::role_of(display, id) != "main") continue;
        Managed seen;
        seen.id = id;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, id, &attributes)) return std::nullopt;
        seen.viewable = attributes.map_state == IsViewable;
        auto active = window_list(display, root, "_NET_ACTIVE_WINDOW");
        seen.active = !active.empty() && active.front() == id;
        auto states = window_list(display, id, "_NET_WM_STATE");
        Atom skip = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
        seen.in_task_bar = std::find(states.begin(), states.end(), skip) == states.end();
        auto extents = window_list(display, id, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
        seen.framed = extents.size() == 4 && extents[2] > 0;
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display, id, root, 0, 0, &x, &y, &child);
        seen.area = {x, y, attributes.width, attributes.height};
        if (extents.size() == 4)
            seen.frame = {x - static_cast<int>(extents[0]), y - static_cast<int>(extents[2]),
                          attributes.width + static_cast<int>(extents[0] + extents[1]),
                          attributes.height + static_cast<int>(extents[2] + extents[3])};
        return seen;
    }
    return std::nullopt;
}

TEST(MainWindowUnderWindowManager, is_first_seen_with_its_page_then_framed_placed_focused_and_in_the_task_bar)
{
    qv::test::TempDir home;
    std::unique_ptr<qv::test::Child> app;
    auto first = qv::test::first_sight_of_start(QV_APP_BINARY, home, app, std::chrono::seconds(120));
    ASSERT_TRUE(first) << "nothing of the main window was ever seen";

    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    std::optional<Managed> main;
    bool settled = qv::test::eventually([&] {
        main = main_window(display);
        return main && main->viewable && main->framed && main->active && main->in_task_bar;
    }, std::chrono::seconds(60));
    int screen_width = DisplayWidth(display, DefaultScreen(display)), screen_height = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);
    ASSERT_TRUE(main) << "the window manager has no main window";
    ASSERT_TRUE(settled) << "the main window: viewable " << main->viewable << ", framed " << main->framed << ", focused "
                         << main->active << ", in the task bar " << main->in_task_bar;
    // Placed wholly on the screen, frame included.
    EXPECT_GE(main->frame.x, 0);
    EXPECT_GE(main->frame.y, 0);
    EXPECT_LE(main->frame.x + main->frame.width, screen_width);
    EXPECT_LE(main->frame.y + main->frame.height, screen_height);

    // Where the window is now, the first picture that showed anything of it showed the page: not its
    // background colour, nor a frame around nothing.
    int colours = first->colours_in(main->area, page_colours);
    EXPECT_GE(colours, page_colours) << "the main window was first seen without its page (" << colours << " colours)";

    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), std::optional<int>(0));
}

}  // namespace

namespace {

// Under a window manager, a few launches in a row (from the desktop entry, with a startup notification):
// the main window is first seen framed, never holds the keyboard while it cannot be seen, ends the
// startup notification only once it can be seen, and leaves the focus to a window the user went to
// while it started; when the user waits for it, it has the focus.
TEST(MainWindowUnderWindowManager, each_start_is_framed_when_first_seen_and_leaves_the_focus_where_the_user_went)
{
    struct Case {
        const char* name;
        bool goes_elsewhere;
    };
    const Case cases[] = {{"the user goes to another window", true},
                          {"the user waits for the window", false},
                          {"the user goes to another window again", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv::test::check_launch(QV_APP_BINARY, qv::test::WindowManager::Running, c.goes_elsewhere);
        if (testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
