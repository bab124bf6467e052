// Retention: the sweep that deletes takes older than `historyRetention` allows, with their recordings,
// and strips recordings older than `recordingRetention` allows (never longer than the takes' policy);
// the daily background task; and the preview of what new settings would remove now.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "db/settings.h"
#include "db/stored_time.h"
#include "result.h"

namespace qv {

class App;

struct RetentionCutoffs {
    std::optional<std::string> history;     // takes created before it are deleted
    std::optional<std::string> recordings;  // takes created before it lose their recording
};

struct RetentionPreview {
    std::int64_t takes {0};
    std::int64_t recordings {0};
};

struct SweepResult {
    std::int64_t takes {0};
    std::int64_t recordings {0};
};

RetentionCutoffs retention_cutoffs(db::RetentionPolicy history, db::RetentionPolicy recordings,
                                   const db::WallClock& now = db::system_now);

// One sweep with the stored settings, in one write transaction; the files go after the commit.
Result<SweepResult> sweep_retention(db::Pool& pool, const std::filesystem::path& recordings_dir,
                                    const db::WallClock& now = db::system_now);
// A sweep on the application's database: logs and announces "history" when it removed anything.
Result<void> apply_retention(App& app, const db::WallClock& now = db::system_now);
// Sweeps at once, then 86,400 s after the end of each sweep, for the life of the process.
void retention_task(App& app, db::WallClock now = db::system_now);

// How many takes and recordings these settings would remove now; changes nothing.
Result<RetentionPreview> retention_preview(db::Pool& pool, const db::AppSettings& settings,
                                           const db::WallClock& now = db::system_now);

}  // namespace qv
