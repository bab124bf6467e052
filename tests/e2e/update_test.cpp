// The installed program updates itself, end to end. Version A (the build's objects with the update
// address https://127.0.0.1 and the test key "trusted") is installed with `cmake --install` into a
// temporary application folder and started from there, with the source and build trees out of its
// sight; version B's release, made by scripts/release.sh, is served over https from 127.0.0.1. A must
// find B, install it in place, offer the restart and restart into B with the user's takes and settings
// as they were; a release signed with another key must leave A installed and running, and the page
// must say so in the interface language. The page is driven through WebKitWebDriver attached to the
// running program. Runs in private network and mount namespaces (private_network.sh): the server
// takes port 443, and the system's trust store holds the server's certificate alone.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "db/mod.h"
#include "db/open.h"
#include "db/settings.h"
#include "db/takes.h"
#include "error.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "update/update_fixture.h"
#include "webdriver.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Every wait for the program, the driver or the server: long enough for a busy machine.
constexpr auto patience = std::chrono::milliseconds(90s);
// Fixed addresses: the test has the loopback of its namespace to itself.
constexpr const char* inspector = "127.0.0.1:9222";
constexpr int driver_port = 4444;
const std::string version_a = QV_VERSION_A;
const std::string version_b = QV_VERSION_B;
const std::string downloads = "https://127.0.0.1/download";

std::string env_or_empty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Runs a program to its end; its exit code (standard output is read and dropped).
int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {})
{
    Child child(argv, env);
    while (child.read_line(patience)) {
    }
    return child.wait(patience).value_or(-1);
}

std::string log_line_of(const std::string& level, const std::string& text, const std::string& target = "quorvane_lib")
{
    return "[" + target + "][" + level + "] " + text;
}

// The https server of the maker's web site: the files of `root`, on 127.0.0.1:443.
class WebSite {
public:
    explicit WebSite(const fs::path& root) : m_server(env_or_empty("QV_TLS_CERT").c_str(), env_or_empty("QV_TLS_KEY").c_str())
    {
        m_server.set_mount_point("/", root.string());
        m_server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            m_served.push_back(request.path + " " + std::to_string(response.status));
        });
        m_bound = m_server.bind_to_port("127.0.0.1", 443);
        if (m_bound) m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~WebSite()
    {
        if (!m_bound) return;
        m_server.stop();
        m_thread.join();
    }
    bool bound() const { return m_bound; }
    std::vector<std::string> served()
    {
        std::lock_guard lock(m_mutex);
        return m_served;
    }

private:
    httplib::SSLServer m_server;
    bool m_bound {false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_served;
};

class InstalledUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_STATE_HOME", "QV_TLS_CERT"})
            ASSERT_FALSE(env_or_empty(name).empty())
                << name << " is not set: run this through ctest (tests/e2e/private_network.sh, tests/env/isolate.sh)";
        data_dir = fs::path(env_or_empty("XDG_DATA_HOME")) / build::identifier;
        install_root = scratch / "opt" / "quorvane";
        install(fs::path(), QV_PROGRAM_A);
    }

    void TearDown() override
    {
        session.reset();
        if (app) {
            app->signal(SIGTERM);
            EXPECT_EQ(app->wait(patience), std::optional<int>(0)) << "the program did not end cleanly after SIGTERM";
        }
        if (!HasFailure()) return;
        std::cerr << "--- the program's log ---\n"
                  << read_file(fs::path(env_or_empty("XDG_STATE_HOME")) / build::identifier / "Quorvane.log");
        if (site)
            for (const auto& line : site->served()) std::cerr << "served: " << line << "\n";
    }

    // The application folder as `cmake --install` lays it out at `install_root` (below `destdir` when
    // one is given), with `program` as its program.
    void install(const fs::path& destdir, const fs::path& program)
    {
        std::map<std::string, std::string> env;
        if (!destdir.empty()) env["DESTDIR"] = destdir.string();
        ASSERT_EQ(run({"/usr/bin/env", "cmake", "--install", QV_BINARY_DIR, "--prefix", install_root.string()}, env), 0)
            << "cmake --install failed";
        auto installed = (destdir.empty() ? install_root : destdir / install_root.relative_path()) / "bin" / "quorvane";
        fs::copy_file(program, installed, fs::copy_options::overwrite_existing);
        fs::permissions(installed, fs::perms(0755));
    }

    // Version B's release, signed with the test key `key`, made by the release script and served.
    void publish(const std::string& key)
    {
        auto stage = scratch / "stage";
        install(stage, QV_PROGRAM_B);
        ASSERT_FALSE(HasFatalFailure());
        auto www = scratch / "www";
        ASSERT_EQ(run({"/usr/bin/env", "bash", QV_SOURCE_DIR "/scripts/release.sh", "--version", version_b, "--key",
                       QV_UPDATE_KEYS "/" + key + ".key", "--url", downloads, "--folder",
                       (stage / install_root.relative_path()).string(), "--out", (www / "download").string()}),
                  0)
            << "scripts/release.sh failed";
        site = std::make_unique<WebSite>(www);
        ASSERT_TRUE(site->bound()) << "the test's server could not take 127.0.0.1:443";
    }

    // The user's data as the program keeps it: settings other than the defaults and one take.
    void seed(const std::string& language)
    {
        auto pool = db::open_database(data_dir / db::database_file_name);
        ASSERT_TRUE(pool.ok()) << error_message(pool.error());
        auto settings = db::default_settings();
        settings.language = language;
        settings.activation = "pushToTalk";
        settings.main_shortcut = "Ctrl+Shift+K";
        settings.tour_done = true;
        ASSERT_TRUE(db::store_settings(**pool, settings).ok());
        db::NewTake take;
        take.transcript = take.output = "Written before the update.";
        take.duration_ms = 1800;
        take.transcription_model = "local";
        auto stored = db::insert_take(**pool, data_dir / "recordings", take);
        ASSERT_TRUE(stored.ok()) << error_message(stored.error());
        take_id = stored->id;
    }

    // Starts the installed program under automation, with the source and build trees hidden from it
    // (an empty folder mounted over each, in a mount namespace of its own): it must run from its
    // application folder alone.
    void start_installed()
    {
        std::vector<std::string> argv {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                       "while [ \"$1\" != -- ]; do mount -t tmpfs qv-hidden \"$1\" || exit 1; shift; done;"
                                       " shift; cd / && exec \"$@\"",
                                       "sh", QV_SOURCE_DIR};
        auto binary_dir = fs::path(QV_BINARY_DIR);
        if (binary_dir.lexically_relative(QV_SOURCE_DIR).string().starts_with("..")) argv.push_back(binary_dir);
        for (const auto& argument : {std::string("--"), (install_root / "bin" / "quorvane").string(), std::string("--automation")})
            argv.push_back(argument);
        app = std::make_unique<Child>(argv, std::map<std::string, std::string> {{"WEBKIT_INSPECTOR_SERVER", inspector}});
    }

    // Waits for the program's log line holding `needle`.
    void expect_log(const std::string& needle)
    {
        ASSERT_TRUE(app->wait_for_line(needle, patience)) << "the program never logged: " << needle;
    }

    // A new WebDriver session with the running program, in its main window.
    void attach()
    {
        session.reset();
        std::string failure;
        session = WebDriverSession::attach(inspector, driver_port, patience, failure);
        ASSERT_TRUE(session) << failure;
        ASSERT_TRUE(session->switch_to_window("main")) << "no main window: " << session->last_error();
    }

    // A command's answer, as the page gets it: {"ok", "body"}.
    Json invoke(const std::string& command, const Json& args = Json::object())
    {
        auto answer = session->invoke(command, args);
        EXPECT_TRUE(answer) << command << ": " << session->last_error();
        return answer ? *answer : Json {{"ok", false}, {"body", session->last_error()}};
    }

    // Waits until a toast of this kind ("error", or any) shows exactly `text` (or begins with it, for a
    // toast that carries a button); the toasts on show when it never does.
    std::string await_toast(const std::string& text, const std::string& type = "")
    {
        auto selector = "[data-sonner-toast]" + (type.empty() ? "" : "[data-type=" + type + "]");
        auto texts = "[...document.querySelectorAll('" + selector + "')].map((toast) => toast.textContent.trim())";
        if (session->wait_for("return " + texts + ".some((shown) => shown.startsWith(" + Json(text).dump() + "));"))
            return text;
        auto shown = session->wait_for("return JSON.stringify(" + texts + ");");
        return "toasts on show: " + (shown ? shown->get<std::string>() : session->last_error());
    }

    // What the user keeps, as the page reads it: the settings and the takes.
    Json user_data()
    {
        auto stored_settings = invoke("get_settings");
        auto takes = invoke("list_takes", Json {{"folderId", nullptr}});
        EXPECT_EQ(stored_settings["ok"], true) << stored_settings;
        EXPECT_EQ(takes["ok"], true) << takes;
        return Json {{"settings", Json::parse(stored_settings["body"].get<std::string>(), nullptr, false)},
                     {"takes", Json::parse(takes["body"].get<std::string>(), nullptr, false)}};
    }

    TempDir scratch;
    fs::path data_dir, install_root;
    std::string take_id;
    std::unique_ptr<WebSite> site;
    std::unique_ptr<Child> app;
    std::unique_ptr<WebDriverSession> session;
};

TEST_F(InstalledUpdate, a_newer_signed_release_is_installed_in_place_and_the_restart_runs_it_with_the_data_kept)
{
    seed("en");
    publish("trusted");
    ASSERT_FALSE(HasFatalFailure());
    auto release_b = snapshot(scratch / "stage" / install_root.relative_path());

    start_installed();
    expect_log(log_line_of("INFO", "Quorvane " + version_a + " starting"));
    expect_log(log_line_of("INFO", version_b + " ready; it runs after a restart", "quorvane_lib::update"));
    ASSERT_FALSE(HasFatalFailure());

    // B is in place of A, whole, and nothing is left beside the folder; A runs on until the restart.
    EXPECT_EQ(snapshot(install_root), release_b);
    EXPECT_EQ(leftovers_beside(install_root), std::vector<std::string> {});
    attach();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(invoke("app_version")["body"], Json(version_a).dump());
    EXPECT_EQ(invoke("pending_update")["body"], Json(version_b).dump());
    auto kept = user_data();
    EXPECT_EQ(kept["settings"]["activation"], "pushToTalk");
    EXPECT_EQ(kept["settings"]["mainShortcut"], "Ctrl+Shift+K");
    ASSERT_EQ(kept["takes"].size(), 1u) << kept;
    EXPECT_EQ(kept["takes"][0]["id"], take_id);
    EXPECT_EQ(kept["takes"][0]["output"], "Written before the update.");

    // The offer of the restart, taken as the user takes it.
    auto offer = "Quorvane " + version_b + " is ready. Restart to use it.";
    EXPECT_EQ(await_toast(offer), offer);
    ASSERT_TRUE(session->click_button("Restart")) << session->last_error();
    expect_log(log_line_of("INFO", "Quorvane " + version_b + " starting"));
    ASSERT_FALSE(HasFatalFailure());

    // The same process now runs B, with the takes and settings as they were, and waits for nothing.
    attach();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(invoke("app_version")["body"], Json(version_b).dump());
    EXPECT_EQ(invoke("pending_update")["body"], "null");
    EXPECT_EQ(user_data(), kept);
}

TEST_F(InstalledUpdate, a_release_signed_with_another_key_leaves_the_running_version_in_place_and_says_so)
{
    seed("zh");
    publish("other");
    ASSERT_FALSE(HasFatalFailure());
    auto installed_a = snapshot(install_root);

    start_installed();
    expect_log(log_line_of("INFO", "Quorvane " + version_a + " starting"));
    // The update cycle at start finds B and refuses its bundle; only the log hears of it.
    expect_log(log_line_of("WARN", "update check: ", "quorvane_lib::update"));
    ASSERT_FALSE(HasFatalFailure());

    // The user asks in Settings and is told, in Chinese, that the update is not signed by the maker.
    attach();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(session->click_button("设置")) << session->last_error();
    ASSERT_TRUE(session->click_button("检查更新")) << session->last_error();
    ASSERT_TRUE(session->click_button("更新并重启")) << session->last_error();
    EXPECT_EQ(await_toast("更新未经言舟签名，未安装", "error"), "更新未经言舟签名，未安装");

    EXPECT_EQ(snapshot(install_root), installed_a);
    EXPECT_EQ(leftovers_beside(install_root), std::vector<std::string> {});
    EXPECT_EQ(invoke("app_version")["body"], Json(version_a).dump());
    EXPECT_EQ(invoke("pending_update")["body"], "null");
    EXPECT_FALSE(app->wait(0ms)) << "the program ended";
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

std::uint32_t big_endian32(const std::string& bytes, std::size_t at)
{
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// `cmake --install` lays out the folder that updates replace: the program, a desktop entry that
// desktop-file-validate accepts and that names the installed program, the icon and the windows' class,
// and the icon in the desktop's hicolor sizes.
TEST(InstalledFolder, holds_the_program_a_valid_desktop_entry_and_the_icon_in_every_size)
{
    TempDir scratch;
    auto root = scratch.path() / "opt" / "quorvane";
    ASSERT_EQ(run({"/usr/bin/env", "cmake", "--install", QV_BINARY_DIR, "--prefix", root.string()}), 0);
    EXPECT_EQ(::access((root / "bin" / "quorvane").c_str(), X_OK), 0);

    auto entry = root / "share" / "applications" / (std::string(build::identifier) + ".desktop");
    Child validate({"/usr/bin/env", "desktop-file-validate", entry.string()});
    while (auto line = validate.read_line(patience)) ADD_FAILURE() << "desktop-file-validate: " << *line;
    EXPECT_EQ(validate.wait(patience), std::optional<int>(0));

    std::map<std::string, std::string> keys;
    std::istringstream lines(read_file(entry));
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_EQ(keys["Exec"], "\"" + (root / "bin" / "quorvane").string() + "\"");
    EXPECT_EQ(keys["Name"], "Quorvane");
    EXPECT_EQ(keys["Comment"], "Voice to text, powered by remote AI providers");
    EXPECT_EQ(keys["Icon"], build::identifier);
    EXPECT_EQ(keys["StartupWMClass"], "Quorvane") << "the class the shell gives its windows";
    EXPECT_NE(keys["Categories"].find("Utility;"), std::string::npos);

    auto icons = root / "share" / "icons" / "hicolor";
    for (std::uint32_t size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        auto file = icons / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (std::string(build::identifier) + ".png");
        auto png = read_file(file);
        ASSERT_GE(png.size(), 24u) << file;
        EXPECT_EQ(png.substr(1, 3), "PNG") << file;
        EXPECT_EQ(big_endian32(png, 16), size) << file;
        EXPECT_EQ(big_endian32(png, 20), size) << file;
    }
    EXPECT_TRUE(fs::exists(icons / "scalable" / "apps" / (std::string(build::identifier) + ".svg")));
}

}  // namespace
}  // namespace qv::test
