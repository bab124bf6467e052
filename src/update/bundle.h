// Installing an update bundle in place: where the running application is installed, the file beside it
// that a bundle is downloaded into, and the unpacking of a verified bundle (a gzip-compressed tar
// archive) beside it, swapped in with one rename.
// Used by the updater (update/updater.h); the restart (update/restart.h) starts the program the
// layout names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/fd.h"
#include "result.h"
#include "update/failure.h"

namespace qv {

// The installed application folder and the program inside it.
struct InstallLayout {
    std::filesystem::path root;     // the folder an update replaces as a whole
    std::filesystem::path program;  // the executable, relative to `root`

    std::filesystem::path program_path() const { return root / program; }
};

// The application folder of the executable at `executable` (an absolute path without symbolic links).
// An update replaces that folder as a whole, so it must be the application's own folder, which its
// name tells (it contains the product's name, in any case):
// - a program in a folder "bin" belongs to the folder above it: "/opt/quorvane/bin/quorvane" gives
//   root "/opt/quorvane" and program "bin/quorvane";
// - any other program belongs to its own folder: "/opt/Quorvane-0.2/quorvane" gives that folder and
//   program "quorvane".
// Anything else has no folder of its own and is never updated in place: a program in "/usr/bin" (root
// "/usr" would be the system's) or in a build tree ("build/src/quorvane"), where checking still works
// but installing fails instead of replacing the developer's files.
std::optional<InstallLayout> install_layout_for(const std::filesystem::path& executable);

// The layout of the running process, from /proc/self/exe. Read it at start-up: once an update has been
// swapped in, the running executable's path names the folder the old version was moved to.
Result<InstallLayout> running_install_layout();

// A downloaded bundle: a private file beside the installed folder (on the same disk as the files it will
// become), deleted when this object goes.
class BundleFile {
public:
    // A new empty file beside `root`; fails when that folder cannot be written.
    static UpdateResult<BundleFile> create_beside(const std::filesystem::path& root);
    ~BundleFile();
    BundleFile(BundleFile&& other) noexcept;
    BundleFile& operator=(BundleFile&&) = delete;
    BundleFile(const BundleFile&) = delete;
    BundleFile& operator=(const BundleFile&) = delete;

    // Writes the bytes at the end; a full disk fails with DiskFull.
    UpdateResult<void> append(std::string_view bytes);
    int fd() const { return m_fd.get(); }
    std::uint64_t size() const { return m_size; }
    const std::filesystem::path& path() const { return m_path; }

private:
    BundleFile(std::filesystem::path path, platform::Fd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}

    std::filesystem::path m_path;
    platform::Fd m_fd;
    std::uint64_t m_size {0};
};

// Removes the downloads that a process killed while downloading left beside `root`: regular files of
// this user with exactly the names BundleFile gives there, that no download holds open. Links,
// folders and anything else, whatever their names, stay. The number of files removed.
std::size_t remove_left_downloads(const std::filesystem::path& root);

// What the start-up clearing of unfinished installs did: the folders it removed, and what it could not
// remove (texts for the log).
struct LeftInstalls {
    std::size_t removed {0};
    std::vector<std::string> failures;
};

// Removes the folders that installs killed half-way left beside `root` (an unpacked version, or the old
// one after the swap): folders of this user with exactly the names install_bundle gives there, that
// no install holds locked (nor any that cannot be locked), on the same file system as `root`'s folder
// and other than `root` itself.
// Nothing is followed through a link (a link inside goes as a link) nor into another file system.
// Files, links and anything else with such a name stay, and nothing is removed while `root` is missing.
LeftInstalls remove_left_installs(const std::filesystem::path& root);

// Unpacks `bundle` (tar.gz) into a new folder beside `layout.root`, checks that it holds the program and
// that every file on disk is the bundle's, byte for byte, and exchanges it with `layout.root` in one
// atomic rename; the old files are then deleted. The bundle may hold the folder's contents or a single
// folder with them. Refused: entries with absolute paths or "..", links leading out of the folder,
// extraction through a link, a bundle without the program; any failed or short write (a full disk).
// On any failure the installed folder is left as it was and nothing is left beside it. The new folder is
// locked (flock) while the install runs, so that remove_left_installs in another copy passes it by.
UpdateResult<void> install_bundle(const InstallLayout& layout, const BundleFile& bundle);

}  // namespace qv
