// The process's one logger: per-target levels, the "[date][time][target][LEVEL] message" line,
// standard output and a size-rotated log file. Every subsystem logs through qv::log::{error,...}.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace qv::log {

// From most to least severe.
enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The application's own records and the keystroke-simulation code's.
inline constexpr std::string_view app_target = "quorvane_lib";
inline constexpr std::string_view keystroke_target = "xtest";

struct Config {
    std::filesystem::path dir;  // empty: no log file
    std::string file_stem = "Quorvane";
    std::uintmax_t rotation_size = 2'000'000;
    std::size_t rotated_kept = 3;
    bool to_stdout = true;
    Level default_level = Level::Info;
    std::vector<std::pair<std::string, Level>> target_levels;
    Clock clock;  // empty: the system clock
};

// The configuration of the application: info by default, the app's own targets debug, the keystroke
// facility warnings only, log file in `dir`.
Config app_config(std::filesystem::path dir);

const char* level_name(Level level);
// The level configured for the longest name that equals the target or prefixes it up to a "::".
Level level_for(const std::vector<std::pair<std::string, Level>>& levels, Level fallback, std::string_view target);
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message);
// "<stem>_YYYY-MM-DD_HH-MM-SS.log" in UTC.
std::string rotated_name(std::string_view stem, std::chrono::system_clock::time_point when);

class Logger {
public:
    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Opens (and if need be rotates) the log file. Replaces any earlier configuration.
    Result<void> configure(Config config);
    bool enabled(std::string_view target, Level level) const;
    void write(std::string_view target, Level level, std::string_view message);
    void flush();

    static Logger& global();

private:
    Result<void> open_file();
    void rotate();
    void write_file(const std::string& line);
    void prune(std::size_t keep);
    std::chrono::system_clock::time_point now() const;

    mutable std::mutex m_mutex;
    Config m_config;
    std::FILE* m_file {nullptr};
    std::uintmax_t m_size {0};
};

template <class... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    auto& logger = Logger::global();
    if (!logger.enabled(target, level)) return;
    logger.write(target, level, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace qv::log
