#include "db/usage.h"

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

Result<std::vector<UsageRecord>> usage_since(Pool& pool, std::string_view from)
{
    auto rows = QV_TRY(pool.fetch_all(
        "SELECT created_at, words, duration_ms FROM usage WHERE created_at >= ?1 ORDER BY created_at",
        {normalize_time_bound(from)}));
    return collect_rows<UsageRecord>(rows, read_usage_row);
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

Result<void> clear_usage(Pool& pool)
{
    QV_TRY(pool.execute("DELETE FROM usage"));
    return {};
}

}  // namespace qv::db
