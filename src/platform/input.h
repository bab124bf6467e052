// platform::InputSystem: simulated keystrokes (the paste chord) and the question whether the desktop
// lets this process simulate input at all. Implemented over XTest (platform/linux/xtest_input.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qv::platform {

enum class ModifierKey { Control, Shift };
// Keys the paste chords use that type no character.
enum class NamedKey { Insert };
// Whether the caller would have the desktop ask the user for the right to simulate input: a paste and
// the page's request ask, the page's status check does not.
enum class AccessPrompt { Quiet, Ask };

// One simulator per keystroke (or per permission probe), made and used on the main thread. Dropping it
// releases every key that it still holds down.
class InputSimulator {
public:
    virtual ~InputSimulator() = default;
    // Each answers an empty text on success, else the facility's error text.
    virtual std::string press(ModifierKey key) = 0;
    virtual std::string release(ModifierKey key) = 0;
    // Presses and releases the key that types `character` in the keyboard layout in use.
    virtual std::string click(char character) = 0;
    virtual std::string click(NamedKey key) = 0;
};

struct SimulatorOrError {
    std::unique_ptr<InputSimulator> simulator;  // null on failure
    std::string error;                          // the facility's text when `simulator` is null
};

class InputSystem {
public:
    virtual ~InputSystem() = default;
    // Checks that simulated input is possible and makes a simulator. X11 has no permission prompt, so
    // `prompt` only says what the caller would like. Main thread only.
    virtual SimulatorOrError new_simulator(AccessPrompt prompt) = 0;
    // The WM_CLASS names (instance, then class) of the top-level window that has the keyboard focus;
    // empty when there is none or it has no class. Any thread: the connection is the facility's own.
    virtual std::vector<std::string> focused_window_class() = 0;
};

}  // namespace qv::platform
