// The preset table, the statements on `providers`, and the word count.
#include <gtest/gtest.h>

#include "ai/presets.h"
#include "build_config.h"
#include "db/open.h"
#include "db/providers.h"
#include "error.h"
#include "language.h"
#include "support/temp_dir.h"
#include "word_count.h"

using namespace qv;
using namespace qv::db;

// The interface language is state shared by the whole process. This test leaves it Chinese, so a
// test that compares messages has to set its own language first, as the provider tests below do.
TEST(Presets, TwoEntriesInTheInterfaceLanguage)
{
    set_ui_language(Language::English);
    auto en = ai::builtin_presets();
    ASSERT_EQ(en.size(), 2u);
    EXPECT_EQ(en[0].id, "quorvane");
    EXPECT_EQ(en[0].label, "Quorvane");
    // Compared with the build's own constant, not a literal, so the expectation follows whatever
    // service address the build is configured with.
    EXPECT_EQ(en[0].base_url, build::service_base_url);
    EXPECT_EQ(en[0].default_model, "qwen-audio-3.1-asr-flash");
    EXPECT_EQ(en[0].note, "Included with Quorvane. No key, nothing to set up.");
    EXPECT_TRUE(en[0].opus);
    EXPECT_FALSE(en[0].needs_key);
    EXPECT_EQ(en[1].id, "whisper-cpp");
    EXPECT_EQ(en[1].label, "Local Whisper");
    EXPECT_EQ(en[1].base_url, "http://127.0.0.1:8477");
    EXPECT_EQ(en[1].default_model, "local");
    EXPECT_EQ(en[1].note, "whisper.cpp running on this computer. Nothing leaves your computer.");
    EXPECT_FALSE(en[1].opus);
    set_ui_language(Language::Chinese);
    auto zh = ai::builtin_presets();
    EXPECT_EQ(zh[0].label, "言舟");
    EXPECT_EQ(zh[1].label, "本地 Whisper");
    EXPECT_EQ(zh[0].note, "开箱即用，无需密钥");
    EXPECT_EQ(zh[1].note, "在本机运行 whisper.cpp，数据不离开你的电脑");
}

// Each test opens its own database in its own temporary folder, so rows written by one test are
// not seen by the next.
class ProviderRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = open_database(dir / "quorvane.sqlite3");
        ASSERT_TRUE(opened.ok());
        pool = *opened;
        // The tests below count rows and compare whole lists, so the table has to start empty
        // whatever opening the database put there.
        ASSERT_TRUE(pool->execute("DELETE FROM providers").ok());
    }
    test::TempDir dir;
    // Declared after dir, so it is destroyed first and the fixture lets go of the database before
    // its folder object.
    std::shared_ptr<Pool> pool;
};

TEST_F(ProviderRows, InsertTrimsUrlAndModelAndKeepsTheKeyOutOfTheTable)
{
    // The fields are preset, name, base URL, key, model and options. White space goes from the URL
    // and model only: the name keeps its spaces and the URL its final slash.
    ProviderInput input {"whisper-cpp", " Local ", "  http://127.0.0.1:8477/ \n", "secret-key", " local ", nullptr};
    auto record = insert_provider(*pool, input);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->id.size(), 36u);
    EXPECT_EQ(record->name, " Local ");
    EXPECT_EQ(record->base_url, "http://127.0.0.1:8477/");
    EXPECT_EQ(record->model, "local");
    EXPECT_TRUE(record->options.is_null());
    EXPECT_EQ(record->created_at, record->updated_at);
    EXPECT_EQ(record->created_at.substr(record->created_at.size() - 6), "+00:00");
    // Reads the columns directly, since the returned record alone could not show that the key
    // stayed out of the row. Null options are stored as the JSON text "null", not as an SQL NULL.
    auto raw = **pool->fetch_optional("SELECT api_key, options FROM providers WHERE id = ?1", {record->id});
    EXPECT_EQ(*raw.text("api_key"), "");
    EXPECT_EQ(*raw.text("options"), "null");
}

TEST_F(ProviderRows, BrokenOptionsReadAsNull)
{
    for (const char* stored : {"null", "", "{broken"}) {
        // Raw SQL is needed here because insert_provider takes options as a parsed JSON value and
        // so could not be handed broken text.
        ASSERT_TRUE(pool->execute("INSERT INTO providers (id, preset, name, base_url, model, options, created_at, updated_at) "
                                  "VALUES ('p', 'x', 'n', 'u', 'm', ?1, 't', 't')",
                                  {stored})
                        .ok());
        auto record = load_provider(*pool, "p");
        ASSERT_TRUE(record.ok());
        EXPECT_TRUE(record->options.is_null()) << stored;
        // The next round inserts the same id again.
        ASSERT_TRUE(delete_provider_row(*pool, "p").ok());
    }
}

TEST_F(ProviderRows, WriteKeepsCreationTimeAndUnknownIdIsNotFound)
{
    // B goes in before A, yet the list below gives A first, so the listing does not follow the
    // order of insertion.
    auto first = *insert_provider(*pool, {"whisper-cpp", "B", "http://a", "", "m", Json::object()});
    auto second = *insert_provider(*pool, {"quorvane", "A", "http://b", "", "m", nullptr});
    auto listed = *load_providers(*pool);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "A");
    EXPECT_EQ(listed[1].name, "B");
    EXPECT_EQ(listed[1].options, Json::object());

    // The input's key is empty; the key in the returned record comes from the last argument.
    auto rewritten = write_provider(*pool, first.id, {"whisper-cpp", "C", "http://c", "", "n", {{"k", 1}}}, "old-key");
    ASSERT_TRUE(rewritten.ok());
    EXPECT_EQ(rewritten->created_at, first.created_at);
    EXPECT_EQ(rewritten->base_url, "http://c");
    EXPECT_EQ(rewritten->api_key, "old-key");
    EXPECT_EQ(rewritten->options.dump(), R"({"k":1})");

    set_ui_language(Language::English);
    // A write to an unknown id is an error and must not insert a row: the count below is still
    // two.
    auto missing = write_provider(*pool, "nope", {"whisper-cpp", "D", "http://d", "", "n", nullptr});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(error_message(missing.error()), "provider nope not found");
    set_ui_language(Language::Chinese);
    EXPECT_EQ(error_message(load_provider(*pool, "nope").error()), "找不到服务 nope");
    EXPECT_EQ(load_providers(*pool)->size(), 2u);

    ASSERT_TRUE(delete_provider_row(*pool, second.id).ok());
    // Deleting a row that is already gone succeeds, unlike loading or writing one.
    ASSERT_TRUE(delete_provider_row(*pool, second.id).ok());
    EXPECT_EQ(load_providers(*pool)->size(), 1u);
}

// A Han, Hangul or full-width kana character counts as one word each, and other letters and digits
// count by unbroken run, so "hello世界" is 1 + 2 = 3. Apostrophes and hyphens neither split a run
// nor count alone ("a--b" is 1), while a point, comma, underscore or invalid byte splits it
// ("3.14" is 2). Half-width kana and the ideographic zero count by run.
TEST(WordCount, CountsLikeTheTable)
{
    struct Case {
        const char* text;
        std::uint64_t words;
    } cases[] = {
        {"", 0},
        {" ,.!? -- '' ", 0},
        {"hello world", 2},
        {"hello, world!", 2},
        {"don't", 1},
        {"don\u2019t", 1},
        {"rock-and-roll", 1},
        {"e-mail's", 1},
        {"a--b", 1},
        {"-a", 1},
        {"'a", 1},
        {"a-", 1},
        {"3.14", 2},
        {"1,000", 2},
        {"a_b", 2},
        {"你好世界", 4},
        {"안녕하", 3},
        {"カタカナ", 4},
        {"hello世界", 3},
        {"世界hello", 3},
        {"éclair", 1},
        {"привет мир", 2},
        {"ｶﾀｶﾅ", 1},
        {"ｈｅｌｌｏ", 1},
        {"x\u00b2", 1},
        {"\u3007\u3007", 1},
        {"\u3007a", 1},
        {"你好\u3001世界\u3002", 4},
        {"🎉 party 🎉", 1},
        {"a\xff" "b", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(count_words(c.text), c.words) << c.text;
}

TEST(WordCount, TrimsUnicodeWhiteSpaceOnly)
{
    EXPECT_EQ(trim_white_space("  Work \t\n"), "Work");
    // The ideographic, no-break and em spaces take several bytes each in UTF-8, so trimming has to
    // work on whole code points at both ends.
    EXPECT_EQ(trim_white_space("\u3000\u00a0Work\u2003"), "Work");
    EXPECT_EQ(trim_white_space("\u200bWork"), "\u200bWork");  // zero-width space is not White_Space
    EXPECT_EQ(trim_white_space(" \u3000 "), "");
    EXPECT_EQ(trim_white_space("a b"), "a b");
}
