#include "update/bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <array>
#include <vector>

#include "config.h"
#include "platform/linux/fd.h"

namespace qv {

namespace fs = std::filesystem;

using platform::Dir;
using platform::Fd;

namespace {

UpdateError failure(UpdateFailure kind, std::string text)
{
    return {kind, std::move(text)};
}

UpdateError damaged(std::string text)
{
    return {UpdateFailure::DamagedBundle, std::move(text)};
}

// A failed file operation, named by `what`, with the errno it left.
UpdateError io_failure(int error, std::string_view what)
{
    return {failure_of_errno(error), fmt::format("{}: {}", what, std::strerror(error))};
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool names_the_product(const fs::path& folder)
{
    return lower(folder.filename().string()).find(lower(product_name)) != std::string::npos;
}

struct ReadArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveFree>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveFree>;

std::string archive_text(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

// The fixed parts of the names that mkostemp and mkdtemp complete beside the installed folder `installed`.
std::string download_prefix(const fs::path& installed)
{
    return "." + installed.filename().string() + ".download-";
}

std::string staging_prefix(const fs::path& installed)
{
    return "." + installed.filename().string() + ".update-";
}

// Whether `name` is `fixed` followed by the six letters or digits that mkostemp and mkdtemp fill in.
bool is_temporary_name(std::string_view name, std::string_view fixed)
{
    if (name.size() != fixed.size() + 6 || !name.starts_with(fixed)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(fixed.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How deep a removal goes into folders in folders: each level holds a descriptor open.
constexpr int deepest_removal = 256;

// The names in the folder open at `folder`, read through a descriptor of its own; nullopt with errno set
// when it cannot be read.
std::optional<std::vector<std::string>> names_in(int folder)
{
    Fd own {::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!own.valid()) return std::nullopt;
    Dir dir {::fdopendir(own.get())};
    if (!dir) return std::nullopt;
    own.release();  // the stream closes it
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0) return std::nullopt;
    return names;
}

// Opens the folder `name` in `parent` that was seen (without following a link) as `seen`, never through a
// link, and checks through the descriptor that it is that folder. One of this user's that may not be
// read (a bundle's folder of mode 0) is made readable first.
Fd open_seen_folder(int parent, const std::string& name, const struct stat& seen)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int opened_fd = ::openat(parent, name.c_str(), flags);
    if (opened_fd < 0 && errno == EACCES && seen.st_uid == ::geteuid() &&
        ::fchmodat(parent, name.c_str(), (seen.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0)
        opened_fd = ::openat(parent, name.c_str(), flags);
    Fd folder {opened_fd};
    struct stat opened {};
    if (!folder.valid() || ::fstat(folder.get(), &opened) != 0) return {};
    if (!same_file(seen, opened)) {
        errno = ESTALE;
        return {};
    }
    return folder;
}

bool remove_folder(int parent, const std::string& name, int folder, const struct stat& seen, const fs::path& shown,
                   int depth, std::vector<std::string>& failures);

// Removes what the folder open at `folder` holds: a link goes as a link (its target stays), a folder on
// another file system than `device` (a mount) is neither entered nor removed. What stays is named in
// `failures`; true when the folder was emptied.
bool remove_contents(int folder, dev_t device, const fs::path& shown, int depth, std::vector<std::string>& failures)
{
    auto fail = [&failures](const fs::path& path, std::string_view what) {
        failures.push_back(fmt::format("{}: {}", path.string(), what));
        return false;
    };
    auto names = names_in(folder);
    if (!names) return fail(shown, std::strerror(errno));
    bool emptied = true;
    for (const auto& name : *names) {
        auto path = shown / name;
        struct stat seen {};
        if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) emptied = fail(path, std::strerror(errno));
            continue;
        }
        if (!S_ISDIR(seen.st_mode)) {
            if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) emptied = fail(path, std::strerror(errno));
            continue;
        }
        if (seen.st_dev != device) {
            emptied = fail(path, "another file system is mounted there; it stays");
            continue;
        }
        if (depth >= deepest_removal) {
            emptied = fail(path, "folders nested this deep stay");
            continue;
        }
        auto inner = open_seen_folder(folder, name, seen);
        if (!inner.valid()) {
            emptied = fail(path, std::strerror(errno));
            continue;
        }
        if (!remove_folder(folder, name, inner.get(), seen, path, depth + 1, failures)) emptied = false;
    }
    return emptied;
}

// Removes the folder `name` in `parent`, open at `folder` and seen as `seen`: its contents through the
// descriptor, then the name, if it still names that folder. Folders of the bundle that this user may
// not change are made changeable first.
bool remove_folder(int parent, const std::string& name, int folder, const struct stat& seen, const fs::path& shown,
                   int depth, std::vector<std::string>& failures)
{
    if ((seen.st_mode & S_IRWXU) != S_IRWXU && seen.st_uid == ::geteuid())
        ::fchmod(folder, (seen.st_mode & 07777) | S_IRWXU);
    if (!remove_contents(folder, seen.st_dev, shown, depth, failures)) return false;
    struct stat named {};
    if (::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(seen, named)) {
        failures.push_back(fmt::format("{}: another folder took its name while it was removed", shown.string()));
        return false;
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
        failures.push_back(fmt::format("{}: {}", shown.string(), std::strerror(errno)));
        return false;
    }
    return true;
}

// The folder made beside the installed one for an install. It is locked for the install's life, so
// that the start-up clearing of another copy passes it by, and removed with everything in it, through
// its descriptor, whatever happens; what cannot be removed then is cleared at the next start.
class Staging {
public:
    static UpdateResult<Staging> make_beside(const fs::path& parent, const fs::path& installed)
    {
        auto not_writable = [&](int error) {
            return io_failure(error, fmt::format("cannot write beside {}", installed.string()));
        };
        Fd parent_fd {::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (!parent_fd.valid()) return not_writable(errno);
        std::string path = (parent / (staging_prefix(installed) + "XXXXXX")).string();
        if (!::mkdtemp(path.data())) return not_writable(errno);
        Fd folder {::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        struct stat made {};
        if (!folder.valid() || ::fstat(folder.get(), &made) != 0) {
            int error = errno;
            ::rmdir(path.c_str());
            return not_writable(error);
        }
        // A clearing that took the folder in the moment before it was locked removes it; the name then
        // no longer leads here. Where folders cannot be locked at all (flock on NFS wants a file open for
        // writing), the install goes on unlocked: a clearing cannot lock the folder either, and passes it by.
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            return failure(UpdateFailure::InstallFailed, fmt::format("the new folder {} is in use", path));
        Staging staging(std::move(parent_fd), path, std::move(folder), made);
        struct stat named {};
        if (::fstatat(staging.m_parent.get(), staging.m_path.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(named, made))
            return failure(UpdateFailure::InstallFailed, fmt::format("the new folder {} was removed", path));
        return UpdateResult<Staging>(std::move(staging));
    }

    ~Staging()
    {
        if (!m_folder.valid()) return;
        std::vector<std::string> left;  // cleared at the next start
        remove_folder(m_parent.get(), m_path.filename().string(), m_folder.get(), m_made, m_path, 1, left);
    }
    Staging(Staging&&) noexcept = default;
    Staging& operator=(Staging&&) = delete;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    const fs::path& path() const { return m_path; }
    int fd() const { return m_folder.get(); }

private:
    Staging(Fd parent, fs::path path, Fd folder, const struct stat& made)
        : m_parent(std::move(parent)), m_path(std::move(path)), m_folder(std::move(folder)), m_made(made)
    {
    }

    Fd m_parent;
    fs::path m_path;
    Fd m_folder;  // holds the lock
    struct stat m_made {};
};

// An entry's path inside the bundle, relative and without "." parts; empty for the top folder itself.
UpdateResult<fs::path> entry_path(const char* name)
{
    if (!name || !*name) return damaged("the update bundle holds an entry without a name");
    fs::path path(name);
    if (path.is_absolute()) return damaged(fmt::format("the update bundle holds an absolute path: {}", name));
    fs::path clean;
    for (const auto& part : path) {
        if (part == "..") return damaged(fmt::format("the update bundle holds a path leaving its folder: {}", name));
        if (part == "." || part.empty()) continue;
        clean /= part;
    }
    return clean;
}

// What the writer's failure means: its errno for a failed file operation, a refused entry (a write
// through a link, "..") when libarchive itself said no.
UpdateError writer_failure(archive* writer, std::string_view what)
{
    int error = archive_errno(writer);
    auto text = fmt::format("could not unpack {}: {}", what, archive_text(writer));
    if (error <= 0) return damaged(std::move(text));
    return {failure_of_errno(error), std::move(text)};
}

// A BLAKE2b digest of a file's contents as the archive gives them: data blocks at offsets, the gaps
// between them (sparse files) zeros up to the entry's size.
class ContentDigest {
public:
    ContentDigest() { crypto_generichash_init(&m_state, nullptr, 0, digest_size); }

    bool add(const void* block, std::size_t size, std::int64_t offset)
    {
        if (offset < 0 || static_cast<std::uint64_t>(offset) < m_length) return false;
        zeros_up_to(static_cast<std::uint64_t>(offset));
        crypto_generichash_update(&m_state, static_cast<const unsigned char*>(block), size);
        m_length += size;
        return true;
    }

    std::array<unsigned char, 32> finish(std::uint64_t size)
    {
        zeros_up_to(size);
        std::array<unsigned char, digest_size> digest {};
        crypto_generichash_final(&m_state, digest.data(), digest.size());
        return digest;
    }

    std::uint64_t length() const { return m_length; }

private:
    static constexpr std::size_t digest_size = 32;

    void zeros_up_to(std::uint64_t end)
    {
        static const std::array<unsigned char, 4096> zeros {};
        while (m_length < end) {
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), end - m_length));
            crypto_generichash_update(&m_state, zeros.data(), n);
            m_length += n;
        }
    }

    crypto_generichash_state m_state {};
    std::uint64_t m_length {0};
};

// Reads back a file just unpacked and compares it with what the archive holds: a write that the disk
// took only in part (or left as a hole) must not pass for the update.
UpdateResult<void> check_written(const fs::path& file, const fs::path& name, std::uint64_t size,
                                 const std::array<unsigned char, 32>& expected)
{
    Fd fd {::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (!fd.valid()) return io_failure(errno, fmt::format("could not read back {}", name.string()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return io_failure(errno, fmt::format("could not read back {}", name.string()));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size)
        return failure(UpdateFailure::InstallFailed,
                       fmt::format("{} was unpacked with {} bytes instead of {}", name.string(), st.st_size, size));
    ContentDigest digest;
    std::array<char, 64 * 1024> buffer;
    while (true) {
        auto n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_failure(errno, fmt::format("could not read back {}", name.string()));
        if (n == 0) break;
        digest.add(buffer.data(), static_cast<std::size_t>(n), static_cast<std::int64_t>(digest.length()));
    }
    if (digest.finish(size) != expected)
        return failure(UpdateFailure::InstallFailed,
                       fmt::format("{} on disk differs from the update bundle", name.string()));
    return {};
}

// Unpacks into `into`, which is a canonical path: libarchive's link check looks at every part of it.
// The entries' own paths are checked here (our prefix makes them absolute, so libarchive's check for
// absolute paths cannot serve); libarchive then refuses ".." and any write through a link. A write
// that libarchive only warns about (a short write on a full disk) fails the whole unpacking.
UpdateResult<void> extract(int bundle_fd, const fs::path& into)
{
    ReadArchive reader(archive_read_new());
    WriteArchive writer(archive_write_disk_new());
    if (!reader || !writer) return failure(UpdateFailure::InstallFailed, "could not start unpacking the update bundle");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (::lseek(bundle_fd, 0, SEEK_SET) != 0) return io_failure(errno, "could not read the downloaded update");
    if (archive_read_open_fd(reader.get(), bundle_fd, 64 * 1024) != ARCHIVE_OK)
        return damaged(fmt::format("the update bundle is not a tar.gz archive: {}", archive_text(reader.get())));
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);

    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN)
            return damaged(fmt::format("could not read the update bundle: {}", archive_text(reader.get())));
        auto path = entry_path(archive_entry_pathname(entry));
        if (!path) return std::move(path).error();
        if (path->empty()) continue;  // the archive's "./"
        bool regular = false;
        if (const char* link = archive_entry_hardlink(entry)) {
            auto target = entry_path(link);
            if (!target) return std::move(target).error();
            archive_entry_set_hardlink(entry, (into / *target).c_str());
        } else if (auto type = archive_entry_filetype(entry); type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            return damaged(fmt::format("the update bundle holds a special file: {}", path->string()));
        } else {
            regular = type == AE_IFREG;
        }
        auto target = into / *path;
        archive_entry_set_pathname(entry, target.c_str());

        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return writer_failure(writer.get(), path->string());
        ContentDigest digest;
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (!digest.add(block, size, offset))
                return damaged(fmt::format("the update bundle's data for {} overlaps itself", path->string()));
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return writer_failure(writer.get(), path->string());
        }
        if (status != ARCHIVE_EOF)
            return damaged(fmt::format("could not read the update bundle: {}", archive_text(reader.get())));
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return writer_failure(writer.get(), path->string());
        if (regular) {
            auto expected = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
            if (auto written = check_written(target, *path, expected, digest.finish(expected)); !written) return written;
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return writer_failure(writer.get(), "the update bundle");
    return {};
}

// The unpacked application folder: the bundle's top, or the one folder it holds.
UpdateResult<fs::path> locate_content(const fs::path& unpacked, const fs::path& program)
{
    auto holds_program = [&](const fs::path& folder) {
        struct stat st {};
        return ::lstat((folder / program).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    fs::path content;
    if (holds_program(unpacked)) {
        content = unpacked;
    } else {
        std::error_code ec;
        std::vector<fs::path> children;
        for (auto it = fs::directory_iterator(unpacked, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            children.push_back(it->path());
        if (children.size() == 1 && fs::is_directory(fs::symlink_status(children[0])) && holds_program(children[0]))
            content = children[0];
        else
            return damaged(fmt::format("the update bundle does not hold {}", program.string()));
    }
    struct stat st {};
    if (::stat((content / program).c_str(), &st) != 0 || (st.st_mode & 0111) == 0)
        return damaged(fmt::format("{} in the update bundle is not executable", program.string()));
    return content;
}

// Every link must stay inside the folder that replaces the installed one.
UpdateResult<void> check_links(const fs::path& content)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(content, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        auto target = fs::read_symlink(it->path(), ec);
        if (ec) break;
        auto relative = it->path().parent_path().lexically_relative(content);
        auto resolved = (relative / target).lexically_normal();
        if (target.is_absolute() || resolved.empty() || *resolved.begin() == "..")
            return damaged(fmt::format("the update bundle holds a link leading out of its folder: {} -> {}",
                                       it->path().lexically_relative(content).string(), target.string()));
    }
    if (ec) return io_failure(ec.value(), "could not read the unpacked update");
    return {};
}

// Exchanges the two folders in one step, so the installed folder is at every moment either the old or
// the new version. File systems without the exchange get two renames, undone if the second fails.
UpdateResult<void> swap_in(const fs::path& content, const fs::path& root, const fs::path& staging)
{
    if (::renameat2(AT_FDCWD, content.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return io_failure(errno, fmt::format("could not swap the update into {}", root.string()));
    auto old = staging / "old";
    if (::rename(root.c_str(), old.c_str()) != 0)
        return io_failure(errno, fmt::format("could not move {} aside", root.string()));
    if (::rename(content.c_str(), root.c_str()) != 0) {
        int error = errno;
        ::rename(old.c_str(), root.c_str());
        return io_failure(error, fmt::format("could not swap the update into {}", root.string()));
    }
    return {};
}

// The folder that holds the installed one, without links, and the installed folder's path in it.
UpdateResult<std::pair<fs::path, fs::path>> place_of(const fs::path& installed)
{
    auto root = installed.lexically_normal();
    if (root.filename().empty()) root = root.parent_path();
    std::error_code ec;
    auto parent = fs::canonical(root.parent_path(), ec);
    if (ec) return io_failure(ec.value(), fmt::format("the folder of {} cannot be read", root.string()));
    return std::pair {parent, parent / root.filename()};
}

}  // namespace

std::optional<InstallLayout> install_layout_for(const fs::path& executable)
{
    auto folder = executable.parent_path();
    auto name = executable.filename();
    if (name.empty() || folder.empty()) return std::nullopt;
    InstallLayout layout;
    if (folder.filename() == "bin") {
        layout = {folder.parent_path(), fs::path("bin") / name};
    } else {
        layout = {folder, name};
    }
    if (layout.root == layout.root.root_path() || !names_the_product(layout.root)) return std::nullopt;
    return layout;
}

Result<InstallLayout> running_install_layout()
{
    std::error_code ec;
    auto executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return AppError::shell(fmt::format("could not find the running program: {}", ec.message()));
    auto layout = install_layout_for(executable);
    if (!layout)
        return AppError::shell(fmt::format("{} is not installed in a folder of its own and cannot be updated in place",
                                   executable.string()));
    return *layout;
}

UpdateFailure failure_of_errno(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // past the largest file the file system (or this process's limit) allows
        return UpdateFailure::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return UpdateFailure::FolderNotWritable;
    default:
        return UpdateFailure::InstallFailed;
    }
}

UpdateResult<BundleFile> BundleFile::create_beside(const fs::path& root)
{
    auto place = place_of(root);
    if (!place) return std::move(place).error();
    auto& [parent, installed] = *place;
    std::string name = (parent / (download_prefix(installed) + "XXXXXX")).string();
    Fd fd {::mkostemp(name.data(), O_CLOEXEC)};
    if (!fd.valid()) return io_failure(errno, fmt::format("cannot write beside {}", installed.string()));
    // Held for the file's life: a start-up's clearing of downloads left by a killed process passes by
    // a file that is being written.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    return BundleFile(name, std::move(fd));
}

std::size_t remove_left_downloads(const fs::path& root)
{
    auto place = place_of(root);
    if (!place) return 0;
    auto& [parent, installed] = *place;
    Fd dir {::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!dir.valid()) return 0;
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (!is_temporary_name(name, download_prefix(installed))) continue;
        // Only a regular file of this user's, looked at without following a link; opened without
        // blocking and checked again through the descriptor, so that what is removed is what was looked at.
        struct stat named {};
        if (::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid())
            continue;
        Fd file {::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
        struct stat opened {};
        if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !same_file(named, opened)) continue;
        // A download under way holds its lock.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat again {};
        if (::fstatat(dir.get(), name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, again)) continue;
        if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

LeftInstalls remove_left_installs(const fs::path& root)
{
    LeftInstalls left;
    auto place = place_of(root);
    if (!place) {
        left.failures.push_back(std::move(place).error().detail);
        return left;
    }
    auto& [parent, installed] = *place;
    // A swap cut between its two renames (where the file system has no atomic exchange) leaves the
    // installed folder missing and the only copy of the application in a folder beside it.
    struct stat installed_stat {};
    if (::stat(installed.c_str(), &installed_stat) != 0 || !S_ISDIR(installed_stat.st_mode)) {
        left.failures.push_back(fmt::format("{} is not a folder, so nothing beside it is removed", installed.string()));
        return left;
    }
    Fd dir {::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    struct stat parent_stat {};
    auto names = dir.valid() && ::fstat(dir.get(), &parent_stat) == 0 ? names_in(dir.get()) : std::nullopt;
    if (!names) {
        left.failures.push_back(fmt::format("{}: {}", parent.string(), std::strerror(errno)));
        return left;
    }
    for (const auto& name : *names) {
        if (!is_temporary_name(name, staging_prefix(installed))) continue;
        // Only a folder of this user's on the installed folder's file system, looked at without following
        // a link, and not the installed folder itself (which a link of that name may lead to).
        struct stat seen {};
        if (::fstatat(dir.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) ||
            seen.st_uid != ::geteuid() || seen.st_dev != parent_stat.st_dev || same_file(seen, installed_stat))
            continue;
        auto folder = open_seen_folder(dir.get(), name, seen);
        if (!folder.valid()) {
            if (errno != ENOENT)
                left.failures.push_back(fmt::format("{}: {}", (parent / name).string(), std::strerror(errno)));
            continue;
        }
        // An install under way holds its lock; a folder that cannot be locked at all may be one.
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                left.failures.push_back(fmt::format("{} cannot be locked, so it stays: {}", (parent / name).string(),
                                                    std::strerror(errno)));
            continue;
        }
        if (remove_folder(dir.get(), name, folder.get(), seen, parent / name, 1, left.failures)) ++left.removed;
    }
    return left;
}

BundleFile::~BundleFile()
{
    if (!m_fd.valid()) return;
    m_fd.reset();
    ::unlink(m_path.c_str());
}

BundleFile::BundleFile(BundleFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::move(other.m_fd)), m_size(other.m_size)
{
}

UpdateResult<void> BundleFile::append(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto n = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_failure(errno, fmt::format("could not write the download to {}", m_path.string()));
        bytes.remove_prefix(static_cast<std::size_t>(n));
        m_size += static_cast<std::uint64_t>(n);
    }
    return {};
}

UpdateResult<void> install_bundle(const InstallLayout& layout, const BundleFile& bundle)
{
    auto place = place_of(layout.root);
    if (!place) return std::move(place).error();
    auto& [parent, root] = *place;
    struct stat root_stat {};
    if (::stat(root.c_str(), &root_stat) != 0)
        return io_failure(errno, fmt::format("the installed folder {} cannot be read", root.string()));
    if (!S_ISDIR(root_stat.st_mode))
        return failure(UpdateFailure::InstallFailed,
                       fmt::format("the installed folder {} is not a folder", root.string()));

    // A folder that the user may not write (a system-wide install) fails here, before anything changed.
    auto staging = Staging::make_beside(parent, root);
    if (!staging) return std::move(staging).error();

    auto unpacked = staging->path() / "new";
    if (::mkdir(unpacked.c_str(), 0700) != 0)
        return io_failure(errno, fmt::format("cannot write beside {}", root.string()));
    if (auto done = extract(bundle.fd(), unpacked); !done) return done;
    auto content = locate_content(unpacked, layout.program);
    if (!content) return std::move(content).error();
    if (auto links = check_links(*content); !links) return links;

    // The new folder takes the old one's permissions (mkdtemp made it private) ...
    if (::chmod(content->c_str(), root_stat.st_mode & 07777) != 0)
        return io_failure(errno, "could not set the permissions of the update");
    // ... and its files reach the disk before they replace the old ones; a disk that could not take
    // them all says so here.
    if (::syncfs(staging->fd()) != 0) return io_failure(errno, "could not write the update to disk");

    return swap_in(*content, root, staging->path());
}

}  // namespace qv
