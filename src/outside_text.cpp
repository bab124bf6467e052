#include "outside_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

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

namespace {

// `text` with every occurrence of `secret` replaced by the mask, in one pass that appends to a new
// text: replacing in place moved the whole tail at each occurrence (quadratic for a text full of
// them), and a plain find compares a secret at every position (Boyer-Moore skips ahead instead).
// Nothing when the secret does not occur, so that no copy is made.
std::optional<std::string> replace_every(std::string_view text, std::string_view secret)
{
    const std::boyer_moore_searcher search(secret.begin(), secret.end());
    auto [at, end] = search(text.begin(), text.end());
    if (at == text.end()) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    auto from = text.begin();
    while (at != text.end()) {
        out.append(from, at);
        out += secret_mask;
        from = end;
        std::tie(at, end) = search(from, text.end());
    }
    out.append(from, text.end());
    return out;
}

// The characters that end the authority of an address quoted in a text.
constexpr std::string_view authority_end = "/?# \t\n\"'<>";

// Calls `visit(from, to)` for the password of every "scheme://user:password@" in `text`, in order, in
// one pass: each address's authority ends at the latest at the "/" of the next "://", so no character
// is looked at twice.
template <class Visit>
void for_each_address_password(std::string_view text, Visit visit)
{
    for (auto scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", scheme + 3)) {
        std::size_t start = scheme + 3;
        std::size_t end = std::min(text.find_first_of(authority_end, start), text.size());
        auto authority = text.substr(start, end - start);
        auto at = authority.rfind('@');
        if (at == std::string_view::npos) continue;
        auto colon = authority.substr(0, at).find(':');
        if (colon == std::string_view::npos || colon + 1 == at) continue;
        visit(start + colon + 1, start + at);
    }
}

// `text` with the password of every address replaced by the mask, written once into a text of the
// size it ends up with (growing it on the way would copy a text of megabytes again and again).
std::string mask_address_passwords(std::string_view text)
{
    std::size_t size = text.size();
    for_each_address_password(text, [&](std::size_t from, std::size_t to) { size = size - (to - from) + secret_mask.size(); });
    std::string out;
    out.reserve(size);
    std::size_t copied = 0;  // text[0, copied) is in `out`
    for_each_address_password(text, [&](std::size_t from, std::size_t to) {
        out.append(text.substr(copied, from - copied));
        out += secret_mask;
        copied = to;
    });
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets)
{
    std::optional<std::string> replaced;
    for (const auto& secret : secrets) {
        if (secret.size() < 4) continue;
        if (auto masked = replace_every(replaced ? std::string_view(*replaced) : text, secret)) replaced = std::move(masked);
    }
    return mask_address_passwords(replaced ? std::string_view(*replaced) : text);
}

}  // namespace qv
