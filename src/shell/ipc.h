// The IPC transport's rules, apart from WebKit: which requests may reach a command at all, and how a
// request becomes a CommandRequest. scheme_handler.cpp applies them to every quorvane://localhost/ipc/
// call.
#pragma once

#include <cstddef>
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

// What a call may carry. JSON arguments are small documents (settings, a provider, an order), so their
// nesting and size are bounded before any value is built; raw bytes (images of the usage card) only
// by size.
inline constexpr std::size_t max_json_body = 4 * 1024 * 1024;
inline constexpr std::size_t max_json_depth = 64;
inline constexpr std::size_t max_bytes_body = 64 * 1024 * 1024;

// The most of a body worth reading for `kind`: one byte past its limit shows that it is too large.
std::size_t body_read_limit(std::string_view kind);

// The call as the dispatcher sees it. `kind` is the value of the IPC header: "json" (the body is a JSON
// object of arguments; empty means none) or "bytes" (the body as is, with the request's headers).
// A body past its kind's limits is refused with a short text that does not repeat it.
Result<CommandRequest> decode_ipc_call(std::string command, std::string window_label, std::string_view kind,
                                       std::string body, std::map<std::string, std::string> headers);

// Whether an address may go to the system's opener: https with a host, nothing else.
bool may_open_url(std::string_view url);

}  // namespace qv::shell
