// The takes' side of the recordings folder and of retention: which recording files takes name, and
// the removal of old takes and of old takes' recordings. The files themselves belong to recordings.h
// and retention.h, which call these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/mod.h"

namespace qv::db {

// Deletes the takes created before `cutoff`; for each deleted row its audio file, if it had one.
Result<std::vector<std::optional<std::string>>> delete_takes_created_before(Executor& db, std::string_view cutoff);
// Takes created before `cutoff` keep no recording; the file names they had. One read, then one update,
// so run it in a write transaction to lose no name.
Result<std::vector<std::string>> strip_recordings_created_before(Executor& db, std::string_view cutoff);
// How many takes were created before `cutoff`.
Result<std::int64_t> count_takes_created_before(Pool& pool, std::string_view cutoff);
// How many takes created before `cutoff`, and not before `kept_from` when there is one, have a recording.
Result<std::int64_t> count_recordings_created_before(Pool& pool, std::string_view cutoff,
                                                     const std::optional<std::string>& kept_from);

// Whether a file named after a take's id ("<id>...") counts as that take's.
enum class ClaimById { No, Yes };
// The names among `names` that no take has as its audio file (nor, with ClaimById::Yes, as its id),
// each looked up on its own, never by reading every take.
Result<std::vector<std::string>> names_no_take_claims(Pool& pool, const std::vector<std::string>& names,
                                                      ClaimById by_id = ClaimById::No);
// The highest rowid a take has had (0 for an empty history): about how many takes there are.
Result<std::int64_t> last_take_rowid(Pool& pool);
// Every audio file that a take names, in byte order (the audio file index's).
Result<void> for_each_take_audio_file(Pool& pool, const std::function<Result<void>(const std::string&)>& visit);

// A file that no take names as its audio file, and whether a take has the id its name starts with.
struct UnclaimedName {
    std::string name;
    bool has_take {false};
};
// The names among `names` that no take names as its audio file and that are not noted for removal.
Result<std::vector<UnclaimedName>> unclaimed_names(Pool& pool, const std::vector<std::string>& names);

// A file noted for removal, and whether a take still names it as its audio file.
struct NotedName {
    std::string name;
    bool in_use {false};
};
Result<std::vector<NotedName>> noted_recordings(Pool& pool);

}  // namespace qv::db
