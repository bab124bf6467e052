// Usage records: one row of numbers per dictation that delivered text (when, how many words, how many
// milliseconds of speech), kept apart from the takes so the usage calendar outlives them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/mod.h"

namespace qv {
using Json = nlohmann::ordered_json;
}

namespace qv::db {

struct UsageRecord {
    std::string created_at;
    std::int64_t words {0};
    std::int64_t duration_ms {0};
};

// Stores one row with a new id and the given values unchanged.
Result<void> insert_usage(Pool& pool, std::string_view created_at, std::int64_t words, std::int64_t duration_ms);
Result<UsageRecord> read_usage_row(const Row& row);
Json usage_to_json(const std::vector<UsageRecord>& records);
// The same list as compact JSON text, written without building the JSON value (a year of dictation
// can be 100,000 records).
std::string usage_json_text(const std::vector<UsageRecord>& records);

// The rows from `from` on (inclusive), oldest first. A `from` in any RFC 3339 form is compared as an
// instant; other text is compared unchanged.
Result<std::vector<UsageRecord>> usage_since(Pool& pool, std::string_view from);
// The same rows as usage_since, written as usage_json_text gives them, row by row as they are read.
Result<std::string> usage_since_json(Pool& pool, std::string_view from);
// The distinct months ("2024-02") of the rows in the machine's local time, ascending.
Result<std::vector<std::string>> usage_months(Pool& pool);
// Adds the index that holds every column usage_since reads (beside the migrations' index on the time
// alone): a year of rows is then read from the index, without a lookup in the table for each row.
Result<void> add_usage_rows_index(Pool& pool);
// Deletes every row.
Result<void> clear_usage(Pool& pool);

}  // namespace qv::db
