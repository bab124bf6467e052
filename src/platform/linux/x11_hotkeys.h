// The global-shortcut facility on X11: XGrabKey on the root window, from a thread and a display of
// its own, with the Caps Lock and Num Lock variants of every combination; key auto-repeat is seen as
// one press.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string_view>

#include "platform/hotkeys.h"
#include "result.h"

namespace qv::platform {

// The X keysym of a KeyboardEvent.code name (US layout positions); none for an unknown name.
std::optional<KeySym> keysym_of_code(std::string_view code);

class X11HotKeyGrabber : public HotKeyGrabber {
public:
    // Opens its display and starts its thread; fails without an X display.
    static Result<std::unique_ptr<X11HotKeyGrabber>> create(Handler handler);
    ~X11HotKeyGrabber() override;

    Result<void> register_hotkey(const Shortcut& shortcut) override;
    Result<void> unregister_hotkey(const Shortcut& shortcut) override;
    Result<void> unregister_all() override;

    struct Impl;

private:
    explicit X11HotKeyGrabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qv::platform
