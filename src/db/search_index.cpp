#include "db/search_index.h"

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <vector>

#include "log.h"

namespace qv::db {

namespace {

constexpr std::string_view log_target = "quorvane_lib::db::search";

// The text indexed for a take: its transcript, and its output too when an edit made it differ. The
// same expression serves the fill and every trigger, so that a removal names exactly what was added.
std::string indexed_text(std::string_view row)
{
    return fmt::format("CASE WHEN {0}.output = {0}.transcript THEN {0}.transcript "
                       "ELSE {0}.transcript || char(10) || {0}.output END",
                       row);
}

// Every object of the index; a file that lacks any of them gets the whole index made afresh.
constexpr std::string_view index_objects[] = {"takes_search", "takes_search_keys", "takes_search_insert",
                                              "takes_search_delete", "takes_search_update"};

std::string drop_script()
{
    return "DROP TRIGGER IF EXISTS takes_search_insert;\n"
           "DROP TRIGGER IF EXISTS takes_search_delete;\n"
           "DROP TRIGGER IF EXISTS takes_search_update;\n"
           "DROP TABLE IF EXISTS takes_search;\n"
           "DROP TABLE IF EXISTS takes_search_keys;\n";
}

// detail=none keeps only which takes hold each trigram (a third of the size with positions); a phrase
// is then asked for as all of its trigrams, which LIKE narrows afterwards anyway. The key table
// numbers the takes for the index: AUTOINCREMENT never hands a removed take's number to another.
std::string create_script()
{
    auto remove_old = fmt::format(
        "INSERT INTO takes_search (takes_search, rowid, body)\n"
        "    SELECT 'delete', key, {} FROM takes_search_keys WHERE take_id = old.id;\n"
        "  DELETE FROM takes_search_keys WHERE take_id = old.id;\n",
        indexed_text("old"));
    // OR REPLACE: a row replaced by INSERT OR REPLACE fires no delete trigger; its old entry then
    // stays in the index under a number no take has, which the search's join drops.
    auto add_new = fmt::format(
        "INSERT OR REPLACE INTO takes_search_keys (take_id) VALUES (new.id);\n"
        "  INSERT INTO takes_search (rowid, body)\n"
        "    SELECT key, {} FROM takes_search_keys WHERE take_id = new.id;\n",
        indexed_text("new"));
    return fmt::format(
        "CREATE TABLE takes_search_keys (key INTEGER PRIMARY KEY AUTOINCREMENT, take_id TEXT NOT NULL UNIQUE);\n"
        "CREATE VIRTUAL TABLE takes_search USING fts5(body, content='', columnsize=0, detail=none, tokenize='trigram');\n"
        "CREATE TRIGGER takes_search_insert AFTER INSERT ON takes BEGIN\n  {1}END;\n"
        "CREATE TRIGGER takes_search_delete AFTER DELETE ON takes BEGIN\n  {0}END;\n"
        "CREATE TRIGGER takes_search_update AFTER UPDATE OF id, transcript, output ON takes BEGIN\n  {0}  {1}END;\n",
        remove_old, add_new);
}

// Decodes UTF-8 into code points; false for bytes that are not clean UTF-8 or hold a NUL.
bool code_points(std::string_view text, std::vector<std::string_view>& out)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || lead == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        out.push_back(text.substr(i, length));
        i += length;
    }
    return true;
}

// Enough trigrams to narrow a search well; any subset of a needle's trigrams still finds every match.
constexpr std::size_t max_trigrams = 48;

}  // namespace

std::optional<std::string> search_index_query(std::string_view needle)
{
    std::vector<std::string_view> chars;
    if (!code_points(needle, chars)) return std::nullopt;
    // "%" and "_" are LIKE's wildcards: only the literal runs between them must appear in the text.
    std::set<std::string> trigrams;
    std::vector<std::string> ordered;
    std::size_t run_start = 0;
    for (std::size_t i = 0; i <= chars.size(); ++i) {
        if (i < chars.size() && chars[i] != "%" && chars[i] != "_") continue;
        for (std::size_t k = run_start; k + 3 <= i && ordered.size() < max_trigrams; ++k) {
            std::string gram;
            for (std::size_t c = k; c < k + 3; ++c) gram += chars[c];
            if (trigrams.insert(gram).second) ordered.push_back(std::move(gram));
        }
        run_start = i + 1;
    }
    if (ordered.empty()) return std::nullopt;
    std::string query;
    for (const auto& gram : ordered) {
        if (!query.empty()) query += " AND ";
        query += '"';
        for (char c : gram) {
            if (c == '"') query += '"';
            query += c;
        }
        query += '"';
    }
    return query;
}

Result<std::int64_t> rebuild_search_index(Pool& pool)
{
    auto started = std::chrono::steady_clock::now();
    auto tx = QV_TRY(pool.begin());
    QV_TRY(tx.execute_script(drop_script()));
    QV_TRY(tx.execute_script(create_script()));
    auto keyed = QV_TRY(tx.execute("INSERT INTO takes_search_keys (take_id) SELECT id FROM takes"));
    QV_TRY(tx.execute(fmt::format("INSERT INTO takes_search (rowid, body)\n"
                                  "SELECT k.key, {} FROM takes_search_keys k JOIN takes t ON t.id = k.take_id",
                                  indexed_text("t"))));
    QV_TRY(tx.commit());
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    auto count = static_cast<std::int64_t>(keyed.rows_affected);
    if (count > 0) log::info(log_target, "search: indexed {} take(s) in {} ms", count, took.count());
    return count;
}

Result<std::int64_t> ensure_search_index(Pool& pool)
{
    Params names;
    std::string marks;
    for (std::size_t i = 0; i < std::size(index_objects); ++i) {
        names.emplace_back(std::string(index_objects[i]));
        marks += fmt::format("{}?{}", i ? ", " : "", i + 1);
    }
    auto present = QV_TRY(pool.fetch_optional(
        fmt::format("SELECT COUNT(*) AS n FROM sqlite_schema WHERE name IN ({})", marks), names));
    if (present && QV_TRY(present->integer("n")) == static_cast<std::int64_t>(std::size(index_objects))) return 0;
    return rebuild_search_index(pool);
}

}  // namespace qv::db
