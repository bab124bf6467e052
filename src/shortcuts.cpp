/*
 * Turns the text of a shortcut into a numbered combination, has the desktop grab it, and leads a
 * press back to the dictation operation it stands for. Registration reads the settings, drops the
 * old grabs, takes the new ones and then swaps in the map from id to action; a press looks its id
 * up in that map and ends in call_run. A main shortcut that is one single key goes to the
 * single-key listener instead of a grab. Whatever changes grabs holds registration_lock
 * throughout, while the map, the cancel text and the problems each have a short lock of their own.
 */
#include "shortcuts.h"

#include <algorithm>
#include <cctype>

#include "app.h"
#include "db/settings.h"
#include "desktop.h"
#include "log.h"
#include "modifier_key/mod.h"
#include "platform/hotkeys.h"

namespace qv {

namespace {

constexpr std::string_view shortcuts_target = "quorvane_lib::shortcuts";

std::string trim(std::string_view text)
{
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    auto begin = std::find_if(text.begin(), text.end(), not_space);
    // base() of the reverse search is the position just after the last character that is not a
    // space. In a text of spaces alone the first search stops at the end and this one at the
    // start, so begin < end fails and the result is empty.
    auto end = std::find_if(text.rbegin(), text.rend(), not_space).base();
    return begin < end ? std::string(begin, end) : std::string();
}

std::string upper(std::string_view text)
{
    std::string out(text);
    // toupper takes the value of an unsigned char; a plain char holding a byte above 127 may be
    // negative, which is undefined behaviour there.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The order of this list is part of every shortcut id, since parse_shortcut numbers a key by its
// place: KeyA is 1, KeyZ 26, Digit0 27, F1 37, Numpad0 61, Space 71. The strings are static
// because the views returned point into them.
std::vector<std::string_view> make_key_names()
{
    static const std::vector<std::string> owned = [] {
        std::vector<std::string> names;
        for (char c = 'A'; c <= 'Z'; ++c) names.push_back(std::string("Key") + c);
        for (char c = '0'; c <= '9'; ++c) names.push_back(std::string("Digit") + c);
        for (int i = 1; i <= 24; ++i) names.push_back("F" + std::to_string(i));
        for (char c = '0'; c <= '9'; ++c) names.push_back(std::string("Numpad") + c);
        for (const char* name :
             {"Space", "Escape", "Enter", "Tab", "Backspace", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
              "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote", "Backquote",
              "Comma", "Period", "Slash", "Home", "End", "PageUp", "PageDown", "Insert", "Delete", "CapsLock",
              "NumLock", "ScrollLock", "PrintScreen", "Pause", "ContextMenu", "IntlBackslash", "NumpadAdd",
              "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter", "NumpadEqual",
              "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute", "MediaPlayPause", "MediaStop",
              "MediaTrackNext", "MediaTrackPrevious"})
            names.emplace_back(name);
        return names;
    }();
    return {owned.begin(), owned.end()};
}

// Expects the token in upper case. No value means only that it is not a modifier; parse_shortcut
// then looks it up as a key.
std::optional<std::uint32_t> modifier_of(const std::string& token)
{
    if (token == "ALT" || token == "OPTION") return modifier::alt;
    if (token == "CONTROL" || token == "CTRL") return modifier::control;
    if (token == "SHIFT") return modifier::shift;
    if (token == "SUPER" || token == "COMMAND" || token == "CMD") return modifier::super;
    // "Command or Control" is Control away from macOS.
    if (token == "COMMANDORCONTROL" || token == "COMMANDORCTRL" || token == "CMDORCTRL" || token == "CMDORCONTROL")
        return modifier::control;
    return std::nullopt;
}

// The cancel shortcut of a recording: pressed while the single dictation key is still held (hold to
// talk), it comes with that key's modifier (right Super and Esc is Super+Esc), and counts all the same.
Result<Shortcut> parse_cancel_shortcut(std::string_view text)
{
    auto shortcut = QV_TRY(parse_shortcut(text));
    auto config = single_key_listener().machine().config();
    // The held key is noted beside the combination and does not enter its id, so the map and the
    // release find the shortcut under the id that parse_shortcut gives.
    if (config.key && *config.key != SingleKey::Fn) shortcut.held_key = single_key_name(*config.key);
    return shortcut;
}

// A recording under way keeps its cancel shortcut through a registration, whose unregister-all took
// its grab too. One that cannot come back (the new main shortcut is the same combination) is forgotten,
// so that the run's release cannot take the main shortcut's grab with it. Caller holds the
// registration lock, under which alone the cancel shortcut comes and goes.
void keep_cancel_shortcut(Registry& registry, DesktopServices& services,
                          std::unordered_map<std::uint32_t, ShortcutAction>& map)
{
    // The text is copied out so that temporary_mutex is free again while the desktop is asked for
    // the grab.
    std::optional<std::string> text;
    {
        std::lock_guard lock(registry.temporary_mutex);
        text = registry.temporary_shortcut;
    }
    if (!text) return;
    auto shortcut = parse_cancel_shortcut(*text);
    // The map already holds the new main shortcut here, so a cancel text with the same id fails
    // the count test before any grab is tried.
    if (shortcut && services.hotkeys && !map.count(shortcut->id) && services.hotkeys->register_hotkey(*shortcut)) {
        map.emplace(shortcut->id, ShortcutAction::Cancel);
        return;
    }
    std::lock_guard lock(registry.temporary_mutex);
    registry.temporary_shortcut.reset();
}

// An empty loader means the settings come from the database.
Result<ShortcutSettings> load_or(App& app, const ShortcutSettingsLoader& load)
{
    return load ? load(app) : load_shortcut_settings(app);
}

// A refusal is told apart by its wording alone: the grabber has to answer with exactly
// hotkey_taken_text for Taken, and any other message counts as Unusable.
ShortcutProblem refusal_problem(const AppError& refusal)
{
    return error_message(refusal) == platform::hotkey_taken_text ? ShortcutProblem::Taken : ShortcutProblem::Unusable;
}

// Working has no name, which shortcut_problems_to_json turns into null.
std::optional<std::string_view> problem_name(ShortcutProblem problem)
{
    switch (problem) {
    case ShortcutProblem::Working: return std::nullopt;
    case ShortcutProblem::Taken: return "taken";
    case ShortcutProblem::Unusable: return "unusable";
    case ShortcutProblem::Unwatched: return "unwatched";
    }
    return std::nullopt;
}

// Notes the problems (`change` edits a copy) and tells the page when they differ from before.
void update_problems(App& app, const std::function<void(ShortcutProblems&)>& change)
{
    // `change` runs while problems_mutex is held, so it must not call shortcut_problems or
    // update_problems.
    auto& registry = app.managed<Registry>();
    bool changed = false;
    {
        std::lock_guard lock(registry.problems_mutex);
        auto next = registry.problems;
        change(next);
        changed = next != registry.problems;
        registry.problems = next;
    }
    // Sent after the lock is released, so that whoever reacts by reading shortcut_problems does
    // not wait on it. Equal problems send nothing.
    if (changed) emit_data_changed(app, "shortcuts");
}

// Takes the cancel combination and gives it back at once: whether a recording will be able to use it.
// `map` holds what this process registered: the main shortcut (which stops a recording all the same)
// and the cancel shortcut of a recording under way.
ShortcutProblem try_cancel_shortcut(platform::HotKeyGrabber* hotkeys, const std::optional<std::string>& text,
                                    const std::unordered_map<std::uint32_t, ShortcutAction>& map)
{
    auto trimmed = trim(text.value_or(""));
    // No cancel shortcut in the settings is a valid choice, not a problem.
    if (trimmed.empty()) return ShortcutProblem::Working;
    auto shortcut = parse_shortcut(trimmed);
    if (!shortcut || !hotkeys) return ShortcutProblem::Unusable;
    // Has to come before the trial grab: the unregister after the trial would otherwise take away
    // a grab that is in use.
    if (map.count(shortcut->id)) return ShortcutProblem::Working;
    if (auto registered = hotkeys->register_hotkey(*shortcut); !registered) return refusal_problem(registered.error());
    (void)hotkeys->unregister_hotkey(*shortcut);
    return ShortcutProblem::Working;
}

}  // namespace

// Built once, on the first call, and unchanged afterwards, so that positions in it stay valid as
// parts of ids.
const std::vector<std::string_view>& shortcut_key_names()
{
    static const std::vector<std::string_view> names = make_key_names();
    return names;
}

// Reads parts separated by "+": modifiers in any order, then exactly one key, with case and spaces
// around a part ignored. "ctrl + shift + keyd" gives the modifiers control and shift, the key
// "KeyD" and key number 4. "KeyD+Ctrl" fails because the key is not last, "Ctrl+" because its
// second part is empty, and "Ctrl" alone because it names no key.
Result<Shortcut> parse_shortcut(std::string_view text)
{
    Shortcut shortcut;
    std::uint32_t key_index = 0;
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        auto plus = text.find('+', start);
        auto token = trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (token.empty()) return AppError::message(fmt::format("\"{}\" has an empty part", text));
        if (have_key)
            return AppError::message(fmt::format("\"{}\": the key {} must come last", text, shortcut.key));
        auto up = upper(token);
        if (auto mod = modifier_of(up)) {
            // A modifier named twice changes nothing, as its bit is already set.
            shortcut.modifiers |= *mod;
        } else {
            const auto& names = shortcut_key_names();
            auto it = std::find_if(names.begin(), names.end(), [&](std::string_view n) { return upper(n) == up; });
            if (it == names.end()) return AppError::message(fmt::format("unknown key \"{}\"", token));
            // Stores the spelling of the list, not that of the text, so "keyd" becomes "KeyD".
            shortcut.key = std::string(*it);
            key_index = static_cast<std::uint32_t>(it - names.begin() + 1);
            have_key = true;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!have_key) return AppError::message(fmt::format("\"{}\" names no key", text));
    // The key number fills the low 16 bits and the modifiers lie above it, so two spellings of one
    // combination, such as "Ctrl+KeyA" and "control+keya", share an id. The list of keys must stay
    // below 65536 entries for this.
    shortcut.id = (shortcut.modifiers << 16) | key_index;
    return shortcut;
}

void replace_shortcut_map(Registry& registry, std::unordered_map<std::uint32_t, ShortcutAction> map)
{
    // The swap keeps the lock short: the old map is freed with the parameter, after the lock is
    // gone.
    std::lock_guard lock(registry.map_mutex);
    registry.map.swap(map);
}

nlohmann::ordered_json shortcut_problems_to_json(const ShortcutProblems& problems)
{
    // The return type is spelled out because the two returns differ, a string and null. A taken
    // main shortcut beside a working cancel one gives {"main": "taken", "cancel": null}.
    auto name = [](ShortcutProblem problem) -> nlohmann::ordered_json {
        if (auto text = problem_name(problem)) return std::string(*text);
        return nullptr;
    };
    return {{"main", name(problems.main)}, {"cancel", name(problems.cancel)}};
}

ShortcutProblems shortcut_problems(App& app)
{
    auto& registry = app.managed<Registry>();
    std::lock_guard lock(registry.problems_mutex);
    return registry.problems;
}

Result<ShortcutSettings> load_shortcut_settings(App& app)
{
    auto pool = app.state().pool;
    if (!pool) return AppError::db("db.not_open", "the database is not open");
    auto settings = QV_TRY(db::load_settings(*pool));
    return ShortcutSettings {settings.main_shortcut, settings.activation, settings.cancel_shortcut};
}

Result<void> register_shortcuts(App& app)
{
    return register_shortcuts(app, {});
}

// Fails only when the settings cannot be loaded. A shortcut that is invalid or refused is logged
// and noted in the problems, and the call still succeeds.
Result<void> register_shortcuts(App& app, const ShortcutSettingsLoader& load)
{
    auto& registry = app.managed<Registry>();
    std::lock_guard registration(registry.registration_lock);
    // Loaded before anything is dropped, so a failed load leaves the present grabs and map as they
    // were.
    auto settings = QV_TRY(load_or(app, load));

    auto& services = desktop_services(app);
    if (services.hotkeys) (void)services.hotkeys->unregister_all();

    std::unordered_map<std::uint32_t, ShortcutAction> map;
    std::optional<std::string> acting;  // what now starts a dictation, for the log
    auto key = single_key_of(settings.main_shortcut);
    auto& listener = single_key_listener();
    // Called for a combination too, then with no key. It comes before keep_cancel_shortcut, which
    // reads the listener's configuration to learn the held key.
    listener.configure(key, settings.push_to_talk());

    auto main_problem = ShortcutProblem::Working;
    if (key) {
        listener.start(app);
        auto* keys = services.key_listener.get();
        if (keys && !keys->access_granted()) (void)keys->request_access();
        // Asked after start and the request for access, so that it judges the state they led to.
        if (!keys || !keys->sees(*key) || !listener.running()) main_problem = ShortcutProblem::Unwatched;
        else acting = fmt::format("{} alone", single_key_name(*key));
    } else if (auto text = trim(settings.main_shortcut); !text.empty()) {
        auto shortcut = parse_shortcut(text);
        if (!shortcut) {
            log::warn(shortcuts_target, "{} is not a valid shortcut: {}", text, error_message(shortcut.error()));
            main_problem = ShortcutProblem::Unusable;
        } else if (!services.hotkeys) {
            log::warn(shortcuts_target, "could not register {}: {}", text, "global shortcuts are not available");
            main_problem = ShortcutProblem::Unusable;
        } else if (auto registered = services.hotkeys->register_hotkey(*shortcut); !registered) {
            log::warn(shortcuts_target, "could not register {}: {}", text, error_message(registered.error()));
            main_problem = refusal_problem(registered.error());
        } else {
            map.emplace(shortcut->id, ShortcutAction::Main);
            acting = text;
        }
    }
    // The order matters: the main shortcut is in the map first, then the running recording's
    // cancel shortcut, and the trial of the configured one comes last, so that it leaves both
    // grabs alone.
    keep_cancel_shortcut(registry, services, map);
    auto cancel_problem = try_cancel_shortcut(services.hotkeys.get(), settings.cancel_shortcut, map);
    // Until this swap a press is still looked up in the previous map.
    replace_shortcut_map(registry, std::move(map));
    update_problems(app, [&](ShortcutProblems& problems) { problems = {main_problem, cancel_problem}; });
    // Said once the shortcut acts, so that whoever waits for it may press it right away.
    if (acting) log::info(shortcuts_target, "the dictation shortcut is {}", *acting);
    return {};
}

// A failure is logged and goes no further, so startup carries on without the shortcuts.
void register_shortcuts_at_startup(App& app)
{
    if (auto done = register_shortcuts(app); !done)
        log::error(log::app_target, "could not register the global shortcuts: {}", error_message(done.error()));
}

void on_global_shortcut(App& app, std::uint32_t id, ShortcutState state)
{
    std::optional<ShortcutAction> action;
    {
        auto& registry = app.managed<Registry>();
        std::lock_guard lock(registry.map_mutex);
        if (auto it = registry.map.find(id); it != registry.map.end()) action = it->second;
    }
    // An id that is no longer in the map, such as that of a press arriving after suspend_shortcuts
    // emptied it, is dropped.
    if (!action) return;
    // The work is handed to a task, so the caller does not wait for the settings or the run. The
    // task holds a reference to `app`, which must outlive it.
    app.spawn([&app, action = *action, state] { handle_shortcut(app, action, state); });
}

void handle_shortcut(App& app, ShortcutAction action, ShortcutState state)
{
    handle_shortcut(app, action, state, {});
}

void handle_shortcut(App& app, ShortcutAction action, ShortcutState state, const ShortcutSettingsLoader& load)
{
    auto outcome = [&]() -> Result<void> {
        // Cancelling acts on the press alone and needs no settings, so it works even when they
        // cannot be loaded.
        if (action == ShortcutAction::Cancel)
            return state == ShortcutState::Pressed ? call_run(app, RunOperation::Cancel) : Result<void> {};
        // Read again for each press and release, so a changed activation mode counts without a new
        // registration.
        auto settings = QV_TRY(load_or(app, load));
        // With push to talk the press starts the run and the release finishes it; otherwise each
        // press toggles and the release does nothing.
        if (settings.push_to_talk())
            return call_run(app, state == ShortcutState::Pressed ? RunOperation::Start : RunOperation::Finish);
        return state == ShortcutState::Pressed ? call_run(app, RunOperation::Toggle) : Result<void> {};
    }();
    if (!outcome) log::error(shortcuts_target, "shortcut handler: {}", error_message(outcome.error()));
}

void suspend_shortcuts(App& app)
{
    auto& registry = app.managed<Registry>();
    std::lock_guard registration(registry.registration_lock);
    auto& services = desktop_services(app);
    if (services.hotkeys) (void)services.hotkeys->unregister_all();
    replace_shortcut_map(registry, {});
    {
        std::lock_guard lock(registry.temporary_mutex);
        // With the text forgotten, a later release_cancel_shortcut has nothing to undo and the
        // next registration does not bring the shortcut back.
        registry.temporary_shortcut.reset();
    }
    auto& listener = single_key_listener();
    // Capture is set before the start, so the listener does not begin in its ordinary mode.
    listener.set_capture(true);
    listener.start(app);
    log::debug(shortcuts_target, "shortcuts suspended while the page records one");
}

// Nothing was saved at the suspend: the shortcuts are built anew from the settings.
Result<void> resume_shortcuts(App& app, const ShortcutSettingsLoader& load)
{
    return register_shortcuts(app, load);
}

// True means the grab was taken and release_cancel_shortcut has something to give back. An empty
// text returns false without noting a problem.
bool register_cancel_shortcut(App& app, std::string_view text)
{
    auto trimmed = trim(text);
    if (trimmed.empty()) return false;
    auto shortcut = parse_cancel_shortcut(trimmed);
    auto& services = desktop_services(app);
    auto note = [&app](ShortcutProblem problem) {
        update_problems(app, [problem](ShortcutProblems& problems) { problems.cancel = problem; });
    };
    if (!shortcut || !services.hotkeys) {
        note(ShortcutProblem::Unusable);
        return false;
    }
    auto& registry = app.managed<Registry>();
    std::lock_guard registration(registry.registration_lock);
    if (auto registered = services.hotkeys->register_hotkey(*shortcut); !registered) {
        // The main shortcut's own combination is no fault: it stops the recording all the same.
        bool main_one = false;
        {
            std::lock_guard lock(registry.map_mutex);
            auto it = registry.map.find(shortcut->id);
            main_one = it != registry.map.end() && it->second == ShortcutAction::Main;
        }
        if (!main_one) note(refusal_problem(registered.error()));
        return false;
    }
    note(ShortcutProblem::Working);
    {
        std::lock_guard lock(registry.map_mutex);
        registry.map[shortcut->id] = ShortcutAction::Cancel;
    }
    // Written only after the grab succeeded, so a release undoes nothing that this function did
    // not take.
    std::lock_guard lock(registry.temporary_mutex);
    registry.temporary_shortcut = std::move(trimmed);
    return true;
}

void release_cancel_shortcut(App& app)
{
    auto& registry = app.managed<Registry>();
    std::lock_guard registration(registry.registration_lock);
    std::optional<std::string> text;
    {
        std::lock_guard lock(registry.temporary_mutex);
        // The swap reads and clears the text in one step, so a second release finds none and
        // returns.
        text.swap(registry.temporary_shortcut);
    }
    if (!text) return;
    auto shortcut = parse_shortcut(*text);
    if (!shortcut) return;
    if (auto& services = desktop_services(app); services.hotkeys) (void)services.hotkeys->unregister_hotkey(*shortcut);
    std::lock_guard lock(registry.map_mutex);
    registry.map.erase(shortcut->id);
}

Result<void> call_run(App& app, RunOperation operation)
{
    auto& control = app.managed<RunControl>();
    const RunControl::Operation* chosen = nullptr;
    switch (operation) {
    case RunOperation::Start: chosen = &control.start_run; break;
    case RunOperation::Finish: chosen = &control.finish_run; break;
    case RunOperation::Cancel: chosen = &control.cancel_run; break;
    case RunOperation::Toggle: chosen = &control.toggle_run; break;
    }
    // An operation that was not set is an empty function; calling it would throw, so it becomes an
    // ordinary error.
    if (!*chosen) return AppError::message("dictation is not available");
    return (*chosen)(app);
}

}  // namespace qv
