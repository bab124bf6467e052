// The started program's first show of its main window, watched from another X client: where the
// keyboard focus is while the window cannot be seen, whether it is first seen with its frame, when the
// desktop's startup notification ends, and whether a window the user went to meanwhile keeps the focus.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/process.h"

struct _XDisplay;  // Xlib's Display, whose header's macros clash with other names

namespace qv::test {

enum class WindowManager { Absent, Running };

struct FirstShowSeen {
    bool shown {false};                // the main window ended viewable, whole, managed (and framed)
    bool focus_while_unseen {false};   // it held the keyboard focus while cut to nothing, unmapped or unmanaged
    bool seen_without_frame {false};   // under a window manager: seen whole, but without its frame
    bool notified {false};             // the startup notification was ended
    bool notified_while_unseen {false};  // ... while the window was still cut to nothing or unmanaged
    bool other_kept_focus {false};     // the window the user went to has the focus once the main window shows
    bool main_has_focus {false};       // ... or the main window has it
    std::string trace;                 // what was seen, in order, for a failure's message
};

// An X window of the test's own, mapped and given the keyboard focus as a user would (the window manager
// focuses a new window; without one, the test sets the focus): the window the user goes to.
class OtherWindow {
public:
    explicit OtherWindow(WindowManager wm);
    ~OtherWindow();
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;
    unsigned long id() const { return m_window; }
    bool focused() const;

private:
    void* m_display {nullptr};
    unsigned long m_window {0};
};

// The startup notification id a desktop would give the launch of the entry, with the X server's time.
std::string startup_id_now(const std::string& name);

// Watches `app` (just started, with `startup_id` in its environment, or none when empty) until its main
// window has shown and, with an id, the startup notification has ended, or `limit`. Once the app has
// logged that it starts, `go_elsewhere` runs (it makes the window the user goes to; may be empty).
FirstShowSeen watch_first_show(Child& app, WindowManager wm, const std::string& startup_id,
                               const std::function<std::unique_ptr<OtherWindow>()>& go_elsewhere,
                               std::chrono::seconds limit);

// A launch of `binary` from its desktop entry (with a startup notification) into a fresh home, the user
// going to another window while it starts or waiting for it, checked: the main window shows, framed when
// first seen under a window manager, never holds the keyboard while it cannot be seen, ends the startup
// notification only once it can be seen, and has the focus unless the user went elsewhere, whose window
// keeps it.
void check_launch(const std::string& binary, WindowManager wm, bool goes_elsewhere);

// The window's WM_WINDOW_ROLE, empty when it has none.
std::string role_of(_XDisplay* display, unsigned long window);

}  // namespace qv::test
