// The test's own X client typing and clicking with XTest: keys by keycode (so that right-hand
// modifiers are pressed alone), letters by keysym, clicks where the pointer is or at a point.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/linux/x11_util.h"

// X11 last: its macros clash with names of the including file.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qv::test {

struct XTestKeyboard {
    platform::x11::DisplayPtr display = platform::x11::open_display();

    void key(unsigned keycode, bool down)
    {
        XTestFakeKeyEvent(display.get(), keycode, down, CurrentTime);
        XSync(display.get(), False);
    }
    void tap(unsigned keycode)
    {
        key(keycode, true);
        key(keycode, false);
    }
    unsigned code(KeySym keysym) { return XKeysymToKeycode(display.get(), keysym); }
    // Lower-case letters only.
    void type(std::string_view letters)
    {
        for (char c : letters) tap(code(XK_a + (c - 'a')));
    }
    void chord(KeySym modifier, KeySym keysym) { press(keysym, {modifier}); }
    // Holds the modifiers down in order, taps the key, then lets go of the modifiers in reverse order.
    void press(KeySym keysym, std::vector<KeySym> modifiers = {})
    {
        for (auto modifier : modifiers) key(code(modifier), true);
        tap(code(keysym));
        std::reverse(modifiers.begin(), modifiers.end());
        for (auto modifier : modifiers) key(code(modifier), false);
    }
    bool ready() const { return display != nullptr; }
    void click()
    {
        XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
        XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
        XSync(display.get(), False);
    }
    void click_at(int x, int y)
    {
        XTestFakeMotionEvent(display.get(), -1, x, y, CurrentTime);
        click();
    }
};

}  // namespace qv::test
