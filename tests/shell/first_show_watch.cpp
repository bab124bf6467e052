/*
 * Follows the main window of a started program from the program's log, the X server and the
 * desktop's startup messages, and judges whether its first appearance was orderly. check_launch
 * starts the program with an id from startup_id_now and hands it to watch_first_show. That loop
 * samples the log, the window and the pending messages in turn, latching what it sees into one
 * FirstShowSeen and its trace. Once the window has shown, the loop ends and the focus is measured,
 * after the overlay's page has loaded and a running window manager has caught up. The window is
 * looked up again by role each time, so no window id is kept between rounds.
 */
#include "first_show_watch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "support/temp_dir.h"

namespace qv::test {

namespace {

using namespace std::chrono_literals;

// OtherWindow holds its connection as a void pointer; this is the one place that turns it back.
Display* as_display(void* display) { return static_cast<Display*>(display); }

}  // namespace

// The text's length comes from nitems, not from a terminating zero, and the server's copy is freed
// once it is in the string. A window without the property, or one already gone, gives an empty
// role.
std::string role_of(_XDisplay* display, unsigned long window)
{
    XTextProperty text;
    std::string role;
    if (XGetTextProperty(display, window, &text, XInternAtom(display, "WM_WINDOW_ROLE", False)) && text.value) {
        role.assign(reinterpret_cast<char*>(text.value), text.nitems);
        XFree(text.value);
    }
    return role;
}

namespace {

// The window whose role is `role` among the root's children and their descendants (a window manager
// puts client windows into frames of its own).
Window find_role(Display* display, Window window, const std::string& role, int depth = 0)
{
    // The starting window itself is never matched. Depths 1 to 3 are tested, and the search goes
    // no deeper: root 0, frame 1, an inner wrapper 2, client 3.
    if (depth > 0 && role_of(display, window) == role) return window;
    if (depth > 2) return None;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    // A window can vanish between being listed and being queried; that branch then counts as
    // holding nothing and the search goes on with its siblings.
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
    Window found = None;
    for (unsigned i = 0; i < count && found == None; ++i) found = find_role(display, children[i], role, depth + 1);
    if (children) XFree(children);
    return found;
}

// Climbs from the window to the root, since the focus may lie on a child of the main window rather
// than on the window itself. An ancestor of None never matches, so a main window that was not
// found counts as not holding the focus.
bool inside(Display* display, Window window, Window ancestor)
{
    Window root_window = DefaultRootWindow(display);
    // None and PointerRoot are focus values that name no real window, so asking for their parents
    // would be an error.
    while (window != None && window != PointerRoot && window != root_window) {
        if (window == ancestor) return true;
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        window = parent;
    }
    return false;
}

// One sample of the window. The defaults describe a window that cannot be seen, which is also what
// a missing or vanished one gives.
struct MainState {
    bool viewable {false};
    bool cut {false};        // its bounding shape is empty
    bool unmanaged {false};  // override-redirect: no window manager frames or focuses it
    bool framed {false};     // _NET_FRAME_EXTENTS with a title bar
    // The frame is left out, because without a window manager there is none to wait for; the watch
    // checks framed separately.
    bool seen() const { return viewable && !cut && !unmanaged; }
};

MainState state_of(Display* display, Window main)
{
    MainState state;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, main, &attributes)) return state;
    // IsViewable needs the ancestors to be mapped too, so a mapped client inside an unmapped frame
    // does not count.
    state.viewable = attributes.map_state == IsViewable;
    state.unmanaged = attributes.override_redirect;
    int count = 0, ordering = 0;
    if (XRectangle* rectangles = XShapeGetRectangles(display, main, ShapeBounding, &count, &ordering)) XFree(rectangles);
    // A window with no shape set still reports one rectangle, its own bounds, so a count of zero
    // means the shape was cut to nothing.
    state.cut = count == 0;
    Atom type;
    int format;
    unsigned long items = 0, rest = 0;
    unsigned char* data = nullptr;
    // The property holds left, right, top and bottom in that order, so index 2 is the top, where
    // the title bar sits. Xlib hands out 32-bit items as unsigned long, whatever the width of a
    // long, hence the cast. Extents of 0, 0, 0, 0 leave framed false.
    if (XGetWindowProperty(display, main, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &items, &rest, &data) == Success && data && items == 4)
        state.framed = reinterpret_cast<unsigned long*>(data)[2] > 0;
    if (data) XFree(data);
    return state;
}

std::string describe(const MainState& state)
{
    return std::string("viewable ") + (state.viewable ? "1" : "0") + ", cut " + (state.cut ? "1" : "0") + ", unmanaged " +
           (state.unmanaged ? "1" : "0") + ", framed " + (state.framed ? "1" : "0");
}

// Xlib's default handler ends the process on an error such as BadWindow. With this one, a request
// on a vanished window just fails, and the callers go by its return value.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Waits until the window manager has handled every request sent before this call: it answers a
// request for a new window's frame extents by setting them on the window, in order.
void wait_for_window_manager(Display* display)
{
    Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    // Selected before the request goes out, so the answering property change cannot be missed.
    XSelectInput(display, probe, PropertyChangeMask);
    XEvent request {};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    // A window manager selects substructure redirection on the root, and this mask is what routes
    // the message to it.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(display);
    Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // Polls instead of blocking in XNextEvent, so a window manager that never answers costs 30
    // seconds and not the whole run. Changes of other properties are taken off the queue and
    // passed over.
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, probe, PropertyNotify, &event) && event.xproperty.atom == extents) break;
        std::this_thread::sleep_for(2ms);
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
}

}  // namespace

// Takes the same steps with and without a window manager. With no display the window stays 0 and
// focused() answers false.
OtherWindow::OtherWindow(WindowManager)
{
    Display* display = XOpenDisplay(nullptr);
    m_display = display;
    if (!display) return;
    m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 600, 500, 400, 300, 0, 0, 0x3366cc);
    XStoreName(display, m_window, "the other window");
    XWMHints hints {};
    // Tells a window manager that this window wants keyboard input, so that it may be given the
    // focus.
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display, m_window, &hints);
    XMapWindow(display, m_window);
    XSync(display, False);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    XWindowAttributes attributes;
    // The server rejects a focus request for a window that is not viewable, and a window manager
    // may map it with some delay, so the focus has to wait for this.
    while (XGetWindowAttributes(display, m_window, &attributes) && attributes.map_state != IsViewable &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    // The user clicks into it.
    XSetInputFocus(display, m_window, RevertToParent, CurrentTime);
    // Returns only after the server has processed the focus change, so the watch that goes on next
    // cannot sample the state before it.
    XSync(display, False);
}

OtherWindow::~OtherWindow()
{
    // Closing the connection also destroys the window, so the object must live until its focus has
    // been checked.
    if (m_display) XCloseDisplay(as_display(m_display));
}

bool OtherWindow::focused() const
{
    if (!m_display) return false;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(as_display(m_display), &focus, &revert);
    // The window has no children, so comparing the ids is enough here; the main window needs
    // inside().
    return focus == m_window;
}

std::string startup_id_now(const std::string& name)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    // The server's time, from the stamp of a property change.
    Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, probe, PropertyChangeMask);
    // Even an empty value written to a property raises a PropertyNotify, and that event carries
    // the server's time.
    XChangeProperty(display, probe, XA_WM_NAME, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event;
    XWindowEvent(display, probe, PropertyChangeMask, &event);
    XCloseDisplay(display);
    // The time is read from the local copy of the event, so the closed connection does not matter.
    // A time of 81234 and the name "app" give "app_TIME81234".
    return name + "_TIME" + std::to_string(event.xproperty.time);
}

FirstShowSeen watch_first_show(Child& app, WindowManager wm, const std::string& startup_id,
                               const std::function<std::unique_ptr<OtherWindow>()>& go_elsewhere,
                               std::chrono::seconds limit)
{
    FirstShowSeen seen;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return seen;
    // The handler is global to the process, so it also covers the connection that go_elsewhere
    // opens, until it is put back at the end.
    auto previous_handler = XSetErrorHandler(ignore_errors);  // the app's windows come and go meanwhile
    Window root = DefaultRootWindow(display);
    // Startup messages are sent to the root window for clients that selected property changes
    // there; without this mask none would arrive.
    XSelectInput(display, root, PropertyChangeMask);
    Atom info_begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    Atom info = XInternAtom(display, "_NET_STARTUP_INFO", False);
    std::string message;

    std::unique_ptr<OtherWindow> other;
    bool started = false;
    auto note = [&](const std::string& what) { seen.trace += what + "\n"; };
    auto deadline = std::chrono::steady_clock::now() + limit;
    // In each round the window's state is read before the messages are drained, and the checks
    // below use that same sample.
    while (std::chrono::steady_clock::now() < deadline) {
        // Each look at the app's output waits a few milliseconds: the pace of the watch.
        if (auto line = app.read_line(5ms); line && !started && line->find(" starting") != std::string::npos) {
            started = true;
            if (go_elsewhere) other = go_elsewhere();
            note(go_elsewhere ? "the app started; the user went to another window" : "the app started");
        }
        Window main = find_role(display, root, "main");
        MainState state = main ? state_of(display, main) : MainState {};

        // The startup notification's messages, 20 bytes at a time.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || (event.xclient.message_type != info_begin && event.xclient.message_type != info))
                continue;
            // A begin message drops whatever an earlier, unfinished one left in the buffer.
            if (event.xclient.message_type == info_begin) message.clear();
            const char* bytes = event.xclient.data.b;
            std::size_t length = strnlen(bytes, 20);
            message.append(bytes, length);
            // A full 20 bytes means that more follows. A text of 45 bytes comes as 20, 20 and 5,
            // and the 5 ends it; one of 40 comes as 20, 20 and 0, its closing zero alone in the
            // last message.
            if (length == 20) continue;
            // An empty id would be found in every message, so it is ruled out explicitly.
            if (message.starts_with("remove:") && message.find(startup_id) != std::string::npos && !startup_id.empty()) {
                seen.notified = true;
                if (state.cut || state.unmanaged || !main) seen.notified_while_unseen = true;
                note("the startup notification ended; the main window: " + describe(state));
            }
            message.clear();
        }

        if (main) {
            Window focus = None;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            // Latched on the first sighting, so the trace gets one line for it and not one for
            // every round.
            if (inside(display, focus, main) && !state.seen() && !seen.focus_while_unseen) {
                seen.focus_while_unseen = true;
                note("the main window has the focus unseen: " + describe(state));
            }
            if (wm == WindowManager::Running && state.seen() && !state.framed && !seen.seen_without_frame) {
                seen.seen_without_frame = true;
                note("the main window is seen without its frame");
            }
            bool done = state.seen() && (wm == WindowManager::Absent || state.framed);
            // When the user is to go elsewhere, the watch also waits for the app's start line;
            // otherwise it could end before the other window exists and have no focus to compare.
            if (done && (startup_id.empty() || seen.notified) && (started || !go_elsewhere)) {
                seen.shown = true;
                note("the main window shows: " + describe(state));
                break;
            }
        }
    }
    if (seen.shown) {
        // The app asks for the focus right after the map, and its requests are out once its loop has
        // turned again: the overlay's page loads after the first show. A window manager handles the
        // request in its turn.
        auto overlay_loaded = [&] {
            return std::any_of(app.lines().begin(), app.lines().end(),
                               [](const std::string& line) { return line.find("page loaded in the window overlay") != std::string::npos; });
        };
        while (!overlay_loaded() && std::chrono::steady_clock::now() < deadline + 60s) (void)app.read_line(1s);
        if (!overlay_loaded()) note("the overlay's page never loaded");
        if (wm == WindowManager::Running) wait_for_window_manager(display);
        XSync(display, False);
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // The main window is looked up afresh, and the focus counts when it lies on the window or
        // on anything within it.
        seen.main_has_focus = inside(display, focus, find_role(display, root, "main"));
        seen.other_kept_focus = other && other->focused();
    }
    XSetErrorHandler(previous_handler);
    XCloseDisplay(display);
    return seen;
}

void check_launch(const std::string& binary, WindowManager wm, bool goes_elsewhere)
{
    // Declared before the app, so the folder is removed only after the Child object is gone.
    TempDir home;
    std::string startup_id = startup_id_now("quorvane-launch");
    Child app({binary}, {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"}, {"XDG_STATE_HOME", home / "state"},
                         {"XDG_CACHE_HOME", home / "cache"}, {"DESKTOP_STARTUP_ID", startup_id}});
    // Left empty when the user stays, which is how the watch knows not to wait for another window.
    std::function<std::unique_ptr<OtherWindow>()> elsewhere;
    if (goes_elsewhere) elsewhere = [wm] { return std::make_unique<OtherWindow>(wm); };
    auto seen = watch_first_show(app, wm, startup_id, elsewhere, std::chrono::seconds(120));
    // Stops here on failure, since the focus results below are filled in only once the window has
    // shown.
    ASSERT_TRUE(seen.shown) << seen.trace;
    EXPECT_FALSE(seen.seen_without_frame) << seen.trace;
    EXPECT_FALSE(seen.focus_while_unseen) << seen.trace;
    EXPECT_TRUE(seen.notified) << seen.trace;
    EXPECT_FALSE(seen.notified_while_unseen) << seen.trace;
    if (goes_elsewhere)
        EXPECT_TRUE(seen.other_kept_focus) << seen.trace;
    else
        EXPECT_TRUE(seen.main_has_focus) << seen.trace;
    // A process killed by the signal would not count: it has to catch SIGTERM and exit with status
    // 0 within a minute.
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(std::chrono::seconds(60)), std::optional<int>(0));
}

}  // namespace qv::test
