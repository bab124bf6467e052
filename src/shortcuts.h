// Global shortcuts: the shortcut text and its parser, the Registry of registered hot keys, the
// (re)registration of the main shortcut from the settings, the hot-key handler that turns presses and
// releases into dictation actions, the capture mode of the page, and the run's cancel shortcut.
// The hot keys themselves are grabbed by platform::HotKeyGrabber (desktop.h).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace qv {

class App;

enum class ShortcutAction : std::uint8_t { Main = 0, Cancel = 1 };
enum class ShortcutState : std::uint8_t { Pressed, Released };

namespace modifier {
inline constexpr std::uint32_t control = 1;
inline constexpr std::uint32_t alt = 2;
inline constexpr std::uint32_t shift = 4;
inline constexpr std::uint32_t super = 8;
}  // namespace modifier

// A parsed key combination. The id depends only on the modifiers and the key, so the same
// combination always has the same id.
struct Shortcut {
    std::uint32_t modifiers {0};  // modifier:: bits
    std::string key;              // a KeyboardEvent.code name ("Space", "KeyA", "F5")
    std::uint32_t id {0};
    // A single key ("MetaRight", "AltRight", "ControlRight") that may be held down while the
    // combination is pressed: the combination also counts with whatever modifier that key adds. Not
    // part of the id. Empty: none.
    std::string held_key;
};

// The KeyboardEvent.code names that the parser accepts as the key, in a fixed order.
const std::vector<std::string_view>& shortcut_key_names();

// Reads "Alt+Space", "Control+Shift+KeyA", "Escape": modifier tokens, then exactly one key token, each
// trimmed and compared case-insensitively. The error's text says what is wrong (it only reaches the log).
Result<Shortcut> parse_shortcut(std::string_view text);

// Why a shortcut of the settings does nothing: another application holds the combination, the
// desktop cannot use the text (it does not parse, or names no key of this keyboard), or the single key
// cannot be watched here.
enum class ShortcutProblem : std::uint8_t { Working, Taken, Unusable, Unwatched };

// What the latest registration (and the latest recording's cancel shortcut) could not set up.
struct ShortcutProblems {
    ShortcutProblem main {ShortcutProblem::Working};
    ShortcutProblem cancel {ShortcutProblem::Working};
    bool operator==(const ShortcutProblems&) const = default;
};

// {"main": "taken" | "unusable" | "unwatched" | null, "cancel": "taken" | "unusable" | null}
nlohmann::ordered_json shortcut_problems_to_json(const ShortcutProblems& problems);

// The registered hot keys. Created empty by the first `app.managed<Registry>()`.
struct Registry {
    std::mutex map_mutex;
    std::unordered_map<std::uint32_t, ShortcutAction> map;
    // Held across a whole registration or suspension, so that two never interleave.
    std::mutex registration_lock;
    std::mutex temporary_mutex;
    std::optional<std::string> temporary_shortcut;
    std::mutex problems_mutex;
    ShortcutProblems problems;
};

void replace_shortcut_map(Registry& registry, std::unordered_map<std::uint32_t, ShortcutAction> map);

// What the shortcuts of the settings lack at the moment (the page's notice).
ShortcutProblems shortcut_problems(App& app);

// The two settings that the shortcuts read.
struct ShortcutSettings {
    std::string main_shortcut {"Alt+Space"};
    std::string activation {"toggle"};
    std::optional<std::string> cancel_shortcut {"Escape"};
    bool push_to_talk() const { return activation == "pushToTalk"; }
};
using ShortcutSettingsLoader = std::function<Result<ShortcutSettings>(App&)>;
// The stored settings' shortcut values (storage's load_settings).
Result<ShortcutSettings> load_shortcut_settings(App& app);

// Sets the main shortcut up anew from the settings; the cancel shortcut of a recording under way stays.
// Fails only when the settings cannot be read; a text that does not parse, or that the desktop
// refuses, is logged. The cancel shortcut is tried (taken and given back at once) so that a
// combination another application holds is known before a recording needs it. A change of the
// problems found is announced as "shortcuts" on "quorvane://data-changed".
Result<void> register_shortcuts(App& app);
Result<void> register_shortcuts(App& app, const ShortcutSettingsLoader& load);
// The start-up task: register_shortcuts once, an error only logged.
void register_shortcuts_at_startup(App& app);

// The hot-key handler: every press and release of a registered combination.
void on_global_shortcut(App& app, std::uint32_t id, ShortcutState state);
void handle_shortcut(App& app, ShortcutAction action, ShortcutState state);
void handle_shortcut(App& app, ShortcutAction action, ShortcutState state, const ShortcutSettingsLoader& load);

// Capture mode on: no hot key and no single key acts; single keys are reported to the page.
void suspend_shortcuts(App& app);
// Capture mode off: register_shortcuts.
Result<void> resume_shortcuts(App& app, const ShortcutSettingsLoader& load = {});

// The run's cancel shortcut: registered when a recording starts (false when the text is empty, does
// not parse or is refused; nothing logged, the problem noted), released when it ends (every failure
// ignored). Both wait for a registration under way, so that it cannot drop a cancel shortcut it did
// not see.
bool register_cancel_shortcut(App& app, std::string_view text);
void release_cancel_shortcut(App& app);

}  // namespace qv
