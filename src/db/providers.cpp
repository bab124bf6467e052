/*
 * Keeps the rows of the providers table. Both writes turn the options into JSON text, trim the
 * base URL and the model, and read the row back, so that the caller gets what the table holds.
 * Removing a key takes two steps in this order: its column is emptied, then the file is rewritten,
 * since the rewrite keeps whatever the rows still hold.
 */
#include "db/providers.h"

#include "language.h"
#include "word_count.h"

namespace qv::db {

namespace {

// Dumping throws on a string that is not valid UTF-8; the exception ends here as an error result,
// before any SQL runs.
Result<std::string> options_text(const Json& options)
{
    try {
        return options.dump();
    } catch (const std::exception& e) {
        return AppError::json(e.what());
    }
}

AppError provider_not_found(std::string_view id)
{
    return AppError::not_found(tr("provider ", "服务 ") + std::string(id));
}

}  // namespace

// Malformed text becomes null, so one unreadable options column does not fail the record or the
// list it is in.
Json options_or_null(std::string_view text)
{
    Json value = Json::parse(text, nullptr, false);
    return value.is_discarded() ? Json(nullptr) : value;
}

// The first column that is missing, NULL or not text ends the read with its error.
Result<ProviderRecord> provider_from_row(const Row& row)
{
    ProviderRecord r;
    r.options = options_or_null(QV_TRY(row.text("options")));
    r.id = QV_TRY(row.text("id"));
    r.preset = QV_TRY(row.text("preset"));
    r.name = QV_TRY(row.text("name"));
    r.base_url = QV_TRY(row.text("base_url"));
    r.api_key = QV_TRY(row.text("api_key"));
    r.model = QV_TRY(row.text("model"));
    r.created_at = QV_TRY(row.text("created_at"));
    r.updated_at = QV_TRY(row.text("updated_at"));
    return r;
}

Result<ProviderRecord> load_provider(Pool& pool, std::string_view id)
{
    auto row = QV_TRY(pool.fetch_optional("SELECT * FROM providers WHERE id = ?1", {id}));
    if (!row) return provider_not_found(id);
    return provider_from_row(*row);
}

// One row that cannot be read fails the whole list.
Result<std::vector<ProviderRecord>> load_providers(Pool& pool)
{
    auto rows = QV_TRY(pool.fetch_all("SELECT * FROM providers ORDER BY name"));
    return collect_rows<ProviderRecord>(rows, provider_from_row);
}

Result<ProviderRecord> insert_provider(Pool& pool, const ProviderInput& input, std::string_view api_key_column)
{
    return insert_provider_with_id(pool, new_id(), input, api_key_column);
}

Result<ProviderRecord> insert_provider_with_id(Pool& pool, const std::string& id, const ProviderInput& input,
                                               std::string_view api_key_column)
{
    auto now = stored_now();
    auto options = QV_TRY(options_text(input.options));
    // ?8 is bound once and used twice, so a new row has equal creation and update times.
    QV_TRY(pool.execute("INSERT INTO providers\n"
                        "         (id, preset, name, base_url, api_key, model, options, created_at, updated_at)\n"
                        "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
                        {id, input.preset, input.name, trim_white_space(input.base_url), api_key_column,
                         trim_white_space(input.model), options, now}));
    return load_provider(pool, id);
}

// Replaces the key column too, so a caller that means to keep the key must pass its present value.
Result<ProviderRecord> write_provider(Pool& pool, std::string_view id, const ProviderInput& input,
                                      std::string_view api_key_column)
{
    auto now = stored_now();
    auto options = QV_TRY(options_text(input.options));
    auto done = QV_TRY(pool.execute("UPDATE providers\n"
                                    "         SET preset = ?2, name = ?3, base_url = ?4, api_key = ?5,\n"
                                    "             model = ?6, options = ?7, updated_at = ?8\n"
                                    "         WHERE id = ?1",
                                    {id, input.preset, input.name, trim_white_space(input.base_url), api_key_column,
                                     trim_white_space(input.model), options, now}));
    // SQLite counts matched rows even when no value changes, so 0 means that the id does not
    // exist.
    if (done.rows_affected == 0) return provider_not_found(id);
    return load_provider(pool, id);
}

// An id that does not exist is a success as well.
Result<void> delete_provider_row(Pool& pool, std::string_view id)
{
    QV_TRY(pool.execute("DELETE FROM providers WHERE id = ?1", {id}));
    return {};
}

Result<void> clear_api_key_column(Pool& pool, std::string_view id)
{
    auto connection = QV_TRY(pool.acquire());
    // With secure_delete the bytes the key leaves behind in its page are zeroed, not just freed.
    QV_TRY(connection.execute("PRAGMA secure_delete = ON"));
    // The result is held back until secure_delete is off again; returning an error here would hand
    // the pool a connection with the setting still on. If switching it off fails, the connection
    // is closed instead.
    auto cleared = connection.execute("UPDATE providers SET api_key = '' WHERE id = ?1", {id});
    if (!connection.execute("PRAGMA secure_delete = OFF")) connection.discard();
    QV_TRY(std::move(cleared));
    return {};
}

Result<void> wipe_free_space(Pool& pool)
{
    auto connection = QV_TRY(pool.acquire());
    // Older copies (free pages, earlier versions of the row) go with a rewrite of the whole file, and the
    // write-ahead log, which still holds pages with the key, is emptied.
    QV_TRY(connection.execute("VACUUM"));
    // Runs after VACUUM, whose rewritten pages go through the log themselves. A blocked checkpoint
    // is no SQL error: it answers with a row whose busy column is 1.
    auto checkpoint = QV_TRY(connection.fetch_optional("PRAGMA wal_checkpoint(TRUNCATE)"));
    if (checkpoint && checkpoint->integer("busy").value_or(0) != 0)
        return AppError::db("db.locked", "the write-ahead log is in use and could not be emptied");
    return {};
}

}  // namespace qv::db
