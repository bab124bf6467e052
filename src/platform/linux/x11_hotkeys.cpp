/*
 * Turns shortcuts into passive key grabs on the X root window and reports their presses and
 * releases through a handler. A public call packs its work into a job, queues it, wakes the
 * grabber's thread and waits for the answer. That thread alternates between X events and queued
 * jobs, so once it has started, the grabs, the held keys and the display connection are used there
 * alone and need no lock. The mutex covers just the job queue and the stop flag. The handler is
 * called on that same thread, so it must not call back into the grabber and wait for a job.
 */
#include "platform/linux/x11_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include "log.h"
#include "platform/linux/x11_util.h"

namespace qv::platform {

namespace {

struct CodeKeysym {
    std::string_view code;
    KeySym keysym;
};

// Searched after the letter, digit, keypad-digit and function-key patterns of keysym_of_code have
// failed, so names those patterns cover need no entry here.
constexpr CodeKeysym named_keys[] = {
    {"Space", XK_space}, {"Escape", XK_Escape}, {"Enter", XK_Return}, {"Tab", XK_Tab},
    {"Backspace", XK_BackSpace}, {"ArrowUp", XK_Up}, {"ArrowDown", XK_Down}, {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right}, {"Minus", XK_minus}, {"Equal", XK_equal}, {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright}, {"Backslash", XK_backslash}, {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe}, {"Backquote", XK_grave}, {"Comma", XK_comma}, {"Period", XK_period},
    {"Slash", XK_slash}, {"Home", XK_Home}, {"End", XK_End}, {"PageUp", XK_Prior}, {"PageDown", XK_Next},
    {"Insert", XK_Insert}, {"Delete", XK_Delete}, {"CapsLock", XK_Caps_Lock}, {"NumLock", XK_Num_Lock},
    {"ScrollLock", XK_Scroll_Lock}, {"PrintScreen", XK_Print}, {"Pause", XK_Pause}, {"ContextMenu", XK_Menu},
    {"IntlBackslash", XK_less}, {"NumpadAdd", XK_KP_Add}, {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadMultiply", XK_KP_Multiply}, {"NumpadDivide", XK_KP_Divide}, {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadEnter", XK_KP_Enter}, {"NumpadEqual", XK_KP_Equal}, {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume}, {"AudioVolumeMute", XF86XK_AudioMute},
    {"MediaPlayPause", XF86XK_AudioPlay}, {"MediaStop", XF86XK_AudioStop}, {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
};

// The modifiers that tell one combination from another. Caps Lock and Num Lock are left out, so a
// reported state still matches while they are on.
constexpr unsigned int significant_modifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned int x_modifiers(std::uint32_t modifiers)
{
    unsigned int mask = 0;
    if (modifiers & modifier::control) mask |= ControlMask;
    if (modifiers & modifier::alt) mask |= Mod1Mask;
    if (modifiers & modifier::shift) mask |= ShiftMask;
    if (modifiers & modifier::super) mask |= Mod4Mask;
    return mask;
}

// The modifier bit that Num Lock sets (Mod2 on common keymaps).
unsigned int num_lock_mask(Display* display)
{
    // Stays the answer when the keymap has no Num Lock key or the key is bound to no modifier.
    unsigned int mask = Mod2Mask;
    KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
        // The map has eight rows of max_keypermod keycodes, and the row index is the bit number: a
        // hit in row 4 gives 1 << 4 = 16, which is Mod2Mask. Unused slots hold 0, hence the test
        // that num_lock is not 0.
        for (int mod = 0; mod < 8; ++mod)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (num_lock != 0 && map->modifiermap[mod * map->max_keypermod + k] == num_lock) mask = 1u << mod;
        XFreeModifiermap(map);
    }
    return mask;
}

// The modifier bits that the key of `keysym` sets while it is down (none when it is no modifier).
unsigned int modifier_of_key(Display* display, KeySym keysym)
{
    KeyCode keycode = XKeysymToKeycode(display, keysym);
    unsigned int mask = 0;
    // Without this return, a keysym that no key carries would match the map's empty slots, which
    // are 0 too.
    if (keycode == 0) return mask;
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
        // Bits are gathered with OR because one key may stand in several rows.
        for (int mod = 0; mod < 8; ++mod)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[mod * map->max_keypermod + k] == keycode) mask |= 1u << mod;
        XFreeModifiermap(map);
    }
    return mask;
}

// An empty or other name gives none, and grab_held_variant then adds nothing to the plain
// combination.
std::optional<KeySym> keysym_of_single_key(std::string_view name)
{
    if (name == "MetaRight") return XK_Super_R;
    if (name == "AltRight") return XK_Alt_R;
    if (name == "ControlRight") return XK_Control_R;
    return std::nullopt;
}

}  // namespace

std::optional<KeySym> keysym_of_code(std::string_view code)
{
    auto suffix = [&](std::string_view prefix) -> std::optional<std::string_view> {
        // The name must be longer than the prefix, so a bare "Key" or "F" does not count as a
        // match with an empty rest.
        if (code.size() > prefix.size() && code.substr(0, prefix.size()) == prefix) return code.substr(prefix.size());
        return std::nullopt;
    };
    // Relies on the letter keysyms being consecutive: "KeyC" gives XK_a + 2, which is XK_c. The
    // lower-case symbol is the unshifted one; Shift travels as a modifier.
    if (auto letter = suffix("Key"); letter && letter->size() == 1 && (*letter)[0] >= 'A' && (*letter)[0] <= 'Z')
        return XK_a + ((*letter)[0] - 'A');
    if (auto digit = suffix("Digit"); digit && digit->size() == 1 && (*digit)[0] >= '0' && (*digit)[0] <= '9')
        return XK_0 + ((*digit)[0] - '0');
    // Takes one digit only, so "NumpadAdd" falls through to the table.
    if (auto digit = suffix("Numpad"); digit && digit->size() == 1 && (*digit)[0] >= '0' && (*digit)[0] <= '9')
        return XK_KP_0 + ((*digit)[0] - '0');
    if (auto number = suffix("F"); number && !number->empty() && number->size() <= 2) {
        int n = 0;
        for (char c : *number) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        // "F13" yields n = 13 and XK_F1 + 12; "F0" and "F25" are out of range and give none.
        if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
        return std::nullopt;
    }
    for (const auto& [name, keysym] : named_keys)
        if (name == code) return keysym;
    return std::nullopt;
}

struct X11HotKeyGrabber::Impl {
    struct Grab {
        KeyCode keycode;
        unsigned int modifiers;
        unsigned int held {0};  // the held key's modifier, also grabbed with the combination; 0: none

        // Compares after dropping the bits that do not matter. For Control+Shift (4 | 1 = 5) with
        // Num Lock on as Mod2 (16), the state 21 is reduced to 5 and matches. With a held
        // modifier, both the plain state and the one including that bit are accepted.
        bool matches(KeyCode code, unsigned int state) const
        {
            if (code != keycode) return false;
            state &= significant_modifiers | held;
            return state == modifiers || (held != 0 && state == (modifiers | held));
        }
    };

    Handler handler;
    x11::DisplayPtr display;
    Window root {None};
    unsigned int num_lock {Mod2Mask};
    x11::Waker waker;
    std::thread thread;

    // Guards queue and stopping together, so no job can be accepted once stopping is set.
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    bool stopping {false};

    // Thread-owned.
    std::map<std::uint32_t, Grab> grabs;
    std::map<KeyCode, std::uint32_t> held;  // a pressed combination's key -> its id, until released

    // A grab fires only for the exact modifier state it names, so each combination is grabbed once
    // per lock state. With Num Lock on Mod2 the extras are 0, 2, 16 and 18.
    std::vector<unsigned int> variants() const { return {0, LockMask, num_lock, LockMask | num_lock}; }

    void ungrab(const Grab& grab)
    {
        for (auto extra : variants()) XUngrabKey(display.get(), grab.keycode, grab.modifiers | extra, root);
        if (grab.held != 0)
            for (auto extra : variants()) XUngrabKey(display.get(), grab.keycode, grab.modifiers | grab.held | extra, root);
    }

    // The combination with the held key's modifier as well. Another client may hold that one (a window
    // manager's Alt+Escape): the combination then works without it.
    void grab_held_variant(Grab& grab, const Shortcut& shortcut)
    {
        auto keysym = keysym_of_single_key(shortcut.held_key);
        if (!keysym) return;
        // A bit the combination already has needs no second grab: right Control held with a
        // Control shortcut leaves 0 here.
        unsigned int held = modifier_of_key(display.get(), *keysym) & ~grab.modifiers;
        if (held == 0) return;
        int error = x11::with_error_trap(display.get(), [&] {
            for (auto extra : variants())
                XGrabKey(display.get(), grab.keycode, grab.modifiers | held | extra, root, False, GrabModeAsync,
                         GrabModeAsync);
        });
        if (error != 0) {
            // Some of the four grabs may have succeeded before one was refused; all are released
            // so that none stays behind unrecorded.
            x11::with_error_trap(display.get(), [&] {
                for (auto extra : variants()) XUngrabKey(display.get(), grab.keycode, grab.modifiers | held | extra, root);
            });
            log::warn("quorvane_lib::shortcuts", "{} with {} held could not be registered (X error {})", shortcut.key,
                      shortcut.held_key, error);
            return;
        }
        // Set only after success, since ungrab and matches take a nonzero value to mean that these
        // grabs exist.
        grab.held = held;
    }

    Result<void> do_register(const Shortcut& shortcut)
    {
        if (grabs.count(shortcut.id)) return AppError::message("this combination is registered already");
        auto keysym = keysym_of_code(shortcut.key);
        if (!keysym) return AppError::message(fmt::format("{} has no key on this desktop", shortcut.key));
        KeyCode keycode = XKeysymToKeycode(display.get(), *keysym);
        if (keycode == 0) return AppError::message(fmt::format("{} has no key on this keyboard", shortcut.key));
        Grab grab {keycode, x_modifiers(shortcut.modifiers)};
        int error = x11::with_error_trap(display.get(), [&] {
            for (auto extra : variants())
                XGrabKey(display.get(), keycode, grab.modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
        });
        if (error != 0) {
            // held is still 0 here, so this releases the plain variants only, including those
            // granted before the refusal.
            x11::with_error_trap(display.get(), [&] { ungrab(grab); });
            if (error == BadAccess) return AppError::message(std::string(hotkey_taken_text));
            return AppError::message(fmt::format("the X server refused the grab (error {})", error));
        }
        grab_held_variant(grab, shortcut);
        grabs.emplace(shortcut.id, grab);
        return {};
    }

    Result<void> do_unregister(std::uint32_t id)
    {
        auto it = grabs.find(id);
        if (it == grabs.end()) return AppError::message("this combination is not registered");
        x11::with_error_trap(display.get(), [&] { ungrab(it->second); });
        // Forgets a key that is still down, so its later release is not reported for an id that is
        // gone.
        std::erase_if(held, [&](const auto& entry) { return entry.second == id; });
        grabs.erase(it);
        return {};
    }

    Result<void> do_unregister_all()
    {
        x11::with_error_trap(display.get(), [&] {
            for (const auto& [id, grab] : grabs) ungrab(grab);
        });
        grabs.clear();
        held.clear();
        return {};
    }

    void handle(const XEvent& event)
    {
        if (event.type == KeyPress) {
            auto keycode = static_cast<KeyCode>(event.xkey.keycode);
            for (const auto& [id, grab] : grabs) {
                if (!grab.matches(keycode, event.xkey.state)) continue;
                // Auto-repeat comes as further presses of a key that is still down.
                if (held.count(keycode)) return;
                // Recorded before the handler runs; the release is later looked up by this keycode
                // to find the id.
                held.emplace(keycode, id);
                handler(id, ShortcutState::Pressed);
                return;
            }
        } else if (event.type == KeyRelease) {
            // The user may let go of the modifiers first: a release is matched by its key alone.
            auto it = held.find(static_cast<KeyCode>(event.xkey.keycode));
            if (it == held.end()) return;
            auto id = it->second;
            held.erase(it);
            handler(id, ShortcutState::Released);
        }
    }

    void run()
    {
        Display* dpy = display.get();
        while (true) {
            while (XPending(dpy)) {
                XEvent event;
                XNextEvent(dpy, &event);
                handle(event);
            }
            // Drained before the queue is taken: a job queued after this still finds the waker set.
            waker.drain();
            std::deque<std::function<void()>> work;
            bool stop = false;
            {
                std::lock_guard lock(queue_mutex);
                work.swap(queue);
                stop = stopping;
            }
            // Run without the lock, so other threads can queue further jobs meanwhile.
            for (auto& job : work) job();
            // Checked after the jobs: whatever was accepted before the stop still runs and gets
            // its answer.
            if (stop) return;
            // A job's round trips to the server can pull events into Xlib's own queue, where
            // polling the socket would not notice them. The loop therefore goes round again before
            // it sleeps.
            if (!work.empty() || XPending(dpy)) continue;
            x11::wait_for_input(dpy, waker);
        }
    }

    Result<void> on_thread(std::function<Result<void>()> job)
    {
        // Shared with the job, so an answer that comes after the caller has given up still has a
        // promise to go to.
        auto answer = std::make_shared<std::promise<Result<void>>>();
        auto future = answer->get_future();
        {
            std::lock_guard lock(queue_mutex);
            if (stopping) return AppError::message("global shortcuts have stopped");
            queue.push_back([answer, job = std::move(job)] { answer->set_value(job()); });
        }
        waker.wake();
        // Giving up does not cancel the job: it stays queued and may still take effect later.
        if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return AppError::message("the global-shortcut thread did not answer in time");
        return future.get();
    }
};

Result<std::unique_ptr<X11HotKeyGrabber>> X11HotKeyGrabber::create(Handler handler)
{
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    impl->display = x11::open_display();
    if (!impl->display) return AppError::message("cannot open the X display");
    if (!impl->waker.valid()) return AppError::message("cannot make a wake-up descriptor");
    Display* dpy = impl->display.get();
    impl->root = DefaultRootWindow(dpy);
    impl->num_lock = num_lock_mask(dpy);
    Bool supported = False;
    // Asks the server to send repeats as presses without a release between them. Otherwise each
    // repeat would end the held state and handle would report a new press.
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
    XSync(dpy, False);
    auto* raw = impl.get();
    // Started last, because run reads the display, root and num_lock without a lock. The raw
    // pointer stays good when the unique_ptr is moved, and the destructor joins the thread before
    // Impl is freed.
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<X11HotKeyGrabber>(new X11HotKeyGrabber(std::move(impl)));
}

X11HotKeyGrabber::X11HotKeyGrabber(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

X11HotKeyGrabber::~X11HotKeyGrabber()
{
    (void)unregister_all();
    {
        // Set after unregister_all, since on_thread turns jobs away once stopping is true.
        std::lock_guard lock(m_impl->queue_mutex);
        m_impl->stopping = true;
    }
    m_impl->waker.wake();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

Result<void> X11HotKeyGrabber::register_hotkey(const Shortcut& shortcut)
{
    // The shortcut is copied into the job, which can outlive the caller's reference if the wait
    // times out.
    return m_impl->on_thread([impl = m_impl.get(), shortcut] { return impl->do_register(shortcut); });
}

Result<void> X11HotKeyGrabber::unregister_hotkey(const Shortcut& shortcut)
{
    // Only the id counts; the key and modifiers to release come from the stored grab.
    return m_impl->on_thread([impl = m_impl.get(), id = shortcut.id] { return impl->do_unregister(id); });
}

Result<void> X11HotKeyGrabber::unregister_all()
{
    return m_impl->on_thread([impl = m_impl.get()] { return impl->do_unregister_all(); });
}

}  // namespace qv::platform
