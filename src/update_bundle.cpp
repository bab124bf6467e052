#include "update_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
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
#include <vector>

#include "config.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

AppError failure(std::string text)
{
    return AppError::shell(std::move(text));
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
Result<fs::path> entry_path(const char* name)
{
    if (!name || !*name) return failure("the update bundle holds an entry without a name");
    fs::path path(name);
    if (path.is_absolute()) return failure(fmt::format("the update bundle holds an absolute path: {}", name));
    fs::path clean;
    for (const auto& part : path) {
        if (part == "..") return failure(fmt::format("the update bundle holds a path leaving its folder: {}", name));
        if (part == "." || part.empty()) continue;
        clean /= part;
    }
    return clean;
}

// Unpacks into `into`, which is a canonical path: libarchive's link check looks at every part of it.
// The entries' own paths are checked here (our prefix makes them absolute, so libarchive's check for
// absolute paths cannot serve); libarchive then refuses ".." and any write through a link.
Result<void> extract(std::string_view bundle, const fs::path& into)
{
    ReadArchive reader(archive_read_new());
    WriteArchive writer(archive_write_disk_new());
    if (!reader || !writer) return failure("could not start unpacking the update bundle");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bundle.data(), bundle.size()) != ARCHIVE_OK)
        return failure(fmt::format("the update bundle is not a tar.gz archive: {}", archive_text(reader.get())));
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);

    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN)
            return failure(fmt::format("could not read the update bundle: {}", archive_text(reader.get())));
        auto path = entry_path(archive_entry_pathname(entry));
        if (!path) return std::move(path).error();
        if (path->empty()) continue;  // the archive's "./"
        if (const char* link = archive_entry_hardlink(entry)) {
            auto target = entry_path(link);
            if (!target) return std::move(target).error();
            archive_entry_set_hardlink(entry, (into / *target).c_str());
        } else if (auto type = archive_entry_filetype(entry); type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            return failure(fmt::format("the update bundle holds a special file: {}", path->string()));
        }
        archive_entry_set_pathname(entry, (into / *path).c_str());

        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return failure(fmt::format("could not unpack {}: {}", path->string(), archive_text(writer.get())));
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                return failure(fmt::format("could not unpack {}: {}", path->string(), archive_text(writer.get())));
        }
        if (status != ARCHIVE_EOF)
            return failure(fmt::format("could not read the update bundle: {}", archive_text(reader.get())));
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return failure(fmt::format("could not unpack {}: {}", path->string(), archive_text(writer.get())));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return failure(fmt::format("could not unpack the update bundle: {}", archive_text(writer.get())));
    return {};
}

// The unpacked application folder: the bundle's top, or the one folder it holds.
Result<fs::path> locate_content(const fs::path& unpacked, const fs::path& program)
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
            return failure(fmt::format("the update bundle does not hold {}", program.string()));
    }
    struct stat st {};
    if (::stat((content / program).c_str(), &st) != 0 || (st.st_mode & 0111) == 0)
        return failure(fmt::format("{} in the update bundle is not executable", program.string()));
    return content;
}

// Every link must stay inside the folder that replaces the installed one.
Result<void> check_links(const fs::path& content)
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
            return failure(fmt::format("the update bundle holds a link leading out of its folder: {} -> {}",
                                       it->path().lexically_relative(content).string(), target.string()));
    }
    if (ec) return failure(fmt::format("could not read the unpacked update: {}", ec.message()));
    return {};
}

// Exchanges the two folders in one step, so the installed folder is at every moment either the old or
// the new version. File systems without the exchange get two renames, undone if the second fails.
Result<void> swap_in(const fs::path& content, const fs::path& root, const fs::path& staging)
{
    if (::renameat2(AT_FDCWD, content.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return failure(fmt::format("could not swap the update into {}: {}", root.string(), std::strerror(errno)));
    auto old = staging / "old";
    if (::rename(root.c_str(), old.c_str()) != 0)
        return failure(fmt::format("could not move {} aside: {}", root.string(), std::strerror(errno)));
    if (::rename(content.c_str(), root.c_str()) != 0) {
        int error = errno;
        ::rename(old.c_str(), root.c_str());
        return failure(fmt::format("could not swap the update into {}: {}", root.string(), std::strerror(error)));
    }
    return {};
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
    if (ec) return failure(fmt::format("could not find the running program: {}", ec.message()));
    auto layout = install_layout_for(executable);
    if (!layout)
        return failure(fmt::format("{} is not installed in a folder of its own and cannot be updated in place",
                                   executable.string()));
    return *layout;
}

Result<void> install_bundle(const InstallLayout& layout, std::string_view bundle)
{
    auto root = layout.root.lexically_normal();
    if (root.filename().empty()) root = root.parent_path();
    struct stat root_stat {};
    if (::stat(root.c_str(), &root_stat) != 0 || !S_ISDIR(root_stat.st_mode))
        return failure(fmt::format("the installed folder {} cannot be read: {}", root.string(), std::strerror(errno)));

    std::error_code ec;
    auto parent = fs::canonical(root.parent_path(), ec);
    if (ec) return failure(fmt::format("the folder of {} cannot be read: {}", root.string(), ec.message()));
    root = parent / root.filename();
    // A folder that the user may not write (a system-wide install) fails here, before anything changed.
    std::string staging_name = (parent / ("." + root.filename().string() + ".update-XXXXXX")).string();
    if (!::mkdtemp(staging_name.data()))
        return failure(fmt::format("cannot write beside {}: {}", root.string(), std::strerror(errno)));
    Staging staging(staging_name);

    auto unpacked = staging.path() / "new";
    if (::mkdir(unpacked.c_str(), 0700) != 0)
        return failure(fmt::format("cannot write beside {}: {}", root.string(), std::strerror(errno)));
    if (auto done = extract(bundle, unpacked); !done) return done;
    auto content = locate_content(unpacked, layout.program);
    if (!content) return std::move(content).error();
    if (auto links = check_links(*content); !links) return links;

    // The new folder takes the old one's permissions (mkdtemp made it private) ...
    if (::chmod(content->c_str(), root_stat.st_mode & 07777) != 0)
        return failure(fmt::format("could not set the permissions of the update: {}", std::strerror(errno)));
    // ... and its files reach the disk before they replace the old ones.
    Fd dir {::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::syncfs(dir.fd);

    return swap_in(*content, root, staging.path());
}

}  // namespace qv
