// The recordings folder beside the database: one WAV file per take that kept its audio, named by the
// take's id. The one safe way from a stored name to a path, and the removals and reads other parts
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace qv {

namespace db {
class Pool;
}

// The folder joined with `name`, or nothing for an empty name, a name holding "/" or "\", or ".."
// anywhere. Touches no file.
std::optional<std::filesystem::path> recording_path(const std::filesystem::path& dir, std::string_view name);

// Whether `name` is a name the app gives a recording: a take id (a UUID in lower-case hex) and ".wav".
bool is_recording_name(std::string_view name);

// The largest file a recording can be: the WAV header and a little more than the longest run's
// samples (16 kHz, mono, 16-bit).
inline constexpr std::uintmax_t max_recording_bytes = 44 + 16'000 * 2 * 300;

// Removes the recordings that takes name. Only regular files go: a refused name, a link, a folder or
// anything else stays, and a failed removal is skipped silently.
void remove_recordings(const std::filesystem::path& dir, std::vector<std::string> names);

// Writes the bytes as the whole file at `path`; on any failure no file is left there and the
// system's error text is the result.
std::optional<std::string> write_recording_file(const std::filesystem::path& path, std::string_view bytes);

// The whole file. A refused name or a missing file: NotFound "that recording" / "这段录音". Only a
// regular file of a size a recording can have is read, and its opening never waits (a FIFO or a
// device put in its place is refused, not read); those and read failures are a sentence of their own.
Result<std::string> read_recording(const std::filesystem::path& dir, std::string_view name);

// The regular files in `dir` under a recording's name (no link, whatever it points to, nor folder) that
// no take knows: as its audio file, nor also (`by_id`) as the file of its id, the name's first 36
// characters. The database is asked about these names alone, through the indexes on the takes' ids
// and audio files, so that the cost follows the folder, not the length of the history. A folder that
// cannot be listed has none.
Result<std::vector<std::string>> recordings_no_take_knows(db::Pool& pool, const std::filesystem::path& dir, bool by_id);

struct OrphanSweep {
    std::size_t removed {0};  // files that no take names, written since the history began
    std::size_t kept {0};     // files that no take names but the history cannot vouch for
};

// Removes the recordings in the folder that no take names, but only where the history proves them
// orphans. Only regular files with a recording's name are ever considered, wherever the folder lies
// (it may be a link to a folder of the user's): other files, sub-folders and links stay. And only
// where the takes table holds takes and the file was last written no earlier than the second the
// database's schema was created. A database that is empty or newer than a file (the old one
// was lost or replaced) never costs a recording; such files are counted as kept. A folder that cannot
// be listed counts nothing; a failing query is AppError::Db.
Result<OrphanSweep> sweep_orphan_recordings(db::Pool& pool, const std::filesystem::path& dir);
// The same sweep; how many files went.
Result<std::size_t> remove_orphan_recordings(db::Pool& pool, const std::filesystem::path& dir);

// The recordings folder for a database file: beside it, named "recordings".
std::filesystem::path recordings_dir_for(const std::filesystem::path& database_file);

// The start-up step of the recordings folder: creates it (a failure is only logged), turns the
// recordings of interrupted runs into takes (recover_interrupted_recordings; while that fails nothing
// is removed), removes the files that no take names and logs how many went. Returns the folder; fails only when the query fails.
Result<std::filesystem::path> prepare_recordings_dir(db::Pool& pool, const std::filesystem::path& database_file);

}  // namespace qv
