// Saving the usage card into the Downloads folder (names, the month check, whole-or-nothing writes,
// the file manager over D-Bus) and the Downloads folder's lookup.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <map>

#include "copy_save.h"
#include "desktop.h"
#include "file_manager_fake.h"
#include "language.h"
#include "log_capture.h"
#include "platform/linux/file_manager.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Stands in for the process environment, so a test chooses the variables that the code under test
// sees without touching the real ones.
struct Env {
    std::map<std::string, std::string> values;
    // The reader points back at this object, so the Env must outlive it, and later changes to
    // `values` show through. A name that isn't in the map gives null, as getenv does, which keeps
    // an unset variable apart from an empty one.
    EnvReader reader() const
    {
        return [this](const char* name) -> const char* {
            auto it = values.find(name);
            return it == values.end() ? nullptr : it->second.c_str();
        };
    }
};

struct Fixture {
    // Must stay above `env`, whose initializer takes its path: members are built in the order they
    // are declared.
    test::TempDir home;
    Env env {{{"HOME", home.path().string()}}};
    test::FakeApp app;
    Fixture()
    {
        // The language is shared by the whole process, and both messages and file names depend on
        // it, so each fixture starts from English whatever ran before.
        set_ui_language(Language::English);
        desktop_services(app).file_manager = std::make_shared<platform::DBusFileManager>();
    }
    // Makes the folder before handing it out. Tests about a missing or blocked folder must not
    // call it.
    fs::path downloads()
    {
        fs::create_directories(home / "Downloads");
        return home / "Downloads";
    }
    // Lists whatever is in the folder, leftover temporary files included. Sorted, because
    // directory iteration has no promised order.
    std::vector<std::string> files(const fs::path& dir)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST(SaveImage, months_of_digits_and_hyphens_name_the_file_and_others_are_refused)
{
    Fixture f;
    auto dir = f.downloads();
    // Only the characters are checked, not whether they form a real month, so "---" is accepted
    // and gives four hyphens in a row in the name.
    const std::pair<const char*, const char*> accepted[] = {
        {"2025-07", "Quorvane-2025-07.png"}, {"---", "Quorvane----.png"}, {"2025", "Quorvane-2025.png"}};
    for (const auto& [month, name] : accepted) {
        auto saved = save_image(f.app, "png bytes", std::string(month), f.env.reader());
        ASSERT_TRUE(saved) << month << ": " << error_message(saved.error());
        EXPECT_EQ(*saved, dir / name);
        EXPECT_EQ(test::read_file(dir / name), "png bytes");
    }
    // No month, an empty one, path separators, letters, a trailing space and digits outside ASCII
    // all meet the same refusal. The month becomes part of a file name, so "../2025" would
    // otherwise lead out of the folder.
    for (std::optional<std::string> month :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("2025/07"),
          std::optional<std::string>("July"), std::optional<std::string>("../2025"),
          std::optional<std::string>("2025-07 "), std::optional<std::string>("٢٠٢٥")}) {
        auto saved = save_image(f.app, "png bytes", month, f.env.reader());
        ASSERT_FALSE(saved) << month.value_or("(none)");
        EXPECT_EQ(error_message(saved.error()), "expected the month as YYYY-MM");
    }
    EXPECT_EQ(f.files(dir).size(), 3u) << "a refused month writes nothing";
}

TEST(SaveImage, the_chinese_interface_names_the_file_with_the_chinese_product_word)
{
    Fixture f;
    auto dir = f.downloads();
    set_ui_language(Language::Chinese);
    auto saved = save_image(f.app, "x", std::string("2025-07"), f.env.reader());
    // Set back before the assertion, which leaves the test at once if it fails.
    set_ui_language(Language::English);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->filename().string(), "言舟-2025-07.png");
}

TEST(SaveImage, saving_again_replaces_the_file_and_the_bytes_are_kept_as_they_are)
{
    Fixture f;
    auto dir = f.downloads();
    ASSERT_TRUE(save_image(f.app, "first", std::string("2025-07"), f.env.reader()));
    // The count of 13 takes in the literal's closing zero byte, so the data starts and ends with a
    // zero. Text handling that stopped at a zero byte, or changed the 0xFF, would show in the
    // comparison.
    std::string not_png("\x00\x01not a png\xff", 13);
    ASSERT_TRUE(save_image(f.app, not_png, std::string("2025-07"), f.env.reader()));
    EXPECT_EQ(test::read_file(dir / "Quorvane-2025-07.png"), not_png);
    EXPECT_EQ(f.files(dir), std::vector<std::string> {"Quorvane-2025-07.png"});
    // Checks that replacing the file leaves it readable by other users, which a file of mode 0600
    // would not be.
    EXPECT_EQ(fs::status(dir / "Quorvane-2025-07.png").permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST(SaveImage, a_failed_write_leaves_no_partial_file_and_keeps_the_earlier_one)
{
    Fixture f;
    auto dir = f.downloads();
    ASSERT_TRUE(save_image(f.app, "earlier card", std::string("2025-07"), f.env.reader()));

    // A file size limit makes the write fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    rlimit small = limit;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto saved = save_image(f.app, std::string(100'000, 'p'), std::string("2025-07"), f.env.reader());
    // Restored before any check, so that a failing assertion can't leave the rest of the run under
    // a 4096-byte limit.
    setrlimit(RLIMIT_FSIZE, &limit);

    ASSERT_FALSE(saved);
    EXPECT_EQ(error_message(saved.error()), "Could not save the image in " + dir.string() + ": the file is too large.");
    // The comparison is with the full listing, so a partial file under any other name in the
    // folder fails it too.
    EXPECT_EQ(f.files(dir), std::vector<std::string> {"Quorvane-2025-07.png"}) << "no temporary file is left";
    EXPECT_EQ(test::read_file(dir / "Quorvane-2025-07.png"), "earlier card");
}

TEST(SaveImage, a_missing_download_folder_is_made_private_with_its_missing_parents)
{
    Fixture f;
    // Keeps just the read, write and execute bits, so the comparisons don't depend on special bits
    // such as set-group-ID.
    auto mode = [](const fs::path& dir) { return fs::status(dir).permissions() & fs::perms::all; };
    // The default folder, then the one user-dirs.dirs names, two levels of it missing.
    ASSERT_TRUE(save_image(f.app, "card", std::string("2025-07"), f.env.reader()));
    EXPECT_EQ(test::read_file(f.home / "Downloads" / "Quorvane-2025-07.png"), "card");
    EXPECT_EQ(mode(f.home / "Downloads"), fs::perms::owner_all);

    fs::create_directories(f.home / "config");
    // Gives the existing parent a mode other than 0700. Otherwise the last check couldn't tell a
    // folder left alone from one that was made private along with the new ones.
    fs::permissions(f.home.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    test::write_file(f.home / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Files/Saved\"\n");
    f.env.values["XDG_CONFIG_HOME"] = (f.home / "config").string();
    ASSERT_TRUE(save_image(f.app, "card", std::string("2025-08"), f.env.reader()));
    EXPECT_EQ(test::read_file(f.home / "Files" / "Saved" / "Quorvane-2025-08.png"), "card");
    EXPECT_EQ(mode(f.home / "Files"), fs::perms::owner_all);
    EXPECT_EQ(mode(f.home / "Files" / "Saved"), fs::perms::owner_all);
    EXPECT_EQ(mode(f.home.path()), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec)
        << "a folder that was there is left as it was";
}

TEST(SaveImage, a_folder_that_cannot_be_made_is_named_with_the_reason_in_the_interface_language)
{
    Fixture f;
    // A plain file under the folder's name makes creating the folder fail, whatever rights the
    // test runs with.
    test::write_file(f.home / "Downloads", "a file, not a folder");
    const std::pair<Language, std::string> cases[] = {
        {Language::English,
         "Could not save the image in " + (f.home / "Downloads").string() + ": a file with the folder's name is in the way."},
        {Language::Chinese, "无法把图片保存到 " + (f.home / "Downloads").string() + "：有同名文件占用了这个文件夹的位置"},
    };
    for (const auto& [language, text] : cases) {
        // The language is set before the save and stays until the message has been read, so it
        // holds for both steps.
        set_ui_language(language);
        auto saved = save_image(f.app, "x", std::string("2025-07"), f.env.reader());
        ASSERT_FALSE(saved);
        EXPECT_EQ(error_message(saved.error()), text);
    }
    set_ui_language(Language::English);
    EXPECT_EQ(test::read_file(f.home / "Downloads"), "a file, not a folder");
}

TEST(SaveImage, the_saved_file_is_shown_in_the_file_manager)
{
    // Started before the save, because save_image asks for the file to be shown as part of the
    // same call.
    test::FakeFileManager manager;
    ASSERT_TRUE(manager.ready());
    Fixture f;
    auto dir = f.downloads();
    ASSERT_TRUE(save_image(f.app, "x", std::string("2025-07"), f.env.reader()));
    auto uris = manager.shown(1);
    ASSERT_EQ(uris.size(), 1u);
    // The path is made canonical, since the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(uris[0], "file://" + fs::canonical(dir / "Quorvane-2025-07.png").string());
}

TEST(SaveImage, without_a_file_manager_the_save_succeeds_with_a_warning)
{
    // No fake file manager runs here, so the request to show the file fails. The file is already
    // written by then, and the failure ends up in the log instead of the result. The text after
    // the colon is left unchecked.
    test::LogCapture log;
    Fixture f;
    auto dir = f.downloads();
    auto saved = save_image(f.app, "x", std::string("2025-07"), f.env.reader());
    ASSERT_TRUE(saved);
    EXPECT_TRUE(fs::exists(*saved));
    EXPECT_TRUE(log.contains("[quorvane_lib::commands][WARN] could not show " + saved->string() + ": "))
        << log.text();
}

// Calls the lookup alone and writes nothing to the folders found, so absolute paths such as
// /srv/downloads needn't exist.
TEST(SaveImage, the_downloads_folder_follows_the_xdg_user_dirs)
{
    test::TempDir home;
    auto config = home / "config";
    fs::create_directories(config);
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* file;  // user-dirs.dirs content, or null for no file
        fs::path expected;
    };
    // The variable comes first, then the entry in user-dirs.dirs, then Downloads under the home
    // folder. The first two count only when absolute, so "dl" and "Downloads2" both fall through
    // to the default. In the quote case the file holds \" twice, which must come out as plain
    // quotes in the folder's name.
    const Case cases[] = {
        {"no user dirs", {}, nullptr, home / "Downloads"},
        {"$HOME form", {}, "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         home / "Téléchargements"},
        {"absolute form", {}, "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", "/srv/downloads"},
        {"escaped quote", {}, "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", home / "My \"Files\""},
        {"relative value ignored", {}, "XDG_DOWNLOAD_DIR=\"Downloads2\"\n", home / "Downloads"},
        {"the variable wins", {{"XDG_DOWNLOAD_DIR", "/var/dl"}}, "XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", "/var/dl"},
        {"a relative variable is ignored", {{"XDG_DOWNLOAD_DIR", "dl"}}, nullptr, home / "Downloads"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's file, so a case with a null `file` really runs without one.
        // Removing a file that isn't there is no error, which the first round relies on.
        fs::remove(config / "user-dirs.dirs");
        if (c.file) test::write_file(config / "user-dirs.dirs", c.file);
        Env env {c.env};
        // Added to every case after its own variables, so the lookup stays inside the temporary
        // home.
        env.values["HOME"] = home.path().string();
        env.values["XDG_CONFIG_HOME"] = config.string();
        auto dir = downloads_dir(env.reader());
        ASSERT_TRUE(dir) << c.name;
        EXPECT_EQ(*dir, c.expected) << c.name;
    }
}

}  // namespace qv
