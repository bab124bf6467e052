// The IPC transport's rules, apart from WebKit: which requests may reach a command at all, and how a
// request becomes a CommandRequest. shell_app.cpp applies them to every quorvane://localhost/ipc/ call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "result.h"

namespace qv::shell {

// Why a request may not reach a command, or nothing when it may. WebKit sends no CORS preflight for a
// custom scheme, so this is the only gate: POST only, our own header present (a page of another origin
// cannot add it without revealing its Origin), and Origin absent (same-origin fetches send none) or ours.
std::optional<std::string> ipc_refusal(std::string_view method, const std::optional<std::string>& ipc_header_value,
                                       const std::optional<std::string>& origin);

// The call as the dispatcher sees it. `kind` is the value of the IPC header: "json" (the body is a JSON
// object of arguments; empty means none) or "bytes" (the body as is, with the request's headers).
Result<CommandRequest> decode_ipc_call(std::string command, std::string window_label, std::string_view kind,
                                       std::string body, std::map<std::string, std::string> headers);

// Whether an address may go to the system's opener: https with a host, nothing else.
bool may_open_url(std::string_view url);

}  // namespace qv::shell
