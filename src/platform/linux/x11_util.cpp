#include "platform/linux/x11_util.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include <X11/Xlibint.h>

namespace qv::platform::x11 {

namespace {

// The trap under way: the display it watches and the first error caught. One at a time; the errors
// are its display's, whichever thread reads them from the connection.
struct Trap {
    Display* display;
    std::atomic<int> error {0};
};
std::mutex trap_mutex;
std::atomic<Trap*> current_trap {nullptr};

// Xlib asks each display's own hooks before the process-wide error handler, which the toolkit and the
// web engine set and put back on the main thread at any moment: a trap that swapped that handler
// could hand its display's errors to theirs, and report a refused grab as done.
int on_display_error(Display* display, xError* error, XExtCodes*, int* answer)
{
    Trap* trap = current_trap.load();
    if (!trap || trap->display != display) return 0;
    int none = 0;
    trap->error.compare_exchange_strong(none, error->errorCode);
    *answer = 0;
    return 1;
}

}  // namespace

DisplayPtr open_display()
{
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });
    DisplayPtr display(XOpenDisplay(nullptr));
    if (display) {
        if (XExtCodes* codes = XAddExtension(display.get())) XESetError(display.get(), codes->extension, on_display_error);
    }
    return display;
}

int with_error_trap(Display* display, const std::function<void()>& requests)
{
    std::lock_guard lock(trap_mutex);
    XSync(display, False);  // what went before is not this trap's
    Trap trap {display};
    current_trap = &trap;
    requests();
    XSync(display, False);
    current_trap = nullptr;
    return trap.error;
}

Waker::Waker() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Waker::wake()
{
    std::uint64_t one = 1;
    while (::write(m_fd.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Waker::drain()
{
    std::uint64_t value;
    while (::read(m_fd.get(), &value, sizeof value) > 0) {
    }
}

void wait_for_input(Display* display, const Waker& waker)
{
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {waker.fd(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace qv::platform::x11
