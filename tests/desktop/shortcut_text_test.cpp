// The shortcut text: what the parser accepts, the ids it gives, the single-key names, and that every
// key name the parser knows can be grabbed on X11.
#include <gtest/gtest.h>

#include "modifier_key/mod.h"
#include "platform/linux/x11_hotkeys.h"
#include "shortcuts.h"

namespace qv {

// One accepted text with the exact modifier bits and the normalised key name the parser must
// return for it.
struct ValidCase {
    const char* text;
    std::uint32_t modifiers;
    const char* key;
};

TEST(ShortcutText, valid_texts_parse_into_modifiers_and_key)
{
    // The rows cover case, spaces, aliases and repeats. " ctrl + shift + keyz " gives control and
    // shift with "KeyZ"; "Alt+Alt+Space" sets the alt bit once. "Command" alone means super, while
    // "CommandOrControl" means control.
    const ValidCase cases[] = {
        {"Alt+Space", modifier::alt, "Space"},
        {"Escape", 0, "Escape"},
        {"Control+Alt+Shift+Super+KeyA", modifier::control | modifier::alt | modifier::shift | modifier::super, "KeyA"},
        {" ctrl + shift + keyz ", modifier::control | modifier::shift, "KeyZ"},
        {"Option+Digit5", modifier::alt, "Digit5"},
        {"CMD+F12", modifier::super, "F12"},
        {"Command+F24", modifier::super, "F24"},
        {"CommandOrControl+Enter", modifier::control, "Enter"},
        {"CmdOrCtrl+Numpad0", modifier::control, "Numpad0"},
        {"SHIFT+ArrowLeft", modifier::shift, "ArrowLeft"},
        {"Control+BracketRight", modifier::control, "BracketRight"},
        {"Alt+Alt+Space", modifier::alt, "Space"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_shortcut(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << error_message(parsed.error());
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->key, c.key) << c.text;
    }
}

TEST(ShortcutText, invalid_texts_are_refused_with_a_reason)
{
    const char* cases[] = {
        "",            // nothing
        "Alt+",        // empty key token
        "+Space",      // empty first token
        "Alt++Space",  // empty token in the middle
        "Alt",         // modifiers only
        "Control+Shift",
        "Space+Alt",   // modifier after the key
        "KeyA+KeyB",   // two keys
        "Alt+Spacebar",  // unknown key name
        "Alt+F25",
        "Hyper+Space",   // unknown modifier
        "MetaRight",     // a single-key name is no key token
        "Alt+A",         // letters are KeyA..KeyZ
    };
    for (const char* text : cases) {
        auto parsed = parse_shortcut(text);
        EXPECT_FALSE(parsed) << "accepted: " << text;
        // The expectation above does not stop the test, and an accepted text has no error to read.
        if (!parsed) {
            EXPECT_FALSE(error_message(parsed.error()).empty()) << text;
        }
    }
}

TEST(ShortcutText, ids_are_stable_per_combination_and_distinct_between_combinations)
{
    auto a = parse_shortcut("Alt+Space");
    auto b = parse_shortcut(" option + SPACE ");
    auto c = parse_shortcut("Control+Space");
    auto d = parse_shortcut("Alt+Escape");
    auto e = parse_shortcut("Space");
    // All five must have parsed before their ids are read through the arrows below.
    ASSERT_TRUE(a && b && c && d && e);
    EXPECT_EQ(a->id, b->id);
    // The second text is left out because it shares the first one's id. The other four differ in
    // modifier (Alt+Space, Control+Space), in key (Alt+Escape) or in having no modifier (Space),
    // so a collision would shrink the set below 4.
    std::set<std::uint32_t> ids {a->id, c->id, d->id, e->id};
    EXPECT_EQ(ids.size(), 4u);
}

TEST(ShortcutText, single_key_names_are_exact_after_trimming)
{
    // Unlike shortcut texts, these names are case-sensitive: "altright" is refused although
    // "SHIFT" is a valid modifier. Spaces, tabs and newlines around a name are dropped first.
    const std::pair<const char*, std::optional<SingleKey>> cases[] = {
        {"MetaRight", SingleKey::MetaRight}, {"AltRight", SingleKey::AltRight},
        {"ControlRight", SingleKey::ControlRight}, {"Fn", SingleKey::Fn},
        {" AltRight ", SingleKey::AltRight}, {"\tControlRight\n", SingleKey::ControlRight},
        {"altright", std::nullopt}, {"AltLeft", std::nullopt}, {"Alt+Space", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(single_key_of(text), key) << "\"" << text << "\"";
    // Name and parser must agree in both directions, so a name written by one is read back as the
    // same key by the other.
    for (auto key : {SingleKey::MetaRight, SingleKey::AltRight, SingleKey::ControlRight, SingleKey::Fn})
        EXPECT_EQ(single_key_of(single_key_name(key)), key);
}

TEST(ShortcutText, every_key_name_has_an_x11_keysym)
{
    // Walks the parser's own list, so a key name added there without a keysym fails here.
    for (auto name : shortcut_key_names()) EXPECT_TRUE(platform::keysym_of_code(name)) << name;
    // These come just past the valid names: F24 parses as a key, F25 must find no keysym.
    EXPECT_FALSE(platform::keysym_of_code("F25"));
    EXPECT_FALSE(platform::keysym_of_code("KeyAA"));
}

}  // namespace qv
