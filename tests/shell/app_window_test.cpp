// The program itself on the test's private X display: the main window shows the page.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "first_show_watch.h"
#include "screen_watch.h"
#include "shell/rendering.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x11_windows.h"

namespace {

// Without a window manager the main window sits at the origin at its default size.
constexpr qv::test::Area main_window_area {0, 0, 1020, 700};
// A blank window is one colour; a page drawn with text shows many shades.
constexpr int page_colours = 8;

// Counts the colours of the main window's area now and whenever something is drawn on the screen,
// until a rendered page shows or the limit, which only a page that never paints meets.
int wait_for_rendered_page(std::chrono::seconds limit)
{
    auto rendered = qv::test::watch_screen([] {}, [](const auto&, const qv::test::ScreenPicture& now) {
        return now.colours_in(main_window_area, page_colours) >= page_colours;
    }, limit);
    return rendered ? rendered->colours_in(main_window_area, page_colours) : -1;
}

// Files that Mesa's shader cache holds besides its index: each one a shader compiled on this start.
int compiled_shaders(const std::filesystem::path& cache)
{
    int count = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(cache / "mesa_shader_cache", error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file() && it->path().filename() != "index") ++count;
    return count;
}

TEST(AppWindow, the_started_app_shows_the_main_window_with_the_page_rendered)
{
    qv::test::TempDir home;
    qv::test::Child app({QV_APP_BINARY}, {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"},
                                          {"XDG_STATE_HOME", home / "state"}, {"XDG_CACHE_HOME", home / "cache"}});
    ASSERT_TRUE(app.wait_for_line("page loaded in the window main")) << "the main window's page never loaded";

    EXPECT_GE(wait_for_rendered_page(std::chrono::seconds(120)), page_colours) << "the main window shows no rendered page";
    // Without a GPU, a first start draws without OpenGL: no shader is compiled on the CPU before the page shows.
    if (qv::shell::software_rendering()) {
        EXPECT_EQ(compiled_shaders(home / "cache"), 0);
    }

    app.signal(SIGTERM);
    auto code = app.wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

// A window shown before its page has drawn shows only its background colour, for seconds at a first
// start: the first thing on the screen must be the page itself.
TEST(AppWindow, the_main_window_is_never_seen_before_its_page_has_drawn)
{
    qv::test::TempDir home;
    std::unique_ptr<qv::test::Child> app;
    auto first = qv::test::first_sight_of_start(QV_APP_BINARY, home, app, std::chrono::seconds(120));
    ASSERT_TRUE(first) << "the main window was never seen";
    int colours = first->colours_in(main_window_area, page_colours);
    EXPECT_GE(colours, page_colours) << "the main window was first seen without its page (" << colours << " colours)";
    ASSERT_TRUE(app);
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), std::optional<int>(0));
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

namespace {

// A user launches the app (from its desktop entry: the launch carries a startup notification) and, in
// one case, goes to another window while it starts. The main window never holds the keyboard while it
// cannot be seen; once seen it has the focus, unless the user went elsewhere meanwhile, whose window
// keeps it; the startup notification ends only when the window can be seen.
TEST(AppWindow, the_first_show_takes_the_focus_only_when_seen_and_only_where_the_user_has_not_gone_elsewhere)
{
    struct Case {
        const char* name;
        bool goes_elsewhere;
    };
    const Case cases[] = {{"the user waits for the window", false}, {"the user goes to another window", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv::test::check_launch(QV_APP_BINARY, qv::test::WindowManager::Absent, c.goes_elsewhere);
        if (testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
