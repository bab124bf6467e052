#include "update_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <array>
#include <vector>

#include "config.h"

namespace qv {

namespace fs = std::filesystem;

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

struct Fd {
    int fd {-1};
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

std::string archive_text(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

// Deletes a folder tree, making read-only folders of the bundle writable first so that nothing stays.
void remove_tree(const fs::path& path)
{
    std::error_code ec;
    if (fs::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
}

// The folder made beside the installed one; removed with everything in it, whatever happens.
class Staging {
public:
    explicit Staging(fs::path path) : m_path(std::move(path)) {}
    ~Staging() { remove_tree(m_path); }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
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
    if (fd.fd < 0) return io_failure(errno, fmt::format("could not read back {}", name.string()));
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return io_failure(errno, fmt::format("could not read back {}", name.string()));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size)
        return failure(UpdateFailure::InstallFailed,
                       fmt::format("{} was unpacked with {} bytes instead of {}", name.string(), st.st_size, size));
    ContentDigest digest;
    std::array<char, 64 * 1024> buffer;
    while (true) {
        auto n = ::read(fd.fd, buffer.data(), buffer.size());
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
    std::string name = (parent / ("." + installed.filename().string() + ".download-XXXXXX")).string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return io_failure(errno, fmt::format("cannot write beside {}", installed.string()));
    return BundleFile(name, fd);
}

BundleFile::~BundleFile()
{
    if (m_fd < 0) return;
    ::close(m_fd);
    ::unlink(m_path.c_str());
}

BundleFile::BundleFile(BundleFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size)
{
}

UpdateResult<void> BundleFile::append(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto n = ::write(m_fd, bytes.data(), bytes.size());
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
    std::string staging_name = (parent / ("." + root.filename().string() + ".update-XXXXXX")).string();
    if (!::mkdtemp(staging_name.data())) return io_failure(errno, fmt::format("cannot write beside {}", root.string()));
    Staging staging(staging_name);

    auto unpacked = staging.path() / "new";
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
    Fd dir {::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0 || ::syncfs(dir.fd) != 0) return io_failure(errno, "could not write the update to disk");

    return swap_in(*content, root, staging.path());
}

}  // namespace qv
