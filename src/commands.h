// The IPC command table: the page's 71 commands with their mode (sync on the main thread, or async on
// the runtime), argument decoding with the dispatcher's rejection texts, and the bodies that each
// subsystem registers.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app.h"
#include "result.h"

namespace qv {

// Raw bytes answered to the page (it receives a byte array).
struct RawBytes {
    std::string data;
};

// JSON already written as compact text (long lists, written without building the JSON value).
struct JsonText {
    std::string text;
};

// What a body answers on success: JSON (null when it has nothing to return), JSON text or raw bytes.
using Reply = std::variant<Json, RawBytes, JsonText>;

// A successful answer of JSON (a body without a result answers json_reply(nullptr)).
inline Result<Reply> json_reply(Json value)
{
    return Reply(std::move(value));
}

// One IPC call as the dispatcher hands it to a body.
struct CommandRequest {
    std::string command;
    std::string window_label;  // "main" or "overlay"
    // Either a JSON object keyed by camelCase argument names, or raw bytes with the request headers.
    bool is_bytes {false};
    Json args = Json::object();
    std::string bytes;
    std::map<std::string, std::string> headers;  // lower-case names

    // A required argument. Rejections: "command {} missing required key {}",
    // "command {} expected a value for key {} but the IPC call used a bytes payload",
    // "invalid args `{}` for command `{}`: {}".
    template <class T>
    Result<T> required(std::string_view key) const
    {
        if (is_bytes)
            return AppError::shell(fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
        auto it = args.find(key);
        if (it == args.end())
            return AppError::shell(fmt::format("command {} missing required key {}", command, key));
        return decode<T>(key, *it);
    }

    // An optional argument: a missing key or null is absent.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const
    {
        if (is_bytes)
            return AppError::shell(fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
        auto it = args.find(key);
        if (it == args.end() || it->is_null()) return std::optional<T> {};
        auto value = decode<T>(key, *it);
        if (!value) return std::move(value).error();
        return std::optional<T> {std::move(*value)};
    }

    std::optional<std::string> header(std::string_view name) const
    {
        auto it = headers.find(std::string(name));
        if (it == headers.end()) return std::nullopt;
        return it->second;
    }

private:
    template <class T>
    Result<T> decode(std::string_view key, const Json& value) const
    {
        try {
            if constexpr (std::is_same_v<T, Json>)
                return value;
            else
                return value.get<T>();
        } catch (const std::exception& e) {
            return AppError::shell(fmt::format("invalid args `{}` for command `{}`: {}", key, command, e.what()));
        }
    }
};

enum class CommandMode { Sync, Async };

using CommandBody = std::function<Result<Reply>(App&, const CommandRequest&)>;

class CommandTable {
public:
    // The 71 commands with their modes; no bodies yet.
    CommandTable();

    // Gives a command its body. Returns false for a name that is not a command.
    bool set_body(std::string_view name, CommandBody body);

    struct Entry {
        CommandMode mode;
        CommandBody body;  // empty until its subsystem registers it
    };
    // Exact, case-sensitive lookup; nullptr for an unknown name.
    const Entry* find(std::string_view name) const;
    const std::map<std::string, Entry, std::less<>>& entries() const { return m_entries; }

private:
    std::map<std::string, Entry, std::less<>> m_entries;
};

// What a call of a command that runs on the main thread may carry: their arguments are a few words (a
// key's code, a device id, a failure's text), and anything larger would hold up the windows while
// its body reads it. Counted as the bytes of its texts (strings and keys) and one for each value.
inline constexpr std::size_t max_sync_arguments = 64 * 1024;

// Takes the one answer of a call: the body's reply or its error (sent as error_to_ipc).
using Responder = std::function<void(Result<Reply>)>;

// The dispatcher: runs the call's body, a sync body at once on this thread (the main thread), an async
// one as a detached task on the runtime, and answers `respond` exactly once. A sync call whose
// arguments pass max_sync_arguments is answered with a refusal in the interface language instead. Returns false, leaving the
// call unanswered, when the name (compared exactly) matches no command or the command has no body yet;
// the shell then rejects the call with command_not_found.
bool invoke_handler(App& app, const CommandTable& table, CommandRequest request, Responder respond);
// "Command {} not found"
std::string command_not_found(std::string_view name);
// "Command {} not allowed by ACL"
std::string command_not_allowed(std::string_view name);

// Every subsystem's bodies, registered once at start-up (commands.cpp).
void register_all_commands(CommandTable& table);

// Registration hooks, one per subsystem; each lives beside its subsystem's code.
void register_shell_commands(CommandTable& table);
void register_dictation_commands(CommandTable& table);
void register_desktop_commands(CommandTable& table);
void register_storage_commands(CommandTable& table);
void register_update_commands(CommandTable& table);
void register_audio_commands(CommandTable& table);
void register_speech_commands(CommandTable& table);  // ai/commands.cpp

}  // namespace qv
