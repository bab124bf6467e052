// The takes and usage lists are written as JSON text directly; the text must be byte for byte what
// the JSON value's compact dump gives, for every kind of text a row can hold.
#include <gtest/gtest.h>

#include "db/takes.h"
#include "db/usage.h"

using namespace qv;
using namespace qv::db;

namespace {

std::string dumped(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Text that can reach a row: plain, escaped, other scripts, and bytes that are not UTF-8.
const std::pair<const char*, std::string> texts[] = {
    {"empty", ""},
    {"plain", "Hello, world. 42 % done_"},
    {"quote and backslash", "say \"hi\" \\ C:\\path"},
    {"control characters", std::string("a\nb\tc\rd\be\ff") + '\x01' + '\x1f' + std::string(1, '\0') + "end"},
    {"delete is not escaped", "x\x7fy"},
    {"chinese", "你好，世界。今天说了很多话"},
    {"four-byte emoji", "ok \xF0\x9F\x98\x80 done"},
    {"largest code point", "\xF4\x8F\xBF\xBF"},
    {"lone continuation byte", "a\x80z"},
    {"truncated sequence in the middle", "a\xE4\xB8z"},
    {"truncated sequence at the end", "end\xE4\xB8"},
    {"overlong slash", "\xC0\xAF"},
    {"overlong three-byte", "\xE0\x80\xAF"},
    {"surrogate", "\xED\xA0\x80x"},
    {"above the largest code point", "\xF4\x90\x80\x80"},
    {"byte never in UTF-8", "\xFF\xFE"},
    {"lead byte then escape", "\xE4\"\n"},
    {"valid after invalid", "\xC3\xA9\xC3(\xC3\xA9"},
};

}  // namespace

TEST(JsonText, TakeTextMatchesTheJsonValue)
{
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        Take t {.id = "i", .transcript = text, .output = text + "!", .duration_ms = -1, .latency_ms = INT64_MAX,
                .word_count = INT64_MIN, .transcription_model = text, .status = "error", .error = text,
                .audio_file = std::nullopt, .folder_id = "f", .peaks = text, .created_at = text};
        std::string out;
        serialize_take(t, out);
        EXPECT_EQ(out, dumped(take_to_json(t)));
        EXPECT_EQ(takes_to_json({t, Take {}}), dumped(takes_json_array({t, Take {}})));
    }
    EXPECT_EQ(takes_to_json({}), "[]");
}

TEST(JsonText, UsageTextMatchesTheJsonValue)
{
    std::vector<UsageRecord> records;
    for (const auto& [name, text] : texts) records.push_back({text, static_cast<std::int64_t>(records.size()) - 3, INT64_MAX});
    EXPECT_EQ(usage_json_text(records), dumped(usage_to_json(records)));
    EXPECT_EQ(usage_json_text({}), "[]");
}
