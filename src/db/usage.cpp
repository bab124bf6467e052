#include "db/usage.h"

#include "db/json_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>

#include "log.h"

namespace qv::db {

namespace {

constexpr std::string_view insert_query =
    "INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, ?3, ?4)";

}  // namespace

Result<void> insert_usage(Pool& pool, std::string_view created_at, std::int64_t words, std::int64_t duration_ms)
{
    QV_TRY(pool.execute(insert_query, {new_id(), created_at, words, duration_ms}));
    return {};
}

Result<void> insert_usage(Executor& db, const UsageRecord& usage)
{
    QV_TRY(db.execute(insert_query, {new_id(), usage.created_at, usage.words, usage.duration_ms}));
    return {};
}

std::vector<std::int64_t> bar_values(const std::vector<std::int64_t>& words)
{
    if (words.size() <= max_bars) return words;
    std::vector<std::int64_t> out;
    out.reserve(max_bars);
    for (std::size_t n = 0; n < max_bars; ++n) {
        std::int64_t sum = 0;
        for (std::size_t i = n * words.size() / max_bars; i < (n + 1) * words.size() / max_bars; ++i) sum += words[i];
        out.push_back(sum);
    }
    return out;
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

// Rows of the same time come in the order of their numbers, so that a day's bars are the same
// whichever way they are added up (the index on all three columns gives this order as it is).
constexpr std::string_view since_query =
    "SELECT created_at, words, duration_ms FROM usage WHERE created_at >= ?1 ORDER BY created_at, words, duration_ms";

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

namespace {

// ---- the per-quarter-hour sums ----
//
// `usage_quarters` holds, for each quarter hour of UTC time, the sums of the rows made in it, so that
// the calendar's year of days is added up from some thousands of sums instead of every row. Its
// triggers keep it in step with every write to `usage`, whichever build makes it. It covers only the
// rows whose quarter hour the text alone tells, exactly as parse_rfc3339 reads it: a time of the form
// YYYY-MM-DDTHH:MM:SS, a fraction or none, and "+00:00" or "Z", with integer numbers. Any other row is
// counted under the empty quarter "", and while one is there the days are summed from the rows.

constexpr std::string_view quarter_objects[] = {"usage_quarters", "usage_quarters_insert", "usage_quarters_delete",
                                                "usage_quarters_update"};

// Whether the row `row` (new, old, or a table's alias) is of that form, as an SQL expression. A text
// with a NUL in it is not: SQLite's text functions stop at the NUL, the row reader does not.
std::string plain_row(std::string_view row)
{
    return fmt::format(
        "(typeof({0}.created_at) = 'text' AND typeof({0}.words) = 'integer' AND typeof({0}.duration_ms) = 'integer'"
        " AND length(CAST({0}.created_at AS BLOB)) = length({0}.created_at)"
        " AND {0}.created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-5][0-9]:[0-5][0-9]*'"
        " AND (substr({0}.created_at, 20) IN ('+00:00', 'Z')"
        " OR (substr({0}.created_at, 20) GLOB '.[0-9]*+00:00'"
        " AND NOT substr({0}.created_at, 21, length({0}.created_at) - 26) GLOB '*[^0-9]*')"
        " OR (substr({0}.created_at, 20) GLOB '.[0-9]*Z'"
        " AND NOT substr({0}.created_at, 21, length({0}.created_at) - 21) GLOB '*[^0-9]*')))",
        row);
}

// The row's quarter, "YYYY-MM-DDTHH:MM" with the minutes 00, 15, 30 or 45; "" for a row of another form.
std::string quarter_of(std::string_view row)
{
    return fmt::format("CASE WHEN {1} THEN substr({0}.created_at, 1, 14) || CASE"
                       " WHEN substr({0}.created_at, 15, 2) < '15' THEN '00' WHEN substr({0}.created_at, 15, 2) < '30'"
                       " THEN '15' WHEN substr({0}.created_at, 15, 2) < '45' THEN '30' ELSE '45' END ELSE '' END",
                       row, plain_row(row));
}

// A number of the row as its quarter sums it: nothing for a row of another form.
std::string summed(std::string_view row, std::string_view column)
{
    return fmt::format("CASE WHEN {1} THEN {0}.{2} ELSE 0 END", row, plain_row(row), column);
}

std::string quarters_drop_script()
{
    return "DROP TRIGGER IF EXISTS usage_quarters_insert;\n"
           "DROP TRIGGER IF EXISTS usage_quarters_delete;\n"
           "DROP TRIGGER IF EXISTS usage_quarters_update;\n"
           "DROP TABLE IF EXISTS usage_quarters;\n";
}

// What a trigger does to the sums for a row added (`new`) or taken away (`old`).
std::string add_new_row()
{
    return fmt::format(
        "INSERT INTO usage_quarters (quarter, words, dictations, duration_ms) VALUES ({}, {}, 1, {})\n"
        "    ON CONFLICT (quarter) DO UPDATE SET words = words + excluded.words, dictations = dictations + 1,\n"
        "    duration_ms = duration_ms + excluded.duration_ms;\n",
        quarter_of("new"), summed("new", "words"), summed("new", "duration_ms"));
}

std::string remove_old_row()
{
    return fmt::format(
        "UPDATE usage_quarters SET words = words - {1}, dictations = dictations - 1, duration_ms = duration_ms - {2}\n"
        "    WHERE quarter = {0};\n"
        "  DELETE FROM usage_quarters WHERE quarter = {0} AND dictations <= 0;\n",
        quarter_of("old"), summed("old", "words"), summed("old", "duration_ms"));
}

std::string delete_trigger_script()
{
    return fmt::format("CREATE TRIGGER usage_quarters_delete AFTER DELETE ON usage BEGIN\n  {}END;\n", remove_old_row());
}

std::string quarters_create_script()
{
    return fmt::format(
        "CREATE TABLE usage_quarters (quarter TEXT PRIMARY KEY, words INTEGER NOT NULL, dictations INTEGER NOT NULL,\n"
        "    duration_ms INTEGER NOT NULL) WITHOUT ROWID;\n"
        "CREATE TRIGGER usage_quarters_insert AFTER INSERT ON usage BEGIN\n  {1}END;\n"
        "{2}"
        "CREATE TRIGGER usage_quarters_update AFTER UPDATE ON usage BEGIN\n  {0}  {1}END;\n",
        remove_old_row(), add_new_row(), delete_trigger_script());
}

// All of the sums' objects are in the file.
Result<bool> quarters_present(Executor& db)
{
    Params names;
    std::string marks;
    for (std::size_t i = 0; i < std::size(quarter_objects); ++i) {
        names.emplace_back(std::string(quarter_objects[i]));
        marks += fmt::format("{}?{}", i ? ", " : "", i + 1);
    }
    auto present =
        QV_TRY(db.fetch_optional(fmt::format("SELECT COUNT(*) AS n FROM sqlite_schema WHERE name IN ({})", marks), names));
    return present && QV_TRY(present->integer("n")) == static_cast<std::int64_t>(std::size(quarter_objects));
}

bool on_quarter(std::chrono::system_clock::time_point when)
{
    return when.time_since_epoch() % std::chrono::minutes(15) == std::chrono::system_clock::duration::zero();
}

// The day of `bounds` that `when` falls on; none before the first bound or from the last on.
std::optional<std::size_t> day_of(const std::vector<std::chrono::system_clock::time_point>& bounds,
                                  std::chrono::system_clock::time_point when)
{
    auto after = std::upper_bound(bounds.begin(), bounds.end(), when);
    if (after == bounds.begin() || after == bounds.end()) return std::nullopt;
    return static_cast<std::size_t>(after - bounds.begin()) - 1;
}

// The sums by day, in one slot per day while they are added up.
class DaySums {
public:
    DaySums(std::size_t count, std::size_t detail_from, std::size_t detail_to)
        : m_days(count), m_record_words(count), m_detail_from(detail_from), m_detail_to(detail_to)
    {
    }
    UsageDay& at(std::size_t day) { return m_days[day]; }
    bool detailed(std::size_t day) const { return day >= m_detail_from && day < m_detail_to; }
    // One row, on the day its time falls on (none when the time cannot be read or lies outside the
    // days); its words also on their own when the day is a detailed one.
    void add_row(const std::vector<std::chrono::system_clock::time_point>& bounds, std::string_view created_at,
                 std::int64_t words, std::int64_t duration_ms)
    {
        auto when = parse_rfc3339(created_at);
        if (!when) return;
        auto day = day_of(bounds, *when);
        if (!day) return;
        auto& sum = m_days[*day];
        sum.words += words;
        sum.dictations += 1;
        sum.duration_ms += duration_ms;
        if (detailed(*day)) m_record_words[*day].push_back(words);
    }
    // The active days; those whose records' words were added one by one get their bars from them.
    std::vector<UsageDay> active() &&
    {
        std::vector<UsageDay> out;
        for (std::size_t i = 0; i < m_days.size(); ++i)
            if (m_days[i].dictations > 0) {
                m_days[i].day = i;
                if (!m_record_words[i].empty()) m_days[i].bars = bar_values(m_record_words[i]);
                out.push_back(std::move(m_days[i]));
            }
        return out;
    }

private:
    std::vector<UsageDay> m_days;
    std::vector<std::vector<std::int64_t>> m_record_words;
    std::size_t m_detail_from, m_detail_to;
};

// One quarter hour's sums on a detailed day, with the text bounds of its rows.
struct DetailQuarter {
    std::string from, to;  // stored times of the quarter's start and of the next quarter's
    std::int64_t words {0}, dictations {0};
};

// A detailed day's bars from its quarters' sums (ascending, every row of the day in one of them). A
// bar that ends inside a quarter needs the words of that quarter's first rows: only those are read,
// in the order the rows are read one by one (time, then words and speech). Nothing when the rows do
// not match their sums (a file changed by another program without the triggers).
Result<std::optional<std::vector<std::int64_t>>> bars_from_quarters(Executor& db, const std::vector<DetailQuarter>& quarters)
{
    std::int64_t count = 0;
    for (const auto& q : quarters) count += q.dictations;
    auto total = static_cast<std::size_t>(count);
    // Where each bar ends, counted in rows from the day's start.
    std::vector<std::size_t> edges;
    if (total <= max_bars)
        for (std::size_t n = 0; n <= total; ++n) edges.push_back(n);
    else
        for (std::size_t n = 0; n <= max_bars; ++n) edges.push_back(n * total / max_bars);
    // The words of the rows before each edge.
    std::vector<std::int64_t> before(edges.size(), 0);
    std::size_t edge = 0;
    std::int64_t rows_before = 0, words_before = 0;
    std::vector<std::int64_t> first_words;
    for (const auto& q : quarters) {
        auto in_quarter = [&](std::size_t e) { return static_cast<std::int64_t>(e) < rows_before + q.dictations; };
        for (; edge < edges.size() && static_cast<std::int64_t>(edges[edge]) == rows_before; ++edge) before[edge] = words_before;
        if (edge < edges.size() && in_quarter(edges[edge])) {
            // The rows up to the last edge inside this quarter. A row whose time cannot be read (24:10,
            // 30 February) is counted under a quarter of its own, but may sort into this one's range
            // as text: only after all of its rows (the range's texts before them are of this hour),
            // and the rows read stop before the last of them.
            std::size_t last = edge;
            while (last + 1 < edges.size() && in_quarter(edges[last + 1])) ++last;
            auto wanted = static_cast<std::int64_t>(edges[last]) - rows_before;
            first_words.clear();
            QV_TRY(db.for_each_row("SELECT words FROM usage WHERE created_at >= ?1 AND created_at < ?2 "
                                   "ORDER BY created_at, words, duration_ms LIMIT ?3",
                                   {q.from, q.to, wanted}, [&](const Row& row) -> Result<void> {
                                       first_words.push_back(QV_TRY(row.integer("words")));
                                       return {};
                                   }));
            if (static_cast<std::int64_t>(first_words.size()) != wanted) return std::optional<std::vector<std::int64_t>> {};
            std::vector<std::int64_t> running(first_words.size() + 1, words_before);
            for (std::size_t i = 0; i < first_words.size(); ++i) running[i + 1] = running[i] + first_words[i];
            for (; edge <= last; ++edge) before[edge] = running[edges[edge] - static_cast<std::size_t>(rows_before)];
        }
        rows_before += q.dictations;
        words_before += q.words;
    }
    for (; edge < edges.size(); ++edge) before[edge] = words_before;
    std::vector<std::int64_t> bars;
    for (std::size_t n = 0; n + 1 < edges.size(); ++n) bars.push_back(before[n + 1] - before[n]);
    return std::optional {std::move(bars)};
}

// The days from the quarter sums, on one connection within one read transaction; nothing when the sums
// cannot give them exactly (missing from the file, or rows of another form in it). Every bound lies on
// a quarter hour: each quarter then falls on one day as a whole.
Result<std::optional<UsageDays>> days_from_quarters(Executor& db,
                                                    const std::vector<std::chrono::system_clock::time_point>& bounds,
                                                    std::size_t detail_from, std::size_t detail_to)
{
    if (!QV_TRY(quarters_present(db))) return std::optional<UsageDays> {};
    if (QV_TRY(db.fetch_optional("SELECT 1 AS odd FROM usage_quarters WHERE quarter = ''"))) return std::optional<UsageDays> {};
    // Every row of a quarter from the first bound's on compares as text at or after that bound (the
    // bound is "...:00+00:00", and a row's text there goes on with ":SS" and ".", "+" or "Z"), every
    // row of an earlier quarter before it: the quarters' sums are the sums of what usage_since reads.
    auto first = stored_time(bounds.front());
    if (first.size() != 25 || first[0] == '-' || first[4] != '-') return std::optional<UsageDays> {};
    UsageDays out;
    DaySums sums(bounds.size() - 1, detail_from, detail_to);
    // The detailed days' quarters, for their bars.
    std::map<std::size_t, std::vector<DetailQuarter>> detail;
    QV_TRY(db.for_each_row(
        "SELECT quarter, words, dictations, duration_ms FROM usage_quarters WHERE quarter >= ?1 ORDER BY quarter",
        {first.substr(0, 16)}, [&](const Row& row) -> Result<void> {
            auto quarter = QV_TRY(row.text("quarter"));
            auto words = QV_TRY(row.integer("words"));
            auto dictations = QV_TRY(row.integer("dictations"));
            auto duration_ms = QV_TRY(row.integer("duration_ms"));
            out.words += words;
            // The quarter's rows can be read exactly when its start can: the rest of their text is of
            // the form above.
            char text[32];
            if (quarter.size() != 16) return {};
            std::copy(quarter.begin(), quarter.end(), text);
            constexpr std::string_view tail = ":00+00:00";
            std::copy(tail.begin(), tail.end(), text + 16);
            auto when = parse_rfc3339(std::string_view(text, 16 + tail.size()));
            if (!when) return {};
            auto day = day_of(bounds, *when);
            if (!day) return {};
            auto& sum = sums.at(*day);
            sum.words += words;
            sum.dictations += dictations;
            sum.duration_ms += duration_ms;
            if (sums.detailed(*day))
                detail[*day].push_back({std::string(text, 16 + tail.size()), stored_time(*when + std::chrono::minutes(15)),
                                        words, dictations});
            return {};
        }));
    for (const auto& [day, quarters] : detail) {
        auto bars = QV_TRY(bars_from_quarters(db, quarters));
        if (!bars) return std::optional<UsageDays> {};
        sums.at(day).bars = std::move(*bars);
    }
    out.days = std::move(sums).active();
    return std::optional<UsageDays> {std::move(out)};
}

// The days from every row that usage_since(first bound) reads.
Result<UsageDays> days_from_rows(Pool& pool, const std::vector<std::chrono::system_clock::time_point>& bounds,
                                 std::size_t detail_from, std::size_t detail_to)
{
    UsageDays out;
    DaySums sums(bounds.size() - 1, detail_from, detail_to);
    std::optional<UsageColumns> columns;
    QV_TRY(pool.for_each_row(since_query, {stored_time(bounds.front())}, [&](const Row& row) -> Result<void> {
        auto [text, w, d] = QV_TRY(usage_fields(row, columns));
        out.words += *w;
        sums.add_row(bounds, *text, *w, *d);
        return {};
    }));
    out.days = std::move(sums).active();
    return out;
}

}  // namespace

Result<UsageDays> usage_days(Pool& pool, const std::vector<std::chrono::system_clock::time_point>& bounds,
                             std::size_t detail_from, std::size_t detail_to)
{
    if (bounds.empty()) return UsageDays {};
    auto count = bounds.size() - 1;
    detail_from = std::min(detail_from, count);
    detail_to = std::min(detail_to, count);
    bool quarters = std::all_of(bounds.begin(), bounds.end(), on_quarter);
    if (quarters) {
        auto connection = QV_TRY(pool.acquire());
        QV_TRY(connection.execute("BEGIN"));
        auto summed = days_from_quarters(connection, bounds, detail_from, detail_to);
        if (!connection.execute("COMMIT")) connection.discard();
        if (!summed) return std::move(summed).error();
        if (*summed) return std::move(**summed);
    }
    return days_from_rows(pool, bounds, detail_from, detail_to);
}

Result<std::int64_t> ensure_usage_quarters(Pool& pool)
{
    {
        auto connection = QV_TRY(pool.acquire());
        if (QV_TRY(quarters_present(connection))) return 0;
    }
    auto started = std::chrono::steady_clock::now();
    auto tx = QV_TRY(pool.begin());
    QV_TRY(tx.execute_script(quarters_drop_script()));
    QV_TRY(tx.execute_script(quarters_create_script()));
    auto filled = QV_TRY(tx.execute(fmt::format(
        "INSERT INTO usage_quarters (quarter, words, dictations, duration_ms)\n"
        "SELECT {}, SUM({}), COUNT(*), SUM({}) FROM usage u GROUP BY 1",
        quarter_of("u"), summed("u", "words"), summed("u", "duration_ms"))));
    QV_TRY(tx.commit());
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    auto count = static_cast<std::int64_t>(filled.rows_affected);
    if (count > 0) log::info("quorvane_lib::db::usage", "usage: summed the records of {} quarter hour(s) in {} ms", count, took.count());
    return count;
}

Json usage_days_to_json(const UsageDays& usage)
{
    Json days = Json::array();
    for (const auto& u : usage.days) {
        Json day = {{"day", u.day}, {"words", u.words}, {"dictations", u.dictations}, {"durationMs", u.duration_ms}};
        if (!u.bars.empty()) day["bars"] = u.bars;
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
    // The delete trigger would take each row off its quarter one by one (nine times the time of the
    // delete alone at 100,000 rows): it is left out for this delete, which empties the sums at once,
    // within one transaction.
    auto tx = QV_TRY(pool.begin());
    if (!QV_TRY(quarters_present(tx))) {
        QV_TRY(tx.execute("DELETE FROM usage"));
        return tx.commit();
    }
    QV_TRY(tx.execute("DROP TRIGGER usage_quarters_delete"));
    QV_TRY(tx.execute("DELETE FROM usage"));
    QV_TRY(tx.execute("DELETE FROM usage_quarters"));
    QV_TRY(tx.execute_script(delete_trigger_script()));
    return tx.commit();
}

}  // namespace qv::db
