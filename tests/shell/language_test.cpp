#include <gtest/gtest.h>

#include <map>

#include "language.h"
#include "support/language_guard.h"

using qv::Language;
using qv::test::LanguageGuard;

namespace {
qv::EnvReader env(std::map<std::string, std::string> vars)
{
    return [vars = std::move(vars)](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}
}  // namespace

TEST(SystemLanguage, tags_decide_in_order)
{
    struct Row {
        std::vector<std::string> tags;
        const char* expected;
    } rows[] = {
        {{"zh-Hans-CN"}, "zh"},
        {{"EN-gb"}, "en"},
        {{"ja-JP", "fr-FR", "zh-Hant-TW"}, "zh"},
        {{"ja-JP"}, "en"},
        {{"ja-JP", "en-US"}, "en"},
        {{"de-DE"}, "en"},
        {{}, "en"},
        {{"", "zh-CN"}, "en"},
        {{"z", "zh"}, "zh"},
        {{"ZH_tw"}, "zh"},
        {{"fr\xff", "zh"}, "en"},
    };
    for (const auto& row : rows) EXPECT_EQ(qv::language_from_tags(row.tags), row.expected);
}

TEST(SystemLanguage, desktop_session_variables_in_precedence)
{
    struct Row {
        std::map<std::string, std::string> vars;
        const char* expected;
    } rows[] = {
        {{}, "en"},
        {{{"LANG", "zh_CN.UTF-8"}}, "zh"},
        {{{"LANG", "C.UTF-8"}}, "en"},
        {{{"LANGUAGE", "ja:zh_TW"}, {"LANG", "en_US.UTF-8"}}, "zh"},
        {{{"LANGUAGE", "de:fr"}, {"LANG", "zh_CN.UTF-8"}}, "zh"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "en_GB.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, "en"},
        {{{"LC_MESSAGES", "zh_HK.UTF-8@stroke"}, {"LANG", "en_US"}}, "zh"},
        {{{"LC_ALL", "zh_CN"}, {"LC_MESSAGES", "en_US"}}, "zh"},
        {{{"LANGUAGE", ":zh"}}, "en"},
    };
    for (const auto& row : rows) EXPECT_EQ(qv::detect_system_language(env(row.vars)), row.expected);
}

TEST(InterfaceLanguage, setting_fixes_the_language_or_follows_the_system)
{
    LanguageGuard guard;
    auto english_system = env({{"LANG", "en_US.UTF-8"}});
    auto chinese_system = env({{"LANG", "zh_CN.UTF-8"}});
    struct Row {
        const char* setting;
        const qv::EnvReader& system;
        Language expected;
    } rows[] = {
        {"zh", english_system, Language::Chinese},
        {"en", chinese_system, Language::English},
        {"system", chinese_system, Language::Chinese},
        {"ZH", english_system, Language::English},
        {"", chinese_system, Language::Chinese},
        {"fr", english_system, Language::English},
    };
    for (const auto& row : rows) {
        qv::apply_language_setting(row.setting, row.system);
        EXPECT_EQ(qv::ui_language(), row.expected) << row.setting;
    }
    // The system's answer does not depend on the setting.
    qv::apply_language_setting("en", chinese_system);
    EXPECT_EQ(qv::detect_system_language(chinese_system), "zh");
}
