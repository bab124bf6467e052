// What the user is told when start-up fails: the cause sorted into the few a user can act on (a damaged
// database, a full disk, a data folder that cannot be written), a sentence in the interface language
// saying what happened and what to do, and the technical detail after it. The shell shows it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "error.h"

namespace qv {

enum class StartupProblem { DamagedDatabase, DiskFull, FolderNotWritable, Other };

// What is known of a failed start: the database's refusal (SQLite's primary result code, if the error
// carries one) and what writing a small file into the data folder gave (0: it worked; an errno value).
struct StartupFacts {
    std::optional<int> sqlite_code;
    std::optional<int> folder_errno;
};

StartupProblem classify_startup_failure(const StartupFacts& facts);

// SQLite's primary result code in a database or migration error ("(code: 26) file is not a database").
std::optional<int> sqlite_code_of(const AppError& error);

// Writes, syncs and removes a small file in `folder` (or in the nearest folder above it that exists);
// returns 0 or the errno of the step that failed. Never touches a file that is already there.
int probe_folder_write(const std::filesystem::path& folder);

struct StartupFailureText {
    std::string title;
    std::string sentence;  // what happened and what to do
    std::string detail;    // the error's own text
};

// In the interface language of this moment.
StartupFailureText startup_failure_text(StartupProblem problem, const std::filesystem::path& database_file,
                                        const AppError& error);

}  // namespace qv
