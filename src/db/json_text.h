// Compact JSON text written straight into a string, for answers with many rows: the same bytes as
// nlohmann's dump(-1, ' ', false, replace) of the equal value, without building the value first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::db {

// True when `text` is well-formed UTF-8 that JSON needs no escape for: it may be copied between quotes
// as it is.
bool plain_json_text(std::string_view text);
// Appends `text` as a JSON string. Text that is valid UTF-8 and needs no escape is copied as it is;
// anything else goes through nlohmann, so escapes and the U+FFFD for bytes that are not UTF-8 match.
void append_json_string(std::string& out, std::string_view text);
void append_json_optional(std::string& out, const std::optional<std::string>& text);  // null when absent
void append_json_integer(std::string& out, std::int64_t value);

}  // namespace qv::db
