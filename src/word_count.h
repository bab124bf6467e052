// Text measures shared by Storage and the dictation run: the one word count of the system and the
// Unicode white-space trim used on the texts the page sends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Each CJK ideograph, kana or Hangul syllable counts one word by itself; each run of letters or digits
// counts one, an apostrophe (' or ’) or a hyphen inside the run not breaking it. Bytes that are not
// UTF-8 count as neither.
std::uint64_t count_words(std::string_view text);

// The text without leading and trailing characters of the Unicode White_Space property.
std::string_view trim_white_space(std::string_view text);

}  // namespace qv
