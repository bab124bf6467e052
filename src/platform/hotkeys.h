// platform::HotKeyGrabber: system-wide key combinations (the global-shortcut facility). Implemented
// with XGrabKey on a thread and display of its own (platform/linux/x11_hotkeys.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"
#include "shortcuts.h"

namespace qv::platform {

// The refusal of a combination that another application holds, as register_hotkey answers it.
inline constexpr std::string_view hotkey_taken_text = "another application has taken this combination";

class HotKeyGrabber {
public:
    using Handler = std::function<void(std::uint32_t id, ShortcutState state)>;

    virtual ~HotKeyGrabber() = default;
    // After success the handler gets every press and release of the combination, under its id. A
    // combination registered already, or taken by another client (hotkey_taken_text), is refused with
    // a displayable text.
    virtual Result<void> register_hotkey(const Shortcut& shortcut) = 0;
    virtual Result<void> unregister_hotkey(const Shortcut& shortcut) = 0;
    // Releases every combination this process registered.
    virtual Result<void> unregister_all() = 0;
};

}  // namespace qv::platform
