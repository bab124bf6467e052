#include "outside_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace qv {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_csi_parameter(char c)
{
    return c >= 0x20 && c <= 0x3F;  // parameter and intermediate bytes of a CSI sequence
}

// Length of the escape sequence that starts at `i` (text[i] == ESC), at least 1.
std::size_t escape_length(std::string_view text, std::size_t i)
{
    std::size_t n = text.size();
    if (i + 1 >= n) return 1;
    char kind = text[i + 1];
    if (kind == '[') {
        std::size_t j = i + 2;
        while (j < n && is_csi_parameter(text[j])) ++j;
        if (j < n && text[j] >= 0x40 && text[j] <= 0x7E) return j + 1 - i;
        return j - i;
    }
    if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
        // A string sequence runs to BEL or ESC \ (or the end of the text).
        std::size_t j = i + 2;
        while (j < n) {
            if (text[j] == '\a') return j + 1 - i;
            if (text[j] == '\x1b' && j + 1 < n && text[j + 1] == '\\') return j + 2 - i;
            ++j;
        }
        return n - i;
    }
    if (kind >= 0x20 && kind <= 0x7E) return 2;
    return 1;
}

}  // namespace

std::string clean_control_codes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r') {
            out += '\n';
            i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (c == '\x1b') {
            i += escape_length(text, i);
            continue;
        }
        auto index = static_cast<std::int32_t>(i);
        UChar32 code = 0;
        U8_NEXT(bytes, index, length, code);
        std::size_t next = static_cast<std::size_t>(index);
        if (code < 0) {
            out += replacement;
        } else if (code == '\n' || code == '\t') {
            out += static_cast<char>(code);
        } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            // dropped
        } else {
            out.append(text.substr(i, next - i));
        }
        i = next;
    }
    return out;
}

std::string bounded_excerpt(std::string_view text, std::size_t characters)
{
    // A character is at most 4 bytes; what follows the cut tells whether a grapheme goes on past it.
    constexpr std::size_t longest_character = 4, context = 64;
    std::size_t reach =
        characters < text.size() / longest_character ? characters * longest_character + context : text.size();
    auto window = text.substr(0, std::min<std::size_t>(reach, INT32_MAX));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(window.data());
    const auto length = static_cast<std::int32_t>(window.size());
    std::int32_t end = 0;
    for (std::size_t taken = 0; taken < characters && end < length; ++taken) U8_FWD_1(bytes, end, length);
    if (static_cast<std::size_t>(end) == text.size()) return std::string(text);

    // Back to the start of the grapheme the cut falls in, so that no accent, half flag or joined emoji
    // is left dangling. ICU reads the UTF-8 in place; its offsets are byte offsets.
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUTextPointer utext(utext_openUTF8(nullptr, window.data(), length, &status));
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) {
        graphemes->setText(utext.getAlias(), status);
        if (U_SUCCESS(status) && !graphemes->isBoundary(end)) end = std::max(graphemes->preceding(end), 0);
    }
    std::string out(text.substr(0, static_cast<std::size_t>(end)));
    out += cut_mark;
    return out;
}

std::string url_password(std::string_view url)
{
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    auto rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    auto at = rest.rfind('@');
    if (at == std::string_view::npos) return {};
    auto userinfo = rest.substr(0, at);
    auto colon = userinfo.find(':');
    if (colon == std::string_view::npos) return {};
    return std::string(userinfo.substr(colon + 1));
}

std::string url_authority(std::string_view url)
{
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    auto rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    return std::string(rest);
}

std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets)
{
    std::string out(text);
    auto replace_all = [&out](const std::string& secret) {
        for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at + secret_mask.size()))
            out.replace(at, secret.size(), secret_mask);
    };
    for (const auto& secret : secrets)
        if (secret.size() >= 4) replace_all(secret);

    // Passwords of addresses in the text: "://user:password@".
    for (auto scheme = out.find("://"); scheme != std::string::npos; scheme = out.find("://", scheme + 3)) {
        std::size_t start = scheme + 3;
        std::size_t end = out.find_first_of("/?# \t\n\"'<>", start);
        if (end == std::string::npos) end = out.size();
        auto authority = std::string_view(out).substr(start, end - start);
        auto at = authority.rfind('@');
        if (at == std::string_view::npos) continue;
        auto colon = authority.substr(0, at).find(':');
        if (colon == std::string_view::npos || colon + 1 == at) continue;
        std::size_t from = start + colon + 1;
        std::size_t count = at - colon - 1;
        if (std::string_view(out).substr(from, count) != secret_mask) out.replace(from, count, secret_mask);
    }
    return out;
}

}  // namespace qv
