#include "db/usage.h"

#include "db/json_text.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <tuple>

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

// One record's object. A year of dictation is 100,000 of them: a record whose time needs no escape
// (every time that Storage writes) is put together in a small buffer and added to `out` at once.
void append_usage(std::string& out, std::string_view created_at, std::int64_t words, std::int64_t duration_ms)
{
    constexpr std::string_view head = "{\"createdAt\":\"", middle = "\",\"words\":", tail = ",\"durationMs\":";
    char buffer[160];
    if (created_at.size() > 64 || !plain_json_text(created_at)) {
        out += "{\"createdAt\":";
        append_json_string(out, created_at);
        out += ",\"words\":";
        append_json_integer(out, words);
        out += tail;
        append_json_integer(out, duration_ms);
        out += '}';
        return;
    }
    char* p = buffer;
    auto put = [&p](std::string_view text) { p = std::copy(text.begin(), text.end(), p); };
    put(head);
    put(created_at);
    put(middle);
    p = std::to_chars(p, std::end(buffer), words).ptr;  // 20 characters at most
    put(tail);
    p = std::to_chars(p, std::end(buffer), duration_ms).ptr;
    *p++ = '}';
    out.append(buffer, p);
}

// Where the row reader finds a usage row's three values: looked up by name in the first row of a
// query, the same places in the rows after it.
struct UsageColumns {
    std::size_t created_at, words, duration_ms;
};

std::optional<UsageColumns> usage_columns(const Row& row)
{
    const auto* base = row.values().data();
    const auto* created_at = row.find("created_at");
    const auto* words = row.find("words");
    const auto* duration_ms = row.find("duration_ms");
    if (!created_at || !words || !duration_ms) return std::nullopt;
    return UsageColumns {static_cast<std::size_t>(created_at - base), static_cast<std::size_t>(words - base),
                         static_cast<std::size_t>(duration_ms - base)};
}

// A row's three values read in place, without copying the time text; the row reader's error for a row
// it cannot read. `columns` is filled from the first row.
Result<std::tuple<const std::string*, const std::int64_t*, const std::int64_t*>> usage_fields(
    const Row& row, std::optional<UsageColumns>& columns)
{
    if (!columns) columns = usage_columns(row);
    if (!columns) return read_usage_row(row).error();
    const auto& values = row.values();
    auto* text = std::get_if<std::string>(&values[columns->created_at]);
    auto* w = std::get_if<std::int64_t>(&values[columns->words]);
    auto* d = std::get_if<std::int64_t>(&values[columns->duration_ms]);
    if (!text || !w || !d) return read_usage_row(row).error();
    return std::tuple {text, w, d};
}

}  // namespace

std::string usage_json_text(const std::vector<UsageRecord>& records)
{
    std::string out;
    out.reserve(16 + records.size() * 72);
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        append_usage(out, records[i].created_at, records[i].words, records[i].duration_ms);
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
    std::optional<UsageColumns> columns;
    QV_TRY(pool.for_each_row(since_query, {bound}, [&](const Row& row) -> Result<void> {
        auto [text, w, d] = QV_TRY(usage_fields(row, columns));
        if (!first) out += ',';
        first = false;
        append_usage(out, *text, *w, *d);
        return {};
    }));
    out += ']';
    return out;
}

Result<UsageDays> usage_days(Pool& pool, const std::vector<std::chrono::system_clock::time_point>& bounds,
                             std::size_t detail_from, std::size_t detail_to)
{
    UsageDays out;
    if (bounds.empty()) return out;
    std::vector<std::size_t> slot(bounds.size() - 1, SIZE_MAX);  // a day's place in out.days
    std::optional<UsageColumns> columns;
    QV_TRY(pool.for_each_row(since_query, {stored_time(bounds.front())}, [&](const Row& row) -> Result<void> {
        auto [text, w, d] = QV_TRY(usage_fields(row, columns));
        out.words += *w;
        auto when = parse_rfc3339(*text);
        if (!when) return {};
        auto after = std::upper_bound(bounds.begin(), bounds.end(), *when);
        if (after == bounds.begin() || after == bounds.end()) return {};
        auto day = static_cast<std::size_t>(after - bounds.begin()) - 1;
        if (slot[day] == SIZE_MAX) {
            // Rows come in time order, so a new day almost always goes last.
            auto at = std::upper_bound(out.days.begin(), out.days.end(), day,
                                       [](std::size_t i, const UsageDay& u) { return i < u.day; });
            for (auto it = at; it != out.days.end(); ++it) ++slot[it->day];
            slot[day] = static_cast<std::size_t>(at - out.days.begin());
            out.days.insert(at, UsageDay {day});
        }
        auto& sum = out.days[slot[day]];
        sum.words += *w;
        sum.dictations += 1;
        sum.duration_ms += *d;
        if (day >= detail_from && day < detail_to) sum.record_words.push_back(*w);
        return {};
    }));
    return out;
}

Json usage_days_to_json(const UsageDays& usage)
{
    Json days = Json::array();
    for (const auto& u : usage.days) {
        Json day = {{"day", u.day}, {"words", u.words}, {"dictations", u.dictations}, {"durationMs", u.duration_ms}};
        if (!u.record_words.empty()) day["recordWords"] = u.record_words;
        days.push_back(std::move(day));
    }
    return {{"words", usage.words}, {"days", std::move(days)}};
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
