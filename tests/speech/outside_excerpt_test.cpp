// An excerpt of text from outside the process (a provider's message of any length): cut where a
// user-perceived character ends, marked, and found without reading the rest of the text.
#include <gtest/gtest.h>

#include "outside_text.h"

namespace qv {
namespace {

std::string accents(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) out += "\xCC\x81";  // U+0301, combining acute
    return out;
}

TEST(OutsideExcerpt, a_long_text_is_cut_where_a_character_ends_and_marked)
{
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";                      // 🇩🇪: two code points
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";        // 👩‍👧: three
    struct Case {
        const char* name;
        std::string text;
        std::size_t characters;
        std::string excerpt;
    };
    const Case cases[] = {
        {"a text of exactly the bound is whole", "abcde", 5, "abcde"},
        {"a shorter text is whole", "ab", 5, "ab"},
        {"an empty text is empty", "", 5, ""},
        {"a longer text is cut and marked", "abcdef", 5, "abcde…"},
        {"Chinese is cut by characters, not bytes", "一二三四五六七", 3, "一二三…"},
        {"an accent stays with its letter", "abcde\xCC\x81" "f", 5, "abcd…"},
        {"a flag is not halved", "abcd" + flag + "xyz", 5, "abcd…"},
        {"a flag that fits stays", "abc" + flag + "xyz", 5, "abc" + flag + "…"},
        {"a joined emoji is not split", "abc" + family + "xyz", 4, "abc…"},
        {"one grapheme longer than the bound leaves only the mark", "e" + accents(20) + "f", 5, "…"},
        {"bytes that are not UTF-8 count one each", "a\xFF\xFE" "bcd", 3, "a\xFF\xFE…"},
    };
    for (const auto& c : cases) EXPECT_EQ(bounded_excerpt(c.text, c.characters), c.excerpt) << c.name;
}

TEST(OutsideExcerpt, text_of_millions_of_characters_gives_an_excerpt_of_the_bound)
{
    std::string text;
    for (int i = 0; i < 1'000'000; ++i) text += "错";
    auto excerpt = bounded_excerpt(text, 300);
    EXPECT_EQ(excerpt.size(), 300 * 3 + std::string_view("…").size());
    EXPECT_TRUE(excerpt.starts_with("错错错"));
    EXPECT_TRUE(excerpt.ends_with("错…"));
}

}  // namespace
}  // namespace qv
