/*
 * Routes the page's calls to their bodies. The table starts with names and modes only; the
 * registration hooks then fill in the bodies, and until a command has one, invoke_handler treats
 * it like an unknown name. A call is looked up, measured if it is sync, and run through run_body,
 * either on the calling thread or in a spawned task. The return value tells the caller whether the
 * responder has been taken care of or the call is still its own to reject.
 */
#include "commands.h"

#include <memory>

#include "language.h"

namespace qv {

namespace {
// A name must be listed here before a hook can give it a body, because set_body adds no entries.
// Sync suits work that returns quickly: the body runs on the calling thread, which waits for it,
// and its arguments are held to max_sync_arguments. Async calls are not measured.
constexpr std::pair<const char*, CommandMode> command_modes[] = {
    {"app_version", CommandMode::Sync},
    {"system_language", CommandMode::Sync},
    {"show_main_window", CommandMode::Sync},
    {"hide_main_window", CommandMode::Sync},
    {"audio_devices", CommandMode::Sync},
    {"pending_update", CommandMode::Sync},
    {"open_keyboard_settings", CommandMode::Sync},
    {"input_monitoring_missing", CommandMode::Sync},
    {"check_update", CommandMode::Async},
    {"install_update", CommandMode::Async},
    {"restart_to_update", CommandMode::Sync},
    {"get_settings", CommandMode::Async},
    {"save_settings", CommandMode::Async},
    {"retention_preview", CommandMode::Async},
    {"list_takes", CommandMode::Async},
    {"takes_between", CommandMode::Async},
    {"edit_take", CommandMode::Async},
    {"move_take", CommandMode::Async},
    {"delete_take", CommandMode::Async},
    {"delete_takes", CommandMode::Async},
    {"take_stats", CommandMode::Async},
    {"list_folders", CommandMode::Async},
    {"all_folders", CommandMode::Async},
    {"folder_path", CommandMode::Async},
    {"create_folder", CommandMode::Async},
    {"rename_folder", CommandMode::Async},
    {"move_folder", CommandMode::Async},
    {"delete_folder", CommandMode::Async},
    {"usage_since", CommandMode::Async},
    {"usage_days", CommandMode::Async},
    {"usage_months", CommandMode::Async},
    {"clear_usage", CommandMode::Async},
    {"recording_audio", CommandMode::Async},
    {"start_mic_check", CommandMode::Sync},
    {"stop_mic_check", CommandMode::Sync},
    {"provider_presets", CommandMode::Sync},
    {"list_providers", CommandMode::Async},
    {"create_provider", CommandMode::Async},
    {"update_provider", CommandMode::Async},
    {"delete_provider", CommandMode::Async},
    {"check_provider", CommandMode::Async},
    {"account_send_code", CommandMode::Async},
    {"account_verify", CommandMode::Async},
    {"account_link_code", CommandMode::Async},
    {"account_link_verify", CommandMode::Async},
    {"account_remove_identity", CommandMode::Async},
    {"account_sign_out", CommandMode::Async},
    {"account_delete", CommandMode::Async},
    {"account_status", CommandMode::Async},
    {"account_plans", CommandMode::Async},
    {"account_quote", CommandMode::Async},
    {"account_create_order", CommandMode::Async},
    {"account_order", CommandMode::Async},
    {"start_dictation", CommandMode::Async},
    {"stop_dictation", CommandMode::Async},
    {"toggle_dictation", CommandMode::Async},
    {"cancel_dictation", CommandMode::Async},
    {"current_status", CommandMode::Sync},
    {"retranscribe_take", CommandMode::Async},
    {"copy_text", CommandMode::Async},
    {"copy_image", CommandMode::Async},
    {"save_image", CommandMode::Async},
    {"accessibility_granted", CommandMode::Async},
    {"request_accessibility", CommandMode::Async},
    {"request_input_monitoring", CommandMode::Sync},
    {"globe_key_taken", CommandMode::Sync},
    {"single_key_from_window", CommandMode::Sync},
    {"suspend_shortcuts", CommandMode::Async},
    {"resume_shortcuts", CommandMode::Async},
    // Which shortcuts of the settings another application holds or this desktop cannot use.
    {"shortcut_problems", CommandMode::Sync},
    // A failure's text, as the back end made it, worded in the language the page now shows.
    {"restate_error", CommandMode::Sync},
};
}  // namespace

CommandTable::CommandTable()
{
    // The empty braces leave the body an empty std::function, which is what invoke_handler tests
    // for. If a name stood in the list twice, emplace would keep the first mode.
    for (const auto& [name, mode] : command_modes) m_entries.emplace(name, Entry {mode, {}});
}

bool CommandTable::set_body(std::string_view name, CommandBody body)
{
    // The map's std::less<> compares a string_view with the keys directly, so a lookup builds no
    // temporary string.
    auto it = m_entries.find(name);
    if (it == m_entries.end()) return false;
    // Giving a command a second body replaces the first.
    it->second.body = std::move(body);
    return true;
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const
{
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

std::string command_not_found(std::string_view name)
{
    return fmt::format("Command {} not found", name);
}

std::string command_not_allowed(std::string_view name)
{
    return fmt::format("Command {} not allowed by ACL", name);
}

namespace {
// A body's exception (a JSON library surprise, say) still answers the call, as the shell's error.
Result<Reply> run_body(const CommandBody& body, App& app, const CommandRequest& request)
{
    // An async body runs in a task, where an escaping exception would skip the responder and leave
    // the page waiting. Turned into an error, it is answered like other failures.
    try {
        return body(app, request);
    } catch (const std::exception& e) {
        return AppError::shell(fmt::format("command {} failed: {}", request.command, e.what()));
    }
}
}  // namespace

namespace {
// Adds the size of `value` as max_sync_arguments counts it to `total`, going no further than past `limit`.
void count_arguments(const Json& value, std::size_t limit, std::size_t& total)
{
    // Each value costs one, so a long array of numbers or nulls adds up as well as text does.
    // {"key":"KeyA"} counts 1 for the object, 3 for the key, 1 for the string and 4 for its bytes:
    // 9.
    total += 1;
    if (value.is_string()) {
        total += value.get_ref<const std::string&>().size();
    } else if (value.is_object()) {
        // Testing the total before each step ends the walk soon after the limit is passed, so
        // measuring a huge argument does not itself hold up the main thread.
        for (auto it = value.begin(); it != value.end() && total <= limit; ++it) {
            total += it.key().size();
            count_arguments(it.value(), limit, total);
        }
    } else if (value.is_array()) {
        for (auto it = value.begin(); it != value.end() && total <= limit; ++it) count_arguments(*it, limit, total);
    }
}

bool too_large_for_main_thread(const CommandRequest& request)
{
    // A bytes payload counts by its length alone, without its headers. Exactly 65,536 still
    // passes, here and for JSON arguments.
    if (request.is_bytes) return request.bytes.size() > max_sync_arguments;
    std::size_t total = 0;
    count_arguments(request.args, max_sync_arguments, total);
    return total > max_sync_arguments;
}

AppError sync_arguments_too_large(std::string_view command)
{
    // 65,536 / 1024 gives the 64 shown in the message, so the text follows the constant if it
    // changes.
    auto kib = max_sync_arguments / 1024;
    return AppError::message(tr(fmt::format("The request was refused: the arguments of {} are larger than {} KiB.", command, kib),
                                fmt::format("请求被拒绝：{} 的参数超过 {} KiB", command, kib)));
}
}  // namespace

bool invoke_handler(App& app, const CommandTable& table, CommandRequest request, Responder respond)
{
    const auto* entry = table.find(request.command);
    // Leaves before respond is touched: the caller rejects the call itself, and an answer from
    // here would make two.
    if (!entry || !entry->body) return false;
    if (entry->mode == CommandMode::Sync) {
        if (too_large_for_main_thread(request)) {
            // A refusal is an answer too, so the call counts as handled and true is returned.
            respond(sync_arguments_too_large(request.command));
            return true;
        }
        respond(run_body(entry->body, app, request));
        return true;
    }
    // The task may run after this function has returned, so it owns a copy of the body, the
    // request and the responder; app is held by reference and must outlive it. Behind the
    // shared_ptr, copying the closure does not copy the request's payload.
    app.spawn([&app, body = entry->body, request = std::make_shared<CommandRequest>(std::move(request)),
               respond = std::move(respond)] { respond(run_body(body, app, *request)); });
    return true;
}

// Has to run before calls are dispatched: a command whose hook has not run yet is turned away as
// not found.
void register_all_commands(CommandTable& table)
{
    register_shell_commands(table);
    register_dictation_commands(table);
    register_desktop_commands(table);
    register_storage_commands(table);
    register_update_commands(table);
    register_audio_commands(table);
    register_speech_commands(table);
}

}  // namespace qv
