#include <gtest/gtest.h>

#include <future>

#include "language.h"
#include "restart.h"
#include "update_fixture.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// Flips one character of a base64 text so that it still decodes.
std::string flip_base64(std::string text, std::size_t at)
{
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = file.find('\n'); end != std::string::npos; start = end + 1, end = file.find('\n', start))
        lines.push_back(file.substr(start, end - start));
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

struct SignatureCase {
    const char* name;
    // Makes the served bundle and its signature file.
    std::function<std::pair<std::string, std::string>(UpdateFixture& f, const KeyPair& other)> make;
    bool installs;
};

void PrintTo(const SignatureCase& c, std::ostream* os)
{
    *os << c.name;
}

class InstallSignature : public UpdateFixture, public ::testing::WithParamInterface<SignatureCase> {
protected:
    // The two halves are not used together; the fixture's keys sign unless a case says otherwise.
    TempDir other_dir;
    KeyPair other {other_dir.path()};

    std::pair<std::string, std::string> signed_bundle(bool legacy = false)
    {
        auto bundle = new_bundle();
        return {bundle, keys.sign(bundle, legacy)};
    }
};

TEST_P(InstallSignature, installs_only_a_bundle_whose_signature_verifies)
{
    const auto& c = GetParam();
    auto [bundle, signature] = c.make(*this, other);
    server.set_bundle(bundle);
    server.set_manifest(200, manifest_for("0.3.0", signature));
    auto before = snapshot(install_root);

    ASSERT_TRUE(check_update(app).ok());
    auto answer = install_update(app);

    EXPECT_EQ(server.requests(bundle_path), 1);
    auto& pending = app.managed<Pending>();
    if (c.installs) {
        ASSERT_TRUE(answer.ok()) << error_message(answer.error());
        EXPECT_EQ(read_file(install_root / "bin" / "quorvane"), "new program");
        EXPECT_EQ(read_file(install_root / "share" / "new.txt"), "new data");
        EXPECT_FALSE(fs::exists(install_root / "share" / "old.txt")) << "the old folder is replaced as a whole";
        EXPECT_EQ(pending.ready(), "0.3.0");
        EXPECT_EQ(restarts(), std::vector<fs::path> {install_root / "bin" / "quorvane"});
        EXPECT_TRUE(app.state().mic_busy.load()) << "the restart claims the microphone";
        auto log = log_text();
        EXPECT_NE(log.find("[quorvane_lib::update][INFO] downloading 0.3.0"), std::string::npos) << log;
        EXPECT_NE(log.find("[quorvane_lib::update][INFO] 0.3.0 downloaded"), std::string::npos) << log;
    } else {
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(error_message(answer.error()), failure_en);
        EXPECT_EQ(snapshot(install_root), before);
        EXPECT_TRUE(leftovers_beside(install_root).empty());
        EXPECT_FALSE(pending.ready().has_value());
        EXPECT_TRUE(restarts().empty());
        EXPECT_NE(log_text().find("[quorvane_lib::update][WARN] update: "), std::string::npos);
        // The failed install used up the checked update.
        auto again = install_update(app);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(error_message(again.error()), "Check for updates again.");
        EXPECT_EQ(server.requests(bundle_path), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, InstallSignature,
    ::testing::Values(
        SignatureCase {"prehashed_signature",
                       [](UpdateFixture& f, const KeyPair&) {
                           auto bundle = f.new_bundle();
                           return std::pair {bundle, f.keys.sign(bundle)};
                       },
                       true},
        SignatureCase {"legacy_signature",
                       [](UpdateFixture& f, const KeyPair&) {
                           auto bundle = f.new_bundle();
                           return std::pair {bundle, f.keys.sign(bundle, true)};
                       },
                       true},
        SignatureCase {"tampered_bundle",
                       [](UpdateFixture& f, const KeyPair&) {
                           auto bundle = f.new_bundle();
                           auto signature = f.keys.sign(bundle);
                           return std::pair {f.new_bundle("evil program"), signature};
                       },
                       false},
        SignatureCase {"signed_with_another_key",
                       [](UpdateFixture& f, const KeyPair& other) {
                           auto bundle = f.new_bundle();
                           return std::pair {bundle, other.sign(bundle)};
                       },
                       false},
        SignatureCase {"tampered_trusted_comment",
                       [](UpdateFixture& f, const KeyPair&) {
                           auto bundle = f.new_bundle();
                           auto signature = f.keys.sign(bundle, false, "timestamp:1 file:bundle.tar.gz");
                           return std::pair {bundle, with_line(signature, 2, "trusted comment: timestamp:2 file:bundle.tar.gz")};
                       },
                       false},
        SignatureCase {"tampered_signature",
                       [](UpdateFixture& f, const KeyPair&) {
                           auto bundle = f.new_bundle();
                           auto signature = f.keys.sign(bundle);
                           auto start = signature.find('\n') + 1;
                           auto line = signature.substr(start, signature.find('\n', start) - start);
                           return std::pair {bundle, with_line(signature, 1, flip_base64(line, 40))};
                       },
                       false},
        SignatureCase {"not_a_signature",
                       [](UpdateFixture& f, const KeyPair&) { return std::pair {f.new_bundle(), std::string("no")}; },
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFixture, the_signature_line_of_a_prehashed_and_a_legacy_signature_differ)
{
    // Guards the table above: minisign's default is the prehashed form, -l the legacy one.
    auto bundle = new_bundle();
    auto prehashed = minisign::parse_signature(keys.sign(bundle));
    auto legacy = minisign::parse_signature(keys.sign(bundle, true));
    ASSERT_TRUE(prehashed.ok() && legacy.ok());
    EXPECT_EQ(prehashed->algorithm, minisign::Algorithm::Prehashed);
    EXPECT_EQ(legacy->algorithm, minisign::Algorithm::Legacy);
}

TEST_F(UpdateFixture, progress_follows_the_announced_length_and_ends_with_100)
{
    publish("0.3.0");
    std::string bytes(1000, 'x');
    // Each chunk waits until the previous one was reported, so that none are read together.
    server.set_bundle(bytes, UpdateServer::Length::Announced, {300, 300, 400});
    server.set_before_chunk([this](std::size_t index) {
        wait_until([&] { return progress_events().size() >= index; });
    });
    ASSERT_TRUE(check_update(app).ok());

    auto answer = install_update(app);

    ASSERT_FALSE(answer.ok()) << "1000 bytes of x are not the signed bundle";
    EXPECT_EQ(progress_events(), (std::vector<Json> {30, 60, 100, 100}));
}

TEST_F(UpdateFixture, progress_without_an_announced_length_is_null_once_then_100)
{
    auto bundle = new_bundle();
    server.set_manifest(200, manifest_for("0.3.0", keys.sign(bundle)));
    auto third = bundle.size() / 3;
    server.set_bundle(bundle, UpdateServer::Length::Unannounced, {third, third, bundle.size() - 2 * third});
    server.set_before_chunk([this](std::size_t index) {
        wait_until([&] { return progress_events().size() >= std::min<std::size_t>(index, 1); });
    });
    ASSERT_TRUE(check_update(app).ok());

    auto answer = install_update(app);

    ASSERT_TRUE(answer.ok()) << error_message(answer.error());
    EXPECT_EQ(progress_events(), (std::vector<Json> {nullptr, 100}));
    EXPECT_EQ(read_file(install_root / "bin" / "quorvane"), "new program");
}

TEST_F(UpdateFixture, a_bundle_the_server_does_not_have_fails_without_progress)
{
    publish("0.3.0");
    server.set_bundle_status(404);
    ASSERT_TRUE(check_update(app).ok());
    auto answer = install_update(app);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(error_message(answer.error()), failure_en);
    EXPECT_TRUE(progress_events().empty());
    EXPECT_EQ(read_file(install_root / "bin" / "quorvane"), "old program");
}

TEST_F(UpdateFixture, a_bundle_address_in_the_clear_is_refused)
{
    auto bundle = new_bundle();
    Json manifest {{"version", "0.3.0"},
                   {"url", "http://127.0.0.1:1/bundle.tar.gz"},
                   {"signature", base64(keys.sign(bundle))}};
    server.set_manifest(200, manifest.dump());
    ASSERT_TRUE(check_update(app).ok());
    auto answer = install_update(app);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(error_message(answer.error()), failure_en);
    EXPECT_EQ(read_file(install_root / "bin" / "quorvane"), "old program");
}

TEST_F(UpdateFixture, install_without_a_check_asks_for_one_and_makes_no_request)
{
    for (auto [language, text] : {std::pair {Language::English, "Check for updates again."},
                                  std::pair {Language::Chinese, "请重新检查更新"}}) {
        set_ui_language(language);
        auto answer = install_update(app);
        set_ui_language(Language::English);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(error_message(answer.error()), text);
    }
    EXPECT_EQ(server.requests(manifest_path), 0);
    EXPECT_EQ(server.requests(bundle_path), 0);
    EXPECT_TRUE(restarts().empty());
}

TEST_F(UpdateFixture, a_check_during_an_install_waits_for_it_and_answers_ready)
{
    publish("0.3.0");
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> download_started {false};
    server.set_before_chunk([&](std::size_t) {
        download_started = true;
        released.wait();
    });
    ASSERT_TRUE(check_update(app).ok());

    auto install = std::async(std::launch::async, [&] { return install_update(app); });
    ASSERT_TRUE(wait_until([&] { return download_started.load(); }));
    auto check = std::async(std::launch::async, [&] { return check_update(app); });
    EXPECT_EQ(check.wait_for(200ms), std::future_status::timeout) << "the check must wait for the install";
    release.set_value();

    auto installed = install.get();
    ASSERT_TRUE(installed.ok()) << error_message(installed.error());
    auto answer = check.get();
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->dump(), R"({"state":"ready","version":"0.3.0"})");
    EXPECT_EQ(server.requests(manifest_path), 1) << "the waiting check fetched nothing";
}

TEST_F(UpdateFixture, install_with_the_microphone_busy_restarts_only_once_it_is_released)
{
    publish("0.3.0");
    ASSERT_TRUE(check_update(app).ok());
    app.state().mic_busy = true;

    auto install = std::async(std::launch::async, [&] { return install_update(app); });
    ASSERT_TRUE(wait_until([&] { return app.pending_timers() == 1; }));
    EXPECT_EQ(app.managed<Pending>().ready(), "0.3.0") << "installed before waiting";
    for (int i = 0; i < 3; ++i) {
        app.advance(299ms);
        EXPECT_EQ(app.pending_timers(), 1u);
        app.advance(1ms);
        ASSERT_TRUE(wait_until([&] { return app.pending_timers() == 1; })) << "re-tests every 300 ms";
        EXPECT_TRUE(restarts().empty());
    }

    app.state().mic_busy = false;
    app.advance(300ms);
    ASSERT_EQ(install.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(install.get().ok());
    EXPECT_EQ(restarts().size(), 1u);
    EXPECT_TRUE(app.state().mic_busy.load()) << "claimed, so that no run starts before the restart";
}

TEST_F(UpdateFixture, install_of_a_waiting_version_restarts_without_downloading)
{
    {
        std::lock_guard lock(app.managed<Pending>().ready_mutex);
        app.managed<Pending>().ready_version = "0.3.0";
    }
    auto answer = install_update(app);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(restarts().size(), 1u);
    EXPECT_EQ(server.requests(manifest_path) + server.requests(bundle_path), 0);
}

TEST_F(UpdateFixture, a_folder_that_cannot_be_installed_into_fails_with_the_update_message)
{
    publish("0.3.0");
    auto options = app.managed<UpdaterOptions>();
    options.layout = AppError::shell("/usr/bin/quorvane is not installed in a folder of its own");
    app.managed<UpdaterOptions>() = options;
    ASSERT_TRUE(check_update(app).ok());
    auto answer = install_update(app);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(error_message(answer.error()), failure_en);
    EXPECT_NE(log_text().find("update: /usr/bin/quorvane is not installed in a folder of its own"), std::string::npos);
    EXPECT_FALSE(app.managed<Pending>().ready().has_value());
}

}  // namespace
