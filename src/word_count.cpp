/*
 * Counts words and trims white space by walking UTF-8 text one code point at a time with ICU's
 * macros. The counter sorts each code point through three small predicates and carries one flag,
 * whether a run of letters or digits is open; the trimmer moves a start and an end offset toward
 * each other.
 */
#include "word_count.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace qv {

namespace {

bool counts_alone(UChar32 c)
{
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool letter_or_digit(UChar32 c)
{
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool joiner(UChar32 c)
{
    // Asked only while a run is open, so "a--b" is one word and a leading hyphen counts nothing.
    return c == 0x27 || c == 0x2019 || c == 0x2D;
}

}  // namespace

std::uint64_t count_words(std::string_view text)
{
    std::uint64_t words = 0;
    bool in_word = false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);  // c < 0 for a byte sequence that is not UTF-8
        if (c >= 0 && counts_alone(c)) {
            ++words;
            // Ends any open run: "ab中cd" gives three words.
            in_word = false;
        } else if (c >= 0 && letter_or_digit(c)) {
            if (!in_word) ++words;
            in_word = true;
        } else if (in_word && joiner(c)) {
            // the word goes on
        } else {
            in_word = false;
        }
    }
    return words;
}

std::string_view trim_white_space(std::string_view text)
{
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // A malformed sequence counts as text and ends the trim.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    std::int32_t end = length;
    // Stops at start, so a text of white space alone gives an empty view.
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(s, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(start, end - start);
}

}  // namespace qv
