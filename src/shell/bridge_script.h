// The script that the shell injects into the top frame of each window, before the page's own scripts,
// to define window.__QUORVANE__ as ui/src/shell.ts declares it. Commands travel as same-origin POST
// requests to quorvane://localhost/ipc/<command> carrying ipc_header; events arrive through
// event_script().
#pragma once

#include <string>
#include <string_view>

#include "app.h"

namespace qv::shell {

inline constexpr std::string_view app_scheme = "quorvane";
inline constexpr std::string_view app_origin = "quorvane://localhost";
inline constexpr std::string_view ipc_path = "/ipc/";
// Present on every command; a page of another origin cannot add it without a preflight-free request
// being refused (no-cors drops it). Its value says how the body is to be read: "json" or "bytes".
inline constexpr std::string_view ipc_header = "X-Quorvane-Ipc";
// The shell's own operations travel as commands under these names, checked against the window's grants.
inline constexpr std::string_view shell_command_prefix = "shell:";

// Whether this build installs updates by itself: the page says so from the start, without asking.
enum class SelfUpdate { No, Yes };

std::string bridge_script(std::string_view window_label, SelfUpdate self_update);
// Delivers one event to the page's listeners.
std::string event_script(std::string_view event, const Json& payload);

}  // namespace qv::shell
