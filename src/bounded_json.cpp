/*
 * Reads JSON in two passes over the same text: a scan that counts nesting and builds nothing, then
 * a normal parse that runs only if the scan accepted the text. The scan also gives the verdict, so
 * a caller can tell text that nests too far from text that is not JSON. parse_answer_json takes
 * the same path with a fixed limit.
 */
#include "bounded_json.h"

namespace qv {

namespace {

// Validates the text and measures its nesting without building anything; stops at the first
// container past the limit.
class DepthProbe final : public nlohmann::json_sax<Json> {
public:
    explicit DepthProbe(std::size_t max_depth) : m_max_depth(max_depth) {}

    bool too_deep() const { return m_too_deep; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool enter()
    {
        // The container being opened counts itself: with a limit of 2, "[[" reaches depth 2 and
        // goes on, while a third "[" makes it 3 and returns false, which stops the parser there.
        if (++m_depth <= m_max_depth) return true;
        m_too_deep = true;
        return false;
    }
    bool leave()
    {
        --m_depth;
        return true;
    }

    std::size_t m_max_depth;
    std::size_t m_depth {0};
    bool m_too_deep {false};
};

}  // namespace

BoundedJson::Outcome probe_bounded_json(std::string_view text, std::size_t max_depth)
{
    DepthProbe probe(max_depth);
    if (Json::sax_parse(text, &probe)) return BoundedJson::Outcome::Parsed;
    // sax_parse returns false for both failures, so the flag tells them apart. The first problem
    // met decides: text that breaks after the container past the limit is still TooDeep.
    return probe.too_deep() ? BoundedJson::Outcome::TooDeep : BoundedJson::Outcome::Malformed;
}

BoundedJson parse_bounded_json(std::string_view text, std::size_t max_depth)
{
    BoundedJson result;
    result.outcome = probe_bounded_json(text, max_depth);
    if (result.outcome != BoundedJson::Outcome::Parsed) return result;
    // Known good and shallow: building it cannot fail or recurse deeply.
    result.value = Json::parse(text, nullptr, false);
    result.outcome = result.value.is_discarded() ? BoundedJson::Outcome::Malformed : BoundedJson::Outcome::Parsed;
    // A discarded value is not null, so it is replaced to keep value null unless Parsed.
    if (result.outcome != BoundedJson::Outcome::Parsed) result.value = nullptr;
    return result;
}

BoundedJson parse_answer_json(std::string_view text)
{
    return parse_bounded_json(text, max_answer_depth);
}

}  // namespace qv
