#include "db/usage.h"

#include "db/json_text.h"

#include <algorithm>

namespace qv::db {

Result<void> insert_usage(Pool& pool, std::string_view created_at, std::int64_t words, std::int64_t duration_ms)
{
    QV_TRY(pool.execute("INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, ?3, ?4)",
                        {new_id(), created_at, words, duration_ms}));
    return {};
}

Result<UsageRecord> read_usage_row(const Row& row)
{
    UsageRecord r;
    r.created_at = QV_TRY(row.text("created_at"));
    r.words = QV_TRY(row.integer("words"));
    r.duration_ms = QV_TRY(row.integer("duration_ms"));
    return r;
}

Json usage_to_json(const std::vector<UsageRecord>& records)
{
    // A year of dictation can be 100,000 records: build the objects in place, keys in order, without
    // looking each key up first.
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(records.size());
    for (const auto& r : records) {
        auto& item = items.emplace_back(Json::value_t::object).get_ref<Json::object_t&>();
        item.reserve(3);
        item.emplace_back("createdAt", r.created_at);
        item.emplace_back("words", r.words);
        item.emplace_back("durationMs", r.duration_ms);
    }
    return out;
}

namespace {

constexpr std::string_view since_query =
    "SELECT created_at, words, duration_ms FROM usage WHERE created_at >= ?1 ORDER BY created_at";

void append_usage(std::string& out, const UsageRecord& r)
{
    out += "{\"createdAt\":";
    append_json_string(out, r.created_at);
    out += ",\"words\":";
    append_json_integer(out, r.words);
    out += ",\"durationMs\":";
    append_json_integer(out, r.duration_ms);
    out += '}';
}

}  // namespace

std::string usage_json_text(const std::vector<UsageRecord>& records)
{
    std::string out;
    out.reserve(16 + records.size() * 72);
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        append_usage(out, records[i]);
    }
    out += ']';
    return out;
}

Result<std::vector<UsageRecord>> usage_since(Pool& pool, std::string_view from)
{
    auto rows = QV_TRY(pool.fetch_all(since_query, {normalize_time_bound(from)}));
    return collect_rows<UsageRecord>(rows, read_usage_row);
}

Result<std::string> usage_since_json(Pool& pool, std::string_view from)
{
    auto bound = normalize_time_bound(from);
    // Growing the text step by step costs more than the query itself at 100,000 rows (every larger
    // buffer is fresh memory): the count from the index sizes it once.
    auto counted = QV_TRY(pool.fetch_optional("SELECT COUNT(*) AS n FROM usage WHERE created_at >= ?1", {bound}));
    std::string out;
    if (counted) out.reserve(2 + static_cast<std::size_t>(std::max<std::int64_t>(0, QV_TRY(counted->integer("n")))) * 80);
    out += '[';
    bool first = true;
    QV_TRY(pool.for_each_row(since_query, {bound}, [&](const Row& row) -> Result<void> {
        const auto* created_at = row.find("created_at");
        const auto* words = row.find("words");
        const auto* duration_ms = row.find("duration_ms");
        auto* text = created_at ? std::get_if<std::string>(created_at) : nullptr;
        auto* w = words ? std::get_if<std::int64_t>(words) : nullptr;
        auto* d = duration_ms ? std::get_if<std::int64_t>(duration_ms) : nullptr;
        if (!text || !w || !d) return read_usage_row(row).error();  // the row reader's error for this row
        out += first ? "{\"createdAt\":" : ",{\"createdAt\":";
        first = false;
        append_json_string(out, *text);
        out += ",\"words\":";
        append_json_integer(out, *w);
        out += ",\"durationMs\":";
        append_json_integer(out, *d);
        out += '}';
        return {};
    }));
    out += ']';
    return out;
}

Result<std::vector<std::string>> usage_months(Pool& pool)
{
    auto rows = QV_TRY(pool.fetch_all(
        "SELECT DISTINCT strftime('%Y-%m', created_at, 'localtime') AS month FROM usage ORDER BY month"));
    std::vector<std::string> out;
    for (const auto& row : rows) {
        auto month = QV_TRY(row.optional_text("month"));
        // A created_at that SQLite cannot read as a time has no month.
        if (month) out.push_back(std::move(*month));
    }
    return out;
}

Result<void> add_usage_rows_index(Pool& pool)
{
    QV_TRY(pool.execute("CREATE INDEX IF NOT EXISTS idx_usage_rows ON usage (created_at, words, duration_ms)"));
    return {};
}

Result<void> clear_usage(Pool& pool)
{
    QV_TRY(pool.execute("DELETE FROM usage"));
    return {};
}

}  // namespace qv::db
