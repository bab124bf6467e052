#include "db/open.h"

#include <fmt/format.h>

#include "db/migrate.h"
#include "db/repair.h"
#include "db/search_index.h"
#include "db/usage.h"
#include "log.h"
#include "recordings.h"

namespace qv::db {

namespace {

constexpr std::string_view log_target = "quorvane_lib::db";

}  // namespace

Result<std::shared_ptr<Pool>> open_database(PoolOptions options)
{
    auto folder = options.path.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return AppError::message(fmt::format("could not create {}: {}", folder.string(), ec.message()));
    }
    auto pool = QV_TRY(Pool::open(std::move(options)));
    QV_TRY(run_migrations(*pool, app_migrations()));
    QV_TRY(repair_startup_data(*pool));
    // Not a migration: a build without it then still opens the file, and SQLite keeps the index
    // up to date for it. Without the index the totals are only slower.
    if (auto made = pool->execute("CREATE INDEX IF NOT EXISTS idx_takes_stats ON takes (status, word_count, duration_ms)");
        !made)
        log::warn(log_target, "could not add the statistics index: {}", error_message(made.error()));
    // Likewise; without it each start reads every take to know which recordings are in use.
    if (auto made = pool->execute("CREATE INDEX IF NOT EXISTS idx_takes_audio_file ON takes (audio_file)"); !made)
        log::warn(log_target, "could not add the audio file index: {}", error_message(made.error()));
    // Likewise; without it a deletion cannot note its files, and fails until the table can be made.
    if (auto made = pool->execute(recordings_to_remove_table); !made)
        log::warn(log_target, "could not add the table of recordings to remove: {}", error_message(made.error()));
    // Likewise; without it the calendar's year of usage reads the table once for each row.
    if (auto made = add_usage_rows_index(*pool); !made)
        log::warn(log_target, "could not add the usage index: {}", error_message(made.error()));
    // Likewise; without the sums the calendar adds up its days from every row, as it always did.
    if (auto summed = ensure_usage_quarters(*pool); !summed)
        log::warn(log_target, "could not add the usage sums: {}", error_message(summed.error()));
    // Likewise beside the migrations; without it a search reads every take, as it always did.
    if (auto indexed = ensure_search_index(*pool); !indexed)
        log::warn(log_target, "could not make the search index: {}", error_message(indexed.error()));
    return pool;
}

Result<std::shared_ptr<Pool>> open_database(const std::filesystem::path& path)
{
    PoolOptions options;
    options.path = path;
    return open_database(std::move(options));
}

}  // namespace qv::db
