// Small Xlib helpers shared by the X11 facilities: an owning Display handle and an error trap.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <memory>

#include "platform/linux/fd.h"

namespace qv::platform::x11 {

struct DisplayCloser {
    void operator()(Display* display) const
    {
        if (display) XCloseDisplay(display);
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens a connection of its own to $DISPLAY (thread-safe Xlib), ready for `with_error_trap`; null when
// there is none.
DisplayPtr open_display();

// Runs `requests` on `display` (one from `open_display`) and waits for the server's answer. Errors of
// that display are caught and the first one's code returned (0: none) instead of reaching the
// process-wide error handler, whose default ends the process (a grab that another client holds
// answers BadAccess). Other displays' errors are left to that handler. One trap runs at a time.
int with_error_trap(Display* display, const std::function<void()>& requests);

// A pipe that wakes a thread that waits in poll() on its X connection.
class Waker {
public:
    Waker();
    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    void wake();
    void drain();

private:
    Fd m_fd;
};

// Waits until `display` has input or `waker` fires.
void wait_for_input(Display* display, const Waker& waker);

}  // namespace qv::platform::x11
