// JSON from outside the process (the page's arguments, the answers of the service, of speech providers
// and of the update server) read with a bound on nesting: the depth is counted while the text is
// scanned, before any value is built, so that no later copy, dump or walk of the value recurses
// without limit.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace qv {

using Json = nlohmann::ordered_json;

struct BoundedJson {
    enum class Outcome { Parsed, Malformed, TooDeep };
    Outcome outcome {Outcome::Malformed};
    Json value;  // null unless Parsed
};

// Parses `text` as one JSON document of at most `max_depth` nested objects and arrays (a flat
// object is depth 1). Text after the document, invalid UTF-8 and deeper nesting are refused.
BoundedJson parse_bounded_json(std::string_view text, std::size_t max_depth);

// Scans `text` as parse_bounded_json does, building nothing: Parsed when it would parse.
BoundedJson::Outcome probe_bounded_json(std::string_view text, std::size_t max_depth);

// How deep an answer that came over the network may nest: no real answer comes near it.
inline constexpr std::size_t max_answer_depth = 64;

// parse_bounded_json with the network bound.
BoundedJson parse_answer_json(std::string_view text);

}  // namespace qv
