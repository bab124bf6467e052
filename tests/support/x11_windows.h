// The test's view of the X display: the top-level windows of every client (there is no window manager
// under Xvfb, so they are the root window's children), found by title or role, and closed the way a
// window manager closes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct TopWindow {
    unsigned long id {0};
    std::string title;  // _NET_WM_NAME, else WM_NAME
    std::string role;   // WM_WINDOW_ROLE
    bool viewable {false};
};

class X11Windows {
public:
    X11Windows();  // connects to $DISPLAY; throws without one
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    std::vector<TopWindow> list();
    std::vector<TopWindow> with_role(const std::string& role);
    std::optional<TopWindow> titled(const std::string& title);
    // Asks the window's client to close it (WM_DELETE_WINDOW).
    void request_close(unsigned long id);

private:
    void* m_display {nullptr};
    void* m_previous_handler {nullptr};
};

}  // namespace qv::test
