// Usage records: one row of numbers per dictation that delivered text (when, how many words, how many
// milliseconds of speech), kept apart from the takes so the usage calendar outlives them.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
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
// The same inside a transaction (or on a connection) of the caller's.
Result<void> insert_usage(Executor& db, const UsageRecord& usage);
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
// The calendar's days, summed where the records are kept instead of on the page: the caller names its
// days by their bounds, so its time zone (daylight-saving changes included) decides which day a record
// falls on. Day i runs from bounds[i] (inclusive) to bounds[i + 1] (exclusive), compared as instants.
struct UsageDay {
    std::size_t day {0};  // the day's index in the bounds
    std::int64_t words {0};
    std::int64_t dictations {0};  // the day's records
    std::int64_t duration_ms {0};
    // Only for the days asked for in detail: the day's records' words as the calendar draws them
    // (bar_values of the words in time order).
    std::vector<std::int64_t> bars;
};
struct UsageDays {
    // The words of every row usage_since(first bound) reads, also those after the last day or with a
    // time that cannot be read.
    std::int64_t words {0};
    std::vector<UsageDay> days;  // the days with at least one record, ascending
};
// At most max_bars numbers: each record's words while there are no more records than that, else
// max_bars sums of consecutive records, sum n over the records from floor(n * count / max_bars) up to
// but not including floor((n + 1) * count / max_bars).
constexpr std::size_t max_bars = 20;
std::vector<std::int64_t> bar_values(const std::vector<std::int64_t>& words);

// Over the rows usage_since(bounds.front()) reads; `bounds` ascending, at least one. The days with an
// index in [detail_from, detail_to) also carry their bars. Added up from the sums per quarter hour
// (ensure_usage_quarters) when every bound lies on a quarter hour, as every local midnight does: a
// detailed day's bars then read only the first rows of the quarters where a bar ends inside one, a
// few hundred rows of a busy day instead of thousands. Read row by row otherwise: the figures are the same.
Result<UsageDays> usage_days(Pool& pool, const std::vector<std::chrono::system_clock::time_point>& bounds,
                             std::size_t detail_from, std::size_t detail_to);
Json usage_days_to_json(const UsageDays& usage);

// The distinct months ("2024-02") of the rows in the machine's local time, ascending.
Result<std::vector<std::string>> usage_months(Pool& pool);
// Adds the index that holds every column usage_since reads (beside the migrations' index on the time
// alone): a year of rows is then read from the index, without a lookup in the table for each row.
Result<void> add_usage_rows_index(Pool& pool);
// Makes the table of the rows' sums per quarter hour of UTC time and the triggers that keep it in
// step with every write to `usage` when any of them is missing, and fills it from the rows already
// stored, in one transaction. It lives beside the numbered migrations, so a build without it still
// opens the file (and its writes still keep the sums current). Returns the number of quarter hours
// filled (0 when it was there).
Result<std::int64_t> ensure_usage_quarters(Pool& pool);
// Deletes every row.
Result<void> clear_usage(Pool& pool);

}  // namespace qv::db
