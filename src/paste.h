// Delivery at the cursor: the dictated text is written to the clipboard, the paste chord is sent to
// the focused window (Ctrl+V, Ctrl+Shift+V in a terminal), and the clipboard's earlier text is put
// back. The xterm family binds neither chord by default: it gets the text in the primary selection and
// Shift+Insert, and the primary selection's earlier text is put back. Also the clipboard and keystroke primitives that the copy and permission commands reuse.
// Called by the dictation run on a blocking-pool thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "result.h"

namespace qv {

struct PasteTimings {
    // Lets the clipboard owner's announcement reach the target before it is asked to paste.
    std::chrono::milliseconds before_keystroke {60};
    std::chrono::milliseconds answer_limit {5000};
    // Lets the target read the dictated text before the earlier text replaces it.
    std::chrono::milliseconds before_restore {180};
};

// Blocking; never on the main thread (it waits for it).
Result<void> paste_text(App& app, std::string_view text, const PasteTimings& timings = {});

Result<platform::Clipboard*> general_pasteboard(App& app);
Result<void> write_clipboard_text(App& app, std::string_view text);

// Main thread only.
Result<std::unique_ptr<platform::InputSimulator>> new_input_simulator(App& app, platform::AccessPrompt prompt);
// How the focused window takes a paste.
enum class PasteRoute {
    ControlV,       // the clipboard, Ctrl+<character>
    ControlShiftV,  // the clipboard, Ctrl+Shift+<character>: terminal emulators
    ShiftInsert,    // the primary selection, Shift+Insert: the xterm family
};
PasteRoute paste_route(const std::vector<std::string>& wm_class);
platform::Selection selection_of(PasteRoute route);

// The paste chord of `route` (with `character` where it types one); main thread only.
Result<void> send_paste_keystroke(App& app, PasteRoute route, char character);

// Whether a window of this WM_CLASS (instance and class names) is a terminal emulator.
bool is_terminal_class(const std::vector<std::string>& wm_class);
// Whether it is one of the xterm family (xterm, uxterm, the rxvt line), whose default bindings paste
// the primary selection with Shift+Insert and bind no Ctrl+Shift+V.
bool is_xterm_family_class(const std::vector<std::string>& wm_class);

}  // namespace qv
