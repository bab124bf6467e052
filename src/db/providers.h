// The statements on the `providers` table: one row per speech-to-text service the user set up. These
// are the plain row operations; the speech services keep each record's key in the system credential
// store on top of them, so the `api_key` column is written empty unless a caller passes what the
// column already held (the start-up repair, which must not lose a key that is still in the column).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "db/mod.h"

namespace qv {
using Json = nlohmann::ordered_json;
}

namespace qv::db {

// One row of `providers`. `api_key` is what the row's column holds (empty once the key lives in the
// credential store).
struct ProviderRecord {
    std::string id;
    std::string preset;
    std::string name;
    std::string base_url;
    std::string api_key;
    std::string model;
    Json options;  // a stored text that is not JSON reads as null
    std::string created_at;
    std::string updated_at;
    // Not a column: the keyring could not be reached when the key was read, so `api_key` is empty (or
    // a session token kept in memory) and says nothing of the key the record may have.
    bool key_unavailable = false;
    // Not a column: the record is known to have a key, but the keyring could not give it this time.
    bool key_unreadable = false;
};

// A provider as it is created or rewritten.
struct ProviderInput {
    std::string preset;
    std::string name;
    std::string base_url;
    std::string api_key;
    std::string model;
    Json options;  // null allowed
};

// The stored `options` text as JSON; text that does not parse is null.
Json options_or_null(std::string_view text);
// Reads a row of "SELECT * FROM providers" by column name.
Result<ProviderRecord> provider_from_row(const Row& row);

// "SELECT * FROM providers WHERE id = ?1"; no row: NotFound "provider {}" / "服务 {}".
Result<ProviderRecord> load_provider(Pool& pool, std::string_view id);
// "SELECT * FROM providers ORDER BY name".
Result<std::vector<ProviderRecord>> load_providers(Pool& pool);
// Inserts a row with a new id and the current time as both times (base URL and model trimmed), then
// reads it back. The `api_key` column gets `api_key_column`, never `input.api_key`.
Result<ProviderRecord> insert_provider(Pool& pool, const ProviderInput& input, std::string_view api_key_column = "");
// The same with an id chosen by the caller (who stores the record's key under it first).
Result<ProviderRecord> insert_provider_with_id(Pool& pool, const std::string& id, const ProviderInput& input,
                                               std::string_view api_key_column = "");
// Rewrites the row (all but `created_at`; `updated_at` = now) and reads it back; no row: NotFound.
Result<ProviderRecord> write_provider(Pool& pool, std::string_view id, const ProviderInput& input,
                                      std::string_view api_key_column = "");
// "DELETE FROM providers WHERE id = ?1"; a missing row is no error.
Result<void> delete_provider_row(Pool& pool, std::string_view id);
// Empties the row's `api_key` column (after its key has moved to the credential store), zeroing the
// bytes the key leaves in its page.
Result<void> clear_api_key_column(Pool& pool, std::string_view id);
// Rewrites the database file (VACUUM) and empties the write-ahead log, so that no earlier copy of a
// removed value stays in free pages or logged pages.
Result<void> wipe_free_space(Pool& pool);

}  // namespace qv::db
