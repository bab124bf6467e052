// Showing the main window without an empty moment. A window shown before its page has drawn shows only
// its background colour until the page's first frame arrives, and at start-up that is seconds (the
// page's scripts, styles and fonts; more on a busy machine). So the first show waits, hidden, until the
// page has put its content into the document; then the window is mapped cut to nothing (X Shape: the
// view draws, since its window is mapped, but none of it reaches the screen) and out of the window
// manager's hands (override-redirect): no frame, no place in the task bar and never the keyboard focus,
// which a window nobody can see must not hold. Once the view has drawn the page's first frames, the
// window is unmapped and mapped again as an ordinary window, whole, with that picture as its X
// background: the X server paints the page the moment the window manager maps the window in its frame,
// so frame and page are seen together. The whole wait has a time limit, and a page that ends or fails
// to load meanwhile ends it: the window is always shown in the end.
//
// When it can go: the cut-to-nothing stage, once WebKitGTK can draw a view's first frames while its
// window is unmapped (2.50.6 draws nothing for a view that is not mapped, and offers no call that asks
// for a frame); the X background, once every window manager the app runs under waits for a new
// window's first picture before it shows the window's frame (openbox, the one the tests run, does not
// wait). Neither is an upstream bug (no report found in WebKit's tracker; last checked with WebKitGTK
// 2.50.6 and GTK 3.24.38), so neither is expected to go by itself. To check a change, run the shell
// tests AppWindow.the_main_window_is_never_seen_before_its_page_has_drawn (no window manager) and
// MainWindowUnderWindowManager.is_first_seen_with_its_page_then_framed_placed_focused_and_in_the_task_bar
// (openbox): both watch the screen from the window's map and fail when the first picture seen of the
// window lacks the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>

namespace qv::shell {

inline constexpr std::chrono::milliseconds first_show_limit {10000};

// Whether a show gives the window the keyboard focus.
enum class Focus { Take, Leave };

// Where the keyboard focus was at the launch, and when: what the first show goes by, so that a window
// the user went to since keeps the focus.
struct Launch {
    // The X server's time of the launch: the startup notification's (DESKTOP_STARTUP_ID, set by a
    // desktop that launched the entry), else the server's time when it was noted, dated back to the
    // process's start.
    guint32 user_time {GDK_CURRENT_TIME};
    unsigned long focus {0};  // the X window that had the input focus
};
// At the very start, before GTK opens the display (which takes the startup notification's id from the
// environment); empty without an X display.
Launch note_launch();
// The X server time of a startup notification's id ("..._TIME<time>"); GDK_CURRENT_TIME without one.
guint32 startup_notification_time(const char* startup_id);

// Shows `window` with `show` (which maps, raises and focuses it, the focus as of the user time it is
// given, or leaves the focus where it is): the first time once `view` has drawn its page, as of the
// launch's time, and without the focus when the user has gone to another application's window since;
// later at once, with GDK_CURRENT_TIME. A call while the first show waits ends with it, within its
// time limit, as the user's own request.
void show_when_drawn(GtkWidget* window, WebKitWebView* view, std::function<void(guint32 user_time, Focus focus)> show,
                     Launch launch, std::chrono::milliseconds limit = first_show_limit);
// Calls a waiting first show off, for a hide of a window not mapped yet (any hide of a mapped window
// calls it off by itself); the window stays hidden and the next show waits again.
void cancel_first_show(GtkWidget* window);
// Runs `done` on a later turn of the loop once `window` has no first show waiting: when the waiting
// one has shown the window or was called off, on the next turn when none waits.
void after_first_show(GtkWidget* window, std::function<void()> done);

}  // namespace qv::shell
