#include "platform/linux/x11_util.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace qv::platform::x11 {

namespace {

std::mutex trap_mutex;
Display* trapped_display = nullptr;
int trapped_error = 0;
XErrorHandler previous_handler = nullptr;

int trap_handler(Display* display, XErrorEvent* event)
{
    if (display == trapped_display) {
        if (trapped_error == 0) trapped_error = event->error_code;
        return 0;
    }
    return previous_handler ? previous_handler(display, event) : 0;
}

}  // namespace

DisplayPtr open_display()
{
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });
    return DisplayPtr(XOpenDisplay(nullptr));
}

int with_error_trap(Display* display, const std::function<void()>& requests)
{
    std::lock_guard lock(trap_mutex);
    XSync(display, False);
    trapped_display = display;
    trapped_error = 0;
    previous_handler = XSetErrorHandler(trap_handler);
    requests();
    XSync(display, False);
    XSetErrorHandler(previous_handler);
    trapped_display = nullptr;
    return trapped_error;
}

Waker::Waker() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker()
{
    if (m_fd >= 0) ::close(m_fd);
}

void Waker::wake()
{
    std::uint64_t one = 1;
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Waker::drain()
{
    std::uint64_t value;
    while (::read(m_fd, &value, sizeof value) > 0) {
    }
}

void wait_for_input(Display* display, const Waker& waker)
{
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {waker.fd(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace qv::platform::x11
