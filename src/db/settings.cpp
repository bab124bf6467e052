#include "db/settings.h"

#include <fmt/format.h>

#include <array>
#include <set>

namespace qv::db {

namespace {

constexpr const char* settings_key = "app";

enum class Kind { Text, OptionalText, Bool, Policy };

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

constexpr std::array<std::string_view, 4> policy_names {"off", "week", "month", "forever"};

std::string describe(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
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
        case Kind::OptionalText: out[f.key] = s.*f.optional_text ? Json(*(s.*f.optional_text)) : Json(nullptr); break;
        case Kind::Bool: out[f.key] = s.*f.flag; break;
        case Kind::Policy: out[f.key] = std::string(retention_name(s.*f.policy)); break;
        }
    }
    return out;
}

Result<std::string> serialize_settings(const AppSettings& settings)
{
    try {
        return settings_to_json(settings).dump();
    } catch (const std::exception& e) {
        return AppError::json(e.what());
    }
}

Result<AppSettings> settings_from_value(const Json& value)
{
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

std::optional<AppSettings> settings_from_text(std::string_view text)
{
    // The parser below would skip a byte-order mark, which is not JSON.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    bool repeated = false;
    std::set<std::string> seen;
    bool top_is_object = false;
    Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth == 0 && event == Json::parse_event_t::object_start) top_is_object = true;
        if (top_is_object && depth == 1 && event == Json::parse_event_t::key) {
            auto key = parsed.get<std::string>();
            for (const auto& f : fields)
                if (key == f.key && !seen.insert(key).second) repeated = true;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), watch, false);
    if (value.is_discarded() || repeated) return std::nullopt;
    auto settings = settings_from_value(value);
    if (!settings) return std::nullopt;
    return *settings;
}

Result<AppSettings> load_settings(Pool& pool)
{
    auto row = QV_TRY(pool.fetch_optional("SELECT value FROM settings WHERE key = ?1", {settings_key}));
    if (!row) return default_settings();
    auto value = QV_TRY(row->optional_text("value"));
    if (!value) return default_settings();
    return settings_from_text(*value).value_or(default_settings());
}

namespace {

Result<void> upsert(Pool& pool, const AppSettings& settings)
{
    auto text = QV_TRY(serialize_settings(settings));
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
    if (change(settings)) QV_TRY(upsert(pool, settings));
    return settings;
}

}  // namespace qv::db
