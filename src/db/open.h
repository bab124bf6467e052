// Opening the application database at start-up: the folder made, the pool opened, the migrations run,
// the stored data repaired, and the indexes and tables that are not migrations added. Above the rest
// of db/, which it calls; start-up (lib.cpp) and the tests open the database through it.
#pragma once

#include <filesystem>
#include <memory>

#include "db/mod.h"

namespace qv::db {

// The database of the application: creates the folder, opens the pool, migrates and repairs the data.
Result<std::shared_ptr<Pool>> open_database(const std::filesystem::path& path);
Result<std::shared_ptr<Pool>> open_database(PoolOptions options);

}  // namespace qv::db
