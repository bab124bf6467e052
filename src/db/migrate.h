// The schema's migrations (migrations/*.sql, embedded at build time) and the runner that applies them
// in version order, with SHA-384 checksums of the exact script texts kept in a bookkeeping table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/mod.h"

namespace qv::db {

struct EmbeddedFile {
    const char* name;  // "0001_init.sql"
    const char* data;
    std::size_t size;
};
// The files of migrations/, in name order (generated source).
std::span<const EmbeddedFile> embedded_migration_files();

struct Migration {
    std::int64_t version;
    std::string description;
    std::string sql;
};

// The application's migrations: 1 "init", 2 "usage".
std::vector<Migration> app_migrations();

// The 48-byte SHA-384 digest of a script's exact text.
std::string migration_checksum(std::string_view sql);

// The bookkeeping table of applied migrations.
inline constexpr const char* migrations_table = "_migrations";

// Brings the schema up to date; every failure is AppError::Migrate (or the pool's Db error).
Result<void> run_migrations(Pool& pool, std::span<const Migration> migrations);

}  // namespace qv::db
