/*
 * Keeps the application settings as one JSON document in a single row of the settings table. A
 * table of fields drives both directions: writing walks it to build the document, and reading
 * checks each member against the kind listed there. A document is first read strictly; if that
 * fails, the fields that still make sense are salvaged, and the original text is copied to a
 * backup row before anything overwrites it. Writers hold the pool's settings lock over the whole
 * read and write, while a plain load takes no lock and changes nothing.
 */
#include "db/settings.h"

#include <fmt/format.h>

#include <array>
#include <set>

#include "log.h"

namespace qv::db {

namespace {

// The table also holds rows that are not part of this document, such as the backups made below, so
// each statement on the document names this key.
constexpr const char* settings_key = "app";
constexpr std::string_view log_target = "quorvane_lib::db::settings";

enum class Kind { Text, OptionalText, Bool, Policy };

// Exactly one of the four member pointers is set, the one that `kind` names; the others are null
// and must not be followed. The small builders below keep the two in step.
struct Field {
    const char* key;
    Kind kind;
    std::string AppSettings::* text;
    std::optional<std::string> AppSettings::* optional_text;
    bool AppSettings::* flag;
    RetentionPolicy AppSettings::* policy;
};

constexpr Field text_field(const char* key, std::string AppSettings::* m) { return {key, Kind::Text, m, nullptr, nullptr, nullptr}; }
constexpr Field optional_field(const char* key, std::optional<std::string> AppSettings::* m)
{
    return {key, Kind::OptionalText, nullptr, m, nullptr, nullptr};
}
constexpr Field bool_field(const char* key, bool AppSettings::* m) { return {key, Kind::Bool, nullptr, nullptr, m, nullptr}; }
constexpr Field policy_field(const char* key, RetentionPolicy AppSettings::* m)
{
    return {key, Kind::Policy, nullptr, nullptr, nullptr, m};
}

// The order is part of the format: a document stored as an array is matched to these entries by
// position, so moving or inserting one changes what such a document means. A setting without an
// entry here is neither written nor read.
const std::array<Field, 16> fields {{
    text_field("theme", &AppSettings::theme),
    text_field("language", &AppSettings::language),
    optional_field("inputDevice", &AppSettings::input_device),
    text_field("activation", &AppSettings::activation),
    text_field("mainShortcut", &AppSettings::main_shortcut),
    optional_field("cancelShortcut", &AppSettings::cancel_shortcut),
    optional_field("currentFolderId", &AppSettings::current_folder_id),
    optional_field("defaultTranscriptionProviderId", &AppSettings::default_transcription_provider_id),
    bool_field("showOverlay", &AppSettings::show_overlay),
    policy_field("historyRetention", &AppSettings::history_retention),
    policy_field("recordingRetention", &AppSettings::recording_retention),
    bool_field("autoUpdate", &AppSettings::auto_update),
    bool_field("polish", &AppSettings::polish),
    bool_field("layout", &AppSettings::layout),
    bool_field("tourDone", &AppSettings::tour_done),
    bool_field("showShortcutHelp", &AppSettings::show_shortcut_help),
}};

// Indexed by the numeric value of RetentionPolicy in both directions, so the names must stay in
// the order of the enum.
constexpr std::array<std::string_view, 4> policy_names {"off", "week", "month", "forever"};

std::string describe(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    // With the replace handler, bytes that are not valid UTF-8 are substituted; the default
    // handler would throw while an error message is being built.
    case Json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
    }
}

std::optional<RetentionPolicy> policy_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < policy_names.size(); ++i)
        if (policy_names[i] == name) return static_cast<RetentionPolicy>(i);
    return std::nullopt;
}

// Reads one field's value into `out`; the error text on a breach.
std::optional<std::string> read_field(const Field& field, const Json& v, AppSettings& out)
{
    auto invalid = [&](const char* expected) {
        return fmt::format("invalid type: {}, expected {} for `{}`", describe(v), expected, field.key);
    };
    switch (field.kind) {
    case Kind::Text:
        if (!v.is_string()) return invalid("a string");
        out.*field.text = v.get<std::string>();
        return std::nullopt;
    case Kind::OptionalText:
        if (v.is_null()) {
            out.*field.optional_text = std::nullopt;
            return std::nullopt;
        }
        if (!v.is_string()) return invalid("a string or null");
        out.*field.optional_text = v.get<std::string>();
        return std::nullopt;
    case Kind::Bool:
        if (!v.is_boolean()) return invalid("a boolean");
        out.*field.flag = v.get<bool>();
        return std::nullopt;
    case Kind::Policy: {
        std::string name;
        // A policy may be a plain string or an object with one member whose value is null: "week"
        // and {"week": null} both give the name week, while {"week": 1} is refused.
        if (v.is_string()) {
            name = v.get<std::string>();
        } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
            name = v.begin().key();
        } else {
            return invalid("enum RetentionPolicy");
        }
        auto policy = policy_from_name(name);
        if (!policy)
            return fmt::format("unknown variant `{}`, expected one of `off`, `week`, `month`, `forever` for `{}`", name,
                               field.key);
        out.*field.policy = *policy;
        return std::nullopt;
    }
    }
    return std::nullopt;
}

}  // namespace

std::string_view retention_name(RetentionPolicy policy)
{
    return policy_names[static_cast<std::size_t>(policy)];
}

AppSettings default_settings()
{
    return AppSettings {};
}

Json settings_to_json(const AppSettings& s)
{
    Json out = Json::object();
    for (const auto& f : fields) {
        switch (f.kind) {
        case Kind::Text: out[f.key] = s.*f.text; break;
        // An unset optional is written as null, not left out, so the document lists every field.
        case Kind::OptionalText: out[f.key] = s.*f.optional_text ? Json(*(s.*f.optional_text)) : Json(nullptr); break;
        case Kind::Bool: out[f.key] = s.*f.flag; break;
        case Kind::Policy: out[f.key] = std::string(retention_name(s.*f.policy)); break;
        }
    }
    return out;
}

Result<std::string> serialize_settings(const AppSettings& settings)
{
    // dump() throws on a string that is not valid UTF-8; the exception is turned into an error
    // result here.
    try {
        return settings_to_json(settings).dump();
    } catch (const std::exception& e) {
        return AppError::json(e.what());
    }
}

Result<AppSettings> settings_from_value(const Json& value)
{
    // Starts from the defaults, so a missing field keeps its default and a short array fills only
    // the leading fields. Unknown keys are passed over without an error, but one known field of
    // the wrong type fails the whole document.
    AppSettings out;
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            for (const auto& f : fields) {
                if (key != f.key) continue;
                if (auto error = read_field(f, member, out)) return AppError::json(*error);
            }
        }
        return out;
    }
    if (value.is_array()) {
        if (value.size() > fields.size())
            return AppError::json(fmt::format("invalid length {}, expected struct AppSettings with {} elements",
                                              value.size(), fields.size()));
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto error = read_field(fields[i], value[i], out)) return AppError::json(*error);
        return out;
    }
    return AppError::json(fmt::format("invalid type: {}, expected struct AppSettings", describe(value)));
}

namespace {

struct ParsedText {
    Json value;                              // discarded when the text is not one JSON document
    std::set<std::string> repeated;          // known keys that occur more than once at the top
};

ParsedText parse_text(std::string_view text)
{
    ParsedText out;
    // The parser below would skip a byte-order mark, which is not JSON.
    if (text.starts_with("\xEF\xBB\xBF")) {
        out.value = Json(Json::value_t::discarded);
        return out;
    }
    std::set<std::string> seen;
    bool top_is_object = false;
    // The finished object holds one value per key, so repeats have to be caught during the parse.
    // Keys of the outermost object arrive at depth 1 and nested ones deeper, which leaves them
    // out. With "theme" given twice, the first insert into `seen` succeeds and the second fails,
    // which puts "theme" into `repeated`. Returning true keeps the value in the result.
    Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth == 0 && event == Json::parse_event_t::object_start) top_is_object = true;
        if (top_is_object && depth == 1 && event == Json::parse_event_t::key) {
            auto key = parsed.get<std::string>();
            for (const auto& f : fields)
                if (key == f.key && !seen.insert(key).second) out.repeated.insert(key);
        }
        return true;
    };
    // The last argument turns exceptions off: text that does not parse comes back as a discarded
    // value.
    out.value = Json::parse(text.begin(), text.end(), watch, false);
    return out;
}

// The strict reading: why the text is not a settings document, or nothing when it is one.
std::optional<std::string> unreadable_reason(const ParsedText& parsed)
{
    if (parsed.value.is_discarded()) return std::string("not a JSON document");
    if (!parsed.repeated.empty()) return fmt::format("duplicate field `{}`", *parsed.repeated.begin());
    auto settings = settings_from_value(parsed.value);
    if (!settings) return error_source(settings.error())->text;
    return std::nullopt;
}

// What can be kept of an unreadable document: every field that reads on its own; a field that does
// not (or that occurs twice) takes its default, except a retention policy, which keeps everything
// ("forever") rather than let a guess delete takes or recordings. A text that is no document at all,
// or no object or array of at most sixteen fields, keeps nothing but still deletes nothing.
AppSettings salvage(const ParsedText& parsed)
{
    AppSettings out;
    // read_field writes to `out` only on success, so other kinds still hold their default here and
    // only a policy needs setting.
    auto unread = [&](const Field& f) {
        if (f.kind == Kind::Policy) out.*f.policy = RetentionPolicy::Forever;
    };
    const Json& value = parsed.value;
    if (value.is_object()) {
        for (const auto& f : fields) {
            auto member = value.find(f.key);
            // A field that is merely absent is not damage: even a policy keeps its ordinary
            // default.
            if (member == value.end()) continue;
            // For {"theme": 5, "polish": true, "historyRetention": "year"}, theme stays at its
            // default, polish becomes true and historyRetention becomes Forever. A repeated key is
            // not read at all, since neither value can be preferred.
            if (parsed.repeated.contains(f.key) || read_field(f, *member, out)) unread(f);
        }
        return out;
    }
    if (value.is_array() && value.size() <= fields.size()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            if (read_field(fields[i], value[i], out)) unread(fields[i]);
        return out;
    }
    for (const auto& f : fields) unread(f);
    return out;
}

bool only_white_space(std::string_view text)
{
    // Blank text counts as settings not yet stored, not as a damaged document, so it yields the
    // plain defaults and no backup.
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::optional<AppSettings> settings_from_text(std::string_view text)
{
    auto parsed = parse_text(text);
    if (unreadable_reason(parsed)) return std::nullopt;
    // Can be dereferenced unchecked, because unreadable_reason has just read the same value
    // without an error.
    return *settings_from_value(parsed.value);
}

AppSettings settings_from_stored_text(std::string_view text)
{
    if (only_white_space(text)) return default_settings();
    auto parsed = parse_text(text);
    if (!unreadable_reason(parsed)) return *settings_from_value(parsed.value);
    return salvage(parsed);
}

Result<AppSettings> load_settings(Pool& pool)
{
    auto row = QV_TRY(pool.fetch_optional("SELECT value FROM settings WHERE key = ?1", {settings_key}));
    if (!row) return default_settings();
    auto value = QV_TRY(row->optional_text("value"));
    if (!value) return default_settings();
    return settings_from_stored_text(*value);
}

namespace {

// A stored document that cannot be read is kept under a key of its own before anything replaces it,
// and the log says where.
Result<void> keep_unreadable_document(Pool& pool)
{
    auto row = QV_TRY(pool.fetch_optional("SELECT value FROM settings WHERE key = ?1", {settings_key}));
    if (!row) return {};
    const auto* value = row->find("value");
    const auto* text = value ? std::get_if<std::string>(value) : nullptr;
    if (!text || only_white_space(*text)) return {};
    auto reason = unreadable_reason(parse_text(*text));
    if (!reason) return {};
    auto backup = fmt::format("{}{}", unreadable_settings_prefix, stored_now());
    // If this insert fails, upsert stops before it replaces the document. When the key already
    // exists, the copy stored under it stays.
    QV_TRY(pool.execute("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO NOTHING", {backup, *text}));
    log::warn(log_target,
              "the stored settings could not be read ({}); kept them as settings key \"{}\" and went on with "
              "every field that could be read, the others at their defaults",
              *reason, backup);
    return {};
}

// Takes no lock itself; callers must hold the settings lock. The new text is serialized first, so
// settings that cannot be written leave the table untouched.
Result<void> upsert(Pool& pool, const AppSettings& settings)
{
    auto text = QV_TRY(serialize_settings(settings));
    QV_TRY(keep_unreadable_document(pool));
    QV_TRY(pool.execute("INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
                        "         ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                        {settings_key, text}));
    return {};
}

}  // namespace

Result<void> store_settings(Pool& pool, const AppSettings& settings)
{
    std::lock_guard lock(pool.locks().settings);
    return upsert(pool, settings);
}

Result<AppSettings> update_settings(Pool& pool, const std::function<bool(AppSettings&)>& change)
{
    std::lock_guard lock(pool.locks().settings);
    auto settings = QV_TRY(load_settings(pool));
    // `change` runs with the lock held. When it returns false nothing is stored, yet the returned
    // settings still show whatever it altered.
    if (change(settings)) QV_TRY(upsert(pool, settings));
    return settings;
}

Result<bool> rewrite_unreadable_settings(Pool& pool)
{
    std::lock_guard lock(pool.locks().settings);
    auto row = QV_TRY(pool.fetch_optional("SELECT value FROM settings WHERE key = ?1", {settings_key}));
    if (!row) return false;
    auto text = QV_TRY(row->optional_text("value"));
    if (!text || only_white_space(*text) || !unreadable_reason(parse_text(*text))) return false;
    // Stores the salvaged settings, after upsert has backed up the old text, so later loads pass
    // the strict reading and no further backup is made.
    QV_TRY(upsert(pool, settings_from_stored_text(*text)));
    return true;
}

}  // namespace qv::db
