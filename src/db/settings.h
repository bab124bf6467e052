// The settings document: every run-time setting in one JSON text under the settings key "app". Read
// at each use and never cached; a change is stored whole. Reading is lenient: a missing or unreadable
// document is the defaults, and only a failure of the database is an error.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/mod.h"

namespace qv {
using Json = nlohmann::ordered_json;
}

namespace qv::db {

// How long takes or their recordings are kept; ordered Off < Week < Month < Forever.
enum class RetentionPolicy { Off, Week, Month, Forever };

std::string_view retention_name(RetentionPolicy policy);

struct AppSettings {
    std::string theme {"system"};
    std::string language {"system"};
    std::optional<std::string> input_device;
    std::string activation {"toggle"};
    std::string main_shortcut {"Alt+Space"};
    std::optional<std::string> cancel_shortcut {"Escape"};
    std::optional<std::string> current_folder_id;
    std::optional<std::string> default_transcription_provider_id;
    bool show_overlay {true};
    RetentionPolicy history_retention {RetentionPolicy::Forever};
    RetentionPolicy recording_retention {RetentionPolicy::Month};
    bool auto_update {true};
    bool polish {true};
    bool layout {true};
    bool tour_done {false};
    bool show_shortcut_help {true};

    bool operator==(const AppSettings&) const = default;
};

AppSettings default_settings();

// The document as the page receives it: sixteen camelCase keys in declaration order.
Json settings_to_json(const AppSettings& settings);
// Its compact text (what is stored and what the settings commands answer). A text that is not UTF-8
// fails with AppError::Json.
Result<std::string> serialize_settings(const AppSettings& settings);

// Reads settings from a parsed value (object or array form); keys left out take their defaults. Any
// breach is AppError::Json whose text says what was wrong.
Result<AppSettings> settings_from_value(const Json& value);
// Reads a stored text by the same rules over strict JSON; nothing when it is unreadable.
std::optional<AppSettings> settings_from_text(std::string_view text);
// What a stored text gives: the document when it reads strictly; the defaults for an empty text;
// otherwise every field that reads on its own, the others at their defaults, except that an unreadable
// retention policy (or a text that is no document at all) keeps everything ("forever").
AppSettings settings_from_stored_text(std::string_view text);

// "SELECT value FROM settings WHERE key = ?1" with "app"; no row or null: the defaults; otherwise
// settings_from_stored_text.
Result<AppSettings> load_settings(Pool& pool);
// Upserts the whole document. A stored document that cannot be read is first kept under the settings
// key "app.unreadable-<stored time>", with a warning in the log naming it.
Result<void> store_settings(Pool& pool, const AppSettings& settings);
// At start-up: a stored document that cannot be read is kept aside as store_settings does and replaced
// by what could be read of it. Whether it was.
Result<bool> rewrite_unreadable_settings(Pool& pool);

inline constexpr const char* unreadable_settings_prefix = "app.unreadable-";
// Load, change and store as one step against every other settings write of this process. `change`
// returns whether it changed anything; nothing is stored when it did not. Returns the settings as they
// stand afterwards.
Result<AppSettings> update_settings(Pool& pool, const std::function<bool(AppSettings&)>& change);

}  // namespace qv::db
