// The start-up repair of stored data, run by open_database after the migrations and before anything
// else reads the database: provider rows match the preset table, the default provider exists, takes
// from before the usage table are counted once, and the interface language follows the settings.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "db/mod.h"
#include "db/providers.h"
#include "language.h"

namespace qv::db {

// The four steps in order; stops at the first failure.
Result<void> repair_startup_data(Pool& pool);
Result<void> repair_startup_data(Pool& pool, const EnvReader& getenv);

// Deletes rows of unknown presets and makes sure the built-in service has a row with its base URL.
// Returns the built-in row's id and the rows that remain, ordered by name.
Result<std::pair<std::string, std::vector<ProviderRecord>>> ensure_builtin_provider(Pool& pool);
// Points `defaultTranscriptionProviderId` at the built-in row when it is unset or names no row.
Result<void> ensure_default_provider(Pool& pool, const std::string& builtin_id,
                                     const std::vector<ProviderRecord>& providers);
// Counts the takes from before the usage table into it, once, in one transaction.
Result<void> backfill_usage(Pool& pool);

}  // namespace qv::db
