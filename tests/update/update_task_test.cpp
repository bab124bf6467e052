/*
 * Drives the background update task through its start and its wake-ups, with time moved by hand
 * through `app.advance`, and checks what it leaves on disk, in the log and at the server. The
 * fixture's loopback server supplies the manifest and bundle, and a test sets these before
 * starting the task, as the first pass runs during the start. A variable stands in for the stored
 * setting, except in the test that reads the database. Request counts show whether a pass asked
 * the server, and the count of pending timers shows whether the task still waits or has ended.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>

#include "db/open.h"
#include "db/settings.h"
#include "update_fixture.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

class UpdateTask : public UpdateFixture {
protected:
    // Atomic because the reader may run on another thread than the test that changes it.
    std::atomic<int> setting {1};  // 1 on, 0 off, -1 unreadable

    AutoUpdateReader reader()
    {
        // The value is loaded when the task calls the reader, not when the reader is made, so a
        // test can change `setting` after the start and the next wake-up sees it. A negative value
        // becomes a database error.
        return [this](App&) -> Result<bool> {
            int value = setting.load();
            if (value < 0) return AppError::db("no such table: settings");
            return value == 1;
        };
    }

    // Waits until the first pass is over, so tests can check its results directly afterwards. A
    // failed assertion here leaves this helper but not the calling test.
    void start()
    {
        start_update_task(app, reader());
        ASSERT_TRUE(app.wait_idle());
    }
};

TEST_F(UpdateTask, with_auto_update_off_the_task_makes_no_request_until_it_is_turned_on)
{
    server.set_manifest(204, "");
    setting = 0;
    start();
    EXPECT_EQ(server.requests(manifest_path), 0);
    for (int wake = 0; wake < 3; ++wake) {
        app.advance(update_period);
        EXPECT_EQ(server.requests(manifest_path), 0);
    }
    EXPECT_EQ(app.pending_timers(), 1u) << "the task keeps waking to read the setting";

    setting = 1;
    // The period is split to pin down the moment: one second short of it nothing may be asked yet,
    // and the last second brings the single request.
    app.advance(update_period - 1s);
    EXPECT_EQ(server.requests(manifest_path), 0) << "turning it on takes effect at the next wake-up";
    app.advance(1s);
    EXPECT_EQ(server.requests(manifest_path), 1);
}

TEST_F(UpdateTask, at_start_only_downloads_left_by_a_killed_process_are_removed)
{
    const fs::path beside = install_root.parent_path();
    auto made_by_the_updater = [&](const std::string& name) {
        write_file(beside / name, "part of a bundle");
        // Both lists get the same content and mode, so the name alone decides which files go.
        fs::permissions(beside / name, fs::perms(0600));
    };
    // Left by a process killed mid-download.
    const std::vector<std::string> left = {".quorvane.download-000000", ".quorvane.download-Ab3dE9"};  // in name order
    for (const auto& name : left) made_by_the_updater(name);

    // Files with names near the pattern, and things that are no regular file, stay; so does the file of a
    // download under way.
    const std::vector<std::string> other_files = {".quorvane.download-Ab3dE",  ".quorvane.download-Ab3dE9x",
                                                  "quorvane.download-Ab3dE9",  ".quorvane.download-Ab_dE9",
                                                  ".Quorvane.download-Ab3dE9", ".other.download-Ab3dE9",
                                                  ".quorvane.update-Ab3dE9",   "notes.txt"};
    for (const auto& name : other_files) made_by_the_updater(name);
    write_file(dir / "letter.txt", "the user's");
    // A check that follows links would take this one for a regular file, since its target is one.
    // The next link has no target at all.
    fs::create_symlink(dir / "letter.txt", beside / ".quorvane.download-L1nk00");
    fs::create_symlink(dir / "gone.txt", beside / ".quorvane.download-L1nk01");
    fs::create_directory(beside / ".quorvane.download-D1r000");
    write_file(beside / ".quorvane.download-D1r000" / "inside.txt", "kept");
    // Opening a fifo for reading blocks until a writer appears unless O_NONBLOCK is given, so a
    // cleaning that opens entries carelessly would hang here.
    ASSERT_EQ(::mkfifo((beside / ".quorvane.download-F1f000").c_str(), 0600), 0);
    // The object stays alive to the end of the test, so its download counts as under way when the
    // task starts. It is created before `before` is listed, so a wrong removal would show up in
    // the difference.
    auto under_way = BundleFile::create_beside(install_root);
    ASSERT_TRUE(under_way.ok());
    ASSERT_TRUE(under_way->append("first bytes").ok());
    auto before = leftovers_beside(install_root);

    // With the setting off the task downloads nothing, so changes beside the installed folder come
    // from the cleaning, which runs regardless of the setting.
    setting = 0;
    start();

    auto after = leftovers_beside(install_root);
    // `set_difference` needs sorted ranges and yields sorted output, which is why `left` is
    // written in name order: "000000" comes before "Ab3dE9".
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    std::vector<std::string> removed;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
    EXPECT_EQ(removed, left);
    EXPECT_TRUE(fs::exists(under_way->path()));
    EXPECT_EQ(read_file(dir / "letter.txt"), "the user's");
    EXPECT_TRUE(fs::is_symlink(beside / ".quorvane.download-L1nk00"));
    EXPECT_EQ(read_file(beside / ".quorvane.download-D1r000" / "inside.txt"), "kept");
    EXPECT_TRUE(fs::is_fifo(beside / ".quorvane.download-F1f000"));
    EXPECT_NE(log_text().find("removed 2 unfinished download(s)"), std::string::npos) << log_text();
    EXPECT_EQ(fs::file_size(install_root / "bin" / "quorvane"), std::string("old program").size());
}

// A folder beside the installed one, made as the test's case says, and what the start must do with it.
struct LeftBeside {
    const char* name;
    // Called with the full path after the whole table is built, so whatever it captures by
    // reference must live until then.
    std::function<void(const fs::path&)> make;
    bool removed;
};

// Holds a flock on a folder, as an install under way in another copy of the app does.
struct HeldFolder {
    // -1 when the folder could not be opened or locked; the test asserts on this before relying on
    // the lock.
    int fd;
    explicit HeldFolder(const fs::path& folder) : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY))
    {
        // A flock belongs to the open file description, so another open of the same folder
        // conflicts with it even inside this process. That lets one process play both copies of
        // the app.
        if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~HeldFolder()
    {
        // Closing the descriptor releases the lock.
        if (fd >= 0) ::close(fd);
    }
};

// A tmpfs mounted on a folder while it lives; only where this process may mount one.
struct MountedDisk {
    fs::path folder;
    // False when the mount was refused. Declared after `folder` because the mount call reads
    // `folder`, which must be initialised first.
    bool mounted;
    explicit MountedDisk(fs::path at)
        : folder(std::move(at)), mounted(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0)
    {
    }
    ~MountedDisk()
    {
        // A lazy unmount detaches the folder even while something on it is still open.
        if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
    }
};

TEST_F(UpdateTask, at_start_only_folders_left_by_killed_installs_are_removed)
{
    const fs::path beside = install_root.parent_path();
    write_file_at(dir / "outside" / "letter.txt", "the user's");
    auto with_a_file = [](const fs::path& folder) { write_file_at(folder / "new" / "bin" / "quorvane", "new program"); };
    // Both are filled in place later and last until the test body ends, so the lock and the mount
    // are held during the start, and the tmpfs is gone before the fixture deletes its temporary
    // folder.
    std::optional<HeldFolder> under_way;
    std::optional<MountedDisk> mounted;

    // Two entries are marked as removed, the full folder and the empty one, which gives the 2
    // expected in the log line.
    std::vector<LeftBeside> cases = {
        {".quorvane.update-Ab3dE9",
         [&](const fs::path& folder) {
             // An unpacked version with read-only folders, and links leading out that the removal must not follow.
             with_a_file(folder);
             write_file_at(folder / "new" / "share" / "sealed" / "data", "x");
             // Without write permission on a folder its entries cannot be deleted, and the next
             // one with no permissions cannot even be listed, so the removal has to change modes
             // first unless it runs as root.
             fs::permissions(folder / "new" / "share" / "sealed", fs::perms(0555));
             fs::create_directories(folder / "new" / "locked");
             fs::permissions(folder / "new" / "locked", fs::perms::none);
             fs::create_symlink(dir / "outside" / "letter.txt", folder / "new" / "letter");
             fs::create_symlink(dir / "outside", folder / "new" / "outside");
             fs::create_symlink(dir / "outside", folder / "old");
         },
         true},
        {".quorvane.update-000000", [](const fs::path& folder) { fs::create_directory(folder); }, true},
        {".quorvane.update-L0ck3d",
         [&](const fs::path& folder) {
             with_a_file(folder);
             under_way.emplace(folder);
             ASSERT_GE(under_way->fd, 0);
         },
         false},
        {".quorvane.update-F1le00", [](const fs::path& file) { write_file(file, "not a folder"); }, false},
        {".quorvane.update-L1nk00", [&](const fs::path& link) { fs::create_symlink(dir / "outside", link); }, false},
    };
    // The accepted suffix is six letters or digits: these have five, seven or an underscore, or
    // differ in the prefix. The last has the name of a download but is a folder, so neither
    // cleaning may take it.
    for (const char* near_name : {".quorvane.update-Ab3dE", ".quorvane.update-Ab3dE9x", "quorvane.update-Ab3dE9",
                                  ".quorvane.update-Ab_dE9", ".Quorvane.update-Ab3dE9", ".other.update-Ab3dE9",
                                  ".quorvane.updates-Ab3dE9", ".quorvane.download-Ab3dE9"})
        cases.push_back({near_name, with_a_file, false});
    // Where this process may: a folder of another user, and another file system mounted inside a leftover
    // (not entered, so the leftover stays).
    fs::create_directory(beside / ".quorvane.update-0ther0");
    // Picks an id that differs from this process's own, even when it already runs as 65534. The
    // chown is tried before the table is complete because its success decides whether the case
    // exists.
    const uid_t other_user = ::geteuid() == 65534 ? 65533 : 65534;
    if (::chown((beside / ".quorvane.update-0ther0").c_str(), other_user, other_user) == 0)
        cases.push_back({".quorvane.update-0ther0", with_a_file, false});
    else
        std::cout << "folders of another user are not tried: this process cannot give one away\n";
    fs::create_directories(beside / ".quorvane.update-M0unt0" / "new" / "mnt");
    // Mounted before the cases are made, so that `disk.txt` is written to the tmpfs and not to the
    // folder beneath it.
    mounted.emplace(beside / ".quorvane.update-M0unt0" / "new" / "mnt");
    if (mounted->mounted)
        cases.push_back({".quorvane.update-M0unt0",
                         [](const fs::path& folder) {
                             write_file_at(folder / "new" / "mnt" / "disk.txt", "on the other disk");
                         },
                         false});
    else
        std::cout << "mounts inside a leftover are not tried: this process cannot mount a tmpfs\n";
    // A folder whose setup was refused is an ordinary leftover and would be removed too, making
    // the logged count 3 or 4 instead of 2. The names are compared as text, since comparing two
    // `const char*` would compare addresses.
    for (const char* untried : {".quorvane.update-0ther0", ".quorvane.update-M0unt0"})
        if (std::none_of(cases.begin(), cases.end(), [&](const auto& c) { return c.name == std::string_view(untried); }))
            fs::remove_all(beside / untried);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(beside / c.name);
    }
    auto installed = snapshot(install_root);
    auto outside = snapshot(dir / "outside");
    std::map<std::string, std::map<std::string, std::string>> kept_folders;
    // `symlink_status` does not follow links, so the link to `outside` and the plain file get no
    // snapshot here; their survival is checked by existence alone.
    for (const auto& c : cases)
        if (!c.removed && fs::is_directory(fs::symlink_status(beside / c.name)))
            kept_folders[c.name] = snapshot(beside / c.name);

    setting = 0;
    start();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(beside / c.name)), !c.removed);
        if (kept_folders.contains(c.name)) {
            EXPECT_EQ(snapshot(beside / c.name), kept_folders[c.name]);
        }
    }
    EXPECT_EQ(snapshot(install_root), installed);
    // Shows that the links inside the removed folder were deleted as links, without touching what
    // they point to.
    EXPECT_EQ(snapshot(dir / "outside"), outside);
    EXPECT_EQ(read_file(dir / "outside" / "letter.txt"), "the user's");
    EXPECT_NE(log_text().find("removed 2 unfinished update folder(s)"), std::string::npos) << log_text();
    if (mounted->mounted) {
        EXPECT_NE(log_text().find("another file system is mounted there"), std::string::npos) << log_text();
    } else {
        // Without the mount, entries that are passed over, such as the locked folder or the
        // wrongly named ones, must not cause a warning.
        EXPECT_EQ(log_text().find("[WARN]"), std::string::npos) << log_text();
    }
}

TEST_F(UpdateTask, a_build_without_an_update_key_never_checks_and_the_task_ends)
{
    // A newer version is on offer, so the absence of requests comes from the missing key and not
    // from having nothing to fetch.
    publish("0.3.0");
    auto options = app.managed<UpdaterOptions>();
    options.pubkey.clear();
    app.managed<UpdaterOptions>() = options;
    start();
    EXPECT_EQ(app.pending_timers(), 0u);
    EXPECT_EQ(server.requests(manifest_path), 0);
    EXPECT_NE(log_text().find("this build does not update itself"), std::string::npos) << log_text();
    EXPECT_EQ(log_text().find("[WARN]"), std::string::npos) << log_text();
}

TEST_F(UpdateTask, the_task_reads_auto_update_from_the_stored_settings_at_each_wake_up)
{
    auto pool = db::open_database(dir / "data" / "quorvane.sqlite3");
    ASSERT_TRUE(pool.ok()) << error_message(pool.error());
    app.state().pool = *pool;
    auto set_auto_update = [&](bool on) {
        auto stored = db::update_settings(**pool, [on](db::AppSettings& s) {
            s.auto_update = on;
            return true;
        });
        ASSERT_TRUE(stored.ok());
    };
    set_auto_update(false);
    server.set_manifest(204, "");

    // Started without a reader, so the setting comes from the database; the pool and the stored
    // value must be in place before this call.
    start_update_task(app);
    ASSERT_TRUE(app.wait_idle());
    EXPECT_EQ(server.requests(manifest_path), 0);
    set_auto_update(true);
    app.advance(update_period);
    EXPECT_EQ(server.requests(manifest_path), 1);
}

TEST_F(UpdateTask, checks_at_start_and_every_six_hours_while_nothing_is_newer)
{
    // The url does not point at the test's server: a version that is not newer must be dropped on
    // the manifest alone.
    server.set_manifest(200, R"({"version":"0.2.3","url":"https://127.0.0.1:1/b","signature":"c2ln"})");
    start();
    EXPECT_EQ(server.requests(manifest_path), 1);
    app.advance(update_period - 1s);
    EXPECT_EQ(server.requests(manifest_path), 1);
    app.advance(1s);
    EXPECT_EQ(server.requests(manifest_path), 2);
    EXPECT_FALSE(app.managed<Pending>().checked_update.has_value()) << "a pass never keeps what it found";
}

TEST_F(UpdateTask, unreadable_settings_count_as_auto_update_on)
{
    server.set_manifest(204, "");
    setting = -1;
    start();
    EXPECT_EQ(server.requests(manifest_path), 1);
    // Failed passes are logged with this prefix, so its absence also shows that the check itself
    // went through.
    EXPECT_EQ(log_text().find("update check"), std::string::npos) << "no log line for the settings";
}

TEST_F(UpdateTask, a_failed_pass_is_logged_and_tried_again_six_hours_later)
{
    server.set_manifest(503, "busy");
    start();
    auto log = log_text();
    // A failure leaves two lines: the updater's with the cause, then the pass's with the general
    // text the page would see. Their order is checked below.
    auto updater_line = log.find("[quorvane_lib::update][WARN] update: the update server answered 503");
    auto pass_line = log.find("[quorvane_lib::update][WARN] update check: Could not update. Check your connection and try again.");
    ASSERT_NE(updater_line, std::string::npos) << log;
    ASSERT_NE(pass_line, std::string::npos) << log;
    EXPECT_LT(updater_line, pass_line);
    EXPECT_EQ(app.pending_timers(), 1u);
    app.advance(update_period);
    EXPECT_EQ(server.requests(manifest_path), 2);
}

TEST_F(UpdateTask, installs_in_the_background_offers_the_restart_and_stops_checking)
{
    publish("0.3.0");
    start();

    EXPECT_EQ(read_file(install_root / "bin" / "quorvane"), "new program");
    EXPECT_EQ(app.managed<Pending>().ready(), "0.3.0");
    auto calls = app.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "add_tray_update_item"), 1);
    auto ready = app.events_named("quorvane://update-ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].target, "*");
    EXPECT_EQ(ready[0].payload, Json("0.3.0"));
    EXPECT_TRUE(progress_events().empty()) << "the background download sends no progress";
    EXPECT_TRUE(restarts().empty()) << "the background task only offers the restart";
    auto log = log_text();
    EXPECT_NE(log.find("[INFO] downloading 0.3.0"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] 0.3.0 ready; it runs after a restart"), std::string::npos) << log;

    EXPECT_EQ(app.pending_timers(), 0u) << "the task has ended";
    // Both answers come from the version already installed, which the request counts below
    // confirm: they stay at 1 after `check_update`.
    EXPECT_EQ(pending_update(app), Json("0.3.0"));
    auto answer = check_update(app);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->dump(), R"({"state":"ready","version":"0.3.0"})");
    EXPECT_EQ(server.requests(manifest_path), 1);
    EXPECT_EQ(server.requests(bundle_path), 1);
}

TEST_F(UpdateTask, a_version_installed_by_the_page_ends_the_task_at_its_next_pass)
{
    server.set_manifest(204, "");
    start();
    {
        // Puts the state in place that an install from the page leaves. The lock is needed because
        // the task reads the same field.
        std::lock_guard lock(app.managed<Pending>().ready_mutex);
        app.managed<Pending>().ready_version = "0.3.0";
    }
    app.advance(update_period);
    // Still the one request from the start: the second pass finds the ready version before it asks
    // the server, and then sets no further timer.
    EXPECT_EQ(server.requests(manifest_path), 1);
    EXPECT_EQ(app.pending_timers(), 0u);
    EXPECT_TRUE(app.events_named("quorvane://update-ready").empty());
}

TEST_F(UpdateTask, a_bundle_that_does_not_verify_is_not_installed_and_the_task_goes_on)
{
    auto bundle = new_bundle();
    // The signature is valid for the first bundle and names the right version, so the swapped
    // bytes served next are the sole mismatch.
    server.set_manifest(200, manifest_for("0.3.0", keys.sign(bundle)));
    server.set_bundle(new_bundle("evil program"));
    start();
    EXPECT_EQ(read_file(install_root / "bin" / "quorvane"), "old program");
    EXPECT_FALSE(app.managed<Pending>().ready().has_value());
    EXPECT_TRUE(app.calls().empty());
    EXPECT_NE(log_text().find("update: the signature does not match the bundle"), std::string::npos);
    // The task waits for its next period, as after other failed passes.
    EXPECT_EQ(app.pending_timers(), 1u);
}

}  // namespace
