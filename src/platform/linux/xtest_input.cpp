/*
 * Sends fake keystrokes through the X server and reads the class names of the focused window.
 * XTestInputSystem opens one display connection on first use and lends its raw pointer to each
 * XTestSimulator, so it has to outlive them. A paste chord runs as press, click, release on one
 * simulator, and the first press or click also lets go of modifiers the user is holding. The
 * simulator's destructor releases keys still in m_held and empties the keycode in m_remapped.
 * Methods returning a string report success as an empty one.
 */
#include "platform/linux/xtest_input.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>

#include "log.h"

namespace qv::platform {

namespace {

// Num Lock and Scroll Lock can sit in any of the Mod1 to Mod5 rows, depending on the keymap, so
// they are told by keysym and not by row.
bool is_lock_key(KeySym keysym)
{
    return keysym == XK_Num_Lock || keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Scroll_Lock;
}

class XTestSimulator : public InputSimulator {
public:
    explicit XTestSimulator(Display* display) : m_display(display) {}

    ~XTestSimulator() override
    {
        for (auto it = m_held.rbegin(); it != m_held.rend(); ++it) XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
        m_held.clear();
        // Zero means nothing was bound, since X keycodes start at 8. Emptying the keycode lets a
        // later search find it spare again.
        if (m_remapped != 0) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(m_display, m_remapped, 1, &none, 1);
        }
        XSync(m_display, False);
    }

    std::string press(ModifierKey key) override
    {
        release_user_modifiers();
        KeyCode keycode = modifier_keycode(key);
        if (keycode == 0) return "simulating input failed: (no key for the modifier)";
        if (!XTestFakeKeyEvent(m_display, keycode, True, CurrentTime))
            return "simulating input failed: (the key press was refused)";
        // Recorded only once the press is accepted, so the destructor does not release a key that
        // never went down.
        m_held.push_back(keycode);
        XFlush(m_display);
        return {};
    }

    std::string release(ModifierKey key) override
    {
        KeyCode keycode = modifier_keycode(key);
        if (!XTestFakeKeyEvent(m_display, keycode, False, CurrentTime))
            return "simulating input failed: (the key release was refused)";
        std::erase(m_held, keycode);
        XSync(m_display, False);
        return {};
    }

    std::string click(char character) override
    {
        release_user_modifiers();
        // Printable Latin-1 characters equal their keysyms: 'v' is 0x76 in both. Going through
        // unsigned char keeps a character above 0x7F from being sign-extended where char is
        // signed.
        auto keysym = static_cast<KeySym>(static_cast<unsigned char>(character));
        KeyCode keycode = keycode_typing(keysym);
        if (keycode == 0) {
            auto mapped = map_spare_keycode(keysym);
            if (!mapped.empty()) {
                log::warn(log::keystroke_target, "{}", mapped);
                return mapped;
            }
            keycode = m_remapped;
        }
        return tap(keycode);
    }

    std::string click(NamedKey key) override
    {
        release_user_modifiers();
        KeySym keysym = key == NamedKey::Insert ? XK_Insert : NoSymbol;
        KeyCode keycode = XKeysymToKeycode(m_display, keysym);
        if (keycode == 0) return "error when mapping keycode to keysym: (the keyboard has no Insert key)";
        return tap(keycode);
    }

private:
    std::string tap(KeyCode keycode)
    {
        if (!XTestFakeKeyEvent(m_display, keycode, True, CurrentTime))
            return "simulating input failed: (the key press was refused)";
        if (!XTestFakeKeyEvent(m_display, keycode, False, CurrentTime))
            return "simulating input failed: (the key release was refused)";
        // Waits until the server has processed both events.
        XSync(m_display, False);
        return {};
    }

    KeyCode modifier_keycode(ModifierKey key)
    {
        return XKeysymToKeycode(m_display, key == ModifierKey::Control ? XK_Control_L : XK_Shift_L);
    }

    // The key that types `keysym` without Shift in the layout in use. Looked up, not assumed, so that
    // layouts with "v" elsewhere (Dvorak, AZERTY) paste too.
    KeyCode keycode_typing(KeySym keysym)
    {
        // Stays zeroed, meaning the first group, if the state cannot be read.
        XkbStateRec state {};
        XkbGetState(m_display, XkbUseCoreKbd, &state);
        int min = 0, max = 0;
        XDisplayKeycodes(m_display, &min, &max);
        // The counter is an int because KeyCode is 8 bits wide: with a maximum of 255 it would
        // wrap to 0 and the loop would not end.
        for (int keycode = min; keycode <= max; ++keycode)
            if (XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(keycode), state.group, 0) == keysym)
                return static_cast<KeyCode>(keycode);
        // A layout without the letter in its active group (Cyrillic, Greek): applications match
        // shortcuts on the key that carries it in another group.
        return XKeysymToKeycode(m_display, keysym);
    }

    // Binds `keysym` to a keycode that has no symbols, for the duration of this simulator.
    std::string map_spare_keycode(KeySym keysym)
    {
        int min = 0, max = 0;
        XDisplayKeycodes(m_display, &min, &max);
        int per_keycode = 0;
        KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(min), max - min + 1, &per_keycode);
        if (!map) return "error when mapping keycode to keysym: (the keyboard mapping cannot be read)";
        KeyCode spare = 0;
        for (int keycode = max; keycode >= min && spare == 0; --keycode) {
            bool empty = true;
            // The map is flat, per_keycode entries to a key. With min 8 and 7 entries per key,
            // entry 3 of keycode 10 is at (10 - 8) * 7 + 3 = 17.
            for (int i = 0; i < per_keycode; ++i)
                if (map[(keycode - min) * per_keycode + i] != NoSymbol) empty = false;
            if (empty) spare = static_cast<KeyCode>(keycode);
        }
        XFree(map);
        if (spare == 0) return "there were no empty keycodes that could be used";
        // The server reports a refusal as a later X error, not through the return value, hence the
        // trap.
        int error = x11::with_error_trap(m_display, [&] { XChangeKeyboardMapping(m_display, spare, 1, &keysym, 1); });
        if (error != 0) return fmt::format("error when mapping keycode to keysym: (X error {})", error);
        m_remapped = spare;
        return {};
    }

    // A modifier the user still holds (the Alt of Alt+Space) would turn the chord into another one.
    void release_user_modifiers()
    {
        // Runs once per simulator. A second pass, at the click after a press, would see the
        // simulator's own Control as held and release it, breaking the chord.
        if (m_user_modifiers_released) return;
        m_user_modifiers_released = true;
        // One bit per keycode, 32 * 8 = 256 in all.
        std::array<char, 32> keys {};
        XQueryKeymap(m_display, keys.data());
        XModifierKeymap* map = XGetModifierMapping(m_display);
        if (!map) return;
        for (int mod = 0; mod < 8; ++mod) {
            if (mod == LockMapIndex) continue;
            for (int k = 0; k < map->max_keypermod; ++k) {
                KeyCode keycode = map->modifiermap[mod * map->max_keypermod + k];
                // Zero pads unused slots of a row. Keycode 37, for example, is bit 5 of byte 4.
                if (keycode == 0 || !(keys[keycode / 8] & (1 << (keycode % 8)))) continue;
                if (is_lock_key(XkbKeycodeToKeysym(m_display, keycode, 0, 0))) continue;
                XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
            }
        }
        XFreeModifiermap(map);
        XSync(m_display, False);
    }

    Display* m_display;
    std::vector<KeyCode> m_held;
    KeyCode m_remapped {0};
    bool m_user_modifiers_released {false};
};

}  // namespace

// The mutex keeps two threads from both opening a connection. A failed open leaves the pointer
// null, so the next call tries again.
Display* XTestInputSystem::display()
{
    std::lock_guard lock(m_mutex);
    if (!m_display) m_display = x11::open_display();
    return m_display.get();
}

SimulatorOrError XTestInputSystem::new_simulator(AccessPrompt)
{
    Display* dpy = display();
    if (!dpy) return {nullptr, "no X display could be opened"};
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor))
        return {nullptr, "the X server has no XTest extension"};
    return {std::make_unique<XTestSimulator>(dpy), {}};
}

std::vector<std::string> XTestInputSystem::focused_window_class()
{
    Display* dpy = display();
    if (!dpy) return {};
    std::vector<std::string> names;
    // The focused window may vanish while it is looked at: its errors are caught.
    x11::with_error_trap(dpy, [&] {
        Window window = None;
        int revert = 0;
        XGetInputFocus(dpy, &window, &revert);
        Window root = DefaultRootWindow(dpy);
        // Focus often rests on a child without a class, so the walk climbs towards the root until
        // a window has one, for at most 32 windows.
        for (int depth = 0; depth < 32 && window != None && window != PointerRoot && window != root; ++depth) {
            XClassHint hint {};
            if (XGetClassHint(dpy, window, &hint)) {
                if (hint.res_name) names.emplace_back(hint.res_name);
                if (hint.res_class) names.emplace_back(hint.res_class);
                XFree(hint.res_name);
                XFree(hint.res_class);
                // Leaves only the lambda; the names gathered so far are still returned.
                return;
            }
            Window parent = None, tree_root = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(dpy, window, &tree_root, &parent, &children, &count)) return;
            // Only the parent is wanted, but Xlib allocates the child list anyway.
            if (children) XFree(children);
            window = parent;
        }
    });
    return names;
}

}  // namespace qv::platform
