#include "paste.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <optional>
#include <span>
#include <thread>

#include "desktop.h"
#include "error_texts.h"
#include "language.h"

namespace qv {

namespace {

// Sleeps the whole duration even when the sleep is interrupted.
void sleep_fully(std::chrono::milliseconds duration)
{
    auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool has_class_in(const std::vector<std::string>& wm_class, std::span<const std::string_view> names)
{
    for (const auto& name : wm_class)
        if (std::find(names.begin(), names.end(), lower(name)) != names.end()) return true;
    return false;
}

Result<void> write_selection_text(App& app, std::string_view text, platform::Selection selection)
{
    auto* clipboard = QV_TRY(general_pasteboard(app));
    return clipboard->write_text(text, selection);
}

}  // namespace

Result<platform::Clipboard*> general_pasteboard(App& app)
{
    if (auto* clipboard = desktop_services(app).clipboard.get()) return clipboard;
    return AppError::output(error_sentence("clipboard.unreachable",
                                           {"The selected clipboard is not supported with the current system configuration."}));
}

Result<void> write_clipboard_text(App& app, std::string_view text)
{
    return write_selection_text(app, text, platform::Selection::Clipboard);
}

Result<std::unique_ptr<platform::InputSimulator>> new_input_simulator(App& app, platform::AccessPrompt prompt)
{
    std::string error = "no X display could be opened";
    if (auto* input = desktop_services(app).input.get()) {
        auto made = input->new_simulator(prompt);
        if (made.simulator) return std::move(made.simulator);
        error = made.error;
    }
    return AppError::output(error_sentence("paste.no_keystrokes", {error}));
}

bool is_xterm_family_class(const std::vector<std::string>& wm_class)
{
    // Instance and class names (uxterm's class is "UXTerm", urxvt's "URxvt").
    static constexpr std::string_view family[] = {"xterm", "uxterm", "kterm", "rxvt", "urxvt", "aterm", "eterm"};
    return has_class_in(wm_class, family);
}

PasteRoute paste_route(const std::vector<std::string>& wm_class)
{
    if (is_xterm_family_class(wm_class)) return PasteRoute::ShiftInsert;
    return is_terminal_class(wm_class) ? PasteRoute::ControlShiftV : PasteRoute::ControlV;
}

platform::Selection selection_of(PasteRoute route)
{
    return route == PasteRoute::ShiftInsert ? platform::Selection::Primary : platform::Selection::Clipboard;
}

bool is_terminal_class(const std::vector<std::string>& wm_class)
{
    static constexpr std::string_view terminals[] = {
        "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "org.gnome.console", "kgx", "xterm",
        "uxterm", "konsole", "org.kde.konsole", "xfce4-terminal", "terminator", "tilix", "com.gexperts.tilix",
        "alacritty", "kitty", "urxvt", "rxvt", "st", "st-256color", "wezterm", "org.wezfurlong.wezterm",
        "lxterminal", "mate-terminal", "qterminal", "terminology", "sakura", "guake", "tilda", "foot", "footclient",
        "yakuake", "deepin-terminal", "io.elementary.terminal", "x-terminal-emulator", "ghostty",
        "com.mitchellh.ghostty", "cool-retro-term", "hyper", "tabby", "blackbox", "com.raggesilver.blackbox",
        "ptyxis", "org.gnome.ptyxis", "contour", "rio", "termite", "roxterm", "eterm", "aterm", "kterm"};
    return has_class_in(wm_class, terminals);
}

Result<void> send_paste_keystroke(App& app, PasteRoute route, char character)
{
    auto simulator = QV_TRY(new_input_simulator(app, platform::AccessPrompt::Ask));
    std::vector<platform::ModifierKey> chord;
    if (route != PasteRoute::ShiftInsert) chord.push_back(platform::ModifierKey::Control);
    if (route != PasteRoute::ControlV) chord.push_back(platform::ModifierKey::Shift);

    std::vector<platform::ModifierKey> held;
    for (auto key : chord) {
        if (auto failed = simulator->press(key); !failed.empty()) {
            for (auto it = held.rbegin(); it != held.rend(); ++it) (void)simulator->release(*it);
            return AppError::output(error_sentence("paste.modifier_down", {failed}));
        }
        held.push_back(key);
    }
    auto click_failed = route == PasteRoute::ShiftInsert ? simulator->click(platform::NamedKey::Insert)
                                                         : simulator->click(character);
    // The modifiers are released whatever the click did: a Control left down would turn the user's
    // next keys into shortcuts.
    std::string release_failed;
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        if (auto failed = simulator->release(*it); !failed.empty() && release_failed.empty()) release_failed = failed;
    if (!click_failed.empty()) return AppError::output(error_sentence("paste.keystroke", {click_failed}));
    if (!release_failed.empty()) return AppError::output(error_sentence("paste.modifier_up", {release_failed}));
    return {};
}

Result<void> paste_text(App& app, std::string_view text, const PasteTimings& timings)
{
    // The window is asked before anything is written: its route decides which selection takes the text.
    auto route = PasteRoute::ControlV;
    if (auto* input = desktop_services(app).input.get()) route = paste_route(input->focused_window_class());
    auto selection = selection_of(route);

    std::optional<std::string> saved;
    if (auto clipboard = general_pasteboard(app)) {
        if (auto earlier = (*clipboard)->read_text(selection)) saved = std::move(*earlier);
    }

    QV_TRY(write_selection_text(app, text, selection));
    sleep_fully(timings.before_keystroke);

    auto answer = std::make_shared<std::promise<Result<void>>>();
    auto future = answer->get_future();
    auto deadline = std::chrono::steady_clock::now() + timings.answer_limit;
    // Only the task holds the promise: a task dropped unrun breaks it and ends the wait at once.
    auto handed = app.dispatch_to_main_thread([&app, route, answer = std::move(answer)] {
        auto outcome = send_paste_keystroke(app, route, 'v');
        try {
            answer->set_value(std::move(outcome));
        } catch (const std::future_error&) {
        }
    });
    if (!handed) return AppError::output(error_sentence("paste.main_thread", {error_message(handed.error())}));

    auto timed_out = AppError::output(error_sentence("paste.no_answer"));
    if (future.wait_until(deadline) != std::future_status::ready) return timed_out;
    Result<void> outcome = timed_out;
    try {
        outcome = future.get();
    } catch (const std::future_error&) {
        return timed_out;  // the task was dropped unrun
    }
    if (!outcome) return outcome;

    if (!saved) return {};
    sleep_fully(timings.before_restore);
    (void)write_selection_text(app, *saved, selection);
    return {};
}

}  // namespace qv
