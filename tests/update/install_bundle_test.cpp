/*
 * Runs the bundle installer on real folders below a temporary directory and compares the installed
 * tree before and after. The usual path is a tar.gz built in memory, which install() writes to a
 * download file beside the root and hands to install_bundle; the test then looks at the root and
 * at what is left beside it. Installs cut short run in a forked child, because a system call
 * filter stays with a process until it ends. The parent then does the cleaning of the next start,
 * downloads first and update folders after. The last two tests need no bundle: they check what may
 * count as a leftover and which program paths give a layout.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>

#include <algorithm>
#include <iostream>

#include "update/bundle.h"
#include "update_fixture.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::test;

namespace {

// The root lies two levels below the temporary folder, so that an entry climbing out still lands
// where a test can look for it. The old `readme` shows whether an install replaced the folder or
// merely wrote over it.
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
        // Set outright, because create_directories goes by the umask and the good-bundle test
        // expects exactly 0755 afterwards.
        fs::permissions(root, fs::perms(0755));
    }
};

// The one entry an installable bundle needs: the layout's program, executable. Cases that put it
// beside a bad entry are therefore refused for the bad entry and not for a missing program.
const BundleEntry program {"bin/quorvane", "new program", BundleEntry::File, 0755};

// Installs `bytes` as the updater does: downloaded into a file beside the folder first.
UpdateResult<void> install(const InstallLayout& layout, const std::string& bytes)
{
    // `file` owns the download until this function returns. Errors of all three steps come back
    // the same way, so a test tells them apart by the failure or its text.
    auto file = BundleFile::create_beside(layout.root);
    if (!file) return std::move(file).error();
    if (auto written = file->append(bytes); !written) return written;
    return install_bundle(layout, *file);
}

// `bytes` is a function, so that each bundle is built only when its case runs. An empty `reason`
// accepts any error text, since find("") gives 0.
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
             // The two entries work only together: the first makes `out` a link to the temporary
             // folder, the second writes through it. Were the link followed, the file would appear
             // as `escaped` in that folder, which the loop below looks for.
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
             // The arithmetic is unsigned and wraps at 32 bits. The top byte is taken because the
             // low bits of such a generator repeat after short periods. The fixed seed gives the
             // same archive in each run.
             for (auto& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
             auto bytes = make_bundle({program, {"big", noise}});
             // The noise stays near 200000 bytes when packed, so half the archive ends about
             // 100000 bytes in: after the whole program, in the middle of `big`.
             return bytes.substr(0, bytes.size() / 2);
         },
         ""},
    };
    // Taken once for all the cases, as each must leave the folder as it found it. A case that
    // changes something makes the later comparisons fail too.
    auto before = snapshot(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto installed = install(layout, c.bytes());
        ASSERT_FALSE(installed.ok());
        EXPECT_NE(installed.error().detail.find(c.reason), std::string::npos) << installed.error().detail;
        EXPECT_EQ(snapshot(root), before);
        EXPECT_TRUE(leftovers_beside(root).empty());
        // The absolute path and the file behind the link aim here; the entries with ../ aim one
        // level above the root, which is `opt`.
        EXPECT_FALSE(fs::exists(dir / "escaped"));
        EXPECT_FALSE(fs::exists(dir / "opt" / "escaped"));
    }
}

TEST(InstallBundleOnAFullDisk, a_bundle_larger_than_the_free_space_fails_and_leaves_the_old_folder_whole)
{
    TempDir dir;
    // The root is made inside this disk, so the download, the unpacked files and the old version
    // all draw on the same 1 MiB.
    SmallDisk disk(dir / "small", 1024 * 1024);
    // Failure messages then say which kind of small disk the test ran on.
    SCOPED_TRACE(disk.kind());
    auto root = dir / "small" / "quorvane";
    InstallLayout layout {root, fs::path("bin") / "quorvane"};
    fs::create_directories(root / "bin");
    write_file(root / "bin" / "quorvane", "old program");
    fs::permissions(root / "bin" / "quorvane", fs::perms(0755));
    // Twice the disk, yet a bundle of a few kilobytes: the disk fills while unpacking, not downloading.
    std::string filler;
    while (filler.size() < 2 * 1024 * 1024) filler += "quorvane fills the disk ";

    // The first case runs out of space within the program itself. In the second the program is
    // already whole when the space ends, so finding a good program is not enough to accept the
    // folder.
    const std::pair<const char*, std::vector<BundleEntry>> cases[] = {
        {"a program larger than the free space", {{"bin/quorvane", filler, BundleEntry::File, 0755}}},
        {"a program that fits and a file after it that does not", {program, {"share/big", filler}}},
    };
    auto before = snapshot(root);
    for (const auto& [name, entries] : cases) {
        SCOPED_TRACE(name);
        auto bundle = make_bundle(entries);
        // Keeps the test honest: if the repeated text packed badly, the download would fill the
        // disk and the unpacking would never be reached.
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
    // A hard link names its target from the top of the archive (bin/quorvane), a symbolic link
    // from its own folder (libthing.so.1). There is no entry for lib/, yet the folder has to exist
    // afterwards.
    auto installed = install(layout, make_bundle({{"./", "", BundleEntry::Directory, 0755},
                                                         {"bin/", "", BundleEntry::Directory, 0755},
                                                         program,
                                                         {"bin/qv", "bin/quorvane", BundleEntry::Hardlink},
                                                         {"lib/libthing.so.1", "lib"},
                                                         {"lib/libthing.so", "libthing.so.1", BundleEntry::Symlink}}));
    ASSERT_TRUE(installed.ok()) << installed.error().detail;
    // The comparison is exact, so the old `readme` has to be gone. Folders are listed with a
    // closing slash and no content, links as an arrow and their target. The root itself is not
    // listed, hence the separate look at its permissions.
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
    // Here the program lies at quorvane/bin/quorvane while the layout expects bin/quorvane. The
    // single outer folder has to be taken as the new root, or the program would not be found.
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
    // pread gives -1 on failure, which would become a huge length if passed on unchecked.
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "old program");
    EXPECT_EQ(read_file(root / "bin" / "quorvane"), "new program");
}

// Makes a folder that this process cannot write: read-only for a user, immutable for root (whom
// permissions do not stop).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& folder) : m_folder(folder)
    {
        // For a user, fs::permissions throws when it fails, so `m_locked` becomes true only after
        // the mode has changed. For root the result depends on whether the file system takes the
        // immutable flag.
        if (::geteuid() != 0) {
            fs::permissions(folder, fs::perms(0555));
            m_locked = true;
            return;
        }
        m_locked = set_immutable(true);
    }
    // Has to run before the temporary folder is deleted, which could not succeed while the folder
    // is locked. A local of the test body is destroyed before the fixture's members, so the order
    // comes out right.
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
        // Only this one bit changes; the folder's other flags are written back as they were read.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // Skipped when reading failed, as `flags` would then lack the folder's other flags and
        // writing it would clear them.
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
    // It is the parent that gets locked, not the root: new files beside the root and the swap
    // itself need entries in the parent. The snapshot comes first, while nothing is locked.
    ReadOnlyFolder system_wide(dir / "opt");
    if (!system_wide.locked()) GTEST_SKIP() << "this file system cannot make a folder read-only for root";
    auto installed = install(layout, make_bundle({program}));
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.error().detail.find("cannot write beside " + root.string()), std::string::npos)
        << installed.error().detail;
    EXPECT_EQ(snapshot(root), before);
}

// Makes the kernel answer the system call `number` of this process with `action` (SECCOMP_RET_KILL_PROCESS
// ends it by SIGSYS, SECCOMP_RET_TRAP sends it SIGSYS); false where the kernel cannot filter system calls.
bool filter_system_call(long number, std::uint32_t action)
{
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    // Numbers of system calls differ between architectures, so the architecture is compared first:
    // a match jumps over the next line, anything else is allowed. Then the call number is loaded:
    // a match falls through to `action`, another number skips it and is allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, action),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program {static_cast<unsigned short>(std::size(filter)), filter};
    // Without the first prctl the kernel refuses a filter from an unprivileged process. The filter
    // cannot be taken off again, so this is for a process that is about to be given up. The kernel
    // copies the program, so the local array may go.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Ends this process the moment it makes the system call `number`.
bool kill_at_system_call(long number)
{
    // No handler gets to run: the call is not carried out, and the parent sees SIGSYS as the
    // signal that ended the process.
    return filter_system_call(number, SECCOMP_RET_KILL_PROCESS);
}

// Stops this process (SIGSTOP) the moment it makes the system call `number`, as if it were slow there.
bool stop_at_system_call(long number)
{
    // The handler has to be in place before the filter, because SIGSYS ends a process by default.
    // The trapped call is not carried out, so the process stands still just before its effect.
    struct sigaction stop {};
    stop.sa_handler = [](int) { ::raise(SIGSTOP); };
    return ::sigaction(SIGSYS, &stop, nullptr) == 0 && filter_system_call(number, SECCOMP_RET_TRAP);
}

// How a test stops an install part way: set up in the process about to install, it ends (or stops) that
// process at a fixed point; false when it cannot be set up here.
struct KillPoint {
    const char* name;
    // Runs in the child once the download is written, so that the limit or filter meets only the
    // install.
    std::function<bool()> arm;
    int signal;                 // SIGSTOP: the process stops there and is killed after a look at it
    const char* program_after;  // what the installed program holds once the process is gone
};

TEST_F(InstallBundle, an_install_killed_part_way_is_cleared_at_the_next_start)
{
    // Bytes that do not compress, so that writing them takes the unpacking past the file size limit below.
    std::string noise(256 * 1024, '\0');
    std::uint32_t state = 2024;
    for (auto& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
    // The noise sits between small files, so a cut inside it leaves a folder that already has a
    // whole program but lacks its last file.
    const auto bundle = make_bundle({program, {"share/a", "first"}, {"share/noise", noise}, {"share/z", "last"}});

    const KillPoint points[] = {
        // The kernel's SIGXFSZ when a write passes the process's file size limit.
        {"while unpacking",
         [] {
             // With the signal ignored, the write would merely fail and the install would end with
             // an error instead of being killed.
             std::signal(SIGXFSZ, SIG_DFL);
             // The limit is 65536 bytes for a file and the noise has 262144, so unpacking it must
             // run into the limit while the small files before it pass.
             rlimit limit {64 * 1024, RLIM_INFINITY};
             return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         SIGXFSZ, "old program"},
        // Until it is killed, a start of another copy sees an install under way and leaves its files alone.
        {"when swapping the folders", [] { return stop_at_system_call(SYS_renameat2); }, SIGSTOP, "old program"},
        // The first removal of a successful install is that of the old version, after the swap.
        {"while removing the old version", [] { return kill_at_system_call(SYS_unlinkat); }, SIGSYS, "new program"},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // No core file from the kill.
            ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
            rlimit no_core {0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            auto file = BundleFile::create_beside(layout.root);
            // The child's exit codes: 2 for a download that could not be written, 3 for a point
            // that could not be set up, 0 or 1 for an install that ran to its end. _exit skips
            // destructors, which would otherwise delete the parent's temporary folder.
            if (!file || !file->append(bundle)) ::_exit(2);
            if (!point.arm()) ::_exit(3);
            auto installed = install_bundle(layout, *file);
            ::_exit(installed ? 0 : 1);
        }
        // Killed and reaped also when an assertion below ends the case early.
        struct Reap {
            pid_t pid;
            ~Reap()
            {
                // A pid of 0 marks a child already reaped. Passed to kill, 0 would signal the
                // whole process group of the test.
                if (pid <= 0) return;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        } reap {child};
        int status = 0;
        // WUNTRACED makes the wait return for a stopped child too; without it the SIGSTOP case
        // would wait forever.
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
            std::cout << point.name << ": this kernel cannot stop a process there; not tried\n";
            continue;
        }
        if (point.signal == SIGSTOP) {
            ASSERT_TRUE(WIFSTOPPED(status)) << "the install did not stop where it was told to";
            // The child is stopped but alive, so both cleaners must see its files as in use and
            // remove nothing.
            EXPECT_EQ(remove_left_downloads(root), 0u);
            auto during = remove_left_installs(root);
            EXPECT_EQ(during.removed, 0u);
            EXPECT_TRUE(during.failures.empty());
            EXPECT_EQ(leftovers_beside(root).size(), 2u) << "the download and the new folder stay";
            ::kill(child, SIGKILL);
            // SIGKILL ends a stopped process as well. Only after this wait is the child surely
            // gone, and what it left may be cleared.
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            reap.pid = 0;
            ASSERT_TRUE(WIFSIGNALED(status));
        } else {
            reap.pid = 0;
            ASSERT_TRUE(WIFSIGNALED(status)) << "the install ended by itself with status " << WEXITSTATUS(status);
            ASSERT_EQ(WTERMSIG(status), point.signal);
        }

        auto left = leftovers_beside(root);
        auto is_update_folder = [](const std::string& name) { return name.starts_with(".quorvane.update-"); };
        // What this folder holds depends on the point: parts of the new version, the whole new
        // version waiting for the swap, or the old version after it.
        ASSERT_EQ(std::count_if(left.begin(), left.end(), is_update_folder), 1);
        EXPECT_EQ(read_file(root / "bin" / "quorvane"), point.program_after) << "the installed folder is whole";

        // What the start of the next run clears.
        EXPECT_EQ(remove_left_downloads(root), 1u);
        // The download is cleared by its own call above, the update folder by this one, so each
        // count is 1. The child was killed before it could remove either.
        auto cleared = remove_left_installs(root);
        EXPECT_EQ(cleared.removed, 1u);
        EXPECT_TRUE(cleared.failures.empty()) << cleared.failures.front();
        EXPECT_TRUE(leftovers_beside(root).empty());
        EXPECT_EQ(read_file(root / "bin" / "quorvane"), point.program_after);
    }
}

TEST(LeftInstalls, the_installed_folder_is_never_taken_for_a_leftover)
{
    TempDir dir;
    auto beside = dir / "apps";
    struct Case {
        const char* name;
        std::function<fs::path()> install;  // makes the installation; its root
        const char* kept;                   // a folder beside the root that must stay
        const char* failure;                // part of the failure reported, if any
    } cases[] = {
        {"an installed folder reached through a link with an update folder's name",
         [&] {
             // The real folder bears an update folder's name and `quorvane` is only a link to it.
             // Cleaning by name alone would delete the installed program.
             write_file_at(beside / ".quorvane.update-Real00" / "bin" / "quorvane", "the program");
             fs::create_symlink(".quorvane.update-Real00", beside / "quorvane");
             return beside / "quorvane";
         },
         ".quorvane.update-Real00", ""},
        // A swap cut between its two renames, where the file system has no atomic exchange.
        {"an installed folder missing, its only copy moved aside",
         [&] {
             // The root does not exist here and the update folder holds the only program. Nothing
             // may be removed; the missing root has to be reported instead.
             write_file_at(beside / ".quorvane.update-Ab3dE9" / "old" / "bin" / "quorvane", "the program");
             return beside / "quorvane";
         },
         ".quorvane.update-Ab3dE9", "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(beside);
        auto root = c.install();
        auto before = snapshot(beside / c.kept);
        auto cleared = remove_left_installs(root);
        EXPECT_EQ(cleared.removed, 0u);
        EXPECT_EQ(snapshot(beside / c.kept), before);
        // Guards the comparison above, which two empty snapshots would also pass.
        EXPECT_FALSE(before.empty());
        // An empty text stands for no failure expected.
        if (*c.failure) {
            ASSERT_EQ(cleared.failures.size(), 1u);
            EXPECT_NE(cleared.failures[0].find(c.failure), std::string::npos) << cleared.failures[0];
        } else {
            EXPECT_TRUE(cleared.failures.empty());
        }
        // The next case starts from an empty folder, or its cleaning would also meet the folders
        // of this one.
        fs::remove_all(beside);
    }
}

TEST(InstallLayoutRule, the_application_folder_is_found_from_the_program)
{
    // A program in a bin folder has that folder's parent as root, so /opt/quorvane/bin/quorvane
    // gives /opt/quorvane and bin/quorvane; otherwise its own folder can be the root. No layout
    // comes out where the root would be shared or is no installation: /usr, /usr/local, the top of
    // the file system, a build tree.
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
        // The assertion above has shown that both are empty, so this case is done.
        if (!layout) continue;
        EXPECT_EQ(layout->root, fs::path(c.layout->first));
        EXPECT_EQ(layout->program, fs::path(c.layout->second));
    }
}

}  // namespace
