/*
 * Runs the SQL that ties takes to their recording files: removing or stripping old takes, counting
 * them, and checking file names against the takes and the removal notes. No file is touched here;
 * names go back to the caller, which acts on them. Cutoffs are compared with created_at as text,
 * so they must be in the stored time form. The two functions that change rows work on an Executor,
 * which lets the caller put them in a transaction.
 */
#include "db/take_recordings.h"

#include <nlohmann/json.hpp>

namespace qv::db {

Result<std::vector<std::optional<std::string>>> delete_takes_created_before(Executor& db, std::string_view cutoff)
{
    auto rows = QV_TRY(db.fetch_all("DELETE FROM takes WHERE created_at < ?1 RETURNING audio_file", {cutoff}));
    std::vector<std::optional<std::string>> files;
    files.reserve(rows.size());
    // A take without a recording still adds an empty entry, so the result's size is the number of
    // takes deleted. A failure here comes after the DELETE has run; only rolling back the caller's
    // transaction brings the rows back.
    for (const auto& row : rows) files.push_back(QV_TRY(row.optional_text("audio_file")));
    return files;
}

Result<std::vector<std::string>> strip_recordings_created_before(Executor& db, std::string_view cutoff)
{
    // The names must be read before the update, because RETURNING on an UPDATE would give the new
    // value, NULL.
    auto rows = QV_TRY(
        db.fetch_all("SELECT audio_file FROM takes WHERE audio_file IS NOT NULL AND created_at < ?1", {cutoff}));
    QV_TRY(db.execute("UPDATE takes SET audio_file = NULL WHERE audio_file IS NOT NULL AND created_at < ?1", {cutoff}));
    std::vector<std::string> files;
    files.reserve(rows.size());
    for (const auto& row : rows) files.push_back(QV_TRY(row.text("audio_file")));
    return files;
}

Result<std::int64_t> count_takes_created_before(Pool& pool, std::string_view cutoff)
{
    auto row = QV_TRY(pool.fetch_optional("SELECT COUNT(*) AS n FROM takes WHERE created_at < ?1", {cutoff}));
    if (!row) return std::int64_t {0};
    return row->integer("n");
}

Result<std::int64_t> count_recordings_created_before(Pool& pool, std::string_view cutoff,
                                                     const std::optional<std::string>& kept_from)
{
    // A null ?2 lifts the lower bound. Otherwise the range includes kept_from and excludes cutoff,
    // so a kept_from at or after cutoff counts nothing.
    auto row = QV_TRY(pool.fetch_optional("SELECT COUNT(*) AS n FROM takes\n"
                                          "                  WHERE audio_file IS NOT NULL AND created_at < ?1\n"
                                          "                    AND (?2 IS NULL OR created_at >= ?2)",
                                          {cutoff, kept_from}));
    if (!row) return std::int64_t {0};
    return row->integer("n");
}

Result<std::vector<std::string>> names_no_take_claims(Pool& pool, const std::vector<std::string>& names,
                                                      ClaimById by_id)
{
    // The names go in as one JSON array.
    std::string sql =
        "SELECT value AS name FROM json_each(?1) WHERE NOT EXISTS (SELECT 1 FROM takes WHERE audio_file = value)";
    // Compares the name's first 36 characters with the ids, so "<id>.wav" is claimed by a
    // 36-character id even when that take's audio_file is NULL.
    if (by_id == ClaimById::Yes) sql += " AND NOT EXISTS (SELECT 1 FROM takes WHERE id = substr(value, 1, 36))";
    // One parameter carries the list whatever its length. The names must be UTF-8, as dump()
    // throws on other bytes; an empty list gives no rows.
    auto rows = QV_TRY(pool.fetch_all(sql, {nlohmann::json(names).dump()}));
    std::vector<std::string> unknown;
    unknown.reserve(rows.size());
    for (const auto& row : rows) unknown.push_back(QV_TRY(row.text("name")));
    return unknown;
}

Result<std::int64_t> last_take_rowid(Pool& pool)
{
    // MAX over an empty table is NULL, hence the COALESCE. Gaps left by deletions count too:
    // rowids 1, 2 and 5 give 5.
    auto last = QV_TRY(pool.fetch_optional("SELECT COALESCE(MAX(rowid), 0) AS n FROM takes"));
    if (!last) return std::int64_t {0};
    return last->integer("n");
}

Result<void> for_each_take_audio_file(Pool& pool, const std::function<Result<void>(const std::string&)>& visit)
{
    return pool.for_each_row("SELECT audio_file FROM takes WHERE audio_file IS NOT NULL ORDER BY audio_file", {},
                             [&](const Row& row) -> Result<void> { return visit(QV_TRY(row.text("audio_file"))); });
}

// Unlike names_no_take_claims with ClaimById::Yes, a matching id does not drop the name but is
// reported in has_take.
Result<std::vector<UnclaimedName>> unclaimed_names(Pool& pool, const std::vector<std::string>& names)
{
    // One question; each name is one look-up in an index.
    auto rows = QV_TRY(pool.fetch_all(
        "SELECT value AS name, EXISTS (SELECT 1 FROM takes WHERE id = substr(value, 1, 36)) AS has_take\n"
        "FROM json_each(?1)\n"
        "WHERE NOT EXISTS (SELECT 1 FROM takes WHERE audio_file = value)\n"
        "  AND NOT EXISTS (SELECT 1 FROM recordings_to_remove WHERE name = value)",
        {nlohmann::json(names).dump()}));
    std::vector<UnclaimedName> unclaimed;
    unclaimed.reserve(rows.size());
    for (const auto& row : rows)
        unclaimed.push_back({QV_TRY(row.text("name")), QV_TRY(row.integer("has_take")) != 0});
    return unclaimed;
}

Result<std::vector<NotedName>> noted_recordings(Pool& pool)
{
    auto rows = QV_TRY(pool.fetch_all("SELECT name, EXISTS (SELECT 1 FROM takes WHERE audio_file = name) AS in_use\n"
                                      "FROM recordings_to_remove"));
    std::vector<NotedName> noted;
    noted.reserve(rows.size());
    for (const auto& row : rows) noted.push_back({QV_TRY(row.text("name")), QV_TRY(row.integer("in_use")) != 0});
    return noted;
}

}  // namespace qv::db
