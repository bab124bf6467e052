#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update_bundle.h"
#include "update_fixture.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::test;

namespace {

class InstallBundle : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir / "opt" / "quorvane";
    InstallLayout layout {root, fs::path("bin") / "quorvane"};

    InstallBundle()
    {
        fs::create_directories(root / "bin");
        write_file(root / "bin" / "quorvane", "old program");
        fs::permissions(root / "bin" / "quorvane", fs::perms(0755));
        write_file(root / "readme", "old");
        fs::permissions(root, fs::perms(0755));
    }
};

const BundleEntry program {"bin/quorvane", "new program", BundleEntry::File, 0755};

// Installs `bytes` as the updater does: downloaded into a file beside the folder first.
UpdateResult<void> install(const InstallLayout& layout, const std::string& bytes)
{
    auto file = BundleFile::create_beside(layout.root);
    if (!file) return std::move(file).error();
    if (auto written = file->append(bytes); !written) return written;
    return install_bundle(layout, *file);
}

struct BadBundle {
    const char* name;
    std::function<std::string()> bytes;
    const char* reason;  // a part of the updater's error text
};

TEST_F(InstallBundle, refused_bundles_leave_the_installed_folder_whole)
{
    const BadBundle cases[] = {
        {"an entry climbing out with ../", [] { return make_bundle({program, {"../escaped", "x"}}); }, "leaving its folder"},
        {"an entry climbing out further down", [] { return make_bundle({program, {"bin/../../escaped", "x"}}); },
         "leaving its folder"},
        {"an absolute path", [&] { return make_bundle({program, {(dir / "escaped").string(), "x"}}); }, "absolute path"},
        {"a link to an absolute path", [] { return make_bundle({program, {"lib", "/etc", BundleEntry::Symlink}}); },
         "link leading out"},
        {"a link climbing out", [] { return make_bundle({program, {"bin/up", "../../..", BundleEntry::Symlink}}); },
         "link leading out"},
        {"a file written through a link",
         [&] {
             return make_bundle({program, {"out", dir.path().string(), BundleEntry::Symlink}, {"out/escaped", "x"}});
         },
         ""},
        {"a hard link to a file outside", [] { return make_bundle({program, {"bin/pw", "../../etc/passwd", BundleEntry::Hardlink}}); },
         "leaving its folder"},
        {"no program", [] { return make_bundle({{"bin/other", "x", BundleEntry::File, 0755}}); }, "does not hold bin/quorvane"},
        {"a program that cannot run", [] { return make_bundle({{"bin/quorvane", "x", BundleEntry::File, 0644}}); },
         "not executable"},
        {"not gzip", [] { return std::string("plain text, not an archive"); }, "not a tar.gz archive"},
        {"a truncated archive",
         [] {
             // Bytes that do not compress, so that the cut falls inside them.
             std::string noise(200000, '\0');
             std::uint32_t state = 12345;
             for (auto& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
             auto bytes = make_bundle({program, {"big", noise}});
             return bytes.substr(0, bytes.size() / 2);
         },
         ""},
    };
    auto before = snapshot(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto installed = install(layout, c.bytes());
        ASSERT_FALSE(installed.ok());
        EXPECT_NE(installed.error().detail.find(c.reason), std::string::npos) << installed.error().detail;
        EXPECT_EQ(snapshot(root), before);
        EXPECT_TRUE(leftovers_beside(root).empty());
        EXPECT_FALSE(fs::exists(dir / "escaped"));
        EXPECT_FALSE(fs::exists(dir / "opt" / "escaped"));
    }
}

TEST(InstallBundleOnAFullDisk, a_bundle_larger_than_the_free_space_fails_and_leaves_the_old_folder_whole)
{
    TempDir dir;
    SmallDisk disk(dir / "small", 1024 * 1024);
    SCOPED_TRACE(disk.kind());
    auto root = dir / "small" / "quorvane";
    InstallLayout layout {root, fs::path("bin") / "quorvane"};
    fs::create_directories(root / "bin");
    write_file(root / "bin" / "quorvane", "old program");
    fs::permissions(root / "bin" / "quorvane", fs::perms(0755));
    // Twice the disk, yet a bundle of a few kilobytes: the disk fills while unpacking, not downloading.
    std::string filler;
    while (filler.size() < 2 * 1024 * 1024) filler += "quorvane fills the disk ";

    const std::pair<const char*, std::vector<BundleEntry>> cases[] = {
        {"a program larger than the free space", {{"bin/quorvane", filler, BundleEntry::File, 0755}}},
        {"a program that fits and a file after it that does not", {program, {"share/big", filler}}},
    };
    auto before = snapshot(root);
    for (const auto& [name, entries] : cases) {
        SCOPED_TRACE(name);
        auto bundle = make_bundle(entries);
        ASSERT_LT(bundle.size(), 64u * 1024);
        auto installed = install(layout, bundle);
        ASSERT_FALSE(installed.ok()) << "a cut file must not pass for the update";
        EXPECT_EQ(installed.error().failure, UpdateFailure::DiskFull) << installed.error().detail;
        EXPECT_EQ(snapshot(root), before);
        EXPECT_TRUE(leftovers_beside(root).empty());
    }
}

TEST_F(InstallBundle, a_good_bundle_replaces_the_folder_and_keeps_its_permissions)
{
    auto installed = install(layout, make_bundle({{"./", "", BundleEntry::Directory, 0755},
                                                         {"bin/", "", BundleEntry::Directory, 0755},
                                                         program,
                                                         {"bin/qv", "bin/quorvane", BundleEntry::Hardlink},
                                                         {"lib/libthing.so.1", "lib"},
                                                         {"lib/libthing.so", "libthing.so.1", BundleEntry::Symlink}}));
    ASSERT_TRUE(installed.ok()) << installed.error().detail;
    EXPECT_EQ(snapshot(root), (std::map<std::string, std::string> {{"bin/", ""},
                                                                    {"bin/quorvane", "new program"},
                                                                    {"bin/qv", "new program"},
                                                                    {"lib/", ""},
                                                                    {"lib/libthing.so", "-> libthing.so.1"},
                                                                    {"lib/libthing.so.1", "lib"}}));
    EXPECT_EQ(fs::status(root).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(root / "bin" / "quorvane").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(leftovers_beside(root).empty());
}

TEST_F(InstallBundle, a_bundle_holding_one_folder_installs_that_folder)
{
    auto installed = install(layout, make_bundle({{"quorvane/bin/quorvane", "new program", BundleEntry::File, 0755},
                                                         {"quorvane/readme", "new"}}));
    ASSERT_TRUE(installed.ok()) << installed.error().detail;
    EXPECT_EQ(read_file(root / "bin" / "quorvane"), "new program");
    EXPECT_EQ(read_file(root / "readme"), "new");
    EXPECT_FALSE(fs::exists(root / "quorvane"));
}

TEST_F(InstallBundle, the_running_program_keeps_its_files_open_across_the_swap)
{
    // What a running process holds open (its executable, its libraries) survives the swap.
    int held = ::open((root / "bin" / "quorvane").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    auto installed = install(layout, make_bundle({program}));
    ASSERT_TRUE(installed.ok()) << installed.error().detail;
    char buffer[32] = {};
    auto n = ::pread(held, buffer, sizeof buffer, 0);
    ::close(held);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "old program");
    EXPECT_EQ(read_file(root / "bin" / "quorvane"), "new program");
}

// Makes a folder that this process cannot write: read-only for a user, immutable for root (whom
// permissions do not stop).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& folder) : m_folder(folder)
    {
        if (::geteuid() != 0) {
            fs::permissions(folder, fs::perms(0555));
            m_locked = true;
            return;
        }
        m_locked = set_immutable(true);
    }
    ~ReadOnlyFolder()
    {
        if (!m_locked) return;
        if (::geteuid() != 0)
            fs::permissions(m_folder, fs::perms(0755));
        else
            set_immutable(false);
    }
    bool locked() const { return m_locked; }

private:
    bool set_immutable(bool on)
    {
        int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    fs::path m_folder;
    bool m_locked {false};
};

TEST_F(InstallBundle, a_folder_that_cannot_be_written_fails_before_anything_changes)
{
    auto before = snapshot(root);
    ReadOnlyFolder system_wide(dir / "opt");
    if (!system_wide.locked()) GTEST_SKIP() << "this file system cannot make a folder read-only for root";
    auto installed = install(layout, make_bundle({program}));
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.error().detail.find("cannot write beside " + root.string()), std::string::npos)
        << installed.error().detail;
    EXPECT_EQ(snapshot(root), before);
}

TEST(InstallLayoutRule, the_application_folder_is_found_from_the_program)
{
    struct Case {
        const char* executable;
        std::optional<std::pair<const char*, const char*>> layout;  // root, program
    } cases[] = {
        {"/opt/quorvane/bin/quorvane", std::pair {"/opt/quorvane", "bin/quorvane"}},
        {"/home/ann/Apps/Quorvane-0.2.3/bin/quorvane", std::pair {"/home/ann/Apps/Quorvane-0.2.3", "bin/quorvane"}},
        {"/opt/quorvane/quorvane", std::pair {"/opt/quorvane", "quorvane"}},
        {"/usr/bin/quorvane", std::nullopt},
        {"/usr/local/bin/quorvane", std::nullopt},
        {"/bin/quorvane", std::nullopt},
        {"/home/ann/src/voice/build/src/quorvane", std::nullopt},
        {"/quorvane", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        auto layout = install_layout_for(c.executable);
        ASSERT_EQ(layout.has_value(), c.layout.has_value());
        if (!layout) continue;
        EXPECT_EQ(layout->root, fs::path(c.layout->first));
        EXPECT_EQ(layout->program, fs::path(c.layout->second));
    }
}

}  // namespace
