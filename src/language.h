// The process-wide interface language and the system's preferred language.
// Every bilingual text is picked by reading ui_language() at the moment the text is made.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class Language : unsigned char { English = 0, Chinese = 1 };

Language ui_language();
void set_ui_language(Language language);
inline bool ui_is_chinese() { return ui_language() == Language::Chinese; }

// Picks the English or the Chinese form by the interface language of this moment.
inline std::string tr(std::string_view en, std::string_view zh)
{
    return std::string(ui_is_chinese() ? zh : en);
}

// "zh" or "en": the first preferred-language tag that starts with either decides; none gives "en".
// An empty tag or one that is not valid UTF-8 ends the walk with "en"; one-byte tags are skipped.
std::string language_from_tags(const std::vector<std::string>& tags);

using EnvReader = std::function<const char*(const char*)>;
// The preferred-language tags of the desktop session: the entries of LANGUAGE, then the locale that
// governs messages (LC_ALL, else LC_MESSAGES, else LANG), each without its codeset or modifier.
// Returns no tags when none of them is set.
std::vector<std::string> preferred_language_tags(const EnvReader& getenv);
std::string detect_system_language(const EnvReader& getenv);
std::string detect_system_language();

// Resolves the `language` setting ("zh", "en", anything else follows the system) and stores it in
// ui_language. Returns the resolved tag.
std::string apply_language_setting(std::string_view setting);
std::string apply_language_setting(std::string_view setting, const EnvReader& getenv);

}  // namespace qv
