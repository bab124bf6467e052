/*
 * Puts an image on the clipboard, or saves it as a PNG named after a month in the user's downloads
 * folder. Saving checks the month, finds the folder, creates it if needed, writes a temporary file
 * and renames it into place; a failure in one of these steps ends the save with an error. Showing
 * the result in the file manager comes last and can only cause a warning in the log, because by
 * then the image is stored.
 */
#include "copy_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "config.h"
#include "desktop.h"
#include "log.h"
#include "paste.h"
#include "paths.h"
#include "platform/linux/fd.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view commands_target = "quorvane_lib::commands";

// A user-dirs.dirs value: "$HOME/Downloads" or an absolute path, in double quotes.
std::optional<fs::path> user_dirs_entry(const fs::path& file, const fs::path& home)
{
    // A file that is missing or cannot be opened yields no lines, so the result is empty and the
    // caller falls back to its default.
    std::ifstream in(file);
    std::string line;
    // Later valid lines overwrite earlier ones, as repeated assignments in a shell would; an
    // invalid line leaves the previous find in place.
    std::optional<fs::path> found;
    while (std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
        if (line.compare(start, key.size(), key) != 0) continue;
        auto value = line.substr(start + key.size());
        if (value.size() < 2 || value.front() != '"') continue;
        std::string unescaped;
        bool closed = false;
        // Starts after the opening quote. A backslash makes the next character literal, so \" does
        // not end the value; text after the closing quote is ignored.
        for (std::size_t i = 1; i < value.size() && !closed; ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                unescaped += value[++i];
            else if (value[i] == '"')
                closed = true;
            else
                unescaped += value[i];
        }
        if (!closed) continue;
        if (unescaped.rfind("$HOME", 0) == 0) {
            auto rest = unescaped.substr(5);
            // Only $HOME itself or $HOME/ counts: "$HOMEWORK/x" leaves "WORK/x" here and is
            // skipped.
            if (!rest.empty() && rest.front() != '/') continue;
            // For "$HOME/Downloads" the rest is "/Downloads". relative_path drops its leading
            // slash, since joining an absolute path would discard home.
            found = rest.empty() ? home : home / fs::path(rest).relative_path();
        } else if (!unescaped.empty() && unescaped.front() == '/') {
            found = fs::path(unescaped);
        }
    }
    return found;
}

// Why a file could not be written, as the user reads it; the system's own text for the rare rest.
std::string save_failure_reason(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT: return tr("the disk is full", "磁盘已满");
    case EACCES:
    case EPERM:
    case EROFS: return tr("Quorvane is not allowed to write there", "言舟没有权限写入这个文件夹");
    case EFBIG: return tr("the file is too large", "文件太大");
    case EEXIST:
    case ENOTDIR: return tr("a file with the folder's name is in the way", "有同名文件占用了这个文件夹的位置");
    case ENOENT: return tr("the folder does not exist", "这个文件夹不存在");
    default: return std::strerror(error);
    }
}

// The message names the folder, not the temporary file. The error number arrives by value, so
// formatting cannot change it even if it resets errno.
AppError save_error(const fs::path& folder, int error)
{
    return AppError::output(ui_is_chinese() ? fmt::format("无法把图片保存到 {}：{}", folder.string(), save_failure_reason(error))
                                            : fmt::format("Could not save the image in {}: {}.", folder.string(),
                                                          save_failure_reason(error)));
}

// Creates the folder and its missing parents as the XDG user-dirs convention does: mode 0700 for
// each folder made; folders that exist are left as they are.
Result<void> make_folder(const fs::path& folder)
{
    // Grows the path one part at a time: for /home/u/Downloads it tries "/", "/home", "/home/u"
    // and then the whole.
    fs::path built;
    for (const auto& part : folder) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return save_error(folder, errno);
        struct stat info {};
        // mkdir also reports EEXIST for a plain file, so the type is checked. stat follows
        // symbolic links, so a link to a folder is accepted.
        if (::stat(built.c_str(), &info) != 0) return save_error(folder, errno);
        if (!S_ISDIR(info.st_mode)) return save_error(folder, ENOTDIR);
    }
    return {};
}

// The bytes land under `target` whole or not at all.
Result<void> write_atomically(const fs::path& target, std::string_view bytes)
{
    const auto folder = target.parent_path();
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // mkstemp replaces the XXXXXX in place, so pattern then holds the real name that unlink and
    // rename need.
    auto pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    platform::Fd file {::mkstemp(pattern.data())};
    if (!file.valid()) return save_error(folder, errno);
    // Takes the error as a value because closing and unlinking may overwrite errno.
    auto fail = [&](int error) -> Result<void> {
        file.reset();
        ::unlink(pattern.c_str());
        return save_error(folder, error);
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // write may take only part of the data: after 10 of 25 bytes, the next round sends the 15
        // from offset 10.
        written += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file with mode 0600, so other users get read access here. Syncing before
    // the rename keeps the final name from pointing at data that has not reached the disk.
    if (::fchmod(file.get(), 0644) != 0 || ::fsync(file.get()) != 0) return fail(errno);
    // Closing can still report a failed write, so it is checked before the rename.
    if (int error = file.close(); error != 0) {
        ::unlink(pattern.c_str());
        return save_error(folder, error);
    }
    // Replaces an existing file of that name in one step, so saving the same month again
    // overwrites the earlier image.
    if (::rename(pattern.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(pattern.c_str());
        return save_error(folder, error);
    }
    return {};
}

}  // namespace

Result<void> copy_image_to_pasteboard(App& app, std::string_view bytes)
{
    auto& services = desktop_services(app);
    if (!services.decode_image) return AppError::output("could not read the image: failed to process image: no decoder");
    // Decoding comes before the clipboard is fetched, so an unreadable image leaves its contents
    // alone.
    auto image = services.decode_image(bytes);
    if (!image) return AppError::output("could not read the image: " + error_message(image.error()));
    auto* clipboard = QV_TRY(general_pasteboard(app));
    return clipboard->write_image(*image);
}

// Allows digits and hyphens only. The month becomes part of a file name, and without slashes or
// dots it cannot lead out of the folder.
bool valid_month(std::string_view month)
{
    if (month.empty()) return false;
    for (char c : month)
        if (!(c == '-' || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The month "2024-07" gives "Quorvane-2024-07.png", or the Chinese product name in front when the
// interface is Chinese.
std::string image_file_name(std::string_view month)
{
    return fmt::format("{}-{}.png", ui_is_chinese() ? product_name_zh : product_name, month);
}

// The first absolute path wins: the environment variable, then the entry in user-dirs.dirs, then
// Downloads under home. Relative values in either variable are ignored.
Result<fs::path> downloads_dir(const EnvReader& getenv)
{
    auto home = QV_TRY(home_dir(getenv));
    if (const char* value = getenv("XDG_DOWNLOAD_DIR"); value && *value == '/') return fs::path(value);
    fs::path config = home / ".config";
    if (const char* value = getenv("XDG_CONFIG_HOME"); value && *value == '/') config = value;
    if (auto entry = user_dirs_entry(config / "user-dirs.dirs", home)) return *entry;
    return home / "Downloads";
}

Result<fs::path> save_image(App& app, std::string_view bytes, std::optional<std::string> month, const EnvReader& getenv)
{
    if (!month || !valid_month(*month)) return AppError::message("expected the month as YYYY-MM");
    auto folder = QV_TRY(downloads_dir(getenv));
    QV_TRY(make_folder(folder));
    auto target = folder / image_file_name(*month);
    QV_TRY(write_atomically(target, bytes));

    std::error_code error;
    // The file manager gets the path with symbolic links resolved, while the caller gets the
    // target as it was built.
    auto canonical = fs::canonical(target, error);
    Result<void> shown = error ? Result<void>(AppError::output(error.message())) : Result<void>();
    if (shown) {
        if (auto* files = desktop_services(app).file_manager.get())
            shown = files->reveal(canonical);
        else
            shown = AppError::output("no file manager");
    }
    if (!shown) log::warn(commands_target, "could not show {}: {}", target.string(), error_message(shown.error()));
    return target;
}

}  // namespace qv
