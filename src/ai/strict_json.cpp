#include "ai/strict_json.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <set>
#include <vector>

#include "bounded_json.h"

namespace qv::ai {

StrictParse parse_strict(std::string_view text)
{
    StrictParse result;
    // Counted first, as the reader below builds values that later copies walk recursively.
    if (probe_bounded_json(text, max_answer_depth) == BoundedJson::Outcome::TooDeep) {
        result.error = fmt::format("nested more than {} levels deep", max_answer_depth);
        return result;
    }
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: keys.emplace_back(); break;
        case Json::parse_event_t::object_end:
            if (!keys.empty()) keys.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && duplicate.empty())
                duplicate = parsed.get<std::string>();
            break;
        default: break;
        }
        return true;
    };
    try {
        result.value = Json::parse(text.begin(), text.end(), callback);
    } catch (const std::exception& e) {
        result.error = e.what();
        return result;
    }
    if (!duplicate.empty()) {
        result.error = fmt::format("duplicate field `{}`", duplicate);
        result.value = nullptr;
        return result;
    }
    result.ok = true;
    return result;
}

std::string describe_value(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string: return fmt::format("string {}", value.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

std::string invalid_type(const Json& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

std::string first_code_points(std::string_view text, std::size_t count)
{
    std::size_t offset = 0;
    std::size_t taken = 0;
    while (offset < text.size() && taken < count) {
        UChar32 c;
        auto i = static_cast<int32_t>(offset);
        U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
        offset = static_cast<std::size_t>(i);
        ++taken;
    }
    return std::string(text.substr(0, offset));
}

}  // namespace qv::ai
