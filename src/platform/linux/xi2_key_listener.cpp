#include "platform/linux/xi2_key_listener.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "log.h"
#include "platform/linux/x11_util.h"

namespace qv::platform {

namespace {

// XI 2.2: with 2.0 a raw release is lost while another client holds a grab.
bool has_xi22(Display* display, int* opcode)
{
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", opcode, &event, &error)) return false;
    int major = 2, minor = 2;
    return XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
}

KeyCode keycode_or(Display* display, KeySym keysym, KeyCode evdev_fallback)
{
    KeyCode keycode = XKeysymToKeycode(display, keysym);
    return keycode != 0 ? keycode : evdev_fallback;
}

struct Keys {
    KeyCode meta_right, alt_right, control_right;
    std::set<KeyCode> modifiers;

    explicit Keys(Display* display)
        // The evdev positions (Super_R 134, Alt_R 108, Control_R 105) stand in where a layout moved
        // the symbol (AltGr layouts put ISO_Level3_Shift on the right Alt key).
        : meta_right(keycode_or(display, XK_Super_R, 134)),
          alt_right(keycode_or(display, XK_Alt_R, 108)),
          control_right(keycode_or(display, XK_Control_R, 105))
    {
        if (XModifierKeymap* map = XGetModifierMapping(display)) {
            for (int i = 0; i < 8 * map->max_keypermod; ++i)
                if (map->modifiermap[i] != 0) modifiers.insert(map->modifiermap[i]);
            XFreeModifiermap(map);
        }
        modifiers.insert({meta_right, alt_right, control_right});
    }

    std::optional<SingleKey> single_key(int keycode) const
    {
        if (keycode == meta_right) return SingleKey::MetaRight;
        if (keycode == alt_right) return SingleKey::AltRight;
        if (keycode == control_right) return SingleKey::ControlRight;
        return std::nullopt;
    }
};

}  // namespace

struct XI2KeyListener::Worker {
    x11::Waker waker;
    std::thread thread;
    std::promise<bool> probed;
    std::shared_future<bool> probe {probed.get_future().share()};
    // The probe was not answered within the limit once: later askers do not wait for it again.
    std::atomic<bool> probe_overdue {false};

    std::mutex mutex;
    bool stopping {false};
    bool select_requested {false};
    std::shared_ptr<std::promise<bool>> selected;  // answered by the thread
    RawKeyListener::Callback callback;              // empty: events are dropped

    void run()
    {
        auto display = x11::open_display();
        int opcode = 0;
        bool available = display && waker.valid() && has_xi22(display.get(), &opcode);
        probed.set_value(available);
        if (!available) return;
        Display* dpy = display.get();
        Keys keys(dpy);
        while (true) {
            while (XPending(dpy)) {
                XEvent event;
                XNextEvent(dpy, &event);
                deliver(dpy, opcode, keys, event);
            }
            waker.drain();
            std::shared_ptr<std::promise<bool>> answer;
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                if (select_requested) answer = std::exchange(selected, nullptr);
                select_requested = false;
            }
            if (answer) answer->set_value(select(dpy));
            if (XPending(dpy)) continue;
            x11::wait_for_input(dpy, waker);
        }
        // Closed only when the listener itself goes, after its thread stopped using the extension.
    }

    bool select(Display* dpy)
    {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask {XIAllMasterDevices, sizeof bits, bits};
        return x11::with_error_trap(dpy, [&] { XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1); }) == 0;
    }

    void deliver(Display* dpy, int opcode, const Keys& keys, XEvent& event)
    {
        if (event.xcookie.type != GenericEvent || event.xcookie.extension != opcode) return;
        if (!XGetEventData(dpy, &event.xcookie)) return;
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        RawInput input {RawInput::Kind::KeyDown, std::nullopt, false};
        bool wanted = true;
        switch (event.xcookie.evtype) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
            input.kind = event.xcookie.evtype == XI_RawKeyPress ? RawInput::Kind::KeyDown : RawInput::Kind::KeyUp;
            input.single_key = keys.single_key(raw->detail);
            input.modifier = keys.modifiers.count(static_cast<KeyCode>(raw->detail)) > 0;
            break;
        case XI_RawButtonPress:
            // Buttons 4 to 7 are the wheel: scrolling is not a click.
            input.kind = RawInput::Kind::ButtonDown;
            wanted = raw->detail < 4 || raw->detail > 7;
            break;
        default: wanted = false;
        }
        XFreeEventData(dpy, &event.xcookie);
        if (!wanted) return;
        RawKeyListener::Callback callback;
        {
            std::lock_guard lock(mutex);
            callback = this->callback;
        }
        if (callback) callback(input);
    }
};

XI2KeyListener::XI2KeyListener(std::chrono::milliseconds probe_limit) : m_probe_limit(probe_limit) {}

XI2KeyListener::~XI2KeyListener()
{
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard lock(m_mutex);
        worker.swap(m_worker);
    }
    if (!worker) return;
    {
        std::lock_guard lock(worker->mutex);
        worker->stopping = true;
        worker->callback = nullptr;
    }
    worker->waker.wake();
    // A thread still opening its display (an X server that does not answer) may never end: it keeps
    // its own reference to the worker and is let go.
    if (worker->probe.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        worker->thread.detach();
        return;
    }
    if (worker->thread.joinable()) worker->thread.join();
}

std::shared_ptr<XI2KeyListener::Worker> XI2KeyListener::worker()
{
    std::lock_guard lock(m_mutex);
    if (!m_worker) {
        auto worker = std::make_shared<Worker>();
        worker->thread = std::thread([worker] { worker->run(); });
        m_worker = worker;
    }
    return m_worker;
}

bool XI2KeyListener::available(Worker& worker) const
{
    // Opening a display blocks for as long as the X server does not answer; the callers include the
    // main thread (the Input Monitoring commands), which waits no longer than for any other thread.
    auto limit = worker.probe_overdue.load() ? std::chrono::milliseconds(0) : m_probe_limit;
    std::shared_future<bool> probe = worker.probe;  // a copy for this thread
    if (probe.wait_for(limit) == std::future_status::ready) return probe.get();
    if (!worker.probe_overdue.exchange(true))
        log::warn("quorvane_lib::modifier_key",
                  "the X server did not answer the key listener's probe within {} ms: raw key events read as unavailable",
                  m_probe_limit.count());
    return false;
}

bool XI2KeyListener::access_granted()
{
    return available(*worker());
}

bool XI2KeyListener::request_access()
{
    // X11 has nothing to ask: raw events are there for every client or for none.
    return access_granted();
}

bool XI2KeyListener::start(Callback callback)
{
    auto w = worker();
    if (!available(*w)) return false;
    auto answer = std::make_shared<std::promise<bool>>();
    auto selected = answer->get_future();
    {
        std::lock_guard lock(w->mutex);
        w->callback = std::move(callback);
        w->selected = answer;
        w->select_requested = true;
    }
    w->waker.wake();
    if (selected.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
    try {
        return selected.get();
    } catch (const std::future_error&) {
        return false;  // the listener is going away
    }
}

void XI2KeyListener::stop()
{
    std::shared_ptr<Worker> w;
    {
        std::lock_guard lock(m_mutex);
        w = m_worker;
    }
    if (!w) return;
    std::lock_guard lock(w->mutex);
    w->callback = nullptr;
}

}  // namespace qv::platform
