// Takes: the stored dictations (one row of `takes` each), how a finished run stores one with its
// recording, how they are read, listed, searched, edited, moved, deleted and counted, and their JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/mod.h"
#include "db/usage.h"

namespace qv {
using Json = nlohmann::ordered_json;
}

namespace qv::db {

struct Take {
    std::string id;
    std::string transcript;  // the text as first delivered; edits never change it
    std::string output;      // the text shown, copied and edited
    std::int64_t duration_ms {0};
    std::int64_t latency_ms {0};
    std::int64_t word_count {0};
    std::string transcription_model;
    std::string status;  // "ok" or "error"
    std::optional<std::string> error;
    std::optional<std::string> audio_file;  // file name inside the recordings folder
    std::optional<std::string> folder_id;
    std::optional<std::string> peaks;
    std::string created_at;

    bool operator==(const Take&) const = default;
};

// What a finished dictation run hands over to be stored.
struct NewTake {
    std::optional<std::string> folder_id;
    std::string transcript;
    std::string output;
    std::int64_t duration_ms {0};
    std::int64_t latency_ms {0};
    std::string transcription_model;
    std::string status {"ok"};
    std::optional<std::string> error;
    std::optional<std::string> audio;  // a complete WAV file to keep; absent: keep none
    std::optional<std::string> peaks;
};

// Stores a take (new id, word count of `output`, the WAV written as "<id>.wav" into the recordings
// folder, created now) and returns it as stored. A recording that cannot be written is logged and the
// take is stored without one; a folder that no longer exists leaves the take in no folder.
Result<Take> insert_take(Pool& pool, const std::filesystem::path& recordings_dir, NewTake take);
// Stores a take under an id chosen beforehand whose recording, if any, is already in the recordings
// folder as `audio_file` (`take.audio` is not written). `created_at` defaults to now.
Result<Take> insert_prepared_take(Pool& pool, const std::string& id, NewTake take, std::optional<std::string> audio_file,
                                  std::optional<std::string> created_at = std::nullopt);
// The same with the usage row of the dictation, in one transaction: both are stored or neither, so a
// lock or a failure never leaves a take without its usage row, nor a usage row counted twice.
Result<Take> insert_prepared_take(Pool& pool, const std::string& id, NewTake take, std::optional<std::string> audio_file,
                                  const UsageRecord& usage);
struct PreparedTake {
    std::string id;
    NewTake take;
    std::optional<std::string> audio_file;
    std::optional<std::string> created_at;  // absent: now
};
// Stores the takes in one transaction, each as insert_prepared_take would; all or none.
Result<void> insert_prepared_takes(Pool& pool, const std::vector<PreparedTake>& takes);
// "SELECT * FROM takes WHERE id = ?1"; no row: NotFound "that take" / "这条记录".
Result<Take> get_take(Pool& pool, std::string_view id);
Result<Take> read_take_row(const Row& row);
Result<std::vector<Take>> collect_take_rows(const std::vector<Row>& rows);

Json take_to_json(const Take& take);
// Appends the take's compact JSON object to `out`.
void serialize_take(const Take& take, std::string& out);
// "[", the objects separated by ",", "]": the same text as takes_json_array's compact dump.
std::string takes_to_json(const std::vector<Take>& takes);
Json takes_json_array(const std::vector<Take>& takes);

inline constexpr std::int64_t default_list_limit = 300;

// Newest first, at most `limit` (default 300; negative: no limit). A non-blank `search` matches
// `transcript` or `output` with LIKE in every folder; else `folder_id` lists the takes directly in
// that folder; else every take.
Result<std::vector<Take>> list_takes(Pool& pool, const std::optional<std::string>& folder_id,
                                     std::optional<std::int64_t> limit, const std::optional<std::string>& search);
// The takes with from <= created_at < to, newest first. Bounds in any RFC 3339 form are compared as
// instants; other text is compared unchanged.
Result<std::vector<Take>> takes_between(Pool& pool, std::string_view from, std::string_view to);
// Sets `output` to the trimmed text and `word_count` to its words; NotFound for an unknown id.
Result<Take> edit_take(Pool& pool, std::string_view id, std::string_view text);
// Puts the take into a folder, or into none.
Result<Take> move_take(Pool& pool, std::string_view id, const std::optional<std::string>& folder_id);
// Keeps why a re-transcription of the take failed; the take is otherwise left as it was.
Result<void> set_take_error(Pool& pool, std::string_view id, std::string_view error);
// A re-transcription's result on the take: `text` as both its transcript and its output, with its
// words, length, model and waveform; the take is "ok" again. In the caller's transaction, beside the
// usage row it goes with.
Result<void> store_retranscription(Executor& db, std::string_view id, std::string_view text, std::int64_t duration_ms,
                                   std::string_view model, std::string_view peaks);
// The name of the take's recording file: none for a take without one, or an unknown id.
Result<std::optional<std::string>> take_audio_file(Pool& pool, std::string_view id);
// Deletes the row, then its recording file; an unknown id is no error. The file's name is noted for
// removal in the same transaction (note_recordings_to_remove), so a file that outlives the row is
// removed at the next start, never brought back.
Result<void> delete_take(Pool& pool, const std::filesystem::path& recordings_dir, std::string_view id);
// Deletes the takes in one transaction, then their recording files; returns how many rows went.
Result<std::int64_t> delete_takes(Pool& pool, const std::filesystem::path& recordings_dir,
                                  const std::vector<std::string>& ids);

struct TakeStats {
    std::int64_t total_runs {0};
    std::int64_t total_words {0};
    std::int64_t total_audio_ms {0};
    std::int64_t runs_today {0};  // on the current UTC day
};
Result<TakeStats> take_stats(Pool& pool, const WallClock& now = system_now);
Json take_stats_json(const TakeStats& stats);

}  // namespace qv::db
