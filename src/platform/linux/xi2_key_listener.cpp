#include "platform/linux/xi2_key_listener.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "platform/linux/x11_util.h"

namespace qv::platform {

struct XI2KeyListener::Session {
    std::atomic<bool> stop {false};
    x11::Waker waker;
};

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

void listen(x11::DisplayPtr display, int opcode, std::shared_ptr<XI2KeyListener::Session> session,
            RawKeyListener::Callback callback)
{
    Display* dpy = display.get();
    Keys keys(dpy);
    while (!session->stop) {
        while (XPending(dpy) && !session->stop) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.xcookie.type != GenericEvent || event.xcookie.extension != opcode) continue;
            if (!XGetEventData(dpy, &event.xcookie)) continue;
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            RawInput input {RawInput::Kind::KeyDown, std::nullopt, false};
            bool deliver = true;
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
                deliver = raw->detail < 4 || raw->detail > 7;
                break;
            default: deliver = false;
            }
            XFreeEventData(dpy, &event.xcookie);
            if (deliver) callback(input);
        }
        if (session->stop) break;
        x11::wait_for_input(dpy, session->waker);
        session->waker.drain();
    }
}

}  // namespace

XI2KeyListener::~XI2KeyListener()
{
    stop();
}

bool XI2KeyListener::access_granted()
{
    auto display = x11::open_display();
    int opcode = 0;
    return display && has_xi22(display.get(), &opcode);
}

bool XI2KeyListener::request_access()
{
    // X11 has nothing to ask: raw events are there for every client or for none.
    return access_granted();
}

bool XI2KeyListener::start(Callback callback)
{
    auto session = std::make_shared<Session>();
    if (!session->waker.valid()) return false;
    auto report = std::make_shared<std::promise<bool>>();
    auto reported = report->get_future();
    std::thread([session, report, callback = std::move(callback)]() mutable {
        auto display = x11::open_display();
        int opcode = 0;
        if (!display || !has_xi22(display.get(), &opcode)) {
            report->set_value(false);
            return;
        }
        Display* dpy = display.get();
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask {XIAllMasterDevices, sizeof bits, bits};
        int error = x11::with_error_trap(dpy, [&] { XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1); });
        report->set_value(error == 0);
        if (error != 0) return;
        listen(std::move(display), opcode, session, std::move(callback));
    }).detach();
    bool ok = reported.get();
    if (ok) {
        std::lock_guard lock(m_mutex);
        m_session = session;
    }
    return ok;
}

void XI2KeyListener::stop()
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_mutex);
        session.swap(m_session);
    }
    if (!session) return;
    session->stop = true;
    session->waker.wake();
}

}  // namespace qv::platform
