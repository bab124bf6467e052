/*
 * Decides whether a request may become a command and builds the CommandRequest from its parts.
 * ipc_refusal judges method, header and origin; body_read_limit bounds the read, and
 * decode_ipc_call then parses the body or passes it on, by its kind. It does not check the kind
 * itself, so ipc_refusal must have accepted the header first. No state is kept between calls.
 */
#include "shell/ipc.h"

#include <glib.h>

#include <fmt/format.h>

#include "bounded_json.h"
#include "language.h"
#include "shell/bridge_script.h"

namespace qv::shell {

std::optional<std::string> ipc_refusal(std::string_view method, const std::optional<std::string>& ipc_header_value,
                                       const std::optional<std::string>& origin)
{
    if (method != "POST") return fmt::format("method {} is not accepted", method);
    if (!ipc_header_value) return std::string("the IPC header is missing");
    if (*ipc_header_value != "json" && *ipc_header_value != "bytes")
        return fmt::format("the IPC header holds {}", *ipc_header_value);
    if (origin && *origin != app_origin) return fmt::format("the origin {} is not the app's", *origin);
    return std::nullopt;
}

std::size_t body_read_limit(std::string_view kind)
{
    // A kind other than bytes counts as JSON here, as in decode_ipc_call: 4 MiB gives 4194304 + 1
    // = 4194305.
    return (kind == "bytes" ? max_bytes_body : max_json_body) + 1;
}

namespace {
AppError too_large(std::size_t limit)
{
    auto mib = limit / (1024 * 1024);
    return AppError::message(tr(fmt::format("The request was refused: its body is larger than {} MiB.", mib),
                                fmt::format("请求被拒绝：请求体超过 {} MiB", mib)));
}
}  // namespace

Result<CommandRequest> decode_ipc_call(std::string command, std::string window_label, std::string_view kind,
                                       std::string body, std::map<std::string, std::string> headers)
{
    CommandRequest request;
    request.command = std::move(command);
    request.window_label = std::move(window_label);
    request.headers = std::move(headers);
    if (kind == "bytes") {
        // A body of exactly the limit passes; the one extra byte that body_read_limit allows is
        // what trips this check.
        if (body.size() > max_bytes_body) return too_large(max_bytes_body);
        request.is_bytes = true;
        request.bytes = std::move(body);
        return request;
    }
    if (body.size() > max_json_body) return too_large(max_json_body);
    // An empty body skips the parser and leaves args as CommandRequest starts it.
    if (!body.empty()) {
        auto args = parse_bounded_json(body, max_json_depth);
        if (args.outcome == BoundedJson::Outcome::TooDeep)
            return AppError::message(
                tr(fmt::format("The request was refused: its arguments are nested more than {} levels deep.", max_json_depth),
                   fmt::format("请求被拒绝：参数的嵌套超过 {} 层", max_json_depth)));
        // Arrays, numbers and strings are valid JSON but end here too. The name is read from
        // request because command was moved from above.
        if (args.outcome != BoundedJson::Outcome::Parsed || !args.value.is_object())
            return AppError::shell(fmt::format("command {} sent arguments that are not a JSON object", request.command));
        request.args = std::move(args.value);
    }
    return request;
}

bool may_open_url(std::string_view url)
{
    GError* error = nullptr;
    GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        g_clear_error(&error);
        return false;
    }
    const char* host = g_uri_get_host(uri);
    bool ok = g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 && host && *host;
    g_uri_unref(uri);
    return ok;
}

}  // namespace qv::shell
