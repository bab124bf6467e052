/*
 * Drives the updater against a test server with real signatures, from the manifest to the
 * requested restart. A test publishes a manifest and a bundle, check_update remembers the version
 * found, and install_update downloads, verifies, unpacks and asks for the restart. The outcome is
 * read from the installed folder, the Pending state, the progress events, the recorded restarts
 * and the log. An install needs a check before it unless a version is already waiting, and a
 * failed install uses that check up. Tests about timing hold the server back at a gate and run the
 * calls on other threads.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "language.h"
#include "update/restart.h"
#include "update_fixture.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// Flips one character of a base64 text so that it still decodes.
std::string flip_base64(std::string text, std::size_t at)
{
    // The new character always differs from the old one and belongs to the base64 alphabet, so the
    // text keeps its length and still decodes. `at` must lie inside the text and not on its
    // padding.
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line)
{
    // Only lines ended by a newline are collected, so text after the last newline would be
    // dropped. Each line gets its newline back when the file is put together.
    std::vector<std::string> lines;
    std::size_t start = 0;
    // `start` moves on before the next search uses it. For "a\nb\n" the ends found are 1 and 3,
    // which gives "a" and "b".
    for (auto end = file.find('\n'); end != std::string::npos; start = end + 1, end = file.find('\n', start))
        lines.push_back(file.substr(start, end - start));
    // at() throws when the file has fewer lines, so a case cannot quietly serve an unchanged
    // signature.
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// For a signature that does not verify, whether the bundle, the key, the signature or the trusted
// comment is wrong.
constexpr const char* bad_signature = "The update is not signed by Quorvane, so it was not installed.";
// For a signature that verifies but whose trusted comment does not name the offered version. The
// cases below ask for a single word `version:0.3.0` at any place: v0.3.0, a second version, or a
// word such as oldversion:0.3.0 does not count.
constexpr const char* unsigned_version = "The update is not signed for the version offered, so it was not installed.";

// The cases are made before any fixture exists, so `make` is handed the running test's fixture and
// second key pair.
struct SignatureCase {
    const char* name;
    // Makes the served bundle and its signature file; the manifest offers 0.3.0.
    std::function<std::pair<std::string, std::string>(UpdateFixture& f, const KeyPair& other)> make;
    const char* refusal;  // the page's message; nullptr: installed
};

// A bundle signed by the update key with this trusted comment.
SignatureCase signed_with_comment(const char* name, std::string comment, const char* refusal)
{
    // The comment is captured by value, because the function stored here runs long after this one
    // has returned.
    return {name,
            [comment](UpdateFixture& f, const KeyPair&) {
                auto bundle = f.new_bundle();
                return std::pair {bundle, f.keys.sign(bundle, false, comment)};
            },
            refusal};
}

// googletest finds this by the type's namespace and prints the case's name; otherwise it would
// print the bytes of the struct.
void PrintTo(const SignatureCase& c, std::ostream* os)
{
    *os << c.name;
}

class InstallSignature : public UpdateFixture, public ::testing::WithParamInterface<SignatureCase> {
protected:
    // The two halves are not used together; the fixture's keys sign unless a case says otherwise.
    TempDir other_dir;
    // Has a folder of its own, so that its key files cannot replace the fixture's. The folder is
    // declared first, since members are initialised in the order of their declaration.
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
    // The manifest offers 0.3.0 in each case, so the outcome hangs on the bundle and the signature
    // alone.
    server.set_manifest(200, manifest_for("0.3.0", signature));
    auto before = snapshot(install_root);

    // The check succeeds for bad signatures too: the bundle has not been downloaded yet, so there
    // is nothing to verify it against.
    ASSERT_TRUE(check_update(app).ok());
    auto answer = install_update(app);

    // Holds for both outcomes: a refusal comes after the download and does not lead to a second
    // try.
    EXPECT_EQ(server.requests(bundle_path), 1);
    auto& pending = app.managed<Pending>();
    if (!c.refusal) {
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
        EXPECT_EQ(error_message(answer.error()), c.refusal);
        // Besides the untouched folder, neither the download nor an unpacked folder may stay, no
        // version may be waiting and no restart may have been asked for.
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
                       nullptr},
        SignatureCase {"legacy_signature",
                       [](UpdateFixture& f, const KeyPair&) {
                           auto bundle = f.new_bundle();
                           return std::pair {bundle, f.keys.sign(bundle, true)};
                       },
                       nullptr},
        SignatureCase {"tampered_bundle",
                       [](UpdateFixture& f, const KeyPair&) {
                           auto bundle = f.new_bundle();
                           auto signature = f.keys.sign(bundle);
                           // The signature was made for the first bundle, while the one served
                           // holds another program.
                           return std::pair {f.new_bundle("evil program"), signature};
                       },
                       bad_signature},
        SignatureCase {"signed_with_another_key",
                       [](UpdateFixture& f, const KeyPair& other) {
                           auto bundle = f.new_bundle();
                           return std::pair {bundle, other.sign(bundle)};
                       },
                       bad_signature},
        SignatureCase {"tampered_trusted_comment",
                       [](UpdateFixture& f, const KeyPair&) {
                           auto bundle = f.new_bundle();
                           auto signature = f.keys.sign(bundle, false, comment_for("0.2.0"));
                           return std::pair {bundle, with_line(signature, 2, "trusted comment: " + comment_for("0.3.0"))};
                       },
                       bad_signature},
        SignatureCase {"tampered_signature",
                       [](UpdateFixture& f, const KeyPair&) {
                           auto bundle = f.new_bundle();
                           auto signature = f.keys.sign(bundle);
                           auto start = signature.find('\n') + 1;
                           auto line = signature.substr(start, signature.find('\n', start) - start);
                           // Character 40 starts the group that holds bytes 30 to 32. A minisign
                           // signature begins with 2 bytes of algorithm and 8 of key id, so both
                           // stay intact and only the signature proper is changed.
                           return std::pair {bundle, with_line(signature, 1, flip_base64(line, 40))};
                       },
                       bad_signature},
        SignatureCase {"not_a_signature",
                       [](UpdateFixture& f, const KeyPair&) { return std::pair {f.new_bundle(), std::string("no")}; },
                       bad_signature},
        // The manifest is not signed, the trusted comment is: it must name the version offered.
        signed_with_comment("version_named_anywhere_in_the_comment", "version:0.3.0 timestamp:1766000000", nullptr),
        signed_with_comment("signed_without_a_version", "timestamp:1766000000 file:quorvane.tar.gz", unsigned_version),
        signed_with_comment("an_older_release_offered_as_newer", comment_for("0.2.0"), unsigned_version),
        signed_with_comment("signed_for_a_later_version", comment_for("0.3.1"), unsigned_version),
        signed_with_comment("the_version_written_differently", "timestamp:1 version:v0.3.0", unsigned_version),
        signed_with_comment("two_versions_named", "version:0.3.0 version:0.2.0", unsigned_version),
        signed_with_comment("a_token_ending_in_version", "timestamp:1 oldversion:0.3.0", unsigned_version)),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFixture, the_signature_line_of_a_prehashed_and_a_legacy_signature_differ)
{
    // Guards the table above: minisign's default is the prehashed form, -l the legacy one.
    auto bundle = new_bundle();
    auto prehashed = minisign::parse_signature(keys.sign(bundle));
    auto legacy = minisign::parse_signature(keys.sign(bundle, true));
    // Both are read through -> below, which needs a parsed value in each. Were the two forms the
    // same, the table would test one form twice without anyone noticing.
    ASSERT_TRUE(prehashed.ok() && legacy.ok());
    EXPECT_EQ(prehashed->algorithm, minisign::Algorithm::Prehashed);
    EXPECT_EQ(legacy->algorithm, minisign::Algorithm::Legacy);
}

TEST_F(UpdateFixture, progress_follows_the_announced_length_and_ends_with_100)
{
    publish("0.3.0");
    // These bytes fail the signature check, which is fine here: the events under test come from
    // the download before it.
    std::string bytes(1000, 'x');
    // Each chunk waits until the previous one was reported, so that none are read together.
    server.set_bundle(bytes, UpdateServer::Length::Announced, {300, 300, 400});
    // Before chunk `index` goes out, that many events must have been recorded. Chunk 0 therefore
    // leaves at once, chunk 1 waits for the first event and chunk 2 for the second.
    server.set_before_chunk([this](std::size_t index) {
        eventually([&] { return progress_events().size() >= index; });
    });
    ASSERT_TRUE(check_update(app).ok());

    auto answer = install_update(app);

    ASSERT_FALSE(answer.ok()) << "1000 bytes of x are not the signed bundle";
    // The sums after each chunk are 300, 600 and 1000 of 1000 bytes, thus 30, 60 and 100. The
    // second 100 marks the end of the download and comes although the install then fails.
    EXPECT_EQ(progress_events(), (std::vector<Json> {30, 60, 100, 100}));
}

TEST_F(UpdateFixture, progress_without_an_announced_length_is_null_once_then_100)
{
    auto bundle = new_bundle();
    server.set_manifest(200, manifest_for("0.3.0", keys.sign(bundle)));
    // The division rounds down and the last chunk takes the rest: 100 bytes would go out as 33, 33
    // and 34.
    auto third = bundle.size() / 3;
    server.set_bundle(bundle, UpdateServer::Length::Unannounced, {third, third, bundle.size() - 2 * third});
    server.set_before_chunk([this](std::size_t index) {
        // Waits for one event at most. Without a length only a single null is sent before the end,
        // so waiting for a second one would be in vain.
        eventually([&] { return progress_events().size() >= std::min<std::size_t>(index, 1); });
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
    // Only the bundle is missing. The manifest stays as published, so the check still finds a
    // version to install.
    server.set_bundle_status(404);
    ASSERT_TRUE(check_update(app).ok());
    auto answer = install_update(app);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(error_message(answer.error()), failure_en);
    // Not even a first event: progress must not start for an answer that carries no bundle.
    EXPECT_TRUE(progress_events().empty());
    EXPECT_EQ(read_file(install_root / "bin" / "quorvane"), "old program");
}

TEST_F(UpdateFixture, a_bundle_address_in_the_clear_is_refused)
{
    auto bundle = new_bundle();
    // Written out by hand because the address is what matters here. The signature is a good one,
    // so it cannot be the cause of the refusal.
    Json manifest {{"version", "0.3.0"},
                   {"url", "http://127.0.0.1:1/bundle.tar.gz"},
                   {"signature", base64(keys.sign(bundle))}};
    server.set_manifest(200, manifest.dump());
    // The check takes the manifest as it is; the address matters only once the install wants to
    // use it.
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
        // Set back before the assertions, because the language outlives the test and a failed
        // assertion leaves the test at once.
        set_ui_language(Language::English);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(error_message(answer.error()), text);
    }
    EXPECT_EQ(server.requests(manifest_path), 0);
    EXPECT_EQ(server.requests(bundle_path), 0);
    EXPECT_TRUE(restarts().empty());
}

// Serves the bundle in two chunks and holds the second back at the gate.
std::shared_ptr<Gate> hold_second_chunk(UpdateFixture& f, const std::string& bundle)
{
    // Shared with the server's callback, which can still be called after the test has let go of
    // its own pointer.
    auto gate = std::make_shared<Gate>();
    gate->hold();
    // With an odd size the second chunk is the longer one: 101 bytes go out as 50 and 51.
    auto half = bundle.size() / 2;
    f.server.set_bundle(bundle, UpdateServer::Length::Announced, {half, bundle.size() - half});
    f.server.set_before_chunk([gate](std::size_t index) {
        // The first chunk passes freely, so whoever waits at the gate knows that the download is
        // under way and half done.
        if (index == 1) gate->pass();
    });
    return gate;
}

TEST_F(UpdateFixture, a_check_during_a_download_answers_at_once_and_after_the_install_ready)
{
    auto gate = hold_second_chunk(*this, publish("0.3.0"));
    ASSERT_TRUE(check_update(app).ok());

    // launch::async is needed: with the default policy the call could be put off until get(), and
    // the gate would never be entered.
    auto install = std::async(std::launch::async, [&] { return install_update(app); });
    // Declared after `install` and so destroyed before it. If an assertion ends the test early,
    // the gate opens first and the future's destructor, which waits for its thread, can finish.
    ReleaseAtExit release {*gate};
    ASSERT_TRUE(gate->wait_entered());
    auto check = std::async(std::launch::async, [&] { return check_update(app); });
    ASSERT_EQ(check.wait_for(30s), std::future_status::ready) << "the check must not wait for the download";
    auto during = check.get();
    ASSERT_TRUE(during.ok()) << error_message(during.error());
    // The answer comes from the update already found, which is still on offer as long as its
    // download runs.
    EXPECT_EQ(during->dump(), R"({"state":"available","version":"0.3.0"})");
    gate->release();

    auto installed = install.get();
    ASSERT_TRUE(installed.ok()) << error_message(installed.error());
    auto after = check_update(app);
    ASSERT_TRUE(after.ok());
    // The same call now gives another state, because the finished install left its version waiting
    // for the restart.
    EXPECT_EQ(after->dump(), R"({"state":"ready","version":"0.3.0"})");
    EXPECT_EQ(server.requests(manifest_path), 1) << "neither check during nor after the download fetched anything";
}

TEST_F(UpdateFixture, an_install_asked_for_during_the_background_download_restarts_into_it)
{
    auto gate = hold_second_chunk(*this, publish("0.3.0"));
    ReleaseAtExit release {*gate};
    // The background task makes its own check and download here, so the test waits at the gate
    // without having called either.
    start_update_task(app, [](App&) -> Result<bool> { return true; });
    ASSERT_TRUE(gate->wait_entered());

    auto check = std::async(std::launch::async, [&] { return check_update(app); });
    ASSERT_EQ(check.wait_for(30s), std::future_status::ready) << "the check must not wait for the download";
    auto answer = check.get();
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->dump(), R"({"state":"available","version":"0.3.0"})");
    // Asked for while the second half is still held back. The install has to make use of that
    // download, as the single bundle request at the end shows.
    auto install = std::async(std::launch::async, [&] { return install_update(app); });
    gate->release();

    ASSERT_EQ(install.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(install.get().ok());
    EXPECT_EQ(restarts(), std::vector<fs::path> {install_root / "bin" / "quorvane"});
    EXPECT_EQ(read_file(install_root / "bin" / "quorvane"), "new program");
    EXPECT_EQ(server.requests(bundle_path), 1) << "the page's install used the background download";
}

TEST_F(UpdateFixture, a_download_that_stalls_or_drags_on_is_stopped)
{
    // Each case tightens one limit and leaves the other far beyond the 30 seconds waited below:
    // the first allows 10 minutes in total, the second measures the speed over 60 seconds. So only
    // the limit named can end the download in time.
    const std::pair<const char*, DownloadLimits> cases[] = {
        {"slower than the lowest speed", {256 * 1024 * 1024, 1024, 1s, 10min}},
        {"longer than the whole download may take", {256 * 1024 * 1024, 1, 60s, 2s}},
    };
    for (const auto& [name, limits] : cases) {
        SCOPED_TRACE(name);
        auto gate = hold_second_chunk(*this, publish("0.3.0"));
        change_options([&](UpdaterOptions& o) { o.download = limits; });
        ASSERT_TRUE(check_update(app).ok());

        auto install = std::async(std::launch::async, [&] { return install_update(app); });
        // The gate stays shut for the rest of this round. The second half never arrives before the
        // install has answered, so only a limit can end the wait.
        ReleaseAtExit release {*gate};
        ASSERT_EQ(install.wait_for(30s), std::future_status::ready) << "the download never ended";
        auto answer = install.get();
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(error_message(answer.error()), "The update download was too slow and was stopped. Try again later.");
        EXPECT_EQ(read_file(install_root / "bin" / "quorvane"), "old program");
        EXPECT_TRUE(leftovers_beside(install_root).empty());
        // The next round also needs this: with a version waiting, an install would restart into it
        // instead of downloading.
        EXPECT_FALSE(app.managed<Pending>().ready().has_value());
    }
}

TEST_F(UpdateFixture, a_bundle_over_the_size_limit_is_not_downloaded_further)
{
    auto bundle = new_bundle();
    auto half = bundle.size() / 2;
    server.set_manifest(200, manifest_for("0.3.0", keys.sign(bundle)));
    // An announced length can be refused before the body is read, an unannounced one only by
    // counting the bytes that arrive. The last case shows that the limit itself is still allowed.
    // It also has to stay last, as it replaces the old program the others look for.
    struct Case {
        const char* name;
        UpdateServer::Length length;
        std::uint64_t limit;
        bool installs;
    } cases[] = {
        {"an announced length one byte over", UpdateServer::Length::Announced, bundle.size() - 1, false},
        {"an unannounced length one byte over", UpdateServer::Length::Unannounced, bundle.size() - 1, false},
        {"exactly the limit", UpdateServer::Length::Announced, bundle.size(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_bundle(bundle, c.length, {half, bundle.size() - half});
        change_options([&](UpdaterOptions& o) { o.download.max_bytes = c.limit; });
        // Needed in each round, since the failed install before it used up the earlier check.
        ASSERT_TRUE(check_update(app).ok());
        auto answer = install_update(app);
        if (c.installs) {
            ASSERT_TRUE(answer.ok()) << error_message(answer.error());
            EXPECT_EQ(read_file(install_root / "bin" / "quorvane"), "new program");
            continue;
        }
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(error_message(answer.error()), "The update is larger than expected, so it was not downloaded.");
        EXPECT_EQ(read_file(install_root / "bin" / "quorvane"), "old program");
        EXPECT_TRUE(leftovers_beside(install_root).empty());
    }
}

TEST_F(UpdateFixture, the_bundle_is_downloaded_into_a_file_beside_the_installed_folder_not_into_memory)
{
    auto bundle = publish("0.3.0");
    auto half = bundle.size() / 2;
    server.set_bundle(bundle, UpdateServer::Length::Announced, {half, bundle.size() - half});
    // Atomic because the server's callback sets it on another thread than the one reading it.
    std::atomic<bool> first_half_on_disk {false};
    server.set_before_chunk([&](std::size_t index) {
        if (index != 1) return;
        // The second half has not been sent yet, so the file must already hold exactly the first
        // half. The number of names is tested before names[0] is read, as the file may not exist
        // at the first tries.
        first_half_on_disk = eventually([&] {
            auto names = leftovers_beside(install_root);
            return names.size() == 1 && names[0].starts_with(".quorvane.download-") &&
                   read_file(install_root.parent_path() / names[0]) == bundle.substr(0, half);
        });
    });
    ASSERT_TRUE(check_update(app).ok());

    auto answer = install_update(app);

    ASSERT_TRUE(answer.ok()) << error_message(answer.error());
    EXPECT_TRUE(first_half_on_disk.load());
    EXPECT_TRUE(leftovers_beside(install_root).empty());
}

TEST_F(UpdateFixture, an_update_larger_than_the_free_space_is_not_installed_and_says_the_disk_is_full)
{
    // The installed folder on a disk of 1 MiB; the bundle is small, the program it holds 2 MiB.
    SmallDisk disk(dir / "small", 1024 * 1024);
    SCOPED_TRACE(disk.kind());
    auto root = dir / "small" / "quorvane";
    fs::create_directories(root / "bin");
    write_file(root / "bin" / "quorvane", "old program");
    fs::permissions(root / "bin" / "quorvane", fs::perms(0755));
    // Points the updater at the folder on the small disk, so its download and unpacked files go
    // there and not beside the fixture's usual root.
    change_options([&](UpdaterOptions& o) { o.layout = InstallLayout {root, fs::path("bin") / "quorvane"}; });
    std::string program;
    while (program.size() < 2 * 1024 * 1024) program += "quorvane fills the disk ";
    auto bundle = new_bundle(program);
    server.set_manifest(200, manifest_for("0.3.0", keys.sign(bundle)));
    server.set_bundle(bundle);
    auto before = snapshot(root);

    // Each language goes through a whole check and install. The second round also starts from a
    // disk on which the first has just failed, and must end in the same way.
    for (auto [language, text] :
         {std::pair {Language::English, "The disk is full. Free some space and try the update again."},
          std::pair {Language::Chinese, "磁盘空间不足，请清理空间后重试更新"}}) {
        set_ui_language(language);
        ASSERT_TRUE(check_update(app).ok());
        auto answer = install_update(app);
        set_ui_language(Language::English);
        ASSERT_FALSE(answer.ok()) << "a program cut at the end of the disk must not be installed";
        EXPECT_EQ(error_message(answer.error()), text);
    }
    EXPECT_EQ(snapshot(root), before);
    EXPECT_TRUE(leftovers_beside(root).empty());
    EXPECT_FALSE(app.managed<Pending>().ready().has_value());
    EXPECT_TRUE(restarts().empty());
    // The page gets the plain sentence, the log the file that did not fit.
    EXPECT_NE(log_text().find("[quorvane_lib::update][WARN] update: could not unpack bin/quorvane"), std::string::npos)
        << log_text();
}

// `arrange` runs after a good update was published and spoils one thing in it, so each case has a
// single cause.
struct FailureCase {
    const char* name;
    std::function<void(UpdateFixture& f)> arrange;
    const char* zh;      // the page's message in Chinese
    const char* detail;  // a part of the log line
};

// Adds nothing to the fixture but the parameter; parameterised tests need a suite apart from the
// plain tests of UpdateFixture.
class UpdateFailureMessage : public UpdateFixture, public ::testing::WithParamInterface<FailureCase> {};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

TEST_P(UpdateFailureMessage, each_failure_has_its_own_sentence_and_logs_its_detail)
{
    const auto& c = GetParam();
    publish("0.3.0");
    c.arrange(*this);
    set_ui_language(Language::Chinese);
    auto checked = check_update(app);
    // Some failures show up in the check already, others only in the install. Whichever comes
    // first is the answer to look at.
    auto answer = checked.ok() ? install_update(app) : std::move(checked).error();
    set_ui_language(Language::English);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(error_message(answer.error()), c.zh);
    auto log = log_text();
    EXPECT_NE(log.find("[quorvane_lib::update][WARN] update: "), std::string::npos) << log;
    // The detail is English although the page's language was Chinese: the log does not follow the
    // language setting.
    EXPECT_NE(log.find(c.detail), std::string::npos) << log;
    EXPECT_EQ(read_file(install_root / "bin" / "quorvane"), "old program");
}

// A bundle signed by the update key as a release of 0.3.0.
void serve_signed(UpdateFixture& f, const std::string& bundle)
{
    // The signature covers exactly the bytes served, so what fails afterwards is the content of
    // the bundle and not its signature.
    f.server.set_manifest(200, f.manifest_for("0.3.0", f.keys.sign(bundle)));
    f.server.set_bundle(bundle);
}

// Where a case changes only the bundle, the manifest keeps the signature published for the good
// one; this is how `bad_signature` comes about. Each detail is matched as a part of the log, so it
// has to be specific enough to tell its case from the others.
const FailureCase failure_cases[] = {
    {"no_connection", [](UpdateFixture& f) { f.server.set_manifest(503, ""); }, "更新失败，请检查网络后重试",
     "the update server answered 503"},
    {"unreadable_manifest", [](UpdateFixture& f) { f.server.set_manifest(200, "{"); },
     "无法读取服务器的更新信息，请稍后再试", "the update manifest"},
    {"updates_not_set_up",
     [](UpdateFixture& f) { f.change_options([](UpdaterOptions& o) { o.endpoint = "http://127.0.0.1:1/latest.json"; }); },
     "此版本的更新设置有误，无法更新", "the update address is not https"},
    {"bad_signature", [](UpdateFixture& f) { f.server.set_bundle(f.new_bundle("evil program")); },
     "更新未经言舟签名，未安装", "the signature does not match the bundle"},
    {"version_not_signed",
     [](UpdateFixture& f) {
         // The signature itself is good and only its comment names 0.2.0, so this case gets past
         // the signature check and fails on the version.
         auto bundle = f.new_bundle();
         f.server.set_manifest(200, f.manifest_for("0.3.0", f.keys.sign(bundle, false, comment_for("0.2.0"))));
         f.server.set_bundle(bundle);
     },
     "更新的签名与所提供的版本不符，未安装", "the bundle is signed as version 0.2.0, the manifest offers 0.3.0"},
    {"too_large", [](UpdateFixture& f) { f.change_options([](UpdaterOptions& o) { o.download.max_bytes = 16; }); },
     "更新文件超出大小上限，未下载", "the update bundle is larger than 16 bytes"},
    {"damaged_bundle", [](UpdateFixture& f) { serve_signed(f, "signed, but no archive"); }, "更新包已损坏，未安装",
     "the update bundle is not a tar.gz archive"},
    {"no_folder_of_its_own",
     [](UpdateFixture& f) {
         // The layout option holds either a layout or the error that explains why there is none;
         // here it is given the error.
         f.change_options([](UpdaterOptions& o) {
             o.layout = AppError::shell("/usr/bin/quorvane is not installed in a folder of its own");
         });
     },
     "此言舟副本未安装在独立文件夹中，无法自动更新", "/usr/bin/quorvane is not installed in a folder of its own"},
};

INSTANTIATE_TEST_SUITE_P(Failures, UpdateFailureMessage, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateFailureMessages, no_two_failures_share_a_sentence)
{
    std::set<std::string> sentences;
    // The set drops repeated sentences, so its size equals the number of cases only if all of them
    // differ.
    for (const auto& c : failure_cases) sentences.insert(c.zh);
    EXPECT_EQ(sentences.size(), std::size(failure_cases));
}

TEST_F(UpdateFixture, a_signed_version_that_is_not_newer_than_the_running_one_is_refused)
{
    change_options([](UpdaterOptions& o) { o.current_version = "0.3.0"; });
    // verify is called directly, without a manifest or a check, so the versions tried do not
    // depend on what a check would offer.
    auto updater = Updater::build(app.managed<UpdaterOptions>());
    ASSERT_TRUE(updater.ok()) << updater.error().detail;
    auto bundle_bytes = new_bundle();
    auto bundle = BundleFile::create_beside(install_root);
    ASSERT_TRUE(bundle.ok()) << bundle.error().detail;
    ASSERT_TRUE(bundle->append(bundle_bytes).ok());

    // With 0.3.0 running, the same version and 0.2.9 are refused and only 0.3.1 passes.
    for (auto [version, refused] : {std::pair {"0.3.0", true}, std::pair {"0.2.9", true}, std::pair {"0.3.1", false}}) {
        SCOPED_TRACE(version);
        // Each signature names the very version it is offered as, so signature and version agree
        // and only the comparison with the running version is left to refuse it.
        Update update {version, server.bundle_url(), keys.sign(bundle_bytes, false, comment_for(version))};
        auto verified = updater->verify(update, *bundle);
        ASSERT_EQ(!verified.ok(), refused);
        if (refused) {
            EXPECT_EQ(verified.error().failure, UpdateFailure::NotNewer) << verified.error().detail;
        }
    }
}

TEST_F(UpdateFixture, install_with_the_microphone_busy_restarts_only_once_it_is_released)
{
    publish("0.3.0");
    ASSERT_TRUE(check_update(app).ok());
    // Set after the check and before the install, so the install finds the microphone busy when it
    // wants to restart.
    app.state().mic_busy = true;

    auto install = std::async(std::launch::async, [&] { return install_update(app); });
    // The install runs on its own thread, and time may be advanced only once its timer is set;
    // earlier steps would not count for it.
    ASSERT_TRUE(eventually([&] { return app.pending_timers() == 1; }));
    EXPECT_EQ(app.managed<Pending>().ready(), "0.3.0") << "installed before waiting";
    for (int i = 0; i < 3; ++i) {
        // After 299 ms the timer must still be the same one. The next millisecond makes 300 and
        // fires it, and as the microphone is still busy, a new timer follows without a restart.
        app.advance(299ms);
        EXPECT_EQ(app.pending_timers(), 1u);
        app.advance(1ms);
        ASSERT_TRUE(eventually([&] { return app.pending_timers() == 1; })) << "re-tests every 300 ms";
        EXPECT_TRUE(restarts().empty());
    }

    app.state().mic_busy = false;
    // Letting go of the microphone wakes nobody; the install notices at its next test, which this
    // step brings about.
    app.advance(300ms);
    ASSERT_EQ(install.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(install.get().ok());
    EXPECT_EQ(restarts().size(), 1u);
    EXPECT_TRUE(app.state().mic_busy.load()) << "claimed, so that no run starts before the restart";
}

TEST_F(UpdateFixture, install_of_a_waiting_version_restarts_without_downloading)
{
    {
        // The lock ends with this block, before install_update is called on the same thread and
        // looks at the same state.
        std::lock_guard lock(app.managed<Pending>().ready_mutex);
        app.managed<Pending>().ready_version = "0.3.0";
    }
    auto answer = install_update(app);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(restarts().size(), 1u);
    // Counts cannot be negative, so a sum of 0 means that neither the manifest nor the bundle was
    // asked for.
    EXPECT_EQ(server.requests(manifest_path) + server.requests(bundle_path), 0);
}

TEST_F(UpdateFixture, a_program_without_a_folder_of_its_own_checks_but_downloads_nothing)
{
    publish("0.3.0");
    change_options([](UpdaterOptions& o) {
        o.layout = AppError::shell("/usr/bin/quorvane is not installed in a folder of its own");
    });
    // Looking for a version does not need a folder to install into, so the page can still tell the
    // user about it.
    ASSERT_TRUE(check_update(app).ok());
    auto answer = install_update(app);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(error_message(answer.error()),
              "This copy of Quorvane is not installed in a folder of its own and cannot update itself.");
    EXPECT_NE(log_text().find("update: /usr/bin/quorvane is not installed in a folder of its own"), std::string::npos);
    // The refusal comes before the download, so nothing is fetched that could not be installed
    // anyway.
    EXPECT_EQ(server.requests(bundle_path), 0);
    EXPECT_FALSE(app.managed<Pending>().ready().has_value());
}

}  // namespace
