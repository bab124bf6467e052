/*
 * Keeps the tray's icon, tooltip and menu texts in step with dictation and the interface language,
 * and turns menu clicks into app actions. Setup has to run build_tray first: until a backend is
 * stored in TrayHandles, the functions that change the tray return without effect. A status
 * payload is validated into a Status, whose stage picks the icon and tooltip, while the dictate
 * text follows the capture flag. The mutex in TrayHandles guards the stored backend and the update
 * version.
 */
#include "tray.h"

#include <fmt/format.h>

#include "hooks.h"
#include "language.h"
#include "log.h"

namespace qv {

namespace {
constexpr std::string_view tray_target = "quorvane_lib::tray";

// Matching is exact and case-sensitive: "Recording" or an empty name gives nullopt.
std::optional<Stage> stage_from_name(std::string_view name)
{
    if (name == "idle") return Stage::Idle;
    if (name == "recording") return Stage::Recording;
    if (name == "transcribing") return Stage::Transcribing;
    if (name == "done") return Stage::Done;
    if (name == "error") return Stage::Error;
    return std::nullopt;
}

// A text-or-null field: missing and null are absent; any other type makes the payload unreadable.
bool read_optional_text(const Json& object, const char* key, std::optional<std::string>& out)
{
    // `out` is written only for a string, so an absent field leaves the caller's optional as it
    // was.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Copies the shared pointer under the lock and releases it on return, so callers can make backend
// calls, which wait for the main thread, without holding the mutex. The caller must not hold that
// mutex already, since std::mutex is not recursive.
std::shared_ptr<TrayBackend> built_tray(App& app)
{
    auto& handles = app.managed<TrayHandles>();
    std::lock_guard lock(handles.mutex);
    return handles.built ? handles.built->tray : nullptr;
}
}  // namespace

std::string tray_open_text() { return tr("Open Quorvane", "打开言舟"); }
std::string tray_settings_text() { return tr("Settings", "设置"); }
std::string tray_dictate_text(Capture capture)
{
    return capture == Capture::Running ? tr("Stop dictation", "停止语音输入") : tr("Start dictation", "开始语音输入");
}
std::string tray_quit_text() { return tr("Quit Quorvane", "退出言舟"); }
std::string tray_update_text(std::string_view version)
{
    return ui_is_chinese() ? fmt::format("重启以更新到 {}", version) : fmt::format("Restart to update to {}", version);
}

std::string tray_tooltip(Stage stage)
{
    switch (stage) {
    case Stage::Idle: return tr("Quorvane — ready", "言舟 · 就绪");
    case Stage::Recording: return tr("Quorvane — listening", "言舟 · 录音中");
    case Stage::Transcribing: return tr("Quorvane — transcribing", "言舟 · 识别中");
    case Stage::Done: return tr("Quorvane — done", "言舟 · 完成");
    case Stage::Error: return tr("Quorvane — something went wrong", "言舟 · 出错了");
    }
    return {};
}

std::vector<TrayEntry> tray_menu_entries()
{
    // The ids are shared with set_item_text and on_tray_menu_event, so a renamed id has to change
    // there too.
    return {
        {"open", tray_open_text(), ""},
        {"settings", tray_settings_text(), "<Primary>comma"},
        {"dictate", tray_dictate_text(Capture::Idle), ""},
        {"", "", ""},
        {"quit", tray_quit_text(), ""},
    };
}

std::optional<Status> status_from_json(const Json& payload)
{
    if (!payload.is_object()) return std::nullopt;
    auto stage = payload.find("stage");
    if (stage == payload.end() || !stage->is_string()) return std::nullopt;
    // get_ref throws on a type mismatch, so the string check above has to come first.
    auto parsed = stage_from_name(stage->get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    Status status;
    status.stage = *parsed;
    if (!read_optional_text(payload, "message", status.message)) return std::nullopt;
    if (!read_optional_text(payload, "code", status.code)) return std::nullopt;
    return status;
}

std::optional<Status> status_from_text(std::string_view text)
{
    // With exceptions turned off, malformed text yields a discarded value instead of a throw.
    auto json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return status_from_json(json);
}

Result<void> build_tray(App& app, std::shared_ptr<TrayBackend> tray)
{
    // Built before the lock is taken and before `tray` is moved from; on failure nothing is
    // stored.
    QV_TRY(tray->build(tray_menu_entries(), tray_tooltip(Stage::Idle)));
    auto& handles = app.managed<TrayHandles>();
    std::lock_guard lock(handles.mutex);
    handles.built = TrayHandles::Built {std::move(tray), std::nullopt};
    return {};
}

void set_tray_icon(App& app, TrayIcon icon)
{
    auto tray = built_tray(app);
    if (!tray) return;
    TrayLook look = TrayLook::Idle;
    if (icon == TrayIcon::Recording) look = tray->main_window_dark() ? TrayLook::RecordingWhite : TrayLook::RecordingBlack;
    (void)tray->set_look(look);
}

void on_status_event(App& app, const Json& payload)
{
    auto status = status_from_json(payload);
    if (!status) return;
    // Only recording changes the look: transcribing, done and error all show the idle icon.
    app.set_tray_icon(status->stage == Stage::Recording ? TrayIcon::Recording : TrayIcon::Idle);
    if (auto tray = built_tray(app)) (void)tray->set_tooltip(tray_tooltip(status->stage));
    // Read from the capture flag, not the stage: a "transcribing" event after capture has ended
    // already offers "Start dictation".
    Capture capture = capture_running(app) ? Capture::Running : Capture::Idle;
    auto& handles = app.managed<TrayHandles>();
    std::lock_guard lock(handles.mutex);
    if (handles.built) (void)handles.built->tray->set_item_text("dictate", tray_dictate_text(capture));
}

void relabel_tray(App& app)
{
    // TrayHandles keeps no stage, so the tooltip is derived from capture: listening while it runs,
    // ready otherwise, until the next status event.
    Capture capture = capture_running(app) ? Capture::Running : Capture::Idle;
    auto& handles = app.managed<TrayHandles>();
    std::lock_guard lock(handles.mutex);
    if (!handles.built) return;
    auto& tray = *handles.built->tray;
    (void)tray.set_item_text("open", tray_open_text());
    (void)tray.set_item_text("settings", tray_settings_text());
    (void)tray.set_item_text("dictate", tray_dictate_text(capture));
    (void)tray.set_item_text("quit", tray_quit_text());
    if (handles.built->update_version) (void)tray.set_item_text("update", tray_update_text(*handles.built->update_version));
    (void)tray.set_tooltip(tray_tooltip(capture == Capture::Running ? Stage::Recording : Stage::Idle));
}

void on_tray_menu_event(App& app, std::string_view id)
{
    if (id == "open") {
        app.show_main_window();
    } else if (id == "settings") {
        app.show_main_window();
        emit_navigate(app, "settings");
    } else if (id == "dictate") {
        // The task holds `app` by reference, so `app` must outlive it.
        app.spawn([&app] { tray_dictation_task(app); });
    } else if (id == "update") {
        if (auto restart = app.managed<ShellHooks>().restart_for_update()) restart(app);
    } else if (id == "quit") {
        app.quit(0);
    }
}

void tray_dictation_task(App& app)
{
    auto toggle = app.managed<ShellHooks>().toggle_run();
    // An empty hook means dictation is unavailable; the click is then only logged.
    if (!toggle) {
        log::error(tray_target, "tray dictation: {}", "dictation is not available in this build");
        return;
    }
    if (auto done = toggle(app); !done) log::error(tray_target, "tray dictation: {}", error_message(done.error()));
}

void add_update_item(App& app, const std::string& version)
{
    auto& handles = app.managed<TrayHandles>();
    std::lock_guard lock(handles.mutex);
    // A recorded version means the item is already present, so a repeated call adds no second one.
    if (!handles.built || handles.built->update_version) return;
    auto& tray = *handles.built->tray;
    auto inserted = tray.insert_entry(0, TrayEntry {"update", tray_update_text(version), ""});
    // The separator goes to index 1, just below the new item, giving update, separator, open and
    // so on.
    if (inserted) inserted = tray.insert_entry(1, TrayEntry {"", "", ""});
    if (!inserted) {
        log::warn(tray_target, "could not add the update item to the tray: {}", error_message(inserted.error()));
        return;
    }
    // Set only after both inserts succeed, because relabel_tray takes it as proof that the item
    // exists.
    handles.built->update_version = version;
}

}  // namespace qv
