/*
 * Filters each record by its target's level, formats it as one UTC line and writes it to the log
 * file, then to standard output. The file side stays off until configure() gets a non-empty
 * folder. configure(), enabled(), write() and flush() take m_mutex, which is not recursive; the
 * private helpers rely on their caller holding it and must not call those four. m_size follows the
 * length of the open file, and rotate() moves a full file aside and opens a new one.
 */
#include "log.h"

#include <fmt/chrono.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace qv::log {

namespace fs = std::filesystem;

namespace {
std::tm utc(std::chrono::system_clock::time_point when)
{
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm {};
    gmtime_r(&t, &tm);
    return tm;
}
}  // namespace

Config app_config(fs::path dir)
{
    Config config;
    config.dir = std::move(dir);
    config.target_levels = {{std::string(app_target), Level::Debug}, {std::string(keystroke_target), Level::Warn}};
    return config;
}

const char* level_name(Level level)
{
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    }
    return "?";
}

Level level_for(const std::vector<std::pair<std::string, Level>>& levels, Level fallback, std::string_view target)
{
    std::size_t best_length = 0;
    Level best = fallback;
    bool found = false;
    for (const auto& [name, level] : levels) {
        // The size test makes sure two characters follow the name before they are compared with
        // "::". So "quorvane_lib" covers "quorvane_lib::modifier_key" but not "quorvane_library".
        bool applies = target == name
            || (target.size() > name.size() + 1 && target.substr(0, name.size()) == name
                && target.substr(name.size(), 2) == "::");
        // `found` lets a match of length zero replace the fallback. Of two equal names the first
        // keeps its level, because a later one must be strictly longer.
        if (applies && (!found || name.size() > best_length)) {
            best_length = name.size();
            best = level;
            found = true;
        }
    }
    return best;
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message)
{
    auto tm = utc(when);
    return fmt::format("[{:%Y-%m-%d}][{:%H:%M:%S}][{}][{}] {}\n", tm, tm, target, level_name(level), message);
}

std::string rotated_name(std::string_view stem, std::chrono::system_clock::time_point when)
{
    // Zero-padded fields from year down to second make text order equal time order, which prune()
    // relies on. Two rotations within one second get the same name; rotate() handles that case.
    return fmt::format("{}_{:%Y-%m-%d_%H-%M-%S}.log", stem, utc(when));
}

Logger::Logger()
{
    m_config = app_config({});
}

Logger::~Logger()
{
    if (m_file) std::fclose(m_file);
}

Logger& Logger::global()
{
    static Logger logger;
    return logger;
}

std::chrono::system_clock::time_point Logger::now() const
{
    return m_config.clock ? m_config.clock() : std::chrono::system_clock::now();
}

Result<void> Logger::configure(Config config)
{
    std::lock_guard lock(m_mutex);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_config = std::move(config);
    // An empty folder is a valid choice and not an error: write_file() then returns at once.
    if (m_config.dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(m_config.dir, ec);
    if (ec) return AppError::shell(fmt::format("could not create the log folder {}: {}", m_config.dir.string(), ec.message()));
    if (auto opened = open_file(); !opened) return opened;
    // A file left at or above the limit by an earlier run is rotated before the first new line.
    if (m_size >= m_config.rotation_size) rotate();
    prune(m_config.rotated_kept);
    // rotate() returns nothing and reports a failed reopen on stderr only, so the missing file is
    // detected here.
    if (!m_file) return AppError::shell(fmt::format("could not open the log file in {}", m_config.dir.string()));
    return {};
}

Result<void> Logger::open_file()
{
    auto path = m_config.dir / (m_config.file_stem + ".log");
    // Append mode keeps what earlier runs wrote, so the size count below starts from the existing
    // length, not from zero.
    m_file = std::fopen(path.c_str(), "ab");
    if (!m_file) return AppError::shell(fmt::format("could not open {}: {}", path.string(), std::strerror(errno)));
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    m_size = ec ? 0 : size;
    return {};
}

// Deletes the oldest rotated files until at most `keep` remain. Rotated names carry their time stamp,
// so text order is age order.
void Logger::prune(std::size_t keep)
{
    std::vector<fs::path> rotated;
    std::error_code ec;
    std::string prefix = m_config.file_stem + "_";
    std::string current = m_config.file_stem + ".log";
    for (const auto& entry : fs::directory_iterator(m_config.dir, ec)) {
        auto name = entry.path().filename().string();
        // The 4 is the length of ".log", so something must stand between prefix and suffix:
        // "Quorvane_.log" is not taken for a rotated file.
        if (name != current && name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".log"))
            rotated.push_back(entry.path());
    }
    if (rotated.size() <= keep) return;
    std::sort(rotated.begin(), rotated.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    // With five rotated files and `keep` 3, indexes 0 and 1 go, the two oldest.
    for (std::size_t i = 0; i + keep < rotated.size(); ++i) fs::remove(rotated[i], ec);
}

void Logger::rotate()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    auto path = m_config.dir / (m_config.file_stem + ".log");
    std::error_code ec;
    if (fs::exists(path, ec)) {
        // Leaves room for the file about to be renamed: with rotated_kept 3, two stay and the
        // rename makes three. The zero case is split off because the unsigned subtraction would
        // wrap.
        prune(m_config.rotated_kept > 0 ? m_config.rotated_kept - 1 : 0);
        auto target = m_config.dir / rotated_name(m_config.file_stem, now());
        // A rename replaces an existing target, so a file already holding this second's name is
        // moved aside first.
        if (fs::exists(target, ec)) fs::rename(target, target.string() + ".bak", ec);
        fs::rename(path, target, ec);
        if (ec) std::fprintf(stderr, "could not rotate %s: %s\n", path.c_str(), ec.message().c_str());
    }
    if (auto opened = open_file(); !opened)
        std::fprintf(stderr, "%s\n", error_message(opened.error()).c_str());
}

bool Logger::enabled(std::string_view target, Level level) const
{
    std::lock_guard lock(m_mutex);
    // More severe levels have smaller values: under Info (3), Warn (2) passes and Debug (4) does
    // not.
    return level <= level_for(m_config.target_levels, m_config.default_level, target);
}

void Logger::write(std::string_view target, Level level, std::string_view message)
{
    std::lock_guard lock(m_mutex);
    // Checked again under this lock, since a caller may come here without asking enabled(), or the
    // configuration may have changed in between.
    if (level > level_for(m_config.target_levels, m_config.default_level, target)) return;
    auto line = format_line(now(), target, level, message);
    write_file(line);
    if (m_config.to_stdout) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

// The file first: whoever sees a line on standard output finds it in the file too.
void Logger::write_file(const std::string& line)
{
    if (m_config.dir.empty()) return;
    // The first test stops an empty file from being rotated for a single oversized line. At
    // 1,999,950 bytes a 60-byte line rotates first; a 50-byte line still fits exactly.
    if (m_size > 0 && m_size + line.size() > m_config.rotation_size) rotate();
    if (!m_file) return;
    // Flushed line by line because main() leaves through std::_Exit, which need not write out
    // buffered data.
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() || std::fflush(m_file) != 0) {
        std::fprintf(stderr, "could not write to the log file: %s\n", std::strerror(errno));
        return;
    }
    m_size += line.size();
}

void Logger::flush()
{
    std::lock_guard lock(m_mutex);
    std::fflush(stdout);
    if (m_file) std::fflush(m_file);
}

}  // namespace qv::log
