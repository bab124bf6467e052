// One Quorvane per desktop session: a later launch shows the running one's main window and leaves
// without opening the database; without a session bus the app starts alone all the same.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "build_config.h"
#include "db/mod.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x11_windows.h"

namespace fs = std::filesystem;

namespace {

// Both launches of a test get this same map, so they meet on one data folder. The XDG folders are
// set besides HOME because, by the XDG rules, a variable already set wins over the default beneath
// HOME.
std::map<std::string, std::string> home_env(const qv::test::TempDir& home)
{
    return {{"HOME", home.path()},
            {"XDG_DATA_HOME", home / "data"},
            {"XDG_STATE_HOME", home / "state"},
            {"XDG_CACHE_HOME", home / "cache"},
            {"LANG", "en_US.UTF-8"}};
}

// A hidden window can stay in the list with `viewable` false, so the list's size alone does not
// tell whether the user sees anything: one hidden main window gives a size of 1 and a count of 0.
std::size_t viewable(const std::vector<qv::test::TopWindow>& windows)
{
    std::size_t count = 0;
    for (const auto& w : windows) count += w.viewable ? 1 : 0;
    return count;
}

}  // namespace

TEST(SingleInstance, a_second_launch_shows_the_running_main_window_and_leaves_the_data_alone)
{
    qv::test::TempDir home;
    qv::test::X11Windows x11;
    qv::test::Child first({QV_APP_BINARY}, home_env(home));
    ASSERT_TRUE(first.wait_for_line("recordings: ")) << "the first launch did not start";
    std::vector<qv::test::TopWindow> mains;
    ASSERT_TRUE(qv::test::eventually([&] {
        mains = x11.with_role("main");
        return mains.size() == 1 && mains.front().viewable;
    }, std::chrono::seconds(30)))
        << "the main window was not shown";
    auto main_window = mains.front().id;

    // Closing only hides it.
    x11.request_close(main_window);
    // The window has to be gone before the second launch; otherwise the later wait for one
    // viewable window would be met without that launch having done anything.
    ASSERT_TRUE(qv::test::eventually([&] { return viewable(x11.with_role("main")) == 0; }, std::chrono::seconds(30)));

    // A recording that no take names: a start-up of the second launch would sweep it away.
    auto recordings = home / "data" / qv::build::identifier / "recordings";
    // Planted after the first launch has started, so that its loss could be laid to the second.
    auto orphan = recordings / "6f1c1a52-0e9b-4a55-9d0f-3f1f6b3c2a11.wav";
    qv::test::write_file(orphan, "RIFF");
    auto database = home / "data" / qv::build::identifier / qv::db::database_file_name;
    // Taken before the second launch starts, for the comparison for equality at the end.
    auto database_before = fs::last_write_time(database);

    qv::test::Child second({QV_APP_BINARY}, home_env(home));
    auto code = second.wait();
    ASSERT_TRUE(code) << "the second launch did not end";
    EXPECT_EQ(*code, 0);
    // A full start prints this line, as the test below relies on, so its absence shows that the
    // second launch left before the database.
    for (const auto& line : second.lines()) EXPECT_EQ(line.find("database: "), std::string::npos) << line;

    ASSERT_TRUE(qv::test::eventually([&] {
        mains = x11.with_role("main");
        return viewable(mains) == 1;
    }, std::chrono::seconds(30)))
        << "the running main window was not shown again";
    EXPECT_EQ(mains.size(), 1u);
    // The same id means the hidden window was shown again; a new one put in its place would also
    // give one viewable window, but under another id.
    EXPECT_EQ(mains.front().id, main_window);
    // A wait of zero only polls: no exit code means the first launch is still running.
    EXPECT_FALSE(first.wait(std::chrono::milliseconds(0))) << "the first launch ended";
    EXPECT_TRUE(fs::exists(orphan));
    EXPECT_EQ(fs::last_write_time(database), database_before);

    first.signal(SIGTERM);
    auto first_code = first.wait();
    ASSERT_TRUE(first_code);
    // A process killed by the signal's default action would not exit with a code of its own; 0
    // shows that the app ended itself in order.
    EXPECT_EQ(*first_code, 0);
}

TEST(SingleInstance, without_a_session_bus_the_app_starts_alone_and_says_so)
{
    qv::test::TempDir home;
    qv::test::TempDir runtime;  // no bus socket in it
    auto env = home_env(home);
    env["DBUS_SESSION_BUS_ADDRESS"] = "";
    // The session bus's usual socket lies in the runtime folder, so a fresh one keeps the app from
    // finding the desktop's real bus there.
    env["XDG_RUNTIME_DIR"] = runtime.path();
    qv::test::Child app({QV_APP_BINARY}, env);
    auto started = app.wait_for_line("database: ");
    ASSERT_TRUE(started) << "the app did not start";
    bool told = false;
    for (const auto& line : app.lines())
        told = told || line.find("[WARN] later launches will start further instances: no session bus") != std::string::npos;
    EXPECT_TRUE(told);
    app.signal(SIGTERM);
    auto code = app.wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
}
