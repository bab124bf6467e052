// Simulated keystrokes on X11 through the XTest extension, on a display connection of its own: keys
// are sent from the main thread only; the focused window is looked up from any thread (Xlib locks the
// connection for each call).
#pragma once

#include <mutex>

#include "platform/input.h"
#include "platform/linux/x11_util.h"

namespace qv::platform {

class XTestInputSystem : public InputSystem {
public:
    SimulatorOrError new_simulator(AccessPrompt prompt) override;
    std::vector<std::string> focused_window_class() override;

private:
    Display* display();

    std::mutex m_mutex;
    x11::DisplayPtr m_display;
};

}  // namespace qv::platform
