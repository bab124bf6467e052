/*
 * Keeps the interface language in one process-wide atomic and works out whether "zh" or "en"
 * applies. A setting that names neither is resolved from the environment: locale variables become
 * an ordered list of tags, and the first deciding tag gives the answer. The result is stored for
 * later ui_language() calls and also returned. The overloads without a reader use the process
 * environment.
 */
#include "language.h"

#include <atomic>
#include <cstdlib>

namespace qv {

namespace {
// Chinese until start-up applies the stored setting.
std::atomic<unsigned char> g_ui_language {static_cast<unsigned char>(Language::Chinese)};

// The lead byte fixes the sequence length, and `min` is the smallest code point that needs that
// length.
bool valid_utf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t extra;
        unsigned min;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the last byte needed, so a sequence cut off by the end fails
        // before it is read.
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), surrogates and values past
        // Unicode's end.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// "zh_CN.UTF-8@pinyin" -> "zh_CN"
std::string strip_locale(std::string_view locale)
{
    auto end = locale.find_first_of(".@");
    return std::string(locale.substr(0, end));
}
}  // namespace

Language ui_language()
{
    return static_cast<Language>(g_ui_language.load(std::memory_order_relaxed));
}

void set_ui_language(Language language)
{
    g_ui_language.store(static_cast<unsigned char>(language), std::memory_order_relaxed);
}

std::string language_from_tags(const std::vector<std::string>& tags)
{
    for (const auto& tag : tags) {
        // An empty entry counts too: "fr::zh" gives "en", as the walk ends before "zh".
        if (tag.empty() || !valid_utf8(tag)) return "en";
        if (tag.size() == 1) continue;
        std::string lower = tag;
        for (auto& ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (lower.compare(0, 2, "zh") == 0) return "zh";
        if (lower.compare(0, 2, "en") == 0) return "en";
    }
    return "en";
}

std::vector<std::string> preferred_language_tags(const EnvReader& getenv)
{
    auto read = [&](const char* name) -> std::string_view {
        const char* v = getenv(name);
        return v ? std::string_view(v) : std::string_view();
    };
    std::vector<std::string> tags;
    // LANGUAGE is a colon-separated priority list (gettext's rule).
    if (auto list = read("LANGUAGE"); !list.empty()) {
        size_t start = 0;
        while (true) {
            auto colon = list.find(':', start);
            // A trailing colon yields an empty last tag.
            tags.push_back(strip_locale(list.substr(start, colon == std::string_view::npos ? colon : colon - start)));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
    }
    // These follow the LANGUAGE entries, so LANGUAGE=fr with LANG=zh_CN.UTF-8 gives "fr", "zh_CN"
    // and resolves to "zh".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto locale = read(name); !locale.empty()) {
            tags.push_back(strip_locale(locale));
            break;
        }
    }
    return tags;
}

std::string detect_system_language(const EnvReader& getenv)
{
    return language_from_tags(preferred_language_tags(getenv));
}

std::string detect_system_language()
{
    return detect_system_language([](const char* name) { return std::getenv(name); });
}

std::string apply_language_setting(std::string_view setting, const EnvReader& getenv)
{
    std::string tag;
    if (setting == "zh" || setting == "en")
        tag = std::string(setting);
    else
        tag = detect_system_language(getenv);
    // `tag` can only be "zh" or "en" here, whichever branch set it.
    set_ui_language(tag == "zh" ? Language::Chinese : Language::English);
    return tag;
}

std::string apply_language_setting(std::string_view setting)
{
    return apply_language_setting(setting, [](const char* name) { return std::getenv(name); });
}

}  // namespace qv
