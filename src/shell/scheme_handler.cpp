// The quorvane:// scheme: the embedded page's files and the IPC transport (ipc.h holds its rules).
#include <gio/gio.h>

#include <algorithm>

#include "log.h"
#include "shell/bridge_script.h"
#include "shell/callback_guard.h"
#include "shell/gobject_ref.h"
#include "shell/ipc.h"
#include "shell/navigation_policy.h"
#include "shell/shell_app.h"

namespace qv::shell {

namespace {
constexpr std::string_view shell_target = "quorvane_lib::shell";

// Folds ASCII letters only, whatever the locale, so the bytes of a UTF-8 character stay as they
// are.
std::string lower(std::string text)
{
    for (auto& c : text) c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

// Empty optional when there are no headers at all or none of this name; a header that is present
// but empty gives an empty string. The value is copied, since libsoup owns the original.
std::optional<std::string> header(SoupMessageHeaders* headers, const char* name)
{
    if (!headers) return std::nullopt;
    const char* value = soup_message_headers_get_one(headers, name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Names are keyed in lower case because HTTP ignores their case: "Content-Type" is found as
// "content-type". When a name comes more than once, the value met last stays.
std::map<std::string, std::string> all_headers(SoupMessageHeaders* headers)
{
    std::map<std::string, std::string> out;
    if (!headers) return out;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            (*static_cast<std::map<std::string, std::string>*>(data))[lower(name)] = value;
        },
        &out);
    return out;
}

// At most `limit` bytes: what lies beyond is never needed to refuse the call.
std::string read_body(WebKitURISchemeRequest* request, std::size_t limit)
{
    std::string out;
    auto stream = Ref<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) return out;
    char buffer[64 * 1024];
    while (out.size() < limit) {
        GError* error = nullptr;
        // Each read asks for no more than what is left: with a limit of 100000 the first asks for
        // 65536 bytes, and once these are in, the next for 34464. A read may return less than
        // asked, hence the loop; 0 is the end of the body and a negative count an error, after
        // which the bytes read so far are still returned.
        gssize n = g_input_stream_read(stream.get(), buffer, std::min(sizeof buffer, limit - out.size()), nullptr, &error);
        if (n <= 0) {
            if (error) {
                log::warn(shell_target, "could not read an IPC request's body: {}", error->message);
                g_error_free(error);
            }
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Ownership of the request stays with the caller.
void finish(WebKitURISchemeRequest* request, guint status, const std::string& content_type, const std::string& body,
            const std::vector<std::pair<std::string, std::string>>& extra_headers = {})
{
    // g_bytes_new copies the body, so the caller's string may go while WebKit is still reading the
    // stream.
    auto bytes = BytesRef::adopt(g_bytes_new(body.data(), body.size()));
    auto stream = Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = Ref<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    // Replaces by name, so an extra header called Content-Type would win over the one set just
    // above.
    for (const auto& [name, value] : extra_headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    // The response takes over the headers; they must not be freed here.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

const std::vector<std::pair<std::string, std::string>> ipc_response_headers {{"Cache-Control", "no-store"}};

// Answers may carry text from outside (a command name from the address, a provider's words): bytes
// that are not UTF-8 become U+FFFD instead of making the dump throw.
std::string dump_outside_text(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Turns each kind of result into one response: an error becomes status 400 with its JSON form, raw
// bytes go out as an octet stream, and the rest as JSON. The request is finished exactly once, so
// a caller must not answer it again.
void answer(WebKitURISchemeRequest* request, Result<Reply> reply)
{
    if (!reply) {
        finish(request, 400, "application/json", dump_outside_text(error_to_ipc(std::move(reply).error())),
               ipc_response_headers);
        return;
    }
    if (auto* raw = std::get_if<RawBytes>(&*reply)) {
        finish(request, 200, "application/octet-stream", raw->data, ipc_response_headers);
        return;
    }
    // This text is already serialised and is sent unchanged; dumping it again would make it a
    // quoted JSON string.
    if (auto* text = std::get_if<JsonText>(&*reply)) {
        finish(request, 200, "application/json", text->text, ipc_response_headers);
        return;
    }
    finish(request, 200, "application/json", dump_outside_text(std::get<Json>(*reply)), ipc_response_headers);
}

// The text is sent as a JSON string, quotes included, so the page can parse a refusal like any
// other answer.
void refuse(WebKitURISchemeRequest* request, guint status, const std::string& text)
{
    finish(request, status, "application/json", dump_outside_text(Json(text)), ipc_response_headers);
}
}  // namespace

// Called from C code, which an exception must not cross. If the handler throws, a second shielded
// step answers with status 500, so that the page's request does not hang.
void ShellApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self)
{
    if (!shielded("the quorvane:// scheme handler", [&] { static_cast<ShellApp*>(self)->handle_request(request); }))
        shielded("the quorvane:// scheme handler", [&] { finish(request, 500, "application/json", "\"internal error\""); });
}

// Checks go from the address to the kind of request: IPC calls leave before the method check
// below, which lets only GET and HEAD through to the page's files. A missing method counts as GET.
void ShellApp::handle_request(WebKitURISchemeRequest* request)
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path ? raw_path : "/";
    if (!is_app_uri(uri)) {
        finish(request, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    if (path.starts_with(ipc_path)) {
        handle_ipc(request, path);
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
        finish(request, 405, "text/plain; charset=utf-8", "method not allowed");
        return;
    }
    auto asset = m_options.assets(path);
    if (!asset) {
        finish(request, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers {{"X-Content-Type-Options", "nosniff"}};
    // The policy belongs to documents, so scripts, styles and images go out without it.
    if (asset->content_type.starts_with("text/html"))
        headers.emplace_back("Content-Security-Policy", m_options.context.content_security_policy);
    finish(request, 200, asset->content_type, asset->bytes, headers);
}

// Checks who is calling before the body is read or decoded. Shell operations are then answered
// before this returns; other commands go to a handler that answers through the Responder, possibly
// later.
void ShellApp::handle_ipc(WebKitURISchemeRequest* request, const std::string& path)
{
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto kind = header(headers, std::string(ipc_header).c_str());
    // Gives null for a malformed escape; the command is then empty and takes the same path through
    // the checks as any other name.
    char* unescaped = g_uri_unescape_string(path.c_str() + ipc_path.size(), nullptr);
    std::string command = unescaped ? unescaped : "";
    g_free(unescaped);

    // Only the top documents of our own windows reach a command.
    std::string label = label_of(webkit_uri_scheme_request_get_web_view(request));
    auto refusal = ipc_refusal(method ? method : "GET", kind, header(headers, "Origin"));
    if (!refusal && label.empty()) refusal = "the request comes from no window of the app";
    if (refusal) {
        log::warn(shell_target, "refused a call of {}: {}", command, *refusal);
        refuse(request, 403, "IPC call refused");
        return;
    }

    // Reading *kind relies on ipc_refusal having refused a call without that header.
    auto call = decode_ipc_call(command, label, *kind, read_body(request, body_read_limit(*kind)), all_headers(headers));
    if (!call) {
        answer(request, std::move(call).error());
        return;
    }
    if (command.starts_with(shell_command_prefix)) {
        run_shell_operation(request, label, std::move(*call));
        return;
    }
    // The request is kept until its answer, which comes later and from another thread: the answer
    // adopts this reference on the main thread (a request is never let go of on a worker).
    g_object_ref(request);
    Responder respond = [this, request](Result<Reply> reply) {
        // A std::function must be copyable, so the reply is shared and not moved into the lambda;
        // it is moved out once, when the answer is given.
        auto shared = std::make_shared<Result<Reply>>(std::move(reply));
        auto delivered = dispatch_to_main_thread([request, shared] {
            auto held = Ref<WebKitURISchemeRequest>::adopt(request);
            answer(request, std::move(*shared));
        });
        if (!delivered) log::warn(shell_target, "an answer could not reach the main thread");
    };
    // When this is false the Responder must not have been used: the reference taken above is let
    // go of here, and a second adoption would release it twice.
    if (!invoke_handler(*this, m_commands, std::move(*call), respond)) {
        auto held = Ref<WebKitURISchemeRequest>::adopt(request);  // no handler took the call
        answer(request, AppError::shell(command_not_found(command)));
    }
}

// Grants are additive: several entries may carry the same label, and the search goes on past one
// that lacks the operation. A window without an entry is granted nothing.
bool ShellApp::granted(const std::string& window_label, std::string_view operation) const
{
    for (const auto& grants : m_options.context.permissions)
        if (grants.label == window_label)
            for (const auto& op : grants.operations)
                if (op == operation) return true;
    return false;
}

// Runs on the main thread and answers before it returns, so it needs no extra reference to the
// request. The command must start with shell_command_prefix, which handle_ipc has checked.
void ShellApp::run_shell_operation(WebKitURISchemeRequest* request, const std::string& window_label, CommandRequest call)
{
    std::string operation = call.command.substr(shell_command_prefix.size());
    if (!granted(window_label, operation)) {
        answer(request, AppError::shell(command_not_allowed(call.command)));
        return;
    }
    // May be null when no such window exists; the window operations below then do nothing and
    // still answer with success.
    GtkWindow* win = window(window_label);
    if (operation == "open_url") {
        auto url = call.required<std::string>("url");
        if (!url) return answer(request, std::move(url).error());
        if (!may_open_url(*url))
            return answer(request, AppError::shell(fmt::format("only https addresses can be opened: {}", *url)));
        auto opened = m_options.open_url(*url);
        if (!opened) {
            // The page words this failure itself (no browser could open the address, shown for copying).
            log::warn(shell_target, "{}", error_message(opened.error()));
            return answer(request, std::move(opened).error());
        }
        return answer(request, Reply(Json(nullptr)));
    }
    if (operation == "start_dragging") {
        if (win) {
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            // Button 1 is the left one, which the user is holding down; the window manager follows
            // the pointer from the root position read above.
            gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
        }
        return answer(request, Reply(Json(nullptr)));
    }
    if (operation == "toggle_maximize") {
        if (win) {
            if (gtk_window_is_maximized(win))
                gtk_window_unmaximize(win);
            else
                gtk_window_maximize(win);
        }
        return answer(request, Reply(Json(nullptr)));
    }
    // An operation that is granted but not known here gets the same answer as one that is not
    // granted.
    answer(request, AppError::shell(command_not_allowed(call.command)));
}

}  // namespace qv::shell
