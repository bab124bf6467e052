// The preset table of speech-to-text services: the maker's built-in service and a local speech server
// on the loopback address. Provider records name their preset by id; the start-up repair, the provider
// commands and the upload encoder read the table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::ai {

struct Preset {
    std::string id;
    std::string label;  // in the interface language of the moment the table was built
    std::string base_url;
    std::string default_model;
    std::vector<std::string> models;
    std::string key_url;  // empty: no page to get a key from
    std::string note;     // in the interface language of the moment the table was built
    bool opus {false};    // uploads are Ogg Opus instead of WAV
    bool needs_key {false};
};

// The id of the built-in service's preset.
inline constexpr std::string_view builtin_preset_id = "quorvane";

// The two presets, built afresh at each call in the current interface language.
std::vector<Preset> builtin_presets();

}  // namespace qv::ai
