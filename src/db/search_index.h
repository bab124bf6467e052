// The search index over the takes' texts: an FTS5 table with the trigram tokenizer that narrows a
// History search down to the takes that can match, before LIKE decides exactly as before.
//
// It lives beside the numbered migrations, made when the database is opened, so a build without it
// still opens the file; its triggers sit in the file and keep it in step with every write to `takes`,
// whichever build makes it. The index holds no text of its own (contentless, rows numbered by
// `takes_search_keys`, whose INTEGER PRIMARY KEY a VACUUM keeps, unlike the rowids of `takes`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/mod.h"

namespace qv::db {

// Makes the index, its key table and its triggers when any of them is missing, and fills it from the
// takes already stored, in one transaction. Returns the number of takes indexed (0 when it was there).
Result<std::int64_t> ensure_search_index(Pool& pool);

// Drops the index with its keys and triggers and makes it afresh from the takes: mends a damaged index.
Result<std::int64_t> rebuild_search_index(Pool& pool);

// The FTS5 query that every take whose `transcript` or `output` is LIKE "%<needle>%" also matches
// (possibly with more); none when the needle has no literal run of three or more characters between
// its wildcards, or is not clean UTF-8, and the index cannot narrow the search.
std::optional<std::string> search_index_query(std::string_view needle);

// Runs `work`; when it fails because the file is damaged, rebuilds the search index (whose triggers
// take part in every write to the takes' texts) and runs it once more.
template <class Work>
auto mending_search_index(Pool& pool, Work&& work) -> decltype(work())
{
    auto done = work();
    if (done || !is_corruption(done.error())) return done;
    if (!rebuild_search_index(pool)) return done;
    return work();
}

}  // namespace qv::db
