// Strict JSON reading for documents whose form is fixed: a repeated key in any object or anything but
// white space after the value is an error, and value kinds are named as the page and logs show them.
#pragma once

#include <string>
#include <string_view>

#include "app.h"
#include "result.h"

namespace qv::ai {

// Parses the whole text, nested at most max_answer_depth levels. On failure returns the reader's
// message ("duplicate field `{}`", a syntax error, the nesting refused) as an Err string; the caller
// decides which AppError it becomes.
struct StrictParse {
    bool ok {false};
    Json value;
    std::string error;
};
StrictParse parse_strict(std::string_view text);

// How a type error names a value: "integer `5`", "string \"a\"", "sequence", "map", "null", ...
std::string describe_value(const Json& value);
// "invalid type: {value}, expected {what}".
std::string invalid_type(const Json& value, std::string_view expected);

// The first `count` Unicode code points of UTF-8 text (the whole text when shorter).
std::string first_code_points(std::string_view text, std::size_t count);

}  // namespace qv::ai
