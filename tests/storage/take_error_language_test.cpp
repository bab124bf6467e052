// A failed take keeps the error text shown when it failed; read back, the text is worded in the
// interface language of now when this build or an earlier one made it, and kept as it is otherwise.
#include "db/takes.h"
#include "kept_recording.h"
#include "storage_fixture.h"

namespace qv::test {
namespace {

// Stores a take with an error text through the database layer, then reads it back under each
// interface language. Every text is written once and read twice, so a difference between the two
// reads comes from the language set at the time of reading. That language is shared by the whole
// process, so whatever switches it here puts English back before going on.
class TakeErrorLanguage : public StorageTest {
protected:
    // Returns the new take's id. A failed insert is reported without ending the test and gives an
    // empty id, so the remaining cases still run.
    std::string failed_take(const std::string& error)
    {
        db::NewTake take;
        take.status = "error";
        take.error = error;
        auto stored = db::insert_take(*pool, recordings, std::move(take));
        EXPECT_TRUE(stored.ok()) << error_message(stored.error());
        return stored.ok() ? stored->id : "";
    }
    // The two markers in angle brackets match no expected text, so a take without an error and a
    // take that could not be read show up differently in the output.
    std::string error_of(const std::string& id)
    {
        auto take = db::get_take(*pool, id);
        EXPECT_TRUE(take.ok());
        return take.ok() ? take->error.value_or("<none>") : "<failed>";
    }
};

// The sentence start-up stores for a recording whose run ended before its take, in a language.
std::string interrupted_in(Language language)
{
    // The message is worded in the language set at the moment of the call, so the switch has to
    // come before it and the way back to English after it.
    set_ui_language(language);
    auto text = interrupted_take_message();
    set_ui_language(Language::English);
    return text;
}

TEST_F(TakeErrorLanguage, a_stored_error_is_shown_in_the_language_of_now)
{
    // The text put into the row, and what reading it must give under each language.
    struct Case {
        const char* name;
        std::string stored;
        std::string english;
        std::string chinese;
    };
    // The whole table is built before the first insert, so both calls of interrupted_in have
    // returned to English by then. In the long refusal the English prefix has 45 characters, and
    // 45 + 955 makes the 1000 kept before the ellipsis. The Chinese form expects the same 955
    // although its prefix is shorter.
    const Case cases[] = {
        {"a refused connection stored in Chinese",
         "网络出错：无法连接到 127.0.0.1:18477，请确认服务正在运行、地址填写无误。",
         "network error: Could not connect to 127.0.0.1:18477. Check that the service is running and that the address is right.",
         "网络出错：无法连接到 127.0.0.1:18477，请确认服务正在运行、地址填写无误。"},
        {"a provider's refusal keeps the provider's words",
         "The API key was rejected (401 Unauthorized): Incorrect API key provided: ••••",
         "The API key was rejected (401 Unauthorized): Incorrect API key provided: ••••",
         "API 密钥被拒绝（401 Unauthorized）：Incorrect API key provided: ••••"},
        {"the service's quota text", "本月额度已用完，升级套餐即可继续使用",
         "You have used all your words for this month. Upgrade your plan to keep going.",
         "本月额度已用完，升级套餐即可继续使用"},
        {"the service's fallback with its status", "Quorvane's service answered with an error (502). Try again in a moment.",
         "Quorvane's service answered with an error (502). Try again in a moment.", "服务出错（502），请稍后再试"},
        {"an earlier build's missing microphone", "microphone: no microphone is available",
         "microphone: No microphone was found. Connect one, or check that the sound server (PulseAudio or PipeWire) is running.",
         "麦克风：没有找到麦克风。请连接麦克风，或确认声音服务（PulseAudio 或 PipeWire）正在运行。"},
        {"an earlier build's library text: the prefix follows, the password goes",
         "网络出错：error sending request for url (http://u:pw-1234@h/v1/audio/transcriptions): Couldn't connect to server",
         "network error: error sending request for url (http://u:••••@h/v1/audio/transcriptions): Couldn't connect to server",
         "网络出错：error sending request for url (http://u:••••@h/v1/audio/transcriptions): Couldn't connect to server"},
        {"a full database stored in English",
         "database error: The disk is full, so the database could not be written. Free some space and try again.",
         "database error: The disk is full, so the database could not be written. Free some space and try again.",
         "数据库出错：磁盘已满，无法写入数据库。请腾出空间后重试。"},
        {"no speech", "没有识别到文字，请多说几秒再试", "The provider returned no text — try speaking a little longer.",
         "没有识别到文字，请多说几秒再试"},
        {"a text of no known form", "The provider said: whatever (401)", "The provider said: whatever (401)",
         "The provider said: whatever (401)"},
        {"a recording recovered at a start in Chinese", interrupted_in(Language::Chinese),
         "This dictation was interrupted before its text was saved. Transcribe it again to get the text.",
         "这次语音输入在文字保存前中断了。重新转写即可取回文字。"},
        {"a recording recovered at a start in English", interrupted_in(Language::English),
         "This dictation was interrupted before its text was saved. Transcribe it again to get the text.",
         "这次语音输入在文字保存前中断了。重新转写即可取回文字。"},
        // Earlier builds stored a provider's message whole: millions of characters.
        {"a provider's refusal of millions of characters",
         "The API key was rejected (401 Unauthorized): " + std::string(2'900'000, 'x'),
         "The API key was rejected (401 Unauthorized): " + std::string(955, 'x') + "…",
         "API 密钥被拒绝（401 Unauthorized）：" + std::string(955, 'x') + "…"},
        {"a text of no known form and millions of characters", std::string(2'900'000, 'y'),
         std::string(1000, 'y') + "…", std::string(1000, 'y') + "…"},
    };
    for (const auto& c : cases) {
        std::string id = failed_take(c.stored);
        set_ui_language(Language::English);
        EXPECT_EQ(error_of(id), c.english) << c.name;
        // Same id, no second insert: only the language differs from the read above.
        set_ui_language(Language::Chinese);
        EXPECT_EQ(error_of(id), c.chinese) << c.name;
        set_ui_language(Language::English);
    }
    // The row itself keeps the text it was stored with, as any build reads it.
    auto row = pool->fetch_optional("SELECT error FROM takes WHERE error LIKE '本月%'", {});
    // Both the query and the row must be there before the next line dereferences them.
    ASSERT_TRUE(row.ok() && row->has_value());
    EXPECT_EQ(*(*row)->optional_text("error"), std::optional<std::string>("本月额度已用完，升级套餐即可继续使用"));
}

}  // namespace
}  // namespace qv::test
