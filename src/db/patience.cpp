/*
 * Grants a refused database write another attempt by its error code and a deadline fixed at
 * construction; the deadline is tested before the pause, so the last attempt may begin and end
 * after it.
 */
#include "db/patience.h"

#include <sqlite3.h>

#include <thread>

#include "db/mod.h"
#include "log.h"

namespace qv::db {

bool held_by_another(const AppError& error)
{
    auto code = sqlite_code(error);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

PatientAttempts::PatientAttempts(std::string_view what, std::chrono::steady_clock::duration patience)
    : m_what(what), m_deadline(std::chrono::steady_clock::now() + patience), m_attempt(std::chrono::steady_clock::now())
{
}

bool PatientAttempts::again(const AppError& error)
{
    constexpr auto least_pause = std::chrono::milliseconds(100);
    if (!held_by_another(error) || std::chrono::steady_clock::now() >= m_deadline) return false;
    if (!m_told)
        log::warn("quorvane_lib::db", "{}: {}; trying again until the database is free", m_what, error_message(error));
    m_told = true;
    // An attempt normally waits out the pool's busy time-out; one refused at once is not repeated at
    // full speed.
    auto took = std::chrono::steady_clock::now() - m_attempt;
    // A refusal after 30 ms sleeps the remaining 70 ms; one that took 5 s goes on at once.
    if (took < least_pause) std::this_thread::sleep_for(least_pause - took);
    // Restarted after the sleep, so that the next measurement covers the attempt alone.
    m_attempt = std::chrono::steady_clock::now();
    return true;
}

}  // namespace qv::db
