#include "recordings.h"

#include <unicode/utf8.h>

#include <fstream>
#include <iterator>
#include <unordered_set>

#include "db/mod.h"
#include "language.h"
#include "log.h"

namespace qv {

namespace {

bool is_utf8(std::string_view text)
{
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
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

void remove_recordings(const std::filesystem::path& dir, std::vector<std::string> names)
{
    for (const auto& name : names) {
        auto path = recording_path(dir, name);
        if (!path) continue;
        std::error_code ec;
        std::filesystem::remove(*path, ec);
    }
}

Result<std::string> read_recording(const std::filesystem::path& dir, std::string_view name)
{
    auto not_found = [] { return AppError::not_found(tr("that recording", "这段录音")); };
    auto path = recording_path(dir, name);
    if (!path) return not_found();
    std::ifstream in(*path, std::ios::binary);
    if (!in) return not_found();
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return not_found();
    return bytes;
}

Result<std::size_t> remove_orphan_recordings(db::Pool& pool, const std::filesystem::path& dir)
{
    auto rows = QV_TRY(pool.fetch_all("SELECT audio_file FROM takes WHERE audio_file IS NOT NULL"));
    std::unordered_set<std::string> in_use;
    in_use.reserve(rows.size());
    for (const auto& row : rows) in_use.insert(QV_TRY(row.text("audio_file")));

    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return std::size_t {0};
    std::size_t removed = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        auto name = entry.path().filename().string();
        if (!is_utf8(name) || in_use.contains(name)) continue;
        // Sub-folders are neither entered nor removed (a plain remove would take an empty one).
        std::error_code status_ec;
        if (entry.symlink_status(status_ec).type() == std::filesystem::file_type::directory || status_ec) continue;
        std::error_code remove_ec;
        if (std::filesystem::remove(entry.path(), remove_ec) && !remove_ec) ++removed;
    }
    return removed;
}

std::filesystem::path recordings_dir_for(const std::filesystem::path& database_file)
{
    return database_file.parent_path() / "recordings";
}

Result<std::filesystem::path> prepare_recordings_dir(db::Pool& pool, const std::filesystem::path& database_file)
{
    auto dir = recordings_dir_for(database_file);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) log::warn("quorvane_lib::recordings", "could not create {}: {}", dir.string(), ec.message());
    auto removed = QV_TRY(remove_orphan_recordings(pool, dir));
    if (removed > 0) log::info(log::app_target, "removed {} recording(s) with no history entry", removed);
    return dir;
}

}  // namespace qv
