// platform::RawKeyListener: a listen-only view of every key press and release and mouse click on the
// desktop, whichever window has the focus (the single-key shortcut's source). Implemented with
// XInput2 raw events on a thread of its own (platform/linux/xi2_key_listener.h).
#pragma once

#include <functional>
#include <optional>

#include "modifier_key/mod.h"

namespace qv::platform {

struct RawInput {
    enum class Kind { KeyDown, KeyUp, ButtonDown };
    Kind kind;
    std::optional<SingleKey> single_key;  // one of the watched right-hand modifiers
    bool modifier {false};                // any other modifier key (Shift, left Control, ...)
};

class RawKeyListener {
public:
    using Callback = std::function<void(const RawInput&)>;

    virtual ~RawKeyListener() = default;
    // Whether the desktop lets this process see other windows' keys.
    virtual bool access_granted() = 0;
    // Asks for that access; answers whether it is granted now.
    virtual bool request_access() = 0;
    // Starts a new listener thread that feeds `callback`, replacing none; blocks until the thread has
    // reported whether it can listen, and answers that.
    virtual bool start(Callback callback) = 0;
    // Ends the latest listener thread (if any) without waiting for it.
    virtual void stop() = 0;
    // Whether this desktop reports the key at all.
    virtual bool sees(SingleKey) const { return true; }
};

}  // namespace qv::platform
