// The recordings folder beside the database: one WAV file per take that kept its audio, named by the
// take's id. The one safe way from a stored name to a path, and the removals and reads other parts
// share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/take_recordings.h"
#include "result.h"

namespace qv {

namespace db {
class Executor;
class Pool;
}  // namespace db

// The folder joined with `name`, or nothing for an empty name, a name holding "/" or "\", or ".."
// anywhere. Touches no file.
std::optional<std::filesystem::path> recording_path(const std::filesystem::path& dir, std::string_view name);

// Whether `name` is a name the app gives a recording: a take id (a UUID in lower-case hex) and ".wav".
bool is_recording_name(std::string_view name);

// The largest file a recording can be: the WAV header and a little more than the longest run's
// samples (16 kHz, mono, 16-bit).
inline constexpr std::uintmax_t max_recording_bytes = 44 + 16'000 * 2 * 300;

// Removes the recordings that takes name. Only regular files go: a refused name, a link, a folder or
// anything else stays, and a failed removal is skipped silently. Returns the names that are settled:
// the file is gone now, or what stands under the name is not the app's to remove; a regular file
// whose removal failed is not among them.
std::vector<std::string> remove_recordings(const std::filesystem::path& dir, std::vector<std::string> names);

// The recordings of deleted takes until their files are gone: the names go into this table in the
// transaction that deletes the takes and leave it once the files are removed. A file that outlives its
// take (the app ended between the commit and the removal, or the removal failed) is thus removed at the
// next start, never taken for an interrupted dictation's recording. Made beside the migrations when the
// database is opened, so that a build without it still opens the file.
inline constexpr std::string_view recordings_to_remove_table =
    "CREATE TABLE IF NOT EXISTS recordings_to_remove (name TEXT PRIMARY KEY) WITHOUT ROWID";
// Inside the deleting transaction: the files to remove once it has committed.
Result<void> note_recordings_to_remove(db::Executor& tx, const std::vector<std::string>& names);
// After the commit: removes the files and forgets those that are settled (remove_recordings). A
// failure to forget only means the next start tries the removal again.
void remove_deleted_recordings(db::Pool& pool, const std::filesystem::path& dir, std::vector<std::string> names);

// Writes the bytes as the whole file at `path`; on any failure no file is left there and the
// system's error text is the result.
std::optional<std::string> write_recording_file(const std::filesystem::path& path, std::string_view bytes);

// The whole file. A refused name or a missing file: NotFound "that recording" / "这段录音". Only a
// regular file of a size a recording can have is read, and its opening never waits (a FIFO or a
// device put in its place is refused, not read); those and read failures are a sentence of their own.
Result<std::string> read_recording(const std::filesystem::path& dir, std::string_view name);

// The regular files in `dir` under a recording's name (no link, whatever it points to, nor folder), as
// the folder lists them. The kind comes with the listing; a file is asked about only where the file
// system does not tell it there. A folder that cannot be listed has none.
std::vector<std::string> list_own_recordings(const std::filesystem::path& dir);

// The regular files in `dir` under a recording's name (no link, whatever it points to, nor folder) that
// no take knows: as its audio file, nor also (with `ClaimById::Yes`) as the file of its id, the name's first 36
// characters. The database is asked about these names alone, through the indexes on the takes' ids
// and audio files, so that the cost follows the folder, not the length of the history. A folder that
// cannot be listed has none.
Result<std::vector<std::string>> recordings_no_take_knows(db::Pool& pool, const std::filesystem::path& dir,
                                                          db::ClaimById by_id);

// What start-up finds in the recordings folder, listed once before any dictation can write there (a run
// of now writes under a new id, never under one of these names).
struct RecordingsSurvey {
    std::filesystem::path dir;
    std::vector<std::string> unclaimed;  // no take has their id: recordings of interrupted dictations
    std::vector<std::string> given_up;   // their take exists but let them go: orphans for the sweep
    bool removals_pending {false};       // files of deleted takes are still to be removed
};
// Lists the folder and asks the database once about the listed names.
Result<RecordingsSurvey> survey_recordings(db::Pool& pool, const std::filesystem::path& dir);

struct OrphanSweep {
    std::size_t removed {0};  // files that no take names, written since the history began
    std::size_t kept {0};     // files that no take names but the history cannot vouch for
};

// Removes the files of deleted takes that are still in the folder (recordings_to_remove); returns how
// many went. A failed removal stays noted and is tried again at the next start.
Result<std::size_t> remove_noted_recordings(db::Pool& pool, const std::filesystem::path& dir);

// Removes the surveyed recordings whose take let them go (retention, a recording setting of "off") and
// no take names, but only where the history proves them orphans: the file was last written no earlier
// than the second the database's schema was created. A file that no take knows at all is an
// interrupted dictation's, never an orphan: recover_interrupted_recordings turns it into a take, or
// keeps it when it cannot be read. Files from before the history began are counted as kept.
Result<OrphanSweep> sweep_given_up_recordings(db::Pool& pool, const std::filesystem::path& dir,
                                              const std::vector<std::string>& given_up);
// Surveys the folder and sweeps it.
Result<OrphanSweep> sweep_orphan_recordings(db::Pool& pool, const std::filesystem::path& dir);
// The same sweep; how many files went.
Result<std::size_t> remove_orphan_recordings(db::Pool& pool, const std::filesystem::path& dir);

// The recordings folder for a database file: beside it, named "recordings".
std::filesystem::path recordings_dir_for(const std::filesystem::path& database_file);

// Creates the recordings folder (a failure is only logged) and surveys it: the part of start-up that
// runs before the window. Fails only when the query fails.
Result<RecordingsSurvey> open_recordings_dir(db::Pool& pool, const std::filesystem::path& database_file);

// The rest, which the app runs in the background once its window is up: removes the files of deleted
// takes, turns the recordings of interrupted runs into takes in batches (while that fails nothing is
// swept; `stop` ends it between two recordings, `on_batch` follows each stored batch), then removes the
// orphans and logs what it did.
Result<void> tidy_recordings(db::Pool& pool, const RecordingsSurvey& survey, const std::atomic<bool>& stop,
                             const std::function<void()>& on_batch = {});

// Both at once, as a program without a window runs them: returns the folder.
Result<std::filesystem::path> prepare_recordings_dir(db::Pool& pool, const std::filesystem::path& database_file);

}  // namespace qv
