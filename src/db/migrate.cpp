/*
 * Builds the list of migrations from embedded scripts and applies those the database has not
 * recorded yet. The runner first makes sure the bookkeeping table exists, then refuses a database
 * with an unfinished, unknown or altered migration, and only then runs scripts. Each pending
 * script runs in a transaction of its own together with its bookkeeping row, so after a failure
 * the earlier migrations stay applied and the next run resumes at the failed one.
 */
#include "db/migrate.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <chrono>

namespace qv::db {

namespace {

std::string error_text(const AppError& error)
{
    // Prefers the wrapped error's detailed text over the payload, so the migration message names
    // the actual database failure.
    return error.wrapped() ? error.wrapped()->text : error.payload();
}

AppError while_executing(const AppError& error)
{
    return AppError::migrate(fmt::format("while executing migrations: {}", error_text(error)));
}

}  // namespace

std::vector<Migration> app_migrations()
{
    std::vector<Migration> out;
    for (const auto& file : embedded_migration_files()) {
        std::string_view name(file.name);
        // For "0001_init.sql" the underscore is at 4 and the dot at 9: the version is "0001", read
        // as 1, and the description is the 4 characters from 5, "init". A name that does not begin
        // with a number makes `stoll` throw.
        auto underscore = name.find('_');
        auto dot = name.rfind('.');
        Migration m;
        m.version = std::stoll(std::string(name.substr(0, underscore)));
        m.description = std::string(name.substr(underscore + 1, dot - underscore - 1));
        // Copied by length, so the checksum covers the script byte for byte; even a changed space
        // or comment in an applied script counts as a modification.
        m.sql.assign(file.data, file.size);
        out.push_back(std::move(m));
    }
    return out;
}

std::string migration_checksum(std::string_view sql)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(sql.data(), sql.size(), digest, &length, EVP_sha384(), nullptr);
    // The raw digest bytes, not hexadecimal text; they are stored and compared as a blob.
    return std::string(reinterpret_cast<const char*>(digest), length);
}

Result<void> run_migrations(Pool& pool, std::span<const Migration> migrations)
{
    // One connection is held for the whole run, because BEGIN, the script and COMMIT must reach
    // the same one.
    auto acquired = pool.acquire();
    if (!acquired) return std::move(acquired).error();
    auto& conn = *acquired;

    auto created = conn.execute(fmt::format(R"(CREATE TABLE IF NOT EXISTS {} (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
))",
                                            migrations_table));
    if (!created) return while_executing(created.error());

    // A row marked as failed blocks the run until someone repairs it. The insert below writes only
    // TRUE, in the same transaction as the script, so a failed script here leaves no such row.
    auto dirty = conn.fetch_optional(
        fmt::format("SELECT version FROM {} WHERE success = false ORDER BY version LIMIT 1", migrations_table));
    if (!dirty) return while_executing(dirty.error());
    if (*dirty) {
        auto version = (*dirty)->integer("version");
        if (!version) return while_executing(version.error());
        return AppError::migrate(fmt::format(
            "migration {} is partially applied; fix it and remove its row from the {} table", *version, migrations_table));
    }

    auto applied = conn.fetch_all(fmt::format("SELECT version, checksum FROM {} ORDER BY version", migrations_table));
    if (!applied) return while_executing(applied.error());
    std::vector<std::pair<std::int64_t, std::string>> rows;
    for (const auto& row : *applied) {
        auto version = row.integer("version");
        if (!version) return while_executing(version.error());
        auto checksum = row.blob("checksum");
        if (!checksum) return while_executing(checksum.error());
        // A recorded version that the program does not carry stops the run, as happens when an
        // older build opens a newer database.
        bool known = false;
        for (const auto& m : migrations) known = known || m.version == *version;
        if (!known)
            return AppError::migrate(fmt::format(
                "migration {} was previously applied but is missing in the resolved migrations", *version));
        rows.emplace_back(*version, std::move(checksum->bytes));
    }

    for (const auto& m : migrations) {
        auto checksum = migration_checksum(m.sql);
        const std::string* stored = nullptr;
        for (const auto& [version, sum] : rows)
            if (version == m.version) stored = &sum;
        if (stored) {
            if (*stored != checksum)
                return AppError::migrate(
                    fmt::format("migration {} was previously applied but has been modified", m.version));
            continue;
        }
        auto started = std::chrono::steady_clock::now();
        // Takes the write lock before the script starts. A script must not hold its own BEGIN,
        // which SQLite refuses inside a transaction.
        if (auto begun = conn.execute("BEGIN IMMEDIATE"); !begun) return while_executing(begun.error());
        auto rollback = [&] {
            // If even the rollback fails, the connection's state is unknown, so it is kept from
            // going back to the pool for reuse.
            if (!conn.execute("ROLLBACK")) conn.discard();
        };
        if (auto ran = conn.execute_script(m.sql); !ran) {
            rollback();
            return AppError::migrate(fmt::format("while executing migration {}: {}", m.version, error_text(ran.error())));
        }
        // Commits together with the script, so neither can be stored without the other. The time
        // of -1 stands until the update after the commit.
        auto recorded = conn.execute(
            fmt::format("INSERT INTO {} (version, description, success, checksum, execution_time) "
                        "VALUES (?1, ?2, TRUE, ?3, -1)",
                        migrations_table),
            {m.version, m.description, Blob {checksum}});
        if (!recorded) {
            rollback();
            return while_executing(recorded.error());
        }
        if (auto committed = conn.execute("COMMIT"); !committed) {
            rollback();
            return while_executing(committed.error());
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
        // Outside the transaction, because the measured time includes the commit. A failure here
        // is reported, but the migration stays applied and is skipped next time.
        auto timed = conn.execute(fmt::format("UPDATE {} SET execution_time = ?1 WHERE version = ?2", migrations_table),
                                  {static_cast<std::int64_t>(elapsed.count()), m.version});
        if (!timed) return while_executing(timed.error());
    }
    return {};
}

}  // namespace qv::db
