/*
 * Appends JSON tokens to a string the caller owns, leaving commas and brackets to the caller.
 * Strings are first scanned once: those that can stand between quotes unchanged are copied, and
 * the others take the slower way through nlohmann.
 */
#include "db/json_text.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace qv::db {

// Well-formed UTF-8 means no overlong forms, no surrogates, nothing above U+10FFFF.
bool plain_json_text(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\') return false;
            ++p;
            continue;
        }
        int follow = 0;
        unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // A sequence needs `follow + 1` bytes. With 0xE2 0x82 at the end of the text, 2 bytes
        // remain and `follow` is 2, so it is rejected before `p[2]` would be read.
        if (end - p <= follow) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i <= follow; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += follow + 1;
    }
    return true;
}

void append_json_string(std::string& out, std::string_view text)
{
    if (plain_json_text(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void append_json_optional(std::string& out, const std::optional<std::string>& text)
{
    if (text)
        append_json_string(out, std::string_view(*text));
    else
        out += "null";
}

void append_json_integer(std::string& out, std::int64_t value)
{
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room and `ec` needs no check.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

}  // namespace qv::db
