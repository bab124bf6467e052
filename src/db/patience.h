// Writes that must outlast another program's hold on the database: a finishing dictation run stores
// its take and usage row after the text is out, so a write that SQLite refuses as busy or locked is
// tried again until the file is free or a minute has passed. Used by the dictation run.
#pragma once

#include <chrono>
#include <string_view>

#include "result.h"

namespace qv::db {

// Whether a database error says that another connection holds the file (SQLite busy or locked).
bool held_by_another(const AppError& error);

inline constexpr std::chrono::seconds write_patience {60};

// Counts down one patient write: whether a failed attempt is worth another.
class PatientAttempts {
public:
    PatientAttempts(std::string_view what, std::chrono::steady_clock::duration patience);
    // True, after a short pause when the attempt was refused at once, while the database is held by
    // another program and the patience lasts; the first such refusal is logged.
    bool again(const AppError& error);

private:
    std::string_view m_what;
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::steady_clock::time_point m_attempt;
    bool m_told {false};
};

// Runs `write` (each attempt itself waits out the pool's busy time-out) again while another program
// holds the database, for up to `patience`; `what` names the write in the log.
template <class Write>
auto write_patiently(std::string_view what, Write&& write,
                     std::chrono::steady_clock::duration patience = write_patience) -> decltype(write())
{
    PatientAttempts attempts(what, patience);
    auto written = write();
    while (!written && attempts.again(written.error())) written = write();
    return written;
}

}  // namespace qv::db
