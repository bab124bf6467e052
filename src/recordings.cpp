#include "recordings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "db/migrate.h"
#include "db/mod.h"
#include "db/take_recordings.h"
#include "kept_recording.h"
#include "language.h"
#include "log.h"
#include "platform/linux/fd.h"

namespace qv {

namespace {

constexpr std::string_view log_target = "quorvane_lib::recordings";
constexpr std::uintmax_t wav_header_bytes = 44;

AppError unreadable()
{
    return AppError::message(tr("The recording's file could not be read.", "无法读取这段录音的文件。"));
}

}  // namespace

std::optional<std::filesystem::path> recording_path(const std::filesystem::path& dir, std::string_view name)
{
    if (name.empty()) return std::nullopt;
    for (char c : name)
        if (c == '/' || c == '\\') return std::nullopt;
    if (name.find("..") != std::string_view::npos) return std::nullopt;
    return dir / std::filesystem::path(std::string(name));
}

bool is_recording_name(std::string_view name)
{
    constexpr std::string_view extension = ".wav";
    constexpr std::size_t id_length = 36;
    if (name.size() != id_length + extension.size() || !name.ends_with(extension)) return false;
    for (std::size_t i = 0; i < id_length; ++i) {
        char c = name[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

namespace {

// Unlinks `path` only when it is a regular file: never a link (the file it points to is not ours to
// judge), a folder or a device.
bool remove_regular_file(const std::filesystem::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace

namespace {

enum class Removal { Removed, NotThere, Failed };

// NotThere also for what is not the app's to remove (a link, a folder): nothing is left to try again.
Removal remove_app_file(const std::filesystem::path& path)
{
    if (remove_regular_file(path)) return Removal::Removed;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? Removal::Failed : Removal::NotThere;
}

}  // namespace

std::vector<std::string> remove_recordings(const std::filesystem::path& dir, std::vector<std::string> names)
{
    std::vector<std::string> settled;
    settled.reserve(names.size());
    for (auto& name : names) {
        auto path = recording_path(dir, name);
        if (!path) continue;
        if (remove_app_file(*path) != Removal::Failed) settled.push_back(std::move(name));
    }
    return settled;
}

Result<void> note_recordings_to_remove(db::Executor& tx, const std::vector<std::string>& names)
{
    if (names.empty()) return {};
    QV_TRY(tx.execute("INSERT OR IGNORE INTO recordings_to_remove (name) SELECT value FROM json_each(?1)",
                      {nlohmann::json(names).dump()}));
    return {};
}

namespace {

Result<void> forget_removed(db::Pool& pool, const std::vector<std::string>& names)
{
    if (names.empty()) return {};
    QV_TRY(pool.execute("DELETE FROM recordings_to_remove WHERE name IN (SELECT value FROM json_each(?1))",
                        {nlohmann::json(names).dump()}));
    return {};
}

}  // namespace

void remove_deleted_recordings(db::Pool& pool, const std::filesystem::path& dir, std::vector<std::string> names)
{
    if (names.empty()) return;
    auto settled = remove_recordings(dir, std::move(names));
    if (auto forgotten = forget_removed(pool, settled); !forgotten)
        log::warn(log_target, "the removed recordings stay noted until the next start: {}",
                  error_message(forgotten.error()));
}

std::optional<std::string> write_recording_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return std::error_code(errno, std::system_category()).message();
    errno = 0;
    std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    int write_errno = written == bytes.size() ? 0 : (errno != 0 ? errno : EIO);
    errno = 0;
    if (std::fclose(file) != 0 && write_errno == 0) write_errno = errno != 0 ? errno : EIO;
    if (write_errno == 0) return std::nullopt;
    // A full disk or a size limit must not leave a cut-off recording behind.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::error_code(write_errno, std::system_category()).message();
}

Result<std::string> read_recording(const std::filesystem::path& dir, std::string_view name)
{
    auto not_found = [] { return AppError::not_found(tr("that recording", "这段录音")); };
    auto path = recording_path(dir, name);
    if (!path) return not_found();
    // Non-blocking, so that a FIFO in the recording's place cannot hold the caller's thread.
    platform::Fd file {::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (!file.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) return not_found();
        log::warn(log_target, "could not open {}: {}", path->string(), std::strerror(errno));
        return unreadable();
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return unreadable();
    if (!S_ISREG(st.st_mode)) {
        log::warn(log_target, "{} is not a regular file (mode {:o})", path->string(), st.st_mode & S_IFMT);
        return AppError::message(tr("The recording's file is not an audio file, so it was not read.",
                                    "这段录音的文件不是音频文件，没有读取。"));
    }
    auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size > max_recording_bytes) {
        log::warn(log_target, "{} holds {} bytes, more than any recording", path->string(), size);
        return AppError::message(tr("The recording's file is larger than any recording can be, so it was not read.",
                                    "这段录音的文件比任何录音都大，没有读取。"));
    }
    if (size < wav_header_bytes) {
        log::warn(log_target, "{} holds {} bytes, fewer than a recording's header", path->string(), size);
        return AppError::message(tr("The recording's file is damaged: it is too short to hold a recording.",
                                    "这段录音的文件已损坏：太短，装不下一段录音。"));
    }
    // Read no more than a recording can hold, even if the file grows meanwhile. The buffer starts at the
    // file's size and a byte more (which shows that it grew), not at the largest a recording can be: a
    // recovery reads thousands of short files, and filling 9.6 MB for each was most of its time.
    const std::size_t limit = static_cast<std::size_t>(max_recording_bytes) + 1;
    std::string bytes(std::min(static_cast<std::size_t>(size) + 1, limit), '\0');
    std::size_t got = 0;
    while (true) {
        if (got == bytes.size()) {
            if (bytes.size() == limit) break;
            bytes.resize(std::min(bytes.size() * 2, limit));
        }
        ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            log::warn(log_target, "could not read {}: {}", path->string(), std::strerror(errno));
            return unreadable();
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_recording_bytes) return AppError::message(tr("The recording's file is larger than any recording can be, so it was not read.",
                                                                 "这段录音的文件比任何录音都大，没有读取。"));
    bytes.resize(got);
    return bytes;
}

namespace {

// When the history began: the time its schema was created, as SQLite wrote it ("YYYY-MM-DD HH:MM:SS",
// UTC). Nothing when it is not recorded in that form.
Result<std::optional<std::chrono::system_clock::time_point>> history_began(db::Pool& pool)
{
    using Began = std::optional<std::chrono::system_clock::time_point>;
    auto row = QV_TRY(pool.fetch_optional(
        fmt::format("SELECT CAST(strftime('%s', installed_on) AS INTEGER) AS began FROM {} WHERE version = 1",
                    db::migrations_table)));
    if (!row) return Began {};
    const auto* began = row->find("began");
    if (!began || !std::holds_alternative<std::int64_t>(*began)) return Began {};
    return Began {std::chrono::system_clock::time_point(std::chrono::seconds(std::get<std::int64_t>(*began)))};
}

}  // namespace

std::vector<std::string> list_own_recordings(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    platform::Dir folder {::opendir(dir.c_str())};
    if (!folder) return names;
    int fd = ::dirfd(folder.get());
    while (const dirent* entry = ::readdir(folder.get())) {
        std::string_view name = entry->d_name;
        if (!is_recording_name(name)) continue;
        // Only what the app itself writes: a regular file, not a link (whatever it points to) or a
        // folder. The listing tells the kind on the usual file systems; only where it does not is the
        // entry asked, without following a link.
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) names.emplace_back(name);
    }
    return names;
}

Result<std::vector<std::string>> recordings_no_take_knows(db::Pool& pool, const std::filesystem::path& dir,
                                                          db::ClaimById by_id)
{
    auto names = list_own_recordings(dir);
    if (names.empty()) return names;
    return db::names_no_take_claims(pool, names, by_id);
}

namespace {

// The names that no take names as its audio file. A folder about as large as the history (a month of
// recordings is thousands of files) is matched against the audio file index read in order, as one
// sorted walk: a look-up per file would cost several times the listing. A small folder beside a long
// history is looked up name by name instead, never reading every take.
Result<std::vector<std::string>> recordings_no_take_names(db::Pool& pool, std::vector<std::string> names)
{
    if (names.empty()) return names;
    std::int64_t takes = QV_TRY(db::last_take_rowid(pool));
    if (static_cast<std::int64_t>(names.size()) * 16 < takes) return db::names_no_take_claims(pool, names);
    std::sort(names.begin(), names.end());
    std::vector<std::string> unknown;
    auto next = names.begin();
    // The index on audio_file gives the names in byte order, the order std::string sorts in.
    QV_TRY(db::for_each_take_audio_file(pool, [&](const std::string& used) -> Result<void> {
        while (next != names.end() && *next < used) unknown.push_back(std::move(*next++));
        if (next != names.end() && *next == used) ++next;
        return {};
    }));
    while (next != names.end()) unknown.push_back(std::move(*next++));
    return unknown;
}

}  // namespace

Result<RecordingsSurvey> survey_recordings(db::Pool& pool, const std::filesystem::path& dir)
{
    RecordingsSurvey survey;
    survey.dir = dir;
    auto noted = QV_TRY(pool.fetch_optional("SELECT 1 AS one FROM recordings_to_remove LIMIT 1"));
    survey.removals_pending = noted.has_value();
    auto names = QV_TRY(recordings_no_take_names(pool, list_own_recordings(dir)));
    if (names.empty()) return survey;
    // One question about the rest. A file of a deleted take is neither an interrupted run's nor an
    // orphan: remove_noted_recordings takes it.
    auto unclaimed = QV_TRY(db::unclaimed_names(pool, names));
    for (auto& found : unclaimed)
        (found.has_take ? survey.given_up : survey.unclaimed).push_back(std::move(found.name));
    return survey;
}

Result<std::size_t> remove_noted_recordings(db::Pool& pool, const std::filesystem::path& dir)
{
    // A file that a take names is in use and stays (no take reuses an id; this is only a guard).
    auto rows = QV_TRY(db::noted_recordings(pool));
    std::size_t removed = 0;
    std::vector<std::string> settled;
    for (auto& noted : rows) {
        auto path = recording_path(dir, noted.name);
        auto removal = path && !noted.in_use ? remove_app_file(*path) : Removal::NotThere;
        if (removal == Removal::Removed) ++removed;
        if (removal != Removal::Failed) settled.push_back(std::move(noted.name));
    }
    QV_TRY(forget_removed(pool, settled));
    return removed;
}

Result<OrphanSweep> sweep_given_up_recordings(db::Pool& pool, const std::filesystem::path& dir,
                                              const std::vector<std::string>& given_up)
{
    OrphanSweep sweep;
    if (given_up.empty()) return sweep;
    // Only a history that knows when it began can vouch that a file is an orphan: a file from before
    // it was written for a history that is gone (a lost or replaced database), not for this one.
    auto began = QV_TRY(history_began(pool));
    for (const auto& name : given_up) {
        auto path = recording_path(dir, name);
        if (!path) continue;
        std::error_code time_ec;
        auto written = std::filesystem::last_write_time(*path, time_ec);
        if (!began.has_value() || time_ec ||
            std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written)) < began.value()) {
            ++sweep.kept;
            continue;
        }
        if (remove_regular_file(*path)) ++sweep.removed;
    }
    return sweep;
}

Result<OrphanSweep> sweep_orphan_recordings(db::Pool& pool, const std::filesystem::path& dir)
{
    auto survey = QV_TRY(survey_recordings(pool, dir));
    return sweep_given_up_recordings(pool, dir, survey.given_up);
}

Result<std::size_t> remove_orphan_recordings(db::Pool& pool, const std::filesystem::path& dir)
{
    auto sweep = QV_TRY(sweep_orphan_recordings(pool, dir));
    return sweep.removed;
}

std::filesystem::path recordings_dir_for(const std::filesystem::path& database_file)
{
    return database_file.parent_path() / "recordings";
}

Result<RecordingsSurvey> open_recordings_dir(db::Pool& pool, const std::filesystem::path& database_file)
{
    auto dir = recordings_dir_for(database_file);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) log::warn(log_target, "could not create {}: {}", dir.string(), ec.message());
    return survey_recordings(pool, dir);
}

Result<void> tidy_recordings(db::Pool& pool, const RecordingsSurvey& survey, const std::atomic<bool>& stop,
                             const std::function<void()>& on_batch)
{
    if (survey.removals_pending) {
        auto removed = remove_noted_recordings(pool, survey.dir);
        if (!removed)
            log::warn(log_target, "could not remove the recordings of deleted takes: {}", error_message(removed.error()));
        else if (*removed > 0)
            log::info(log::app_target, "removed {} recording(s) of deleted takes", *removed);
    }
    // The recordings of runs that ended before their take was stored become takes first; while that
    // fails, nothing is swept.
    auto recovered = recover_interrupted_recordings(pool, survey.dir, survey.unclaimed, stop, on_batch);
    if (!recovered) {
        log::warn(log_target, "could not recover the recordings of interrupted dictations: {}",
                  error_message(recovered.error()));
        return {};
    }
    if (recovered->recovered > 0)
        log::info(log::app_target, "recovered {} recording(s) of interrupted dictations", recovered->recovered);
    if (recovered->stopped) return {};
    auto sweep = QV_TRY(sweep_given_up_recordings(pool, survey.dir, survey.given_up));
    if (sweep.removed > 0) log::info(log::app_target, "removed {} recording(s) with no history entry", sweep.removed);
    if (sweep.kept > 0)
        log::warn(log::app_target, "kept {} recording(s) with no history entry: the history began after they were made",
                  sweep.kept);
    return {};
}

Result<std::filesystem::path> prepare_recordings_dir(db::Pool& pool, const std::filesystem::path& database_file)
{
    auto survey = QV_TRY(open_recordings_dir(pool, database_file));
    std::atomic<bool> never {false};
    QV_TRY(tidy_recordings(pool, survey, never));
    return survey.dir;
}

}  // namespace qv
