#include "retention.h"

#include <algorithm>
#include <atomic>

#include "app.h"
#include "db/mod.h"
#include "db/search_index.h"
#include "db/take_recordings.h"
#include "language.h"
#include "log.h"
#include "recordings.h"

namespace qv {

namespace {

constexpr std::string_view log_target = "quorvane_lib::retention";
constexpr std::chrono::hours sweep_interval {24};

std::optional<std::string> cutoff(db::RetentionPolicy policy, std::chrono::system_clock::time_point now)
{
    using namespace std::chrono;
    switch (policy) {
    case db::RetentionPolicy::Off: return db::stored_time(now);
    case db::RetentionPolicy::Week: return db::stored_time(now - seconds {604'800});
    case db::RetentionPolicy::Month: return db::stored_time(now - seconds {2'592'000});
    case db::RetentionPolicy::Forever: return std::nullopt;
    }
    return std::nullopt;
}

void sweep_and_reschedule(App* app, db::WallClock now)
{
    if (auto swept = apply_retention(*app, now); !swept)
        log::warn(log_target, "retention: {}", error_message(swept.error()));
    app->run_after(sweep_interval, [app, now] { sweep_and_reschedule(app, now); });
}

}  // namespace

RetentionCutoffs retention_cutoffs(db::RetentionPolicy history, db::RetentionPolicy recordings, const db::WallClock& now)
{
    auto instant = now();
    return {cutoff(history, instant), cutoff(std::min(history, recordings), instant)};
}

Result<SweepResult> sweep_retention(db::Pool& pool, const std::filesystem::path& recordings_dir,
                                    const db::WallClock& now)
{
    auto settings = QV_TRY(db::load_settings(pool));
    auto cutoffs = retention_cutoffs(settings.history_retention, settings.recording_retention, now);
    SweepResult result;
    if (!cutoffs.history && !cutoffs.recordings) return result;
    std::vector<std::string> files;
    {
        // One write transaction: no take can appear between collecting the names and removing the rows,
        // so no row goes without its file being collected.
        auto tx = QV_TRY(pool.begin());
        if (cutoffs.history) {
            auto deleted = QV_TRY(db::delete_takes_created_before(tx, *cutoffs.history));
            result.takes = static_cast<std::int64_t>(deleted.size());
            for (auto& file : deleted)
                if (file) files.push_back(std::move(*file));
        }
        if (cutoffs.recordings) {
            auto stripped = QV_TRY(db::strip_recordings_created_before(tx, *cutoffs.recordings));
            result.recordings = static_cast<std::int64_t>(stripped.size());
            for (auto& file : stripped) files.push_back(std::move(file));
        }
        // Noted with the change: files that outlive it (the app ended first) go at the next start.
        QV_TRY(note_recordings_to_remove(tx, files));
        QV_TRY(tx.commit());
    }
    remove_deleted_recordings(pool, recordings_dir, std::move(files));
    return result;
}

namespace {

// Whether the user has been told this run that the database is damaged beyond what a rebuild mends.
struct DamageReported {
    std::atomic<bool> told {false};
};

// A sweep that finds the file damaged rebuilds the indexes (the usual damage, and one that REINDEX
// mends without losing a row) and tries once more. Damage that stays is said once, in words.
Result<SweepResult> sweep_mending_damage(App& app, const db::WallClock& now)
{
    auto& state = app.state();
    auto swept = sweep_retention(*state.pool, state.recordings_dir, now);
    if (swept || !db::is_corruption(swept.error())) return swept;
    log::warn(log_target, "retention: {}; rebuilding the database's indexes", error_message(swept.error()));
    auto reindexed = state.pool->execute("REINDEX");
    // REINDEX leaves the search index alone; its triggers take part in every removal of a take.
    if (reindexed)
        if (auto rebuilt = db::rebuild_search_index(*state.pool); !rebuilt)
            log::warn(log_target, "retention: could not rebuild the search index: {}", error_message(rebuilt.error()));
    if (reindexed) {
        swept = sweep_retention(*state.pool, state.recordings_dir, now);
        if (swept) {
            log::info(log_target, "retention: the rebuilt indexes mended the database");
            return swept;
        }
    }
    if (!app.managed<DamageReported>().told.exchange(true))
        log::error(log_target, "{}",
                   tr("The history database is damaged and could not be mended, so old takes are no longer cleared "
                      "as the retention settings ask. Nothing has been deleted.",
                      "历史数据库已损坏且无法修复，旧记录不再按保留设置清理。没有删除任何内容。"));
    if (!reindexed) return std::move(reindexed).error();
    return swept;
}

}  // namespace

Result<void> apply_retention(App& app, const db::WallClock& now)
{
    auto swept = QV_TRY(sweep_mending_damage(app, now));
    if (swept.takes > 0 || swept.recordings > 0) {
        log::info(log_target, "retention: removed {} take(s) and {} recording(s)", swept.takes, swept.recordings);
        emit_data_changed(app, "history");
    }
    return {};
}

void retention_task(App& app, db::WallClock now)
{
    App* handle = &app;
    app.spawn([handle, now = std::move(now)] { sweep_and_reschedule(handle, now); });
}

Result<RetentionPreview> retention_preview(db::Pool& pool, const db::AppSettings& settings, const db::WallClock& now)
{
    auto cutoffs = retention_cutoffs(settings.history_retention, settings.recording_retention, now);
    RetentionPreview preview;
    if (cutoffs.history) preview.takes = QV_TRY(db::count_takes_created_before(pool, *cutoffs.history));
    if (cutoffs.recordings)
        preview.recordings = QV_TRY(db::count_recordings_created_before(pool, *cutoffs.recordings, cutoffs.history));
    return preview;
}

}  // namespace qv
