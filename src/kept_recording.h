// Keeping what a finishing run recorded: its WAV goes into the recordings folder before the upload
// starts, so that a quit, a crash or a database that refuses the take never costs the user the
// recording. A file that no take names by the next start becomes a failed take "interrupted" that can
// be transcribed again. Also the sentences that tell the user when a take or its recording could not
// be kept, and why.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/takes.h"
#include "result.h"

namespace qv {

// A run's recording, written before the upload under the name its take will carry.
struct PendingRecording {
    std::string id;                     // the take's id to be
    std::optional<std::string> file;    // "<id>.wav" once written
    std::optional<std::string> failure;  // why it could not be written, as a sentence for the user
};

// Writes the WAV as "<new id>.wav"; a failure leaves no file and says why.
PendingRecording write_pending_recording(const std::filesystem::path& dir, std::string_view wav);

// The error of a take whose run ended before its text was stored.
std::string interrupted_take_message();

// Runs `store` again while the database is held by another program, for up to `patience`; each
// attempt itself waits the pool's busy time-out.
Result<db::Take> store_take_patiently(const std::function<Result<db::Take>()>& store,
                                      std::chrono::seconds patience = std::chrono::seconds(60));

// Why a database write failed, as words for the user (the library's text goes to the log).
std::string database_failure_reason(const AppError& error);
// "Your text was pasted, but it could not be saved to History because ..."
AppError take_not_saved(const AppError& cause, bool recording_kept);
// "Your text was pasted and saved, but its recording could not be kept because ..."
AppError recording_not_kept(std::string_view reason);

struct Recovery {
    std::size_t recovered {0};  // takes made
    std::size_t kept {0};       // files that cannot be read as a recording: left as they are, and logged
    bool stopped {false};       // `stop` ended it before every file was seen
};

// Turns the named recordings (files in the folder that no take knows, survey_recordings' `unclaimed`)
// into failed takes "interrupted" with their recording, dated when the file was written. A recording
// that a crash cut short while it was written comes back with the samples that are there: the file is
// replaced by the same recording with its lengths put right. A file that cannot be read as a recording
// is kept as it is and named in the log. Where the retention settings keep no recordings, a readable
// file is removed instead. The takes are stored in batches, one transaction each, with `on_batch`
// called after each; `stop` ends it between two files.
Result<Recovery> recover_interrupted_recordings(db::Pool& pool, const std::filesystem::path& dir,
                                                const std::vector<std::string>& names, const std::atomic<bool>& stop,
                                                const std::function<void()>& on_batch = {});

}  // namespace qv
