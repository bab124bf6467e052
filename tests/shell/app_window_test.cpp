// The program itself on the test's private X display: the main window shows the page.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x11_windows.h"

namespace {

// The number of distinct colours in the main window's area of a screenshot of the whole screen.
int colours_in_main_window(const std::filesystem::path& shot)
{
    std::string grab = "import -window root " + shot.string() + " 2>/dev/null";
    if (std::system(grab.c_str()) != 0) return -1;
    // Without a window manager the window sits at the origin at its default size.
    std::string count = "convert " + shot.string() + " -crop 1020x700+0+0 +repage -format %k info: 2>/dev/null";
    FILE* pipe = popen(count.c_str(), "r");
    if (!pipe) return -1;
    int colours = -1;
    if (std::fscanf(pipe, "%d", &colours) != 1) colours = -1;
    pclose(pipe);
    return colours;
}

TEST(AppWindow, the_started_app_shows_the_main_window_with_the_page_rendered)
{
    qv::test::TempDir home;
    qv::test::Child app({QV_APP_BINARY}, {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"},
                                          {"XDG_STATE_HOME", home / "state"}, {"XDG_CACHE_HOME", home / "cache"}});
    ASSERT_TRUE(app.wait_for_line("page loaded in the window main")) << "the main window's page never loaded";

    // A blank window is one colour; the rendered page has text, drawn with many shades.
    int colours = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        colours = colours_in_main_window(home / "shot.png");
        if (colours >= 8) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GE(colours, 8) << "the main window shows no rendered page";

    app.signal(SIGTERM);
    auto code = app.wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

}  // namespace

namespace {

TEST(AppWindow, a_database_that_cannot_be_opened_ends_start_up_before_any_window)
{
    qv::test::TempDir home;
    // The data folder's place is taken by a file.
    std::filesystem::create_directories(home / "data");
    qv::test::write_file(home / "data" / "com.quorvane.quorvane", "not a folder");
    qv::test::Child app({QV_APP_BINARY}, {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"},
                                          {"XDG_STATE_HOME", home / "state"}, {"XDG_CACHE_HOME", home / "cache"},
                                          {"LANG", "en_US.UTF-8"}, {"LANGUAGE", ""}, {"LC_ALL", ""}});
    EXPECT_TRUE(app.wait_for_line("Failed to setup app: error encountered during setup hook: "));
    // The failure waits in its message box until the user closes it.
    qv::test::X11Windows x11;
    std::optional<qv::test::TopWindow> dialog;
    ASSERT_TRUE(qv::test::eventually([&] { return (dialog = x11.titled("Quorvane could not start")) && dialog->viewable; },
                                     std::chrono::seconds(30)));
    x11.request_close(dialog->id);
    auto code = app.wait();
    ASSERT_TRUE(code.has_value()) << "the app kept running";
    EXPECT_NE(*code, 0);
    for (const auto& line : app.lines()) EXPECT_EQ(line.find("page loaded"), std::string::npos) << line;
}

}  // namespace
